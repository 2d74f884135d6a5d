#pragma once
// CWorkspaceLock: the advisory lock that keeps two programs from editing one workspace at once.
// It is an exclusive flock on a lock file beside the workspace (".<name>.lock" in its folder)
// holding the owner's process id. The workspace file itself is replaced by every save, so it
// cannot carry the lock. The system drops the lock when its owner ends, however it ends, so a
// lock file left by a killed process is simply taken over.
//
// Threading: one thread at a time per object; the lock is between processes (and between two
// objects of one process).
#include "base/CString.h"

class CWorkspaceLock {
public:
    CWorkspaceLock() = default;
    ~CWorkspaceLock() { Release(); }
    CWorkspaceLock(const CWorkspaceLock&) = delete;
    CWorkspaceLock& operator=(const CWorkspaceLock&) = delete;

    // Takes the lock of the workspace at `workspacePath` (absolute), waiting up to `waitMs`
    // milliseconds for another holder to let go; then throws "The workspace is in use by another
    // Starloom (process N).". A folder where no lock file can be made (read-only media) is
    // opened without a lock: nothing can be saved there either. Any lock held before is let go.
    void Acquire(const CString& workspacePath, int waitMs);
    // Lets go of the lock and removes the lock file; nothing when none is held.
    void Release();
    bool IsHeld() const { return m_fd >= 0; }
    // The workspace whose lock is held, empty when none.
    const CString& GetWorkspacePath() const { return m_workspace; }
    // Hands the lock held by `other` to this object (letting go of this one's first).
    void TakeFrom(CWorkspaceLock& other);

    static CString LockPathOf(const CString& workspacePath);

private:
    int m_fd = -1;
    CString m_path;
    CString m_workspace;
};

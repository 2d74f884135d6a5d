#pragma once
// Disk faults for the robustness tests, through the file fault hook of base/FileStream.h:
// CFaultScope fails (or kills the process at) chosen writes and syncs of files in one folder
// while it lives. One scope at a time.
#include <signal.h>

#include <atomic>
#include <string>

#include "base/FileStream.h"

class CFaultScope {
public:
    enum EAction { actionFail, actionKill };

    // Acts on the `first`-th write or sync (counted from 1) of a file below `folder` and, with
    // `every`, on each one after it; other files are left alone.
    CFaultScope(const std::string& folder, int first, bool every = false, EAction action = actionFail) {
        s_folder = folder;
        s_first = first;
        s_every = every;
        s_action = action;
        s_calls = 0;
        SetFileFaultHook(&Hook);
    }
    ~CFaultScope() { SetFileFaultHook(nullptr); }
    CFaultScope(const CFaultScope&) = delete;
    CFaultScope& operator=(const CFaultScope&) = delete;

    // Writes and syncs of files below the folder seen so far.
    static int GetCalls() { return s_calls; }

private:
    static bool Hook(const CString& path) {
        if (path.Std().compare(0, s_folder.size(), s_folder) != 0) return true;
        const int call = ++s_calls;
        if (call < s_first || (call > s_first && !s_every)) return true;
        if (s_action == actionKill) ::raise(SIGKILL);
        return false;
    }

    static inline std::string s_folder;
    static inline int s_first = 0;
    static inline bool s_every = false;
    static inline EAction s_action = actionFail;
    static inline std::atomic<int> s_calls{0};
};

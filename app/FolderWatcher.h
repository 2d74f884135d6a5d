#pragma once
// CFolderWatcher: the frame files that appear in a folder while a capture program writes them,
// each reported once, when it is complete. A file counts as complete when its size and change
// time have stayed the same for the settle time and its contents are whole: a plain FITS file
// holds the header and every data byte its primary image declares, and it reads as a frame.
// A file that stays unchanged for five settle times without becoming whole is reported too, so
// that its reader can say what is wrong with it. The folder is read anew on every poll (so nothing is missed
// if the system drops an event); inotify only wakes the poll early when something changed.
//
// Shared by the command line's watch and the desktop's Watch Folder.
//
// Threading: one thread; the object owns its inotify descriptor.
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CFolderWatcher {
public:
    // Throws a CException naming the folder when it cannot be watched.
    CFolderWatcher(const std::string& folder, std::chrono::milliseconds settle);
    ~CFolderWatcher();
    CFolderWatcher(const CFolderWatcher&) = delete;
    CFolderWatcher& operator=(const CFolderWatcher&) = delete;

    // Files that will never be reported (those a workspace holds already).
    void Ignore(const std::string& path) { m_reported.insert(path); }
    // Waits at most `timeout` for a change, then returns the files that became complete since
    // the last call, sorted as Add Images sorts them. Returns early, possibly with nothing, when
    // the wait is interrupted by a signal.
    std::vector<std::string> Poll(std::chrono::milliseconds timeout);

private:
    struct SSeen {
        int64_t size = -1;
        int64_t changed = 0; // change time in nanoseconds
        std::chrono::steady_clock::time_point since;
    };
    void Scan(std::vector<std::string>& complete);
    void Drain();

    std::string m_folder;
    std::chrono::milliseconds m_settle;
    int m_inotify = -1;
    std::map<std::string, SSeen> m_pending;
    std::set<std::string> m_reported;
};

// True when the file holds a whole frame: a plain FITS file all the bytes its primary header
// and image declare; a compressed one a header that reads. Never throws.
bool IsFrameFileComplete(const std::string& path);

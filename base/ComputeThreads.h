#pragma once
// The number of threads the computations use: OpenMP teams of the pixel loops and the
// frame-parallel analysis of a stack. One process-wide setting (the command line's --threads,
// the desktop program's preference); 0 means one thread per processor.
//
// Threading: the setting may be changed from any thread at any time; a computation reads it
// when it starts a step and when it refreshes its share. Every result is the same whatever the
// count.

// The largest count the computation takes.
constexpr int kMaxComputeThreads = 1024;

// Sets the count; 0 (or a negative count) means one per processor. Counts above
// kMaxComputeThreads are taken as kMaxComputeThreads.
void SetComputeThreads(int count);
// The count as set (0 = one per processor).
int GetComputeThreadsSetting();
// The count in effect: at least 1.
int GetComputeThreads();
// Gives the calling thread's OpenMP teams the count in effect, divided among `sharers`
// computations that run at once (at least one thread each); every thread that starts
// computations (an update worker, a command) calls it first, since OpenMP keeps the team size
// per thread.
void ApplyComputeThreads(int sharers = 1);
// The team size of the calling thread's OpenMP loops: what a computation started here may use.
int GetCallingThreadShare();

// One computation among those that share the compute threads at once (an update step), while
// it lives on the calling thread: it counts as a sharer, and the thread's teams get the count
// in effect divided among the sharers running now (ApplyComputeThreads).
class CComputeSharer {
public:
    CComputeSharer();
    ~CComputeSharer();
    CComputeSharer(const CComputeSharer&) = delete;
    CComputeSharer& operator=(const CComputeSharer&) = delete;
};
// For a long computation, between its parts: gives the calling thread, when it runs a sharer,
// its share as the threads are shared now, since the computations that ran beside it when it
// began may have ended (or others begun). Does nothing on other threads and inside
// CSerialPixelLoops.
void RefreshComputeShare();

// Runs the calling thread's OpenMP loops on one thread while it lives (a thread that already
// works on one frame of several in parallel), then restores the team size.
class CSerialPixelLoops {
public:
    CSerialPixelLoops();
    ~CSerialPixelLoops();
    CSerialPixelLoops(const CSerialPixelLoops&) = delete;
    CSerialPixelLoops& operator=(const CSerialPixelLoops&) = delete;

private:
    int m_before;
};

// Threads of an OpenMP team that wait for work sleep instead of spinning, unless the user
// chose otherwise in OMP_WAIT_POLICY: spinning threads take processors from the other
// computations of the program and from other programs. The runtime reads the setting only
// when it starts, so a program calls this first thing in main: when the variable is not set,
// it sets it and runs the program again in place (same arguments); it returns when nothing had
// to be done or running again failed.
void UsePassiveOpenMPWait(char* argv[]);

#pragma once
// The desktop program's own settings, which belong to the user and not to a workspace: kept in
// Qt's settings store for the program (QSettings, organisation and application "Starloom"; on
// Linux ~/.config/Starloom/Starloom.conf).
//   computation/threads  the threads the computation uses, 0 = one per processor (the default)
// A value that is missing, unreadable or out of range reads as the default.
// Threading: the user-interface thread only.

// The stored thread count (0: one per processor).
int ReadThreadsPreference();
// Stores the thread count (0: one per processor) for this and later runs of the program.
void WriteThreadsPreference(int threads);

#pragma once
// Library start-up and shut-down (reference counted) and the thread helper.
#include <cstdint>
#include <functional>
#include <thread>

enum { libraryNoComponents = 1, libraryNoCommonControls = 2 };

// Every start reseeds the random generator; only the first does the rest. False on failure
// (the program then shows "Unable to initialize Corvessa.").
bool StartLibrary(int flags = 0);
void ShutdownLibrary();
int GetLibraryStartCount();

// Milliseconds from a steady clock.
uint64_t GetTickCount();
int GetProcessorCount();

// Starts a thread that runs `body` between StartLibrary(0) and ShutdownLibrary(). `body` must
// catch its own exceptions: one that escapes ends the program.
std::thread StartLibraryThread(std::function<void()> body);

#pragma once
// The engine's events handed to every node's Update: restart, stop and wake, in that order.
// A long computation polls the restart event (zero-timeout wait) and gives up when it is set.
#include "base/Sync.h"

struct SUpdateSignals {
    const CEvent* restart = nullptr;
    const CEvent* stop = nullptr;
    const CEvent* wake = nullptr;

    bool RestartRequested() const { return restart && restart->Wait(0); }
};

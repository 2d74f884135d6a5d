#pragma once
// ICommandHandler: receives command ids (menu commands, commands passed on by owners).
#include <cstdint>

class ICommandHandler {
public:
    virtual ~ICommandHandler() = default;
    virtual void OnCommand(int commandId, intptr_t code, intptr_t extra) = 0;
};

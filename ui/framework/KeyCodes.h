#pragma once
// Virtual key codes delivered to OnKeyDown, with the values of the classic desktop key codes.
// Letters and digits use their upper-case ASCII codes ('A'..'Z', '0'..'9').
#include <Qt>

enum EVirtualKey {
    keyNone = 0,
    keyBack = 8,
    keyTab = 9,
    keyReturn = 13,
    keyShift = 16,
    keyControl = 17,
    keyMenu = 18, // Alt
    keyEscape = 27,
    keySpace = 32,
    keyPageUp = 33,
    keyPageDown = 34,
    keyEnd = 35,
    keyHome = 36,
    keyLeft = 37,
    keyUp = 38,
    keyRight = 39,
    keyDown = 40,
    keyInsert = 45,
    keyDelete = 46,
    key0 = '0',
    key9 = '9',
    keyA = 'A',
    keyZ = 'Z',
    keyNumpad0 = 96,
    keyNumpad9 = 105,
    keyMultiply = 106, // keypad *
    keyAdd = 107,      // keypad +
    keySubtract = 109, // keypad -
    keyDecimal = 110,  // keypad .
    keyDivide = 111,   // keypad /
    keyF1 = 112,
    keyF12 = 123,
    keyOemPlus = 187,  // main-keyboard + / =
    keyOemMinus = 189, // main-keyboard -
};

// The virtual key of a Qt key with its modifiers (the keypad flag tells keypad keys apart);
// keyNone for keys the program does not know.
int VirtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers);

/*
 * Translates Qt key numbers into the program's virtual key codes: letters, digits and function
 * keys by their offset within a contiguous range, the others through a switch. Keys that match
 * nothing give keyNone.
 */
#include "ui/framework/KeyCodes.h"

int VirtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers) {
    bool keypad = modifiers & Qt::KeypadModifier;
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return keyA + (qtKey - Qt::Key_A);
    // Key_7 gives 96 + 7 = 103 from the keypad and 48 + 7 = 55, the character '7', from the main
    // keyboard.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return keypad ? keyNumpad0 + (qtKey - Qt::Key_0) : key0 + (qtKey - Qt::Key_0);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return keyF1 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
    case Qt::Key_Backspace:
        return keyBack;
    // Qt reports Shift+Tab as Key_Backtab; both become keyTab, so the caller has to read the
    // direction from the modifiers.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return keyTab;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return keyReturn;
    case Qt::Key_Shift:
        return keyShift;
    case Qt::Key_Control:
        return keyControl;
    case Qt::Key_Alt:
        return keyMenu;
    case Qt::Key_Escape:
        return keyEscape;
    case Qt::Key_Space:
        return keySpace;
    case Qt::Key_PageUp:
        return keyPageUp;
    case Qt::Key_PageDown:
        return keyPageDown;
    case Qt::Key_End:
        return keyEnd;
    case Qt::Key_Home:
        return keyHome;
    case Qt::Key_Left:
        return keyLeft;
    case Qt::Key_Up:
        return keyUp;
    case Qt::Key_Right:
        return keyRight;
    case Qt::Key_Down:
        return keyDown;
    case Qt::Key_Insert:
        return keyInsert;
    case Qt::Key_Delete:
        return keyDelete;
    // The main keyboard's asterisk has no code here, whereas plus and minus have one for each
    // place.
    case Qt::Key_Asterisk:
        return keypad ? keyMultiply : keyNone;
    case Qt::Key_Plus:
        return keypad ? keyAdd : keyOemPlus;
    case Qt::Key_Equal:
        return keyOemPlus;
    case Qt::Key_Minus:
        return keypad ? keySubtract : keyOemMinus;
    case Qt::Key_Period:
        return keypad ? keyDecimal : keyNone;
    case Qt::Key_Slash:
        return keypad ? keyDivide : keyNone;
    default:
        return keyNone;
    }
}

/*
 * Turns one key event into a request to end the program or into a list of one-byte key codes.
 * MapKey tests in a fixed order, first Ctrl+C, then navigation and function keys, then Tab, and
 * only then looks at the event's text, so a key settled early does not add a character as well.
 */
#include "KeyMap.h"

#include "Cp1252.h"

namespace console {

namespace {

int NavigationCode(int key)
{
    switch (key) {
    case Qt::Key_Left: return 13;
    case Qt::Key_Right: return 14;
    case Qt::Key_Up: return 15;
    case Qt::Key_Down: return 16;
    case Qt::Key_Home: return 17;
    case Qt::Key_End: return 18;
    case Qt::Key_PageUp: return 19;
    case Qt::Key_PageDown: return 20;
    case Qt::Key_Insert: return 21;
    case Qt::Key_Delete: return 22;
    default: return 0;
    }
}

// Characters that synthetic events may deliver without text.
int FallbackCharacter(int key, Qt::KeyboardModifiers mods)
{
    if ((mods & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        return key - Qt::Key_A + 1;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Backspace: return 8;
    default: return 0;
    }
}

} // namespace

KeyAction MapKey(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    KeyAction action;
    // Other flags, such as the keypad's, are dropped because tests below compare the modifiers for
    // equality.
    const Qt::KeyboardModifiers mods =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);

    if (mods == Qt::ControlModifier && key == Qt::Key_C) {
        action.endProgram = true;
        return action;
    }

    if (const int nav = NavigationCode(key)) {
        action.codes.push_back(static_cast<std::uint8_t>(nav));
        return action;
    }
    // Shift+F3 gives 28 + 2 = 30. With Ctrl, Alt or a combination the key is swallowed and codes
    // stays empty.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        const int n = key - Qt::Key_F1;
        if (mods == Qt::NoModifier)
            action.codes.push_back(static_cast<std::uint8_t>(1 + n));
        else if (mods == Qt::ShiftModifier)
            action.codes.push_back(static_cast<std::uint8_t>(28 + n));
        return action;
    }
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
        return action;

    // 13 is already the code of the left arrow, so a carriage return is queued as 23, and so is
    // Ctrl+M, which also yields 13. A 0 stands for no character and is dropped here.
    auto queueCharacter = [&action](int c) {
        if (c == 13)
            c = 23;
        if (c > 0 && c <= 255)
            action.codes.push_back(static_cast<std::uint8_t>(c));
    };

    if (text.isEmpty()) {
        queueCharacter(FallbackCharacter(key, mods));
        return action;
    }
    // Synthetic events may carry the letter itself with Ctrl held, where X11
    // delivers the control character; both give 1 ... 26.
    if ((mods & Qt::ControlModifier) && text.size() == 1 && text[0].isLetter() &&
        text[0].unicode() < 0x80) {
        queueCharacter(text[0].toUpper().unicode() - 'A' + 1);
        return action;
    }
    for (QChar ch : text)
        queueCharacter(cp1252::Code(ch.unicode()));
    return action;
}

} // namespace console

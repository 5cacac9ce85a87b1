#pragma once

#include <QString>
#include <Qt>
#include <cstdint>
#include <vector>

namespace console {

// What one key event of the main window does: end the program (Ctrl+C with
// exactly Ctrl held) or queue zero or more key codes.
struct KeyAction {
    bool endProgram = false;
    std::vector<std::uint8_t> codes;
};

// The key-code table. Navigation keys give 13 ... 22 under any modifiers;
// F1 ... F12 give 1 ... 12 alone and 28 ... 39 with Shift only; a key with a
// key-down code produces no character code. Otherwise the event's text is
// taken as Windows-1252 characters, Return (13) becoming 23; a character
// without a Windows-1252 code queues nothing, Tab queues nothing.
// Ctrl+letter without text (synthetic events) gives 1 ... 26 from the key.
KeyAction MapKey(int key, Qt::KeyboardModifiers modifiers, const QString& text);

} // namespace console

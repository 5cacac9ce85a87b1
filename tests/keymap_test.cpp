/*
 * Checks the text console's input side and two string helpers by calling them directly, with no
 * window or event loop. MapKey turns a key, its modifiers and its text into byte codes plus a flag
 * that ends the program; the test compares its return value and does not pass it through the
 * queue. The key queue is state shared behind free functions, so its test empties it first and
 * then depends on the exact order of its calls. The program title and Windows-1252 tests compare
 * plain input with output.
 */
#include "Cp1252.h"
#include "FensterGraf.h"
#include "KernGraf.h"
#include "KeyMap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using console::MapKey;
using Codes = std::vector<std::uint8_t>;
constexpr auto None = Qt::NoModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Alt = Qt::AltModifier;

// One key press and what MapKey must return for it. Empty codes mean that the key queues nothing.
struct KeyCase {
    const char* what;
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    Codes codes;
    bool ends = false;
};

TEST(MapKey, TheWholeTable)
{
    // F1 to F12 give 1 to 12 and Shift adds 27, so Shift+F5 is 5 + 27 = 32, the code of a space.
    // Ctrl or Alt silences F1, while the cursor keys keep their code under the modifiers tried
    // here. Ctrl with a letter gives its place in the alphabet, but Ctrl+C ends the program unless
    // Shift or Alt is held too; the keypad modifier changes nothing.
    const KeyCase cases[] = {
        {"F1", Qt::Key_F1, None, {}, {1}},
        {"F12", Qt::Key_F12, None, {}, {12}},
        {"Shift+F1", Qt::Key_F1, Shift, {}, {28}},
        {"Shift+F5 (same as space)", Qt::Key_F5, Shift, {}, {32}},
        {"Shift+F12", Qt::Key_F12, Shift, {}, {39}},
        {"Ctrl+F1", Qt::Key_F1, Ctrl, {}, {}},
        {"Alt+F1", Qt::Key_F1, Alt, {}, {}},
        {"Shift+Ctrl+F1", Qt::Key_F1, Shift | Ctrl, {}, {}},
        {"F9 on the keypad modifier", Qt::Key_F9, Qt::KeypadModifier, {}, {9}},
        {"Left", Qt::Key_Left, None, {}, {13}},
        {"Ctrl+Left", Qt::Key_Left, Ctrl, {}, {13}},
        {"Right", Qt::Key_Right, Alt, {}, {14}},
        {"Up", Qt::Key_Up, Shift | Ctrl | Alt, {}, {15}},
        {"Down", Qt::Key_Down, None, {}, {16}},
        {"Home", Qt::Key_Home, None, {}, {17}},
        {"End", Qt::Key_End, None, {}, {18}},
        {"Page Up", Qt::Key_PageUp, None, {}, {19}},
        {"Shift+Page Down", Qt::Key_PageDown, Shift, {}, {20}},
        {"Insert", Qt::Key_Insert, None, {}, {21}},
        {"Delete carries text 127 but queues 22 only", Qt::Key_Delete, None, QString(QChar(127)), {22}},
        {"Return", Qt::Key_Return, None, QStringLiteral("\r"), {23}},
        {"Return without text", Qt::Key_Return, None, {}, {23}},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"), {23}},
        {"Esc", Qt::Key_Escape, None, QString(QChar(27)), {27}},
        {"Backspace", Qt::Key_Backspace, None, QString(QChar(8)), {8}},
        {"space", Qt::Key_Space, None, QStringLiteral(" "), {32}},
        {"plus", Qt::Key_Plus, Shift, QStringLiteral("+"), {43}},
        {"minus", Qt::Key_Minus, None, QStringLiteral("-"), {45}},
        {"a", Qt::Key_A, None, QStringLiteral("a"), {97}},
        {"A", Qt::Key_A, Shift, QStringLiteral("A"), {65}},
        {"Ctrl+A as X11 sends it", Qt::Key_A, Ctrl, QString(QChar(1)), {1}},
        {"Ctrl+A without text", Qt::Key_A, Ctrl, {}, {1}},
        {"Ctrl+N (same as Right)", Qt::Key_N, Ctrl, QString(QChar(14)), {14}},
        {"Ctrl+C ends", Qt::Key_C, Ctrl, QString(QChar(3)), {}, true},
        {"Ctrl+C on the keypad modifier ends", Qt::Key_C, Ctrl | Qt::KeypadModifier, {}, {}, true},
        {"Ctrl+Shift+C", Qt::Key_C, Ctrl | Shift, QString(QChar(3)), {3}},
        {"Ctrl+Alt+C", Qt::Key_C, Ctrl | Alt, {}, {3}},
        {"Tab", Qt::Key_Tab, None, QStringLiteral("\t"), {}},
        {"Shift+Tab", Qt::Key_Backtab, Shift, {}, {}},
        {"Shift alone", Qt::Key_Shift, Shift, {}, {}},
        {"Pause", Qt::Key_Pause, None, {}, {}},
        {"umlaut", Qt::Key_Adiaeresis, None, QString::fromUtf16(u"\u00e4"), {228}},
        {"euro sign", Qt::Key_unknown, None, QString::fromUtf16(u"\u20ac"), {128}},
        {"no Windows-1252 code", Qt::Key_unknown, None, QString::fromUtf16(u"\u0416"), {}},
    };
    for (const KeyCase& c : cases) {
        const console::KeyAction a = MapKey(c.key, c.mods, c.text);
        EXPECT_EQ(a.codes, c.codes) << c.what;
        EXPECT_EQ(a.endProgram, c.ends) << c.what;
    }
}

TEST(KeyQueue, HoldsAtMost255Codes)
{
    console::ClearKeys();
    EXPECT_FALSE(console::KeyWaiting());
    EXPECT_EQ(console::NextKey(), 0);
    EXPECT_FALSE(console::KeyWaiting());
    // The values run from 1 to 200 and start again at 1, so none is 0, which the queue refuses.
    for (int i = 0; i < 255; ++i)
        EXPECT_TRUE(console::PutKey(std::uint8_t(1 + i % 200)));
    EXPECT_FALSE(console::PutKey(99)); // the 256th is dropped
    EXPECT_EQ(console::NextKey(), 1);  // oldest first
    EXPECT_TRUE(console::PutKey(77));  // room again
    // One code was taken and 77 took its place, so the queue is full again.
    EXPECT_FALSE(console::PutKey(78));
    // Starts at 1 because the code for i = 0 has been read; the last one, i = 254, is 1 + 54 = 55.
    for (int i = 1; i < 255; ++i)
        EXPECT_EQ(console::NextKey(), std::uint8_t(1 + i % 200));
    // 77 comes straight after the first filling, which shows that the refused 99 left no trace.
    EXPECT_EQ(console::NextKey(), 77);
    EXPECT_EQ(console::NextKey(), 0);
    EXPECT_FALSE(console::PutKey(0)); // 0 means no key
    EXPECT_FALSE(console::KeyWaiting());
}

TEST(ProgramTitle, BaseNameOfTheProgramFile)
{
    EXPECT_EQ(kern::ProgramTitleFromPath("/a.b/prog"), "prog");
    EXPECT_EQ(kern::ProgramTitleFromPath("D:\\a.b\\prog.exe"), "prog");
    EXPECT_EQ(kern::ProgramTitleFromPath("C:\\Tools\\measure.exe"), "measure");
    // The only dot belongs to the folder, so nothing may be cut from the name.
    EXPECT_EQ(kern::ProgramTitleFromPath("/opt/build.rel/eclipse"), "eclipse");
    EXPECT_EQ(kern::ProgramTitleFromPath("eclipse"), "eclipse");
}

TEST(Cp1252, RoundTripAndReplacement)
{
    const QString text = QString::fromUtf16(u"Radiusverh\u00e4ltnis: 90\u00b0 \u20ac \u0416");
    const QByteArray bytes = cp1252::Encode(text);
    EXPECT_EQ(bytes, QByteArray("Radiusverh\xe4ltnis: 90\xb0 \x80 ?"));
    // 0x80 and 0x9F are codes where Windows-1252 differs from Latin-1, so a plain Latin-1
    // conversion would fail here.
    EXPECT_EQ(cp1252::Decode(QByteArray("\xe4\xb0\x80\x9f")), QString::fromUtf16(u"\u00e4\u00b0\u20ac\u0178"));
    // A character outside the Basic Multilingual Plane (two UTF-16 units)
    // is one character: one '?'. A lone surrogate is one too.
    EXPECT_EQ(cp1252::Encode(QString::fromUtf16(u"Mond \U0001F315.jpg")), QByteArray("Mond ?.jpg"));
    EXPECT_EQ(cp1252::Encode(QString::fromUtf16(u"a\U0001F315\U0001F316b")), QByteArray("a??b"));
    // The x after the lone high surrogate must survive and not be swallowed as the second half of
    // a pair.
    EXPECT_EQ(cp1252::Encode(QString(QChar(0xD83C)) + QStringLiteral("x")), QByteArray("?x"));
}

} // namespace

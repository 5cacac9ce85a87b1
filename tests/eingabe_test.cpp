// The input dialog, typed input and the title page.
#include "Cp1252.h"
#include "Eingabe.h"
#include "FensterGraf.h"
#include "KernGraf.h"
#include "ProgramDriver.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTest>
#include <QListView>
#include <QTimer>
#include <QFile>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using testsupport::DialogDriver;

// ComputeDialogLayout is checked without a window, since its result depends on its three arguments
// alone: the width of the prompt, the number of characters expected and the width the input field
// had before. The last one makes the layout depend on the question asked earlier.
TEST(DialogLayout, WidthsAndPositions)
{
    // The rows agree with these rules. The field takes 15 pixels a character and at least 150: 20
    // characters give 300. W is the largest of 344, field + 140, prompt + 70 and previous + 70: a
    // previous width of 600 gives 670. Field and label are centred: (440 - 300) / 2 = 70. The
    // buttons leave three equal gaps of (W - 170) / 3, rounded down: 270 / 3 = 90 for OK, and 2 *
    // 90 + 81 = 261 for the other.
    struct Case {
        const char* what;
        int prompt, chars, previous;
        int W, edit, editLeft, okLeft, escLeft, labelLeft;
    } cases[] = {
        {"design size, 10 characters", 200, 10, 121, 344, 150, 97, 58, 197, 72},
        {"20 characters widen the dialog", 200, 20, 121, 440, 300, 70, 90, 261, 120},
        {"20 characters after a wide field", 200, 20, 600, 670, 300, 185, 166, 413, 235},
        {"a long prompt", 400, 1, 121, 470, 150, 160, 100, 281, 35},
        {"a field left narrow stays", 100, 1, 150, 344, 150, 97, 58, 197, 122},
    };
    for (const auto& c : cases) {
        const console::DialogLayout l = console::ComputeDialogLayout(c.prompt, c.chars, c.previous);
        EXPECT_EQ(l.W, c.W) << c.what;
        EXPECT_EQ(l.editWidth, c.edit) << c.what;
        EXPECT_EQ(l.editLeft, c.editLeft) << c.what;
        EXPECT_EQ(l.okLeft, c.okLeft) << c.what;
        EXPECT_EQ(l.escLeft, c.escLeft) << c.what;
        EXPECT_EQ(l.labelLeft, c.labelLeft) << c.what;
        EXPECT_EQ(l.labelWidth, c.prompt) << c.what;
    }
}

// Builds the main window and the input dialog afresh for each test. The input calls block until
// they are answered, so answers are queued in the driver before the call, and whatever must be
// seen while the dialog is open is read in its onQuestion hook.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        kern::ResetState();
        console::ClearKeys();
        window = new console::TGrundfenster();
        // The pointer is not kept here: the tests reach the dialog through console::EingabeDialog.
        new console::TEingabeDialog(window);
        kern::InitGraphics(QStringLiteral("Courier"), 10, 0);
        kern::LoadStandardPalette();
        window->ShowFullScreen();
    }
    void TearDown() override
    {
        delete window;
        kern::ResetState();
    }
    console::TGrundfenster* window = nullptr;
    // Answers the questions in the order of the Type calls. It also records each prompt in prompts
    // and each text the field held on opening in offered.
    DialogDriver driver;
};

TEST_F(Dialogs, InputTextLaysOutOffersAndReturnsTheText)
{
    // 20 characters long, which makes this the 20-character row of the layout test: W 440, field
    // 300, OK at 90.
    QString value = QStringLiteral("12345678901234567890");
    int width = 0, editWidth = 0, okLeft = 0;
    QString selected;
    // Runs while InputText is waiting, before the answer is typed, so the selection is still the
    // one the dialog made on opening.
    driver.onQuestion = [&](QWidget*) {
        width = console::EingabeDialog->width();
        editWidth = console::EingabeDialog->Edit->width();
        okLeft = console::EingabeDialog->OKBtn->x();
        selected = console::EingabeDialog->Edit->selectedText();
    };
    driver.Type(QStringLiteral("new value"));
    console::InputText(QStringLiteral("Name der Ergebnisdatei"), value);
    EXPECT_EQ(value, QStringLiteral("new value"));
    EXPECT_EQ(width, 440 - 8);                   // the client area of W = 440
    EXPECT_EQ(editWidth, 300);
    EXPECT_EQ(okLeft, 90);
    EXPECT_EQ(selected, QStringLiteral("12345678901234567890")); // all selected: typing replaces it
    EXPECT_EQ(console::EingabeDialog->windowTitle(), QStringLiteral("Eingabe"));
    EXPECT_EQ(console::EingabeDialog->EditWidth, 300);
    EXPECT_EQ(driver.prompts, QStringList{QStringLiteral("Name der Ergebnisdatei")});
    // Printed and not checked, since the family Qt picks depends on the fonts installed.
    std::printf("dialog font: %s\n", qPrintable(QFontInfo(console::EingabeDialog->Label1->font()).family()));
}

TEST_F(Dialogs, AMinimisedDialogComesBackAtOnceWithTheMainWindow)
{
    bool minimisedAfter = true, visibleAfter = false;
    Qt::WindowFlags flags;
    driver.onQuestion = [&](QWidget*) {
        auto* d = console::EingabeDialog;
        flags = d->windowFlags();
        // What a window manager's minimise button does to both windows.
        window->setWindowState(Qt::WindowMinimized);
        // Both windows are minimised, because a dialog brought back alone would leave the
        // full-screen window behind it hidden.
        d->setWindowState(Qt::WindowMinimized);
        // Lets the event loop run so that the windows can react to the change of state; the flags
        // read next would otherwise show the state just set.
        testsupport::Pump(100);
        minimisedAfter = d->isMinimized() || window->isMinimized();
        visibleAfter = d->isVisible() && window->isVisible();
    };
    QString value = QStringLiteral("x");
    driver.Type(QStringLiteral("y"));
    console::InputText(QStringLiteral("Frage"), value);
    EXPECT_FALSE(minimisedAfter);
    EXPECT_TRUE(visibleAfter);
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_EQ(value, QStringLiteral("y"));
    // Neither button is offered in the title bar, but a window manager can minimise a window by
    // other means, which is why the recovery above is tested as well.
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
}

// Typed at a person's pace, a path passes through the folder the dialog
// shows; Qt's dialog selected that folder on the way and then refused the
// file ("Open" disabled, Return did nothing). The full path, the bare name
// and a path into another folder.
TEST_F(Dialogs, AFullPathTypedIntoTheFileDialogIsTakenAtTheFirstReturn)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("other")));
    // Empty files are enough, since choosing a name does not read the picture. Each is closed at
    // the end of its pass, before the dialog lists the folder.
    for (const QString& name : {QStringLiteral("good.bmp"), QStringLiteral("other/far.bmp")}) {
        QFile f(folder + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // One dialog serves all three cases, so a selection left over from one case would show up in
    // the next.
    console::TOpenDialog open(window, QStringLiteral("open image file"), folder, QStringLiteral("*.bmp, *.jpg"),
                              {QStringLiteral("*.bmp"), QStringLiteral("*.jpg")}, QStringLiteral("Mofi_2015-09-28a.JPG"));
    const QString typedCases[] = {folder + QStringLiteral("/good.bmp"), QStringLiteral("good.bmp"),
                                  folder + QStringLiteral("/other/far.bmp")};
    for (const QString& typed : typedCases) {
        SCOPED_TRACE(typed.toStdString());
        bool openEnabled = false, stillOpen = false;
        // Set up before Execute, which blocks: the timer fires inside the dialog's own event loop
        // and does the typing from there.
        QTimer::singleShot(300, [&] {
            QFileDialog* d = open.Dialog();
            // These are the object names inside Qt's own file dialog. A native dialog of the
            // platform has no such children, and findChild would return null.
            auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* buttons = d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            edit->selectAll();
            // On a desktop the completer's list pops up while one types and
            // holds the activation: the name field has no focus, and Qt
            // keeps what it selected on the way. Here no window is active
            // while the keys go to the field, as the list passes them on.
            for (QChar c : typed) {
                QApplication::setActiveWindow(nullptr);
                QTest::keyClicks(edit, QString(c));
                QTest::qWait(25); // the folders are listed meanwhile
            }
            // The field gets the focus back before Return, as when the list of suggestions has
            // closed. The wait after it lets the dialog settle its selection and the state of its
            // Open button.
            d->activateWindow();
            edit->setFocus();
            QTest::qWait(200);
            // Stored and checked after Execute, because the dialog is gone from the screen by then
            // and the button can no longer be asked.
            openEnabled = buttons->button(QDialogButtonBox::Open)->isEnabled();
            QTest::keyClick(edit, Qt::Key_Return);
            QTest::qWait(100);
            stillOpen = d->isVisible();
            // If Return was not accepted, the dialog is closed here. Execute would otherwise wait
            // for ever and the test would hang instead of failing.
            if (stillOpen)
                d->reject();
        });
        const std::optional<QString> chosen = open.Execute();
        EXPECT_TRUE(openEnabled);
        EXPECT_FALSE(stillOpen);
        ASSERT_TRUE(chosen.has_value());
        // Both sides are made canonical, so a temporary folder reached through a symbolic link
        // still compares equal. The bare name good.bmp is expected to resolve against the folder
        // shown.
        EXPECT_EQ(QFileInfo(*chosen).canonicalFilePath(),
                  QFileInfo(typed.startsWith(u'/') ? typed : folder + u'/' + typed).canonicalFilePath());
        // Puts folder and name back, since the next case may be a bare name that has to be looked
        // up in this folder.
        open.SetStart(folder, QStringLiteral("good.bmp"));
    }
}

TEST_F(Dialogs, InputCharTakesTheLastCharacter)
{
    // The last character counts: "de" gives e, not d. An empty answer leaves the default d, and
    // the case of a letter is kept.
    struct Case {
        const char* typed;
        char16_t expected;
    } cases[] = {{"de", u'e'}, {"english", u'h'}, {"D", u'D'}, {"", u'd'}};
    for (const auto& c : cases) {
        QChar ch = u'd';
        driver.Type(QString::fromUtf8(c.typed));
        console::InputChar(QStringLiteral("english/german (e/d)"), ch);
        EXPECT_EQ(ch, QChar(c.expected)) << c.typed;
    }
    // The current value is put into the field as the suggestion.
    EXPECT_EQ(driver.offered.first(), QStringLiteral("d"));
}

// InputInteger keeps asking until the text is a number that fits into 32 bits. A blank before the
// digits is accepted and one after them is not; 2147483648 is one more than the largest value.
TEST_F(Dialogs, InputIntegerMarksARejectedEntryAndAsksAgain)
{
    QString text = QStringLiteral("0");
    // Differs from the expected 42 and from the suggested 0, so a value that was not assigned
    // would show.
    std::int32_t value = -1;
    // A known starting point, so that the advance made by the marks can be measured at the end.
    kern::MoveTextCursor(20, 100);
    driver.Type(QStringLiteral("42 "));
    driver.Type(QStringLiteral("2147483648"));
    driver.Type(QStringLiteral(" 42"));
    console::InputInteger(QStringLiteral("hor. Position des Bildes"), text, value);
    EXPECT_EQ(value, 42);
    // The text is kept as typed, with its leading blank, and not rebuilt from the number.
    EXPECT_EQ(text, QStringLiteral(" 42"));
    // Asked three times, each time offering the rejected text.
    EXPECT_EQ(driver.offered, (QStringList{QStringLiteral("0"), QStringLiteral("42 "), QStringLiteral("2147483648")}));
    // Two marks written at the text cursor, which advanced by their width.
    EXPECT_EQ(kern::S().TextCursorX, 20 + 2 * kern::TextWidth(QString(QChar(7))));
}

TEST_F(Dialogs, InputRealReadsACommaAndKeepsTheText)
{
    QString text = QStringLiteral("16.85");
    long double value = 0;
    // Rejected: the comma stands for a decimal point and is no thousands separator, so this text
    // has two of them.
    driver.Type(QStringLiteral("1,234.5"));
    driver.Type(QStringLiteral("16,85"));
    console::InputReal(QStringLiteral("Winkelradius des Mondes in arcmin"), text, value);
    // An exact comparison: the text with a comma must give the same long double as the literal,
    // with no detour through a double.
    EXPECT_EQ(value, 16.85L);
    EXPECT_EQ(text, QStringLiteral("16,85"));
    EXPECT_EQ(driver.prompts.size(), 2);
}

// Each statement runs in a child process, since the program really ends in it. The window is built
// inside for the same reason. The exit(3) after the question is reached just when InputText
// returns, and its code then fails the check for 0.
TEST(DialogDeath, AbbruchEndsTheProgramWithExitCode0)
{
    EXPECT_EXIT(
        {
            kern::ResetState();
            auto* w = new console::TGrundfenster();
            new console::TEingabeDialog(w);
            w->ShowFullScreen();
            QTimer::singleShot(50, [] { console::EingabeDialog->EscBtn->click(); });
            QString v = QStringLiteral("x");
            console::InputText(QStringLiteral("prompt"), v);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            kern::ResetState();
            auto* w = new console::TGrundfenster();
            new console::TEingabeDialog(w);
            w->ShowFullScreen();
            QTimer::singleShot(50, [] {
                // Sent to the input field, which has the keyboard while one types, so Escape has
                // to work from there and not just on the dialog itself.
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(console::EingabeDialog->Edit, &esc);
            });
            QString v = QStringLiteral("x");
            console::InputText(QStringLiteral("prompt"), v);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FileReadable, NamesFoldersAndMissingFiles)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(console::FileReadable(file));
    // An empty name is refused too; callers need no check of their own before asking.
    EXPECT_FALSE(console::FileReadable(QString()));
    EXPECT_FALSE(console::FileReadable(dir.filePath(QStringLiteral("missing.txt"))));
    EXPECT_FALSE(console::FileReadable(dir.path())); // a folder is no file
    // Only regular files: a named pipe (opening it for reading would wait
    // for a writer for ever), a device, a socket.
    const QString fifo = dir.filePath(QStringLiteral("pipe.jpg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(console::FileReadable(fifo));
    EXPECT_FALSE(console::FileReadable(QStringLiteral("/dev/null")));
    const QString socketPath = dir.filePath(QStringLiteral("socket.bmp"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(socketPath);
    // sun_path is an array of fixed size and a temporary folder can have a long name. Strictly
    // less leaves room for the closing zero, which the zeroed structure already holds.
    ASSERT_LT(std::size_t(encoded.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, encoded.constData(), std::size_t(encoded.size()));
    // Binding creates the socket's entry in the folder; nobody has to listen on it for the test.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_FALSE(console::FileReadable(socketPath));
    ::close(sock);
}

// Works on the canvas alone, without a window. The canvas starts all black, so a white pixel found
// later was drawn by ShowTitlePage.
class TitlePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        kern::ResetState();
        kern::SetSurface(800, 600);
        kern::LoadStandardPalette();
        kern::SetTextFont(QStringLiteral("Courier"), 10, 0);
        kern::SetTextBackground(kern::Black);
        kern::SetBarColour(255, kern::Black, kern::Black);
        kern::FillBar(0, 0, 800, 600);
        kern::SetTextAlign(0, 0);
    }
    // Returns the path for direct use in a call. The file is closed on return, so its bytes are on
    // disk before the page reads them.
    QString Write(const QByteArray& bytes, const QString& name = QStringLiteral("prog-d.txt"))
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // Lowest row holding a white pixel in the band [y1, y2].
    int LowestWhiteRow(int y1, int y2) const
    {
        for (int y = y2; y >= y1; --y)
            for (int x = 0; x < 800; ++x)
                if (kern::S().Canvas.pixel(x, y) == kern::S().ColourTable[kern::White])
                    return y;
        // No white pixel in the band. The checks for a written line therefore compare with a row
        // number that -1 cannot reach.
        return -1;
    }
    QTemporaryDir dir;
};

TEST_F(TitlePage, LinesAtTheirBottomEdges)
{
    const QString path = Write("Heading\r\nSubtitle\r\nThird line with \xe4\xf6\xfc\r\nFourth\r\n");
    // Measures the cell heights of the two fonts the page uses, 16 bold for the first two lines
    // and 12 plain for the others, and then goes back to 10 so that the page has to set its fonts
    // itself.
    kern::SetTextFont(QStringLiteral("Courier"), 16, 1);
    const int h16 = kern::S().CharHeight;
    kern::SetTextFont(QStringLiteral("Courier"), 12, 0);
    const int h12 = kern::S().CharHeight;
    kern::SetTextFont(QStringLiteral("Courier"), 10, 0);

    console::ShowTitlePage(path, QStringLiteral("Courier"), QStringLiteral("18. 11. 2018"), kern::White);
    // Each line's glyphs lie inside its cell, which ends at its bottom edge.
    const int bottoms[] = {2 * h16, 3 * h16, 3 * h16 + h12, 3 * h16 + 2 * h12, 3 * h16 + 3 * h12};
    int top = 0;
    for (int bottom : bottoms) {
        // The band starts where the line before ended, so white pixels of that line cannot count
        // for this one.
        const int lowest = LowestWhiteRow(top, bottom - 1);
        EXPECT_GE(lowest, bottom - h16) << bottom;
        top = bottom;
    }
    EXPECT_EQ(LowestWhiteRow(bottoms[4], 599), -1);
    EXPECT_EQ(kern::S().TextCursorX, 0);
    // One small line below the version text, where the next output starts.
    EXPECT_EQ(kern::S().TextCursorY, 3 * h16 + 4 * h12);
    EXPECT_EQ(kern::S().HorizAlign, 0);
    // The small font stays selected: 12 points at 96 dots per inch are 12 * 96 / 72 = 16 pixels.
    EXPECT_EQ(kern::S().Font.pixelSize(), 16);
}

TEST_F(TitlePage, OneLineEmptyAndMissingFiles)
{
    const int h10 = kern::S().CharHeight;
    // An unusual position, so that a page that touches nothing can be told from one that returns
    // the cursor to the left edge.
    kern::MoveTextCursor(7, 7);
    console::ShowTitlePage(dir.filePath(QStringLiteral("missing.txt")), QStringLiteral("Courier"),
                           QStringLiteral("v"), kern::White);
    EXPECT_EQ(kern::S().TextCursorX, 7); // nothing changed
    EXPECT_EQ(LowestWhiteRow(0, 599), -1);

    console::ShowTitlePage(Write(""), QStringLiteral("Courier"), QStringLiteral("v"), kern::White);
    EXPECT_EQ(kern::S().TextCursorX, 0);
    // An empty file still counts as a page: the cursor moves down by two lines of the font in use
    // at the time, and neither a heading nor the version is drawn.
    EXPECT_EQ(kern::S().TextCursorY, 2 * h10);
    EXPECT_EQ(LowestWhiteRow(0, 599), -1);

    console::ShowTitlePage(Write("Only a heading"), QStringLiteral("Courier"), QStringLiteral("v"), kern::White);
    // Read after the call, because a file with a single line leaves the large bold font and the
    // centring switched on: 16 * 96 / 72 gives 21 pixels after rounding down.
    const int h16 = kern::S().CharHeight;
    EXPECT_EQ(kern::S().Font.pixelSize(), 21);
    EXPECT_TRUE(kern::S().Font.bold());
    EXPECT_EQ(kern::S().HorizAlign, 1);
    EXPECT_GT(LowestWhiteRow(0, 2 * h16 - 1), 0);
    EXPECT_EQ(LowestWhiteRow(2 * h16, 599), -1); // no version line
}

TEST_F(TitlePage, ANamedPipeIsSkippedWithoutWaiting)
{
    const QString fifo = dir.filePath(QStringLiteral("prog-d.txt"));
    // Nobody opens the pipe for writing, so an ordinary open for reading would block and the test
    // would not end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    kern::MoveTextCursor(7, 7);
    console::ShowTitlePage(fifo, QStringLiteral("Courier"), QStringLiteral("v"), kern::White); // returns at once
    EXPECT_EQ(kern::S().TextCursorX, 7);
    EXPECT_EQ(LowestWhiteRow(0, 599), -1);
}

TEST_F(TitlePage, FoundWithoutRegardToCase)
{
    Write("Heading\n", QStringLiteral("prog-d.txt"));
    // Asks for a capital D while the file has a small one. Where file names are case-sensitive,
    // the exact name does not exist and the folder has to be searched.
    console::ShowTitlePage(dir.filePath(QStringLiteral("prog-D.txt")), QStringLiteral("Courier"),
                           QStringLiteral("v"), kern::White);
    EXPECT_GT(LowestWhiteRow(0, 599), 0);
}

} // namespace

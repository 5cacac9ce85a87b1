/*
 * Keeps the run's one set-up record and carries out the opening dialogue that fills it and the
 * measuring state. Setup() hands out the record, and Text() reads it with the language set at that
 * moment. InitialSetup() loads both languages before asking for one, because the results-file
 * question and the title page's file name depend on the answer. A start photograph given
 * beforehand is kept apart from the record and applied last.
 */
#include "Texte.h"

#include "Assist.h"
#include "Eingabe.h"
#include "FensterGraf.h"
#include "KernGraf.h"
#include "MeasureState.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace eclipse {

namespace {
// Built on first use. Returning the pointer by reference lets ResetSetup() swap the whole record.
std::unique_ptr<TSetup>& Instance()
{
    static std::unique_ptr<TSetup> setup = std::make_unique<TSetup>();
    return setup;
}
} // namespace

TSetup& Setup() { return *Instance(); }
// Destroys the old record with its dialog, so references taken earlier from Setup() or Text()
// dangle. Language is 0 again and the texts are empty until SetTexts() runs.
void ResetSetup() { Instance() = std::make_unique<TSetup>(); }

// Nothing checks k, which must be 0 to 29. Before the language is chosen this reads row 0, which
// SetTexts() leaves empty.
const QString& Text(int k) { return Setup().Texts[Setup().Language][k]; }

namespace {

// Set by SetStartPhotograph before the program starts.
QString& StartPhotograph()
{
    // Lives outside TSetup, so ResetSetup() does not clear it.
    static QString path;
    return path;
}

} // namespace

// "/a/b.jpg" gives "/a/" and "b.jpg" gives an empty string, so the folder's length is also where
// the file name starts.
QString FolderOf(const QString& path)
{
    qsizetype sep = path.lastIndexOf(u'/');
#ifdef Q_OS_WIN
    sep = std::max(sep, path.lastIndexOf(u'\\'));
#endif
    return sep < 0 ? QString() : path.left(sep + 1);
}

void SetTexts()
{
    auto& t = Setup().Texts;
    // Row 1 takes the German text and row 2 the English one, matching the values of Language.
    // Numbers not set below stay empty strings.
    const auto set = [&t](int k, const char16_t* de, const char16_t* en) {
        t[1][k] = QString::fromUtf16(de);
        t[2][k] = QString::fromUtf16(en);
    };
    set(0, u"Name der Ergebnisdatei", u"Name of the file in which the results will be written");
    set(10, u"hor. Position des Bildes", u"horizontal pixel position of the upper left edge of the picture");
    set(11, u"vert. Position des Bildes", u"vertical position of the upper left edge of the picture");
    set(12, u"Anfangsradius des Kreises um den Mond", u"Initial pixel radius of the circle around the moon");
    set(13, u" Anpassung des Kreises an ", u" Adjustment of the circle to ");
    set(14, u"den Mond", u"the moon");
    set(17, u" mit Cursor- und Bild-Tasten, \"Return\": Bestätigung, \"F1\": Hilfe, \"Esc\": Abbruch",
        u" with cursor and page keys, \"Return\": confirmation, \"F1\": Help, \"Esc\": break");
    set(18, u" \"Esc\": neue Eingabe", u" \"Esc\": new input");
    set(19, u"Ergebnisse", u"Results:");
    set(20, u"Positionswinkel", u"position angle");
    set(23, u"Verkleinerungsfaktor (1,2,4,8)", u"Factor of size reduction (1,2,4,8)");
    set(24, u"\"F1\": Hilfe, \"Esc\": neue Eingabe !", u"\"Esc\": new input, \"Ctrl-C: program stop !");
    set(25, u"Winkelradius des Mondes in arcmin", u"Angular radius of the moon in arcmin");
}

void InitialSetup()
{
    using namespace kern;
    TSetup& setup = Setup();
    TMeasureState& m = MeasureState();

    LoadStandardPalette();
    SetBarColour(255, Black, Black);
    FillBar(0, 0, MaxX() + 1, MaxY() + 1);
    SetTextBackground(Black);
    SetTextAlign(1, 0);
    DrawText(MaxX() / 2, 2 * S().CharHeight,
             QStringLiteral("Partial eclipse of the moon and its distance from the earth"), White);
    DrawText(MaxX() / 2, 4 * S().CharHeight, QStringLiteral("Partielle Mondfinsternis und Mondentfernung"),
             White);

    // Needs the application object to exist already. The separator kept at the end lets the title
    // file's name be appended directly.
    setup.ProgramFolder = FolderOf(QCoreApplication::applicationFilePath());
    setup.TitleFileName = S().ProgramTitle;
    SetTexts();

    m.PicFileName = QStringLiteral("Mofi_2015-09-28a.JPG");
    m.ReductionText = QStringLiteral("4");
    m.ResultsFileName = QStringLiteral("eclipse.txt");
    m.PicXText = QStringLiteral("0");
    m.PicYText = QStringLiteral("0");
    m.RadiusText = QStringLiteral("920");
    m.MoonRadiusText = QStringLiteral("16.85");

    SetTextFont(QStringLiteral("Courier"), 16, 1);
    SetTextAlign(1, 0);
    QChar letter = u'd';
    console::InputChar(QStringLiteral("english/german (e/d)"), letter);
    // Any letter other than d or D selects English. The letter itself also goes into the title
    // file's name, so "d" makes it end in "-d.txt".
    setup.Language = (letter == u'D' || letter == u'd') ? 1 : 2;
    setup.TitleFileName += QStringLiteral("-") + letter + QStringLiteral(".txt");

    FillBar(0, 0, MaxX() + 1, MaxY() + 1);
    console::ShowTitlePage(setup.ProgramFolder + setup.TitleFileName, QStringLiteral("Courier"), VersionText,
                           White);
    console::InputText(Text(0), m.ResultsFileName);

    m.Circles[1].x = 250;
    m.Circles[1].y = 500;
    m.Circles[2].r = 0;
    m.SnapshotNo = 1;
    m.SetUpDone = true;
    // Assist mode reads the linear formats too, and its dialog offers them.
    QStringList patterns{QStringLiteral("*.bmp"), QStringLiteral("*.jpg")};
    if (AssistMode())
        patterns << QStringLiteral("*.jpeg") << QStringLiteral("*.cr2") << QStringLiteral("*.cr3")
                 << QStringLiteral("*.nef") << QStringLiteral("*.arw") << QStringLiteral("*.raf")
                 << QStringLiteral("*.orf") << QStringLiteral("*.rw2") << QStringLiteral("*.dng")
                 << QStringLiteral("*.pef") << QStringLiteral("*.srw") << QStringLiteral("*.fits")
                 << QStringLiteral("*.fit") << QStringLiteral("*.fts") << QStringLiteral("*.tif")
                 << QStringLiteral("*.tiff") << QStringLiteral("*.png");
    // The label and the patterns are separate arguments, so a new format has to be added to both.
    setup.OpenDialog = std::make_unique<console::TOpenDialog>(
        console::Grundfenster, QStringLiteral("open image file"), QDir::currentPath(),
        AssistMode() ? QStringLiteral("*.bmp, *.jpg, RAW, FITS, TIFF, PNG") : QStringLiteral("*.bmp, *.jpg"), patterns,
        m.PicFileName);
    m.ResultsOpen = false;
    if (!StartPhotograph().isEmpty()) {
        // A relative path is resolved against the current directory first, so that PicFolder is a
        // full folder. "/p/a.jpg" then splits into "/p/" and "a.jpg", replacing the default
        // picture name set above.
        const QString path = QFileInfo(StartPhotograph()).absoluteFilePath();
        m.PicFolder = FolderOf(path);
        m.PicFileName = path.mid(m.PicFolder.size());
    }
}

void SetStartPhotograph(const QString& path) { StartPhotograph() = path; }

} // namespace eclipse

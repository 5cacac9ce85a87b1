/*
 * Turns the command line into the settings of the eclipse namespace and then runs the Qt program.
 * The options are first collected into local variables and checked against each other, and the
 * setters are called after that, so a refused combination changes no setting. The flat photograph
 * is the exception in the order: its path is kept aside and read once the QApplication exists.
 * StartProgram() then builds the screen, the message loop runs, and the console's end routine
 * closes the run.
 */
#include "Assist.h"
#include "FensterGraf.h"
#include "Programm.h"
#include "Texte.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// The adjacent literals join into one string, so each line needs its own \n. The option rules
// described here are enforced by the checks in main(), and the two have to be changed together.
const char* const kHelp =
    "Usage: eclipse [--assist [--apparent-edge | --flat PHOTO | --moon-face]]\n"
    "               [PHOTOGRAPH]\n"
    "       eclipse --help | --version\n"
    "\n"
    "Measures a photograph of a partial lunar eclipse. The program takes the whole\n"
    "screen and asks, each in a small dialog that offers the last answer:\n"
    "  the language (d German, e English), the results file's name, the photograph\n"
    "  (BMP or JPEG; a JPEG larger than the screen is reduced by 2, 4 or 8), the\n"
    "  Moon's angular radius in arcminutes, the picture's position and the first\n"
    "  circle's radius. With PHOTOGRAPH the photograph's dialog opens in its\n"
    "  folder with it chosen.\n"
    "Then fit a circle to the Moon's limb with the keys and press Return, then one\n"
    "to the edge of the Earth's umbra and press Return again. The program shows\n"
    "where the shadow's centre lies relative to the Moon's (distance and position\n"
    "angle in Moon radii) and, from the ratio k of the radii, the Moon's distance\n"
    "1 / ((k + 1) x angular radius) in Earth radii.\n"
    "\n"
    "Keys: arrows move the circle, Page Up/Down change its radius, Return confirms,\n"
    "+ and - set the step width to 10 and 1, a d w s shift the picture, F1 shows\n"
    "hints, p pauses, F9 saves the screen, Esc starts the next measurement,\n"
    "Ctrl+C ends the program.\n"
    "\n"
    "--assist  edge snapping while fitting by hand: the key f fits the current\n"
    "          circle (the Moon's limb, after the first Return the umbra's edge)\n"
    "          to the edge near it with the engine of eclipse-measure, on the\n"
    "          photograph's full-size pixels, and moves it there, rounded to the\n"
    "          picture's pixels; the edge points used (green) and rejected\n"
    "          (yellow) and the sub-pixel circle with its standard deviations\n"
    "          show until the next key, or one line says why the fit failed.\n"
    "          Return works as without the option; each evaluation also appends\n"
    "          a row to a CSV beside the results file (eclipse.txt: eclipse.csv)\n"
    "          in the columns of eclipse-measure --csv: sub-pixel values with\n"
    "          deviations for a snapped circle, the integer circle for one\n"
    "          fitted by hand. The key * multiplies the radius step for Page\n"
    "          Up/Down (1, 10, 100 pixels); a mouse click puts the circle's\n"
    "          centre, the wheel changes its radius by the step. Camera RAW,\n"
    "          FITS, 16-bit TIFF and PNG are read too, in linear light.\n"
    "          f fits the umbra's edge where the penumbra's light begins, as\n"
    "          eclipse-measure does (k to a few percent, the same at any\n"
    "          exposure; --penumbra says the same)\n"
    "--apparent-edge with --assist: f fits the umbra's edge where the shadow\n"
    "          looks as if it ended (the middle of a blurred step), as\n"
    "          eclipse-measure --apparent-edge does\n"
    "--flat PHOTO with --assist: a photograph of the same Moon outside the\n"
    "          shadow; f on the umbra's edge, once the Moon's circle is\n"
    "          snapped, reads the photograph divided by the Moon's own face,\n"
    "          as eclipse-measure --flat does\n"
    "--moon-face with --assist: without a flat, f on the umbra's edge reads\n"
    "          the photograph divided by the Moon's face as a map of its near\n"
    "          side built in has it, as eclipse-measure --moon-face does\n"
    "\n"
    "Files:\n"
    "  reads   the photograph; the title page <program>-<language letter>.txt\n"
    "          beside the program (Windows-1252 text), when present\n"
    "  writes  the results file (default eclipse.txt) in the folder of the first\n"
    "          photograph of the run, one block of eleven lines per measurement;\n"
    "          the snapshots Ergebnis01.bmp, Ergebnis02.bmp, ... in the\n"
    "          photograph's folder\n";

} // namespace

// Exit code 0 follows --help and --version, which write to stdout; 2 follows a refused option or
// flat, with the reason on stderr.
int main(int argc, char** argv)
{
    // Under a file size limit the kernel would kill the program in the
    // middle of a block or a snapshot; ignored, the write fails with EFBIG
    // and the user reads "File too large" with the file's name.
    std::signal(SIGXFSZ, SIG_IGN);
    // Declared outside the block because the flat is read after QApplication is made. It points at
    // the argument's own characters, which stay in place even if Qt removes entries from argv.
    const char* flatPath = nullptr; // --flat's photograph
    // Without arguments none of the setters below is called, and the settings keep their initial
    // values.
    if (argc > 1) {
        // --help answers whatever else is on the line.
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
                std::fputs(kHelp, stdout);
                return 0;
            }
        // Accepted only as the sole argument: "eclipse --version a.jpg" goes on to the loop below
        // and ends there as an unknown argument.
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            std::printf("eclipse %s\n", ECLIPSE_VERSION);
            return 0;
        }
        bool assist = false;
        const char* edge = nullptr; // --penumbra or --apparent-edge, if given
        const char* photograph = nullptr;
        const char* flat = nullptr; // --flat's photograph
        bool moonFace = false;
        // This runs before QApplication sees argv, so one of Qt's own options, such as -platform,
        // is refused here as unknown.
        for (int i = 1; i < argc; ++i) {
            const char* a = argv[i];
            // The !assist test sends a second --assist down to the last branch, where it is
            // reported as unknown; --flat and --moon-face treat repetition the same way.
            if (std::strcmp(a, "--assist") == 0 && !assist) {
                assist = true;
            } else if (std::strcmp(a, "--flat") == 0 && !flat) {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "eclipse: --flat needs a photograph\nTry 'eclipse --help'.\n");
                    return 2;
                }
                // The next argument is taken as the path whatever it looks like, and ++i keeps the
                // loop from reading it again: in "--flat --assist", --assist is the photograph's
                // name.
                flat = argv[++i];
            } else if (std::strcmp(a, "--moon-face") == 0 && !moonFace) {
                moonFace = true;
            } else if (std::strcmp(a, "--penumbra") == 0 || std::strcmp(a, "--apparent-edge") == 0) {
                // Only a differing second choice is refused; the same edge option given twice
                // passes.
                if (edge && std::strcmp(edge, a) != 0) {
                    std::fprintf(stderr, "eclipse: --penumbra and --apparent-edge exclude each other\nTry 'eclipse --help'.\n");
                    return 2;
                }
                edge = a;
            } else if (a[0] != '-' && !photograph) {
                // The first argument without a leading dash is the photograph. A second one falls
                // through to the error, so "a.jpg b.jpg" reports b.jpg.
                photograph = a;
            } else {
                std::fprintf(stderr, "eclipse: unknown argument '%s'\nTry 'eclipse --help'.\n", a);
                return 2;
            }
        }
        // edge holds the option as typed, so the message can name it.
        if (edge && !assist) {
            std::fprintf(stderr, "eclipse: %s belongs to --assist\nTry 'eclipse --help'.\n", edge);
            return 2;
        }
        // --penumbra may accompany --flat, since it only states the default.
        if (flat && (!assist || (edge && std::strcmp(edge, "--apparent-edge") == 0))) {
            std::fprintf(stderr, "eclipse: --flat belongs to --assist, not with --apparent-edge\nTry 'eclipse --help'.\n");
            return 2;
        }
        if (moonFace && (!assist || flat || (edge && std::strcmp(edge, "--apparent-edge") == 0))) {
            std::fprintf(stderr, "eclipse: --moon-face belongs to --assist, not with --flat or --apparent-edge\nTry "
                                 "'eclipse --help'.\n");
            return 2;
        }
        flatPath = flat;
        // An empty answer means success. The call is made with false too, whenever there are
        // arguments.
        if (const QString why = eclipse::SetAssistMoonFace(moonFace); !why.isEmpty()) {
            std::fprintf(stderr, "eclipse: %s\n", why.toLocal8Bit().constData());
            return 2;
        }
        eclipse::SetAssistMode(assist);
        // No edge option and --penumbra both give true, --apparent-edge gives false. Testing !edge
        // first keeps strcmp from a null pointer.
        eclipse::SetPenumbraMode(!edge || std::strcmp(edge, "--apparent-edge") != 0);
        if (photograph)
            eclipse::SetStartPhotograph(QString::fromLocal8Bit(photograph));
    }
    // Qt keeps references to argc and argv, so both must outlive this object; widgets may be
    // created only after it.
    QApplication application(argc, argv);
    // The flat is read before the screen opens: one that cannot serve ends
    // the start with its reason, as a wrong option does.
    if (flatPath)
        if (const QString why = eclipse::SetAssistFlat(QString::fromLocal8Bit(flatPath)); !why.isEmpty()) {
            std::fprintf(stderr, "eclipse: %s\n", why.toLocal8Bit().constData());
            return 2;
        }
    app::StartProgram();
    application.exec();
    // The main window was closed: the program ends, the results file flushed.
    console::EndProgramNow();
}

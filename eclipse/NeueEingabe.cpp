/*
 * Takes a measurement from choosing the photograph to the first circle on the screen. NewInput
 * asks for the file, loads it through LoadPicture (by name) or, in assist mode, LoadAnyPicture (by
 * content), settles the reduction and the start values, and hands over to StartMeasurement, which
 * resets the run and draws it. They share MeasureState(): a loader leaves the photograph in
 * JpegPicture, BmpPicture or LinearPicture, and DrawPictureAt picks among them. The reduction has
 * to be settled before the JPEG is decoded and before position and radius are scaled by it.
 */
#include "NeueEingabe.h"

#include "Assist.h"
#include "Auswertung.h"
#include "Eingabe.h"
#include "Fehler.h"
#include "FensterGraf.h"
#include "KernGraf.h"
#include "LinearPhoto.h"
#include "MeasureState.h"
#include "Texte.h"

#include <algorithm>
#include <cmath>

namespace eclipse {

namespace {

bool running = false;

// Clears the flag on every way out of NewInput, including an exception from a loader; otherwise
// one unreadable picture would block all later inputs.
struct RunningGuard {
    RunningGuard() { running = true; }
    ~RunningGuard() { running = false; }
};

void ClearToBlack()
{
    kern::SetBarColour(255, kern::Black, kern::Black);
    kern::FillBar(0, 0, kern::MaxX() + 1, kern::MaxY() + 1);
}

void ShowTitle()
{
    console::ShowTitlePage(Setup().ProgramFolder + Setup().TitleFileName, QStringLiteral("Courier"),
                           VersionText, kern::White);
}

// Integer division truncating toward zero (-1001 div 4 = -250).
std::int32_t Div(std::int32_t a, std::int32_t b) { return static_cast<std::int32_t>(static_cast<long long>(a) / b); }

} // namespace

bool NewInputRunning() { return running; }

bool IsJpegName(const QString& name)
{
    const QString upper = name.toUpper();
    return upper.contains(QStringLiteral(".JPG")) || upper.contains(QStringLiteral(".JPEG"));
}

void NewInput()
{
    if (running || !console::MainWindowActive())
        return;
    // Built only after the test above: a guard in a refused nested call would clear the flag of
    // the outer call when it ends.
    RunningGuard guard;
    TMeasureState& m = MeasureState();
    if (!m.SetUpDone)
        InitialSetup();
    // Until this new input completes, the step procedure leaves the key queue
    // alone; when it fails (a picture that cannot be read, a results file that
    // cannot be created) the flag stays set and the next tick starts over
    // with the picture selection instead of fitting circles on nothing.
    m.Restarting = true;

    ClearToBlack();
    ShowTitle();
    kern::SetTextFont(QStringLiteral("Courier"), 10, 0);
    kern::SetTextAlign(0, 0);

    // Repeats until the chosen file can be read. Cancelling ends the program, so EndProgramNow
    // must not return: the line after it reads the chosen name.
    do {
        Setup().OpenDialog->SetStart(m.PicFolder, m.PicFileName);
        const std::optional<QString> chosen = Setup().OpenDialog->Execute();
        if (!chosen)
            console::EndProgramNow();
        m.PicFileName = *chosen;
    } while (!console::FileReadable(m.PicFileName));

    ClearToBlack();
    ShowTitle();

    // Splits the path so that PicFolder + PicName gives it back whole. PicFileName keeps only the
    // bare name from here on, which is what the dialog start and the caption use.
    m.PicFolder = FolderOf(m.PicFileName);
    m.PicName = m.PicFileName.mid(m.PicFolder.size());
    m.PicFileName = m.PicName;
    // A first answer from the name alone; in assist mode LoadAnyPicture replaces it according to
    // the file's content.
    m.IsJpeg = IsJpegName(m.PicName);
    // Dropped before loading because DrawPictureAt looks at LinearPicture first: one left from the
    // previous photograph would be drawn instead of a new JPEG or BMP.
    m.LinearPicture.reset();
    m.LinearShown = QImage();
    const auto [w, h] = AssistMode() ? LoadAnyPicture(m.PicFolder + m.PicName) : LoadPicture(m.PicFolder + m.PicName);
    m.PicWidth = w;
    m.PicHeight = h;

    // A linear photograph (assist mode only) is reduced as a JPEG is.
    if ((m.IsJpeg || m.LinearPicture) && (m.PicWidth > kern::MaxX() || m.PicHeight > kern::MaxY())) {
        console::InputInteger(Text(23), m.ReductionText, m.Reduction);
        while (m.Reduction != 1 && m.Reduction != 2 && m.Reduction != 4 && m.Reduction != 8)
            console::InputInteger(Text(23), m.ReductionText, m.Reduction);
    } else {
        // Also replaces the factor of an earlier photograph, since position and radius are divided
        // by it below. A BMP always gets 1, however large it is.
        m.Reduction = 1;
    }
    if (m.IsJpeg) {
        // The scale comes first, as Image() decodes at the current scale and keeps the result for
        // later drawing. Warning() is filled by that decoding, so it is asked afterwards.
        m.JpegPicture->SetScale(m.Reduction);
        // Decoded here, once: a damaged file is refused (or reported) before
        // the user answers the remaining questions.
        m.JpegPicture->Image();
        if (!m.JpegPicture->Warning().isEmpty())
            console::ShowMessage(QStringLiteral("The picture \"%1\" is damaged (%2). It is shown as far as it "
                                                "could be read.")
                                     .arg(m.PicFolder + m.PicName, m.JpegPicture->Warning()));
    }
    if (m.LinearPicture) {
        m.LinearShown = ReducedPicture(m.LinearPicture->display, m.Reduction);
        if (!m.LinearPicture->warning.isEmpty())
            console::ShowMessage(QStringLiteral("The picture \"%1\" is damaged (%2). It is shown as far as it "
                                                "could be read.")
                                     .arg(m.PicFolder + m.PicName, m.LinearPicture->warning));
    }
    m.RotationAngle = 0;

    // An angular radius that is not above zero would make the distance
    // undefined: asked again, like a reduction factor outside 1, 2, 4, 8.
    do {
        console::InputReal(Text(25), m.MoonRadiusText, m.MoonRadius);
        // Minutes of arc become radians: 15.5 / 60 = 0.2583 degrees, times pi / 180 gives about
        // 0.00451. The loop condition also turns away infinity, NaN and values too small to be
        // normal numbers.
        m.MoonRadius = m.MoonRadius / 60 * 0.017453292519943295769L;
    } while (!(m.MoonRadius > 0 && std::isnormal(m.MoonRadius)));

    console::InputInteger(Text(10), m.PicXText, m.PicX);
    m.PicX = Div(m.PicX, m.Reduction);
    console::InputInteger(Text(11), m.PicYText, m.PicY);
    m.PicY = Div(m.PicY, m.Reduction);
    console::InputInteger(Text(12), m.RadiusText, m.InitialRadius);
    // Position and radius are entered in pixels of the full-size photograph and kept in those of
    // the reduced one: at reduction 4 a radius of 1001 becomes 250.
    m.InitialRadius = Div(m.InitialRadius, m.Reduction);

    StartMeasurement();
    // Not reached when a loader or StartMeasurement throws, so a failed start neither marks the
    // set-up as done here nor releases the key queue.
    m.SetUpDone = true;
    m.Restarting = false;
    m.Paused = false;
}

void StartMeasurement()
{
    using namespace kern;
    TMeasureState& m = MeasureState();
    // Read before CreateResultsFile, which may change it. With the results already open, this is a
    // further photograph of the same run and the CSV stays in place.
    const bool newRun = !m.ResultsOpen;
    CreateResultsFile();
    // The results file was emptied: in assist mode the CSV beside it starts
    // anew too, the earlier one kept aside.
    if (newRun && AssistMode())
        SetAsideEarlierCsv();
    FillBar(0, 0, MaxX() + 1, MaxY() + 1);
    SetTextAlign(2, 0);
    DrawText(MaxX(), 2 * S().CharHeight, m.PicFileName, White);
    SetTextAlign(0, 0);
    SetDrawColour(LightRed);
    // The centre is taken over from Circles[1], which is not reset here; only the radius comes
    // from InitialRadius.
    m.CircleX = m.Circles[1].x;
    m.CircleY = m.Circles[1].y;
    m.CircleR = m.InitialRadius;
    m.ListY = 100;
    m.Evaluated = false;
    // Has to be zero before DrawStatusLine below, which chooses its text by this count.
    m.CircleCount = 0;
    m.StepWidth = 16;
    m.HintsShown = false;
    m.Snaps[1] = m.Snaps[2] = TMeasureState::Snap{};
    m.AssistTextRight = 0;
    // The picture goes first, so that the status line and the circle lie on top of it.
    DrawPictureAt(m.PicX, m.PicY);
    DrawStatusLine();
    DrawCircle(m.CircleX, m.CircleY, m.CircleR);
}

// Reads only the header; the pixels are decoded by the first Image(). The new object is stored
// once its file has been accepted, so after a failure JpegPicture is null and DrawPictureAt draws
// nothing.
std::pair<int, int> LoadJpegPicture(const QString& fileName)
{
    TMeasureState& m = MeasureState();
    m.JpegPicture.reset();
    auto picture = std::make_unique<photo::TJpegPicture>();
    picture->LoadFromFile(fileName);
    m.JpegPicture = std::move(picture);
    return {m.JpegPicture->Width(), m.JpegPicture->Height()};
}

std::pair<int, int> LoadBmpPicture(const QString& fileName)
{
    TMeasureState& m = MeasureState();
    if (!m.BmpPicture)
        m.BmpPicture = std::make_unique<photo::TBmpPicture>();
    m.BmpPicture->LoadFromFile(fileName);
    return {m.BmpPicture->Width(), m.BmpPicture->Height()};
}

// Relies on IsJpeg, which the caller must have set for this very file.
std::pair<int, int> LoadPicture(const QString& fileName)
{
    return MeasureState().IsJpeg ? LoadJpegPicture(fileName) : LoadBmpPicture(fileName);
}

// Sets IsJpeg from the content, so a PNG named moon.jpg is not treated as a JPEG. LinearPicture is
// only ever filled here, never cleared: the caller resets it beforehand.
std::pair<int, int> LoadAnyPicture(const QString& fileName)
{
    TMeasureState& m = MeasureState();
    const photo::PhotoFormat format = photo::FormatOf(fileName);
    switch (format) {
    case photo::PhotoFormat::Jpeg:
        m.IsJpeg = true;
        return LoadJpegPicture(fileName);
    case photo::PhotoFormat::Bmp:
        m.IsJpeg = false;
        return LoadBmpPicture(fileName);
    case photo::PhotoFormat::Raw:
    case photo::PhotoFormat::Fits:
    case photo::PhotoFormat::Png:
    case photo::PhotoFormat::Tiff: {
        m.IsJpeg = false;
        QImage eightBit;
        auto linear = std::make_unique<photo::LinearPhoto>(
            format == photo::PhotoFormat::Raw    ? photo::ReadRaw(fileName)
            : format == photo::PhotoFormat::Fits ? photo::ReadFits(fileName)
                                                 : photo::ReadDeepImage(fileName, format, eightBit));
        if (!eightBit.isNull()) { // an 8-bit TIFF or PNG: an sRGB picture, as a BMP
            if (!m.BmpPicture)
                m.BmpPicture = std::make_unique<photo::TBmpPicture>();
            // The linear result is discarded in this case and LinearPicture stays empty, which
            // makes DrawPictureAt use the BMP.
            m.BmpPicture->Adopt(eightBit);
            return {m.BmpPicture->Width(), m.BmpPicture->Height()};
        }
        m.LinearPicture = std::move(linear);
        return {m.LinearPicture->width, m.LinearPicture->height};
    }
    case photo::PhotoFormat::Empty:
    case photo::PhotoFormat::Unknown:
        break;
    }
    const bool german = Setup().Language == 1;
    throw base::Fehler((german ? QStringLiteral("Das Bild \"%1\" hat kein lesbares Format (%2)")
                               : QStringLiteral("The picture \"%1\" is not in a format read here (%2)"))
                           .arg(fileName, photo::SupportedFormats(german)));
}

// Reads the scan lines as QRgb, so the picture must have 32-bit pixels. At reduction 1 it comes
// back unchanged, without the conversion to grey.
QImage ReducedPicture(const QImage& picture, int reduction)
{
    if (reduction <= 1)
        return picture;
    // Picture pixel i shows the photograph's pixels iR ... iR + R - 1 (the
    // last one those that are left), as libjpeg's scaled decoding does.
    const int w = (picture.width() + reduction - 1) / reduction, h = (picture.height() + reduction - 1) / reduction;
    // Sizes are rounded up: 1001 pixels at reduction 4 give (1001 + 3) / 4 = 251 columns, the last
    // one covering pixel 1000 alone.
    QImage out(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // n counts the pixels really added, so the cut-off blocks at the right and lower edge
            // are true means and not darkened. The sum stays small, at most 64 * 255 at reduction
            // 8.
            int sum = 0, n = 0;
            for (int v = y * reduction; v < std::min(picture.height(), (y + 1) * reduction); ++v) {
                const auto* in = reinterpret_cast<const QRgb*>(picture.constScanLine(v));
                for (int u = x * reduction; u < std::min(picture.width(), (x + 1) * reduction); ++u, ++n)
                    sum += qGray(in[u]);
            }
            const int g = n ? sum / n : 0;
            line[x] = qRgb(g, g, g);
        }
    }
    return out;
}

void DrawPictureAt(int x, int y)
{
    TMeasureState& m = MeasureState();
    if (m.LinearPicture) {
        kern::DrawImage(x, y, m.LinearShown);
        return;
    }
    if (m.IsJpeg) {
        // Image() normally returns what NewInput decoded; with nothing cached it decodes now and
        // can throw.
        if (m.JpegPicture)
            kern::DrawImage(x, y, m.JpegPicture->Image());
    } else if (m.BmpPicture) {
        kern::DrawImage(x, y, m.BmpPicture->Image());
    }
}

void DrawPicture() { DrawPictureAt(MeasureState().PicX, MeasureState().PicY); }

// Writes up to three pieces side by side, the middle one larger and red. From two circles on only
// the first has text.
void DrawStatusLine()
{
    using namespace kern;
    const TMeasureState& m = MeasureState();
    QString first, second, third;
    if (m.CircleCount == 0) {
        first = Text(13);
        second = Text(14);
        third = Text(17);
    } else if (m.CircleCount == 1) {
        first = Text(13);
        second = Setup().Language == 2 ? QStringLiteral("the shadow") : QStringLiteral("den Kernschatten");
        third = Text(17);
    } else {
        first = Text(18);
    }
    const QString courier = QStringLiteral("Courier");
    SetTextFont(courier, 12, 1);
    DrawText(0, MaxY(), first, White);
    // Courier gives all characters one width, so length times CharWidth is where the next piece
    // begins. The width is taken while the font of the piece just drawn is still set.
    long long x = static_cast<long long>(first.size()) * S().CharWidth;
    SetTextFont(courier, 16, 1);
    DrawText(int(x), MaxY(), second + QStringLiteral(" "), LightRed);
    // The blank drawn after the second piece is not counted, so the third starts on it.
    x += static_cast<long long>(second.size()) * S().CharWidth;
    SetTextAlign(0, 0);
    SetTextFont(courier, 12, 1);
    DrawText(int(x), MaxY(), third, White);
    // Leaves the 10-point font set for whatever is written next.
    SetTextFont(courier, 10, 1);
}

} // namespace eclipse

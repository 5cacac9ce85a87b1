#include "NeueEingabe.h"

#include "Assist.h"
#include "Auswertung.h"
#include "Eingabe.h"
#include "FensterGraf.h"
#include "KernGraf.h"
#include "MeasureState.h"
#include "Texte.h"

#include <cmath>

namespace eclipse {

namespace {

bool running = false;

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

    do {
        Setup().OpenDialog->SetStart(m.PicFolder, m.PicFileName);
        const std::optional<QString> chosen = Setup().OpenDialog->Execute();
        if (!chosen)
            console::EndProgramNow();
        m.PicFileName = *chosen;
    } while (!console::FileReadable(m.PicFileName));

    ClearToBlack();
    ShowTitle();

    m.PicFolder = FolderOf(m.PicFileName);
    m.PicName = m.PicFileName.mid(m.PicFolder.size());
    m.PicFileName = m.PicName;
    m.IsJpeg = IsJpegName(m.PicName);
    const auto [w, h] = LoadPicture(m.PicFolder + m.PicName);
    m.PicWidth = w;
    m.PicHeight = h;

    if (m.IsJpeg && (m.PicWidth > kern::MaxX() || m.PicHeight > kern::MaxY())) {
        console::InputInteger(Text(23), m.ReductionText, m.Reduction);
        while (m.Reduction != 1 && m.Reduction != 2 && m.Reduction != 4 && m.Reduction != 8)
            console::InputInteger(Text(23), m.ReductionText, m.Reduction);
    } else {
        m.Reduction = 1;
    }
    if (m.IsJpeg) {
        m.JpegPicture->SetScale(m.Reduction);
        // Decoded here, once: a damaged file is refused (or reported) before
        // the user answers the remaining questions.
        m.JpegPicture->Image();
        if (!m.JpegPicture->Warning().isEmpty())
            console::ShowMessage(QStringLiteral("The picture \"%1\" is damaged (%2). It is shown as far as it "
                                                "could be read.")
                                     .arg(m.PicFolder + m.PicName, m.JpegPicture->Warning()));
    }
    m.RotationAngle = 0;

    // An angular radius that is not above zero would make the distance
    // undefined: asked again, like a reduction factor outside 1, 2, 4, 8.
    do {
        console::InputReal(Text(25), m.MoonRadiusText, m.MoonRadius);
        m.MoonRadius = m.MoonRadius / 60 * 0.017453292519943295769L;
    } while (!(m.MoonRadius > 0 && std::isnormal(m.MoonRadius)));

    console::InputInteger(Text(10), m.PicXText, m.PicX);
    m.PicX = Div(m.PicX, m.Reduction);
    console::InputInteger(Text(11), m.PicYText, m.PicY);
    m.PicY = Div(m.PicY, m.Reduction);
    console::InputInteger(Text(12), m.RadiusText, m.InitialRadius);
    m.InitialRadius = Div(m.InitialRadius, m.Reduction);

    StartMeasurement();
    m.SetUpDone = true;
    m.Restarting = false;
    m.Paused = false;
}

void StartMeasurement()
{
    using namespace kern;
    TMeasureState& m = MeasureState();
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
    m.CircleX = m.Circles[1].x;
    m.CircleY = m.Circles[1].y;
    m.CircleR = m.InitialRadius;
    m.ListY = 100;
    m.Evaluated = false;
    m.CircleCount = 0;
    m.StepWidth = 16;
    m.HintsShown = false;
    m.Snaps[1] = m.Snaps[2] = TMeasureState::Snap{};
    m.AssistTextRight = 0;
    DrawPictureAt(m.PicX, m.PicY);
    DrawStatusLine();
    DrawCircle(m.CircleX, m.CircleY, m.CircleR);
}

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

std::pair<int, int> LoadPicture(const QString& fileName)
{
    return MeasureState().IsJpeg ? LoadJpegPicture(fileName) : LoadBmpPicture(fileName);
}

void DrawPictureAt(int x, int y)
{
    TMeasureState& m = MeasureState();
    if (m.IsJpeg) {
        if (m.JpegPicture)
            kern::DrawImage(x, y, m.JpegPicture->Image());
    } else if (m.BmpPicture) {
        kern::DrawImage(x, y, m.BmpPicture->Image());
    }
}

void DrawPicture() { DrawPictureAt(MeasureState().PicX, MeasureState().PicY); }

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
    long long x = static_cast<long long>(first.size()) * S().CharWidth;
    SetTextFont(courier, 16, 1);
    DrawText(int(x), MaxY(), second + QStringLiteral(" "), LightRed);
    x += static_cast<long long>(second.size()) * S().CharWidth;
    SetTextAlign(0, 0);
    SetTextFont(courier, 12, 1);
    DrawText(int(x), MaxY(), third, White);
    SetTextFont(courier, 10, 1);
}

} // namespace eclipse

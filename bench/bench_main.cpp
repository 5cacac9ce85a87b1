// Benchmarks against the floor each operation stands on, measured in the
// same run: the shared machines are noisy, a ratio within one run is not.
//   JpegOpen      the program's picture loading vs a bare libjpeg decode
//   CircleKey     one circle key's screen refresh vs one memcpy of the frame
//   IdleStep      the real event loop, 1 ms timer, empty key queue: CPU share
//                 of a program waiting for a key (measured from 1 s on)
//   JpegMemory    resident memory rise of opening 6000 x 4000 at 1/4 and drawing it
//   BmpOpen       the program's BMP loading vs reading the file's bytes
//   MeasureBatch  eclipse-measure --apparent-edge on four camera photographs
//                 of the ramp vs decoding them
//   MeasureBatchPenumbra  the same by the penumbra's model (the default) on
//                 the physical shadow
//   AssistSnap    eclipse --assist's f on a camera photograph shown at 1/4 vs
//                 decoding that photograph at full size
#include "Assist.h"
#include "FensterGraf.h"
#include "KernGraf.h"
#include "MeasureState.h"
#include "Messen.h"
#include "PhotoGen.h"
#include "Pictures.h"
#include "Texte.h"
#include "EclipseSim.h"
#include "MeasureCommand.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Times the floor and the program's operation in turn on every iteration;
// the benchmark's time is the program's, and the counters give both means
// and the median of the per-iteration ratios.
template <typename Floor, typename Ours>
void Paired(benchmark::State& state, Floor floorOp, Ours oursOp)
{
    std::vector<double> ratios;
    double ours = 0, floor = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        floorOp();
        const auto t1 = Clock::now();
        oursOp();
        const auto t2 = Clock::now();
        state.SetIterationTime(Seconds(t1, t2));
        floor += Seconds(t0, t1);
        ours += Seconds(t1, t2);
        ratios.push_back(Seconds(t1, t2) / Seconds(t0, t1));
    }
    state.counters["floor_ms"] = 1000 * floor / double(state.iterations());
    state.counters["ours_ms"] = 1000 * ours / double(state.iterations());
    state.counters["ratio"] = Median(ratios);
}

// The input photographs, made once per run: 6000 x 4000, quality 92, 4:2:0,
// baseline and progressive, and the same picture as a 24-bit BMP.
struct Photos {
    QTemporaryDir dir;
    QString baseline, progressive, bmp;
    Photos()
    {
        const QImage image = photogen::MakeEclipse(photogen::CameraSample());
        baseline = dir.filePath(QStringLiteral("baseline.jpg"));
        progressive = dir.filePath(QStringLiteral("progressive.jpg"));
        bmp = dir.filePath(QStringLiteral("camera.bmp"));
        photogen::JpegOptions options;
        options.quality = 92;
        photogen::WriteFile(baseline, photogen::EncodeJpeg(image, options));
        options.progressive = true;
        photogen::WriteFile(progressive, photogen::EncodeJpeg(image, options));
        image.convertToFormat(QImage::Format_RGB888).save(bmp, "BMP");
    }
};

Photos& Inputs()
{
    static Photos photos;
    return photos;
}

// The floor: libjpeg-turbo alone, same file, same scale, same output format,
// streamed through one reused row buffer as djpeg does. (Decoding into a
// fresh buffer of the whole picture would hide the cost of first touching
// that memory, which is most of what opening a picture at 1/1 can lose.)
std::size_t BareDecode(const QString& path, int scale)
{
    std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(scale);
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t(cinfo.output_width) * 4;
    static std::vector<unsigned char> row;
    row.resize(stride);
    std::size_t sum = 0;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
        sum += row[stride / 2];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    benchmark::DoNotOptimize(sum);
    return stride * cinfo.output_height;
}

void JpegOpen(benchmark::State& state)
{
    const int scale = int(state.range(0));
    const QString path = state.range(1) ? Inputs().progressive : Inputs().baseline;
    Paired(state, [&] { BareDecode(path, scale); },
           [&] {
               photo::TJpegPicture picture;
               picture.LoadFromFile(path);
               picture.SetScale(scale);
               benchmark::DoNotOptimize(picture.Image().constBits());
           });
}
BENCHMARK(JpegOpen)
    ->ArgNames({"scale", "progressive"})
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

// eclipse-measure on four synthetic camera photographs (6000 x 4000,
// quality 90) against libjpeg-turbo decoding the same files at full size one
// after another. The command uses its default jobs (one per core).
// MeasureBatch: the ramp's photographs with --apparent-edge;
// MeasureBatchPenumbra: photographs of the physical shadow (the Moon framed
// as in the mixed set, scaled to the frame) by the penumbra's model.
struct Batch {
    QTemporaryDir dir;
    std::vector<std::string> files;
    explicit Batch(bool physical)
    {
        for (unsigned seed = 501; seed < 505; ++seed) {
            const QString path = dir.filePath(QStringLiteral("batch%1.jpg").arg(seed));
            photogen::JpegOptions options;
            options.quality = 90;
            const photogen::SimParams p =
                physical ? photogen::RandomPhysicalSim(seed, 6000, 4000) : photogen::RandomSim(seed, 6000, 4000);
            photogen::WriteFile(path, photogen::EncodeJpeg(photogen::RenderSim(p), options));
            files.push_back(path.toStdString());
        }
    }
};

// `allOk`: every photograph must come out `ok` (exit code 0); otherwise
// flagged rows are expected (exit code 1) and only a usage error (2) stops it.
void RunBatch(benchmark::State& state, const Batch& batch, std::vector<std::string> args, bool allOk)
{
    args.insert(args.end(), batch.files.begin(), batch.files.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    std::FILE* sink = std::fopen("/dev/null", "w");
    Paired(state,
           [&] {
               for (const auto& f : batch.files)
                   BareDecode(QString::fromStdString(f), 1);
           },
           [&] {
               const int code = measure::Run(int(argv.size()), argv.data(), sink, sink);
               if (allOk ? code != 0 : code == 2)
                   state.SkipWithError(allOk ? "a photograph was not measured" : "eclipse-measure refused its arguments");
           });
    std::fclose(sink);
}

void MeasureBatch(benchmark::State& state)
{
    static const Batch batch(false);
    RunBatch(state, batch, {"eclipse-measure", "--quiet", "--apparent-edge"}, true);
}
BENCHMARK(MeasureBatch)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void MeasureBatchPenumbra(benchmark::State& state)
{
    static const Batch batch(true);
    RunBatch(state, batch, {"eclipse-measure", "--quiet", "--penumbra"}, false);
}
BENCHMARK(MeasureBatchPenumbra)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);


// A fresh 1920 x 1080 canvas with the measuring screen's palette and font,
// fresh state, English texts.
void ResetScreen()
{
    kern::ResetState();
    kern::SetSurface(1920, 1080);
    kern::LoadStandardPalette();
    kern::SetTextBackground(kern::Black);
    kern::SetTextFont(QStringLiteral("Courier"), 10, 1);
    eclipse::ResetSetup();
    eclipse::ResetMeasureState();
    eclipse::SetTexts();
    eclipse::Setup().Language = 2;
}

// A measurement as the program has it after the first picture: the picture
// on a 1920 x 1080 canvas, the status line, one confirmed circle and the
// current one.
void SetUpMeasurement(const QImage& picture)
{
    ResetScreen();
    auto& m = eclipse::MeasureState();
    m.SetUpDone = true;
    m.IsJpeg = false;
    m.BmpPicture = std::make_unique<photo::TBmpPicture>();
    const QString path = Inputs().dir.filePath(QStringLiteral("screen.bmp"));
    picture.save(path, "BMP");
    m.BmpPicture->LoadFromFile(path);
    m.Reduction = 4;
    m.PicX = 100;
    m.PicY = 40;
    m.CircleCount = 1;
    m.Circles[1] = {750, 500, 250};
    m.CircleX = 700;
    m.CircleY = 100;
    m.CircleR = 600;
    m.StepWidth = 16;
}

void CircleKey(benchmark::State& state)
{
    const photogen::Eclipse e{.width = 1500, .height = 1000, .moonX = 750, .moonY = 500, .moonR = 250};
    SetUpMeasurement(photogen::MakeEclipse(e));
    const std::size_t frameBytes = std::size_t(1920) * 1080 * 4;
    std::vector<unsigned char> from(frameBytes, 1), to(frameBytes, 2);
    int key = 0;
    Paired(state,
           [&] {
               std::memcpy(to.data(), from.data(), frameBytes);
               benchmark::ClobberMemory();
           },
           [&] {
               // Page Up and Page Down in turn: erase, new radius, the whole refresh.
               console::PutKey(key++ % 2 ? 20 : 19);
               eclipse::MeasureStep();
           });
}
BENCHMARK(CircleKey)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// eclipse --assist: the answer to f (the overlay of the last fit cleared,
// the fit on the full-size pixels, the screen redrawn, points and readout
// drawn) on the 6000 x 4000 baseline JPEG shown at 1/4, against
// libjpeg-turbo decoding that photograph at full size. The first f of the
// photograph decodes it and is not timed; before each timed f the circle is
// put 12 full-size pixels off the edge again. Arg: 0 the Moon's limb,
// 1 the umbra's edge (the Moon confirmed).
void AssistSnap(benchmark::State& state)
{
    const bool umbra = state.range(0) == 1;
    ResetScreen();
    eclipse::SetAssistMode(true);
    eclipse::ReleaseFullSizePixels();
    auto& m = eclipse::MeasureState();
    const QFileInfo photo(Inputs().baseline);
    m.PicFolder = photo.absolutePath() + QStringLiteral("/");
    m.PicName = photo.fileName();
    m.IsJpeg = true;
    m.JpegPicture = std::make_unique<photo::TJpegPicture>();
    m.JpegPicture->LoadFromFile(Inputs().baseline);
    m.JpegPicture->SetScale(4);
    m.JpegPicture->Image();
    m.PicWidth = 6000;
    m.PicHeight = 4000;
    m.Reduction = 4;
    m.SetUpDone = true;
    m.StepWidth = 16;
    // The sample's circles in the picture shown: Moon (750, 500, 250),
    // umbra (550, 175, 450).
    const eclipse::Circle target = umbra ? eclipse::Circle{550, 175, 450} : eclipse::Circle{750, 500, 250};
    if (umbra) {
        m.CircleCount = 1;
        m.Circles[1] = {750, 500, 250};
    }
    const auto place = [&](int off) {
        m.CircleX = target.x + off;
        m.CircleY = target.y - off;
        m.CircleR = target.r + off;
    };
    place(3);
    console::PutKey(102);
    eclipse::MeasureStep();
    int i = 0;
    bool failed = false;
    Paired(state, [&] { BareDecode(Inputs().baseline, 1); },
           [&] {
               place(++i % 2 ? 3 : -3);
               console::PutKey(102);
               eclipse::MeasureStep();
               failed = failed || !m.Snaps[umbra ? 2 : 1].valid;
           });
    eclipse::SetAssistMode(false);
    eclipse::ReleaseFullSizePixels();
    if (failed)
        state.SkipWithError("a fit failed");
}
BENCHMARK(AssistSnap)->ArgName("umbra")->Arg(0)->Arg(1)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void IdleStep(benchmark::State& state)
{
    photogen::Eclipse e;
    e.width = 640;
    e.height = 480;
    SetUpMeasurement(photogen::MakeEclipse(e));
    kern::ResetState();
    console::ClearKeys();
    auto* window = new console::TGrundfenster();
    kern::LoadStandardPalette();
    kern::S().StepProc = eclipse::MeasureStep;
    window->ShowFullScreen();
    // The program as it waits for a key: one second in, past the first burst
    // of 1 ms ticks.
    {
        QEventLoop settle;
        QTimer::singleShot(1000, &settle, &QEventLoop::quit);
        settle.exec();
    }
    double share = 0;
    long long ticks = 0;
    for (auto _ : state) {
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = Clock::now();
        int count = 0;
        const auto connection = QObject::connect(&window->Timer, &QTimer::timeout, [&count] { ++count; });
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(connection);
        const auto t1 = Clock::now();
        state.SetIterationTime(Seconds(t0, t1));
        share = (ProcessCpuSeconds() - cpu0) / Seconds(t0, t1);
        ticks = count;
    }
    state.counters["cpu_percent"] = 100 * share;
    state.counters["ticks_per_s"] = double(ticks) / 3.0;
    delete window;
}
BENCHMARK(IdleStep)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

long long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::stoll(line.substr(n + 1));
    return -1;
}

// Runs in a fresh process (the bench re-executes itself), so that the peak
// resident memory holds nothing of the other benchmarks: prints the rise of
// the peak over the resident memory before loading, in kB.
int MemoryProbe(const char* path)
{
    kern::ResetState();
    kern::SetSurface(1920, 1080);
    kern::ClearScreen(); // the canvas is resident before the picture comes
    const long long before = StatusKb("VmRSS:");
    {
        photo::TJpegPicture picture;
        picture.LoadFromFile(QString::fromLocal8Bit(path));
        picture.SetScale(4);
        kern::DrawImage(0, 0, picture.Image());
    }
    std::printf("%lld\n", StatusKb("VmHWM:") - before);
    return 0;
}

std::string self;

void JpegMemory(benchmark::State& state)
{
    double riseMb = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::string command = "'" + self + "' --memory-probe '" + Inputs().baseline.toStdString() + "'";
        std::FILE* probe = ::popen(command.c_str(), "r");
        long long kb = -1;
        if (!probe || std::fscanf(probe, "%lld", &kb) != 1)
            state.SkipWithError("the memory probe did not answer");
        if (probe)
            ::pclose(probe);
        state.SetIterationTime(Seconds(t0, Clock::now()));
        riseMb = double(kb) / 1024.0;
    }
    const double picture = 1500.0 * 1000 * 4 / (1024 * 1024);
    const double canvas = 1920.0 * 1080 * 4 / (1024 * 1024);
    state.counters["rise_MB"] = riseMb;
    state.counters["target_MB"] = 2 * picture + canvas;
    state.counters["full_size_MB"] = 6000.0 * 4000 * 4 / (1024 * 1024);
}
BENCHMARK(JpegMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BmpOpen(benchmark::State& state)
{
    Paired(state,
           [] {
               QFile f(Inputs().bmp);
               f.open(QIODevice::ReadOnly);
               const QByteArray bytes = f.readAll();
               benchmark::DoNotOptimize(bytes.constData());
           },
           [] {
               photo::TBmpPicture picture;
               picture.LoadFromFile(Inputs().bmp);
               benchmark::DoNotOptimize(picture.Image().constBits());
           });
}
BENCHMARK(BmpOpen)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc == 3 && std::strcmp(argv[1], "--memory-probe") == 0) {
        QGuiApplication app(argc, argv);
        return MemoryProbe(argv[2]);
    }
    self = std::filesystem::read_symlink("/proc/self/exe").string();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::fprintf(stderr, "making the input photographs...\n");
    Inputs();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

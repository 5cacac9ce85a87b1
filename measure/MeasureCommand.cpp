#include "MeasureCommand.h"

#include "CommandLine.h"
#include "Decode.h"
#include "Cores.h"
#include "Fehler.h"
#include "FileCheck.h"
#include "LinearPhoto.h"
#include "MoonAlbedo.h"
#include "NightTrack.h"
#include "Overlay.h"
#include "Pictures.h"
#include "SafeFile.h"
#include "SpareCores.h"
#include "Summary.h"
#include "TextPainting.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <mutex>
#include <numbers>
#include <system_error>
#include <thread>
#include <sys/ioctl.h>
#include <unistd.h>

#ifndef ECLIPSE_VERSION
#define ECLIPSE_VERSION "unknown"
#endif

namespace measure {

using record::Fixed;

namespace {

void PrintResult(std::FILE* out, const record::PhotoResult& r, const Options& o)
{
    std::fprintf(out, "%s: %s\n", r.file.toLocal8Bit().constData(), r.status.c_str());
    const auto circle = [&](const char* name, const fitting::EdgeCircle& c) {
        if (!c.ok)
            return;
        std::fprintf(out, "  %-6s x %s +- %s   y %s +- %s   r %s +- %s px   (arc %s deg, %d points)\n", name,
                     Fixed(c.circle.x, 3).c_str(), Fixed(c.Sd(0), 3).c_str(), Fixed(c.circle.y, 3).c_str(),
                     Fixed(c.Sd(1), 3).c_str(), Fixed(c.circle.r, 3).c_str(), Fixed(c.Sd(2), 3).c_str(),
                     Fixed(c.arcDegrees, 0).c_str(), c.Points());
    };
    circle("Moon", r.moon);
    circle("umbra", r.umbra);
    if (!r.measured)
        return;
    const fitting::Derived& d = r.derived;
    std::fprintf(out, "  k %s +- %s   rho' %s +- %s   theta' %s +- %s deg   x' %s +- %s   y' %s +- %s\n",
                 Fixed(d.k, 5).c_str(), Fixed(d.kSd, 5).c_str(), Fixed(d.rho, 5).c_str(), Fixed(d.rhoSd, 5).c_str(),
                 Fixed(d.thetaDeg, 3).c_str(), Fixed(d.thetaSdDeg, 3).c_str(), Fixed(d.x, 5).c_str(), Fixed(d.xSd, 5).c_str(),
                 Fixed(d.y, 5).c_str(), Fixed(d.ySd, 5).c_str());
    if (d.hasDistance)
        std::fprintf(out, "  distance %s +- %s Earth radii (angular radius %s')\n", Fixed(d.distance, 3).c_str(),
                     Fixed(d.distanceSd, 3).c_str(), Fixed(*o.moonRadiusArcmin, 3).c_str());
    if (!r.time.isEmpty())
        std::fprintf(out, "  taken %s\n", r.time.toLatin1().constData());
    if (!r.faceNote.empty())
        std::fprintf(out, "  %s\n", r.faceNote.c_str());
}

} // namespace

namespace {

// Each worker keeps its last photograph's pixels and decodes the next one
// into them (one picture per job, allocated once); under a budget they stay
// counted as held until the worker gives them back.
thread_local QImage spare;
thread_local std::uint64_t spareHeld = 0;

void ReleaseSpare(PictureBudget* budget)
{
    spare = QImage();
    if (budget && spareHeld)
        budget->Give(spareHeld);
    spareHeld = 0;
}

} // namespace

// How the flat's or the map's face was found in a photograph, for its
// table's line ("flat: ..." or "face: ..."); empty where neither was given.
std::string FaceNote(const fitting::Measurement& m, const Options& options)
{
    if (!options.flat && !options.moonMap)
        return {};
    const std::string label = options.flat ? "flat: " : "face: ";
    if (!m.face)
        return m.moon.ok ? label + "too little of the disc lit to find the face: measured without it" : std::string();
    const auto degrees = [](double radians, int decimals) { return Fixed(radians * 180 / std::numbers::pi, decimals); };
    const bool taken = options.flat ? m.face->correlation >= fitting::LeastFaceCorrelation
                                    : m.map && fitting::Matched(*m.face, m.map->libration);
    if (!taken)
        return label + "the face not found (correlation " + Fixed(m.face->correlation, 2) + "): measured without it";
    std::string note = label + (m.map && m.map->mirrored ? "the face mirrored, turned " : "the face turned ") +
                       degrees(m.face->turn, 2) + " deg";
    if (m.map)
        note += ", libration " + degrees(m.map->libration.longitude, 2) + " " + degrees(m.map->libration.latitude, 2) +
                " deg, contrast " + Fixed(m.map->contrast, 2) + ", limb darkening " + Fixed(m.map->limbDarkening, 3);
    return note + ", matched with correlation " + Fixed(m.face->correlation, 2);
}

fitting::FlatReading ReadFlatPhoto(const QString& path)
{
    if (const QString why = base::WhyNotReadable(path); !why.isEmpty())
        return {std::nullopt, why.toStdString()};
    QImage image;
    photo::LinearPhoto linearPhoto;
    QString damage;
    photo::Decode(path, image, linearPhoto, damage);
    // The face in light alone: a plane's colour is not needed.
    return fitting::ReadFlat(linearPhoto.luminance.empty()
                                 ? fitting::LinearImage(reinterpret_cast<const std::uint32_t*>(image.constBits()),
                                                        image.width(), image.height(), image.bytesPerLine() / 4)
                                 : fitting::LinearImage(linearPhoto.luminance.data(), linearPhoto.width,
                                                        linearPhoto.height, linearPhoto.width));
}

record::PhotoResult MeasurePhoto(const QString& path, const Options& options, QString* overlayProblem)
{
    record::PhotoResult r;
    r.file = path;
    try {
        // Only regular files: opening a named pipe would wait for ever.
        if (const QString why = base::WhyNotReadable(path); !why.isEmpty())
            throw base::Fehler(QStringLiteral("Cannot read \"%1\": %2").arg(path, why));
        QImage image;
        std::uint64_t held = spareHeld; // what this photograph holds of the budget
        struct GiveBack {
            QImage& image;
            std::uint64_t& held;
            PictureBudget* budget;
            ~GiveBack()
            {
                spare = std::move(image);
                if (!budget)
                    return;
                std::uint64_t kept = spare.isNull() ? 0 : std::uint64_t(spare.sizeInBytes());
                if (kept > held) { // not counted (a BMP): not kept either
                    spare = QImage();
                    kept = 0;
                }
                if (held > kept)
                    budget->Give(held - kept);
                spareHeld = kept;
            }
        } giveBack{image, held, options.budget};
        QString damage;
        // A photograph in a linear format: its luminance, which the fits
        // read instead of the displayed picture.
        photo::LinearPhoto linearPhoto;
        photo::Decode(path, image, linearPhoto, damage, [&](photo::TJpegPicture& jpeg) {
            if (options.budget) {
                // The spare is of use only when it is of the same size;
                // else it is given back before waiting for room.
                const std::uint64_t bytes = std::uint64_t(jpeg.Width()) * std::uint64_t(jpeg.Height()) * 4;
                if (spare.isNull() || std::uint64_t(spare.sizeInBytes()) != bytes) {
                    ReleaseSpare(options.budget);
                    held = 0;
                }
                if (bytes > held) {
                    options.budget->Take(bytes - held);
                    held = bytes;
                }
                spareHeld = 0; // now counted in `held`
            }
            jpeg.Recycle(std::move(spare));
        });
        if (!linearPhoto.luminance.empty()) {
            // The luminance, the display and the colour, held while
            // measured, with the plane a deep eclipse's umbra is read
            // through (without the glow's colour, 4 bytes a pixel, for a
            // picture in colour): jobs whose photographs would not fit
            // together take turns (the display stays as the spare picture
            // afterwards, as a JPEG's).
            if (options.budget) {
                ReleaseSpare(options.budget);
                const std::uint64_t pixels = std::uint64_t(linearPhoto.width) * std::uint64_t(linearPhoto.height);
                const std::uint64_t bytes =
                    pixels * 8 + linearPhoto.colour.size() * sizeof(float) +
                    (linearPhoto.red.size() + linearPhoto.blue.size()) * sizeof(std::uint16_t) +
                    (linearPhoto.red.empty() ? 0 : pixels * sizeof(float));
                options.budget->Take(bytes);
                held = bytes;
                spareHeld = 0;
            }
        }
        r.width = image.width();
        r.height = image.height();
        r.time = record::CaptureTime(path);
        const fitting::LinearImage linear =
            linearPhoto.luminance.empty()
                ? fitting::LinearImage(reinterpret_cast<const std::uint32_t*>(image.constBits()), image.width(),
                                       image.height(), image.bytesPerLine() / 4)
                : fitting::LinearImage(linearPhoto.luminance.data(), linearPhoto.width, linearPhoto.height,
                                       linearPhoto.width,
                                       {linearPhoto.colour.data(), photo::LinearPhoto::ColourCell,
                                        linearPhoto.colourColumns, linearPhoto.colourRows},
                                        {linearPhoto.red.data(), linearPhoto.blue.data()});
        fitting::MeasureOptions mo;
        mo.moonStart = options.moon;
        mo.umbraStart = options.umbra;
        if (!options.starts.Empty()) {
            const StartCircles given = options.starts.For(path);
            mo.moonStart = given.moon;
            mo.umbraStart = given.umbra;
        }
        mo.kRange = options.kRange;
        mo.umbraModel.penumbra = options.penumbra;
        mo.umbraModel.penumbraWidth = PenumbraWidth(options);
        mo.flat = options.flat.get();
        mo.moonMap = options.moonMap.get();
        const fitting::Measurement m = fitting::Measure(linear, mo);
        r.faceNote = FaceNote(m, options);
        r.moon = m.moon;
        r.umbra = m.umbra;
        r.status = fitting::StatusText(m.status);
        r.measured = fitting::Measured(m.status);
        if (r.measured)
            r.derived = fitting::Derive(m.moon, m.umbra, options.moonRadiusArcmin, options.moonRadiusSdArcmin);
        // A damaged file (cut short, a corrupt stretch) was measured on the
        // part that could be decoded: flagged, with libjpeg's reason.
        if (!damage.isEmpty() && r.status == "ok")
            r.status = ("damaged file: " + damage).toStdString();
        if (!options.overlayDir.isEmpty()) {
            const auto named = options.overlayNames.find(path);
            const QString problem = DrawOverlay(image, r, options.overlayDir,
                                                named != options.overlayNames.end() ? named->second : OverlayName(path, 0));
            if (overlayProblem)
                *overlayProblem = problem;
        }
    } catch (const std::bad_alloc&) {
        r.measured = false;
        r.status = QStringLiteral("Cannot read \"%1\": out of memory (fewer --jobs may help)").arg(path).toStdString();
    } catch (const std::exception& e) {
        r.measured = false;
        r.status = e.what();
    }
    return r;
}

namespace {

// Whether a measured photograph's circles are flagged as impossible: an
// umbra that does not cross the disc, a k outside the physical range, a
// fit that ran off its start. Such circles are no start for a neighbour,
// and the photograph itself is tried again from its neighbours.
bool Impossible(const record::PhotoResult& r)
{
    for (const fitting::Status s : fitting::ImpossibleStatuses)
        if (r.status == fitting::StatusText(s))
            return true;
    return false;
}

// How much of a photograph was measured: both circles and trusted (4),
// both but flagged as uncertain (3), both but impossible (2), the Moon
// alone (1), nothing (0).
int Rank(const record::PhotoResult& r)
{
    if (r.measured)
        return r.status == "ok" ? 4 : Impossible(r) ? 2 : 3;
    return r.moon.ok ? 1 : 0;
}

// The measured photographs nearest to `i` in the order given, before and
// after it (none: total), among first tries; `good[j]`: j's first try was
// measured and is possible. Known only once every first try between `i`
// and them is done (a nearer one might yet be measured): else nothing.
std::optional<std::pair<std::size_t, std::size_t>>
MeasuredNeighbours(const std::vector<std::optional<record::PhotoResult>>& results, const std::vector<bool>& good,
                   std::size_t i)
{
    const std::size_t total = results.size();
    std::size_t before = total, after = total;
    for (std::size_t j = i; j-- > 0;) {
        if (!results[j])
            return std::nullopt;
        if (good[j]) {
            before = j;
            break;
        }
    }
    for (std::size_t j = i + 1; j < total; ++j) {
        if (!results[j])
            return std::nullopt;
        if (good[j]) {
            after = j;
            break;
        }
    }
    return std::pair{before, after};
}

// The umbra's circle relative to its Moon's: centre offset and radius in
// Moon radii.
fitting::Circle RelativeUmbra(const record::PhotoResult& r)
{
    const fitting::Circle m = r.moon.circle, u = r.umbra.circle;
    return {(u.x - m.x) / m.r, (u.y - m.y) / m.r, u.r / m.r};
}

// Starting circles from the neighbours' results: the Moon's own circle when
// it was found, else the nearer neighbour's; the umbra where it lay relative
// to the Moon, interpolated between a neighbour before and one after (the
// shadow moves across the Moon by about a diameter an hour, steadily), else
// as the one neighbour had it.
void StartFromNeighbours(const record::PhotoResult& own, std::size_t i, std::size_t before, std::size_t after,
                         const std::vector<std::optional<record::PhotoResult>>& results, Options& o)
{
    const std::size_t total = results.size();
    const std::size_t nearer = before == total ? after : after == total ? before : i - before <= after - i ? before : after;
    const fitting::Circle moon = own.moon.ok ? own.moon.circle : results[nearer]->moon.circle;
    fitting::Circle rel = RelativeUmbra(*results[nearer]);
    if (before != total && after != total) {
        const fitting::Circle a = RelativeUmbra(*results[before]), b = RelativeUmbra(*results[after]);
        const double t = double(i - before) / double(after - before);
        rel = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.r + t * (b.r - a.r)};
    }
    o.moon = moon;
    o.umbra = fitting::Circle{moon.x + rel.x * moon.r, moon.y + rel.y * moon.r, rel.r * moon.r};
    o.starts = Starts{};
}

// Whether a second try's result may stand: measured more than the first,
// and not flagged as impossible (an umbra that does not cross the disc, a k
// outside the physical range, a fit that ran off its start: the
// neighbours' circles were no start for this photograph).
bool BetterTry(const record::PhotoResult& second, const record::PhotoResult& first)
{
    return Rank(second) > Rank(first) && !Impossible(second);
}

// A line of the CSV in the format asked for, with its line end.
QByteArray CsvLine(const std::string& line, const Options& options)
{
    return QByteArray::fromStdString(options.csvGerman ? record::ForGermanSpreadsheets(line) : line) + "\n";
}

// Whether the output to be written at `path` (empty: none; `what` names it
// in the message, `hint` says which option takes its name) is refused,
// with the reason on `err`, because an existing photograph stands there
// and would be replaced: typed as `--csv *.jpg` the shell makes the first
// photograph the output's name. Only a regular file is looked into:
// opening a named pipe to read would wait for a writer.
bool RefusedAsPhotograph(const QString& path, const char* what, const char* hint, std::FILE* err)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    const photo::PhotoFormat f = photo::FormatOf(path);
    if (f == photo::PhotoFormat::Unknown || f == photo::PhotoFormat::Empty)
        return false;
    std::fprintf(err, "eclipse-measure: \"%s\" is a photograph and would be replaced by %s; nothing written (%s)\n",
                 path.toLocal8Bit().constData(), what, hint);
    return true;
}

} // namespace

int Run(int argc, char** argv, std::FILE* out, std::FILE* err)
{
    Options options;
    bool help = false, version = false;
    try {
        options = ParseCommandLine(argc, argv, help, version);
    } catch (const std::invalid_argument& e) {
        std::fprintf(err, "eclipse-measure: %s\nTry 'eclipse-measure --help'.\n", e.what());
        return 2;
    }
    if (help) {
        std::fputs(HelpText(), out);
        return 0;
    }
    if (version) {
        std::fprintf(out, "eclipse-measure %s\n", ECLIPSE_VERSION);
        return 0;
    }
    for (const std::string& name : options.undecodableNames)
        std::fprintf(err, "eclipse-measure: cannot open \"%s\": its name is not valid UTF-8 text; rename the file\n",
                     name.c_str());
    const int nameProblems = options.undecodableNames.empty() ? 0 : 1;
    if (options.summary) {
        // The summary's outputs must not replace a photograph either.
        if (RefusedAsPhotograph(options.csvPath, "the CSV", "--csv takes the CSV's file name", err) ||
            RefusedAsPhotograph(options.plotPath, "the plot", "--plot takes the SVG's file name", err))
            return 1;
        SummaryOptions s;
        s.files = options.photos;
        s.csvOut = options.csvPath;
        s.csvGerman = options.csvGerman;
        s.plotOut = options.plotPath;
        s.sunRadiusArcmin = options.sunRadiusArcmin;
        s.enlargementPercent = options.enlargementPercent.value_or(s.enlargementPercent);
        s.enlargementSdPercent = options.enlargementSdPercent.value_or(s.enlargementSdPercent);
        s.moonRadiusArcmin = options.moonRadiusArcmin;
        s.moonRadiusSdArcmin = options.moonRadiusSdArcmin;
        s.utcOffsetHours = options.utcOffsetHours;
        s.ephemeris = !options.noEphemeris;
        s.site = options.site;
        return std::max(nameProblems, RunSummary(s, out, err));
    }
    if (QString reason; !options.startPath.isEmpty() && !options.starts.Read(options.startPath, reason)) {
        std::fprintf(err, "eclipse-measure: cannot use the starting circles in \"%s\": %s\n",
                     options.startPath.toLocal8Bit().constData(), reason.toLocal8Bit().constData());
        return 2;
    }
    if (!options.flatPath.isEmpty()) {
        fitting::FlatReading flat;
        try {
            flat = ReadFlatPhoto(options.flatPath);
        } catch (const std::bad_alloc&) {
            flat.problem = "out of memory";
        } catch (const std::exception& e) {
            flat.problem = e.what();
        }
        if (!flat.flat) {
            std::fprintf(err, "eclipse-measure: cannot use \"%s\" as the flat: %s\n",
                         options.flatPath.toLocal8Bit().constData(), flat.problem.c_str());
            return 2;
        }
        options.flat = std::make_shared<const fitting::FlatField>(std::move(*flat.flat));
    }
    if (options.moonFace) {
        const photo::MoonAlbedo& albedo = photo::NearSideAlbedo();
        options.moonMap = std::make_shared<const fitting::MoonMap>(albedo.albedo, albedo.columns, albedo.rows,
                                                                   albedo.west, albedo.east, albedo.south, albedo.north);
        if (!options.moonMap->Usable()) {
            std::fprintf(err, "eclipse-measure: the built-in map of the Moon's face cannot be read\n");
            return 2;
        }
    }
    if (options.penumbra) {
        std::string source;
        const double width = PenumbraWidth(options, &source);
        std::fprintf(out, "The umbra's edge: where the penumbra's light begins; the penumbra %s Moon radii wide (%s).\n",
                     record::Fixed(width, 3).c_str(), source.c_str());
        if (options.flat) {
            const fitting::Circle& c = options.flat->Moon();
            std::fprintf(out, "Read divided by the Moon's face in \"%s\" (its disc at x %s, y %s, r %s px).\n",
                         options.flatPath.toLocal8Bit().constData(), Fixed(c.x, 1).c_str(), Fixed(c.y, 1).c_str(),
                         Fixed(c.r, 1).c_str());
        }
        if (options.moonMap)
            std::fprintf(out, "Read divided by the Moon's face as the built-in map of its near side has it (found "
                              "in each photograph).\n");
    } else {
        std::fprintf(out, "The umbra's edge: where the shadow looks as if it ended (--apparent-edge: the middle of a "
                          "blurred step, which moves with the exposure).\n");
    }
    // The CSV is written aside and put in place when the run ends: a run
    // that fails or is stopped leaves the old file as it was, and two runs
    // on one CSV each leave a whole file (the last to end wins). It must
    // not be one of the photographs, nor any other photograph: typed as
    // `--csv *.jpg` the shell makes the first photograph the CSV's name.
    base::SafeFile csv;
    QString csvProblem;
    if (!options.csvPath.isEmpty()) {
        for (const QString& photo : options.photos)
            if (base::SameFile(options.csvPath, photo)) {
                std::fprintf(err, "eclipse-measure: the CSV \"%s\" is also one of the photographs; nothing written\n",
                             options.csvPath.toLocal8Bit().constData());
                return 1;
            }
        if (RefusedAsPhotograph(options.csvPath, "the CSV", "--csv takes the CSV's file name", err))
            return 1;
        QString reason;
        if (!csv.Open(options.csvPath, reason) ||
            !csv.Write(CsvLine(record::CsvHeader(), options), reason)) {
            std::fprintf(err, "eclipse-measure: cannot create \"%s\": %s\n", options.csvPath.toLocal8Bit().constData(),
                         reason.toLocal8Bit().constData());
            return 1;
        }
    }
    if (QString reason; !options.overlayDir.isEmpty() && !base::MakeFolder(options.overlayDir, reason)) {
        std::fprintf(err, "eclipse-measure: cannot create the folder \"%s\": %s\n",
                     options.overlayDir.toLocal8Bit().constData(), reason.toLocal8Bit().constData());
        return 1;
    }

    // Overlays: named after their photographs, a name that an earlier
    // photograph of the run has numbered; their captions need fonts.
    std::optional<TextPainting> text;
    if (!options.overlayDir.isEmpty()) {
        text.emplace();
        std::map<QString, int> seen;
        for (const QString& photo : options.photos)
            if (!options.overlayNames.count(photo))
                options.overlayNames[photo] = OverlayName(photo, seen[QFileInfo(photo).completeBaseName()]++);
    }

    // Workers take the next photograph; results are printed in the order
    // given, as soon as all before them are done. Each worker holds at most
    // one decoded photograph.
    const std::size_t total = options.photos.size();
    const int cores = options.jobs > 0 ? options.jobs : base::UsableCores();
    int jobs = int(std::min<std::size_t>(total, std::size_t(cores)));
    // The decoded photographs of all jobs share the loader's ceiling for one
    // decode. Each job also takes address space of its own, a stack and an
    // arena of the allocator (about 72 MB): no more jobs than fit into the
    // ceiling beside that.
    PictureBudget budget(photo::TJpegPicture::MemoryLimit());
    options.budget = &budget;
    constexpr std::uint64_t PerJob = std::uint64_t(80) << 20;
    if (const int fit = int(std::max<std::uint64_t>(1, budget.Limit() / PerJob)); jobs > fit) {
        std::fprintf(err, "eclipse-measure: %d jobs at once, not %d: the memory ceiling of %llu MB allows no more\n", fit,
                     jobs, static_cast<unsigned long long>(budget.Limit() >> 20));
        jobs = fit;
    }
    std::vector<std::optional<record::PhotoResult>> results(total);
    // Rows held back for a second try from a neighbour's circles (printed
    // after it), and the neighbour a row's result came from.
    std::vector<bool> pending(total, false), good(total, false), retryTaken(total, false);
    std::vector<QString> startedFrom(total);
    const auto retryable = [&](const record::PhotoResult& r) {
        return options.neighbourStart && total > 1 && (!r.measured || Impossible(r)) && r.width > 0;
    };
    std::size_t next = 0;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<QString> overlayProblems(total);
    std::size_t printed = 0, done = 0;
    bool overlayFailed = false;
    const bool progress = !options.quiet && ::isatty(::fileno(err));
    const auto start = std::chrono::steady_clock::now();
    // Prints the rows that are final, in the order given, as far as the
    // first one not yet done or held back. Called under `lock`.
    const auto printReady = [&] {
        while (printed < total && results[printed] && !pending[printed]) {
            if (progress)
                std::fputs("\r\033[K", err);
            PrintResult(out, *results[printed], options);
            if (!startedFrom[printed].isEmpty())
                std::fprintf(out, "  (started from the circles of %s)\n",
                             startedFrom[printed].toLocal8Bit().constData());
            if (!overlayProblems[printed].isEmpty()) {
                std::fprintf(err, "eclipse-measure: %s\n", overlayProblems[printed].toLocal8Bit().constData());
                overlayFailed = true;
            }
            if (!options.csvPath.isEmpty() && csvProblem.isEmpty())
                csv.Write(CsvLine(record::CsvRow(*results[printed]), options), csvProblem);
            ++printed;
        }
        std::fflush(out);
    };
    // A second try, from its neighbours' circles, for a photograph whose
    // first try found no circles or impossible ones, once its neighbours
    // are known (neighbours come from first tries only: which one a
    // photograph starts from never depends on the jobs' timing). A try that
    // measures more than the first is kept (and its overlay drawn); else
    // the first result stands. A photograph whose circles were found but
    // are impossible is tried again only between two measured neighbours,
    // where the umbra's place is interpolated: carried over from one side,
    // it is no better a start than the photograph's own (and every such row
    // would be measured twice). Called without `lock`.
    const auto secondTry = [&](std::size_t i, std::size_t before, std::size_t after) {
        Options again = options;
        StartFromNeighbours(*results[i], i, before, after, results, again);
        again.overlayDir.clear();
        record::PhotoResult r = MeasurePhoto(options.photos[i], again, nullptr);
        QString overlayProblem;
        if (!BetterTry(r, *results[i]))
            return;
        if (!options.overlayDir.isEmpty()) {
            again.overlayDir = options.overlayDir;
            r = MeasurePhoto(options.photos[i], again, &overlayProblem);
        }
        QString from = QFileInfo(options.photos[before < total ? before : after]).fileName();
        if (before < total && after < total)
            from += QStringLiteral(" and ") + QFileInfo(options.photos[after]).fileName();
        std::lock_guard guard(lock);
        results[i] = std::move(r);
        startedFrom[i] = from;
        overlayProblems[i] = overlayProblem;
    };
    // Workers take the next photograph's first try; when none is left, the
    // second tries whose neighbours are known, while the last first tries
    // still run (so a second try need not wait for the whole batch).
    const auto worker = [&] {
        // Whichever way the worker ends, its spare picture goes back to the
        // budget: a worker that kept it would make the others wait for ever.
        struct Release {
            PictureBudget& budget;
            ~Release() { ReleaseSpare(&budget); }
        } release{budget};
        std::unique_lock guard(lock);
        for (;;) {
            if (next < total) {
                const std::size_t i = next++;
                if (progress) {
                    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    const double left = done ? elapsed / double(done) * double(total - done) / jobs : 0;
                    // One line that fits the terminal: a line that wraps is not
                    // cleared by the next one. The name gives way first.
                    const QString count = QStringLiteral("[%1/%2] ").arg(done).arg(total);
                    const QString tail = done ? QStringLiteral("  about %1 s left").arg(QString::fromStdString(Fixed(left, 0)))
                                              : QString();
                    QString name = QFileInfo(options.photos[i]).fileName();
                    winsize size{};
                    const int columns = ::ioctl(::fileno(err), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
                    const int room = columns - 1 - int(count.size() + tail.size());
                    if (name.size() > room)
                        name = room > 3 ? name.left(room - 3) + QStringLiteral("...") : QString();
                    QString line = count + name + tail;
                    line.truncate(std::max(0, columns - 1));
                    std::fprintf(err, "\r\033[K%s", line.toLocal8Bit().constData());
                    std::fflush(err);
                }
                guard.unlock();
                QString overlayProblem;
                record::PhotoResult r = MeasurePhoto(options.photos[i], options, &overlayProblem);
                guard.lock();
                pending[i] = retryable(r);
                good[i] = r.measured && !Impossible(r);
                results[i] = std::move(r);
                overlayProblems[i] = overlayProblem;
                ++done;
                printReady();
                changed.notify_all();
                continue;
            }
            bool waiting = false;
            std::optional<std::array<std::size_t, 3>> task;
            for (std::size_t i = 0; i < total && !task; ++i) {
                if (!pending[i] || retryTaken[i])
                    continue;
                const auto neighbours = MeasuredNeighbours(results, good, i);
                if (!neighbours) {
                    waiting = true;
                    continue;
                }
                const auto [before, after] = *neighbours;
                retryTaken[i] = true;
                if ((before < total && after < total) || (!results[i]->measured && (before < total || after < total)))
                    task = {i, before, after};
                else
                    pending[i] = false;
            }
            printReady();
            if (task) {
                guard.unlock();
                secondTry((*task)[0], (*task)[1], (*task)[2]);
                guard.lock();
                pending[(*task)[0]] = false;
                printReady();
                continue;
            }
            if (!waiting) {
                // Nothing left for this worker: its core goes to the
                // photographs still being fitted (reclaimed once all
                // workers are done).
                fitting::LendCores(1);
                return;
            }
            // Waiting for first tries, the spare picture goes back to the
            // budget: the jobs still decoding may need its room.
            if (spareHeld) {
                guard.unlock();
                ReleaseSpare(&budget);
                guard.lock();
                continue;
            }
            fitting::LendCores(1);
            changed.wait(guard);
            fitting::ReclaimCores(1);
        }
    };
    // A thread that cannot start (an address-space limit) means fewer jobs.
    std::vector<std::thread> threads;
    for (int t = 1; t < jobs; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error& e) {
            std::fprintf(err, "eclipse-measure: %d jobs at once, not %d: %s\n", t, jobs, e.what());
            break;
        }
    }
    // The cores with no photograph of their own (fewer photographs than
    // cores, or fewer jobs than the memory lets run) help fit the others.
    const int idle = std::max(0, cores - 1 - int(threads.size()));
    fitting::LendCores(idle);
    worker();
    for (auto& t : threads)
        t.join();
    // Every worker lent its core on leaving; all passes are over.
    fitting::ReclaimCores(idle + 1 + int(threads.size()));
    {
        std::lock_guard guard(lock);
        std::fill(pending.begin(), pending.end(), false);
        printReady();
    }
    if (progress)
        std::fputs("\r\033[K", err);

    std::vector<std::pair<double, double>> k, distance;
    int ok = 0, measured = 0;
    for (const auto& r : results) {
        if (!r || !r->measured)
            continue;
        ++measured;
        if (r->status == "ok") {
            ++ok;
            k.push_back({r->derived.k, r->derived.kSd});
            if (r->derived.hasDistance)
                // Weighted by each photograph's own error: the Moon's radius's
                // is shared by all and does not average away (below).
                distance.push_back({r->derived.distance,
                                    fitting::Derive(r->moon, r->umbra, options.moonRadiusArcmin, 0).distanceSd});
        }
    }
    // Measured: circles and k given (flagged rows too); the means take only
    // the rows with status ok.
    std::fprintf(out, "\n%d of %zu photograph%s measured, %d with status ok.\n", measured, total, total == 1 ? "" : "s",
                 ok);
    const auto summary = [&](const char* name, const std::vector<std::pair<double, double>>& values, int digits) {
        const WeightedMean m = Combine(values);
        if (m.count == 0)
            return;
        std::fprintf(out, "%-9s weighted mean %s +- %s (standard error, %d photograph%s)", name,
                     Fixed(m.mean, digits).c_str(), Fixed(m.standardError, digits).c_str(), m.count,
                     m.count == 1 ? "" : "s");
        if (m.count > 1)
            std::fprintf(out, ", chi2/dof %s", Fixed(m.chi2PerDof, 2).c_str());
        std::fputs("\n", out);
    };
    summary("k", k, 5);
    summary("distance", distance, 3);
    if (const WeightedMean m = Combine(distance); m.count > 0 && options.moonRadiusSdArcmin > 0)
        // d = 1 / ((k + 1) a): the relative error of a is the distance's.
        std::fprintf(out, "%-9s +- %s systematic: the Moon's radius +- %s' is shared by every photograph\n", "",
                     Fixed(m.mean * options.moonRadiusSdArcmin / *options.moonRadiusArcmin, 3).c_str(),
                     Fixed(options.moonRadiusSdArcmin, 3).c_str());
    if (options.penumbra && total > 1)
        PrintNightTrack(out, results, options);
    bool failed = overlayFailed;
    if (!options.csvPath.isEmpty() && (!csvProblem.isEmpty() || !csv.Commit(csvProblem))) {
        std::fprintf(err, "eclipse-measure: cannot write \"%s\": %s; the file is as it was before the run\n",
                     options.csvPath.toLocal8Bit().constData(), csvProblem.toLocal8Bit().constData());
        failed = true;
    }
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(err, "eclipse-measure: cannot write the results to the standard output: %s\n",
                     std::strerror(errno ? errno : EIO));
        failed = true;
    }
    return ok == int(total) && !failed && !nameProblems ? 0 : 1;
}

} // namespace measure

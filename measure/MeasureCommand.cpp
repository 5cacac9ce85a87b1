#include "MeasureCommand.h"

#include "FileCheck.h"
#include "Fehler.h"
#include "SafeFile.h"
#include "Pictures.h"
#include "Summary.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

#ifndef ECLIPSE_VERSION
#define ECLIPSE_VERSION "unknown"
#endif

namespace measure {

using record::Fixed;

namespace {

const char* const Help =
    "Usage: eclipse-measure [options] PHOTO...\n"
    "\n"
    "Measures photographs of a partial lunar eclipse without help: finds the\n"
    "Moon's lit limb and the edge of the Earth's umbra, fits a circle to each\n"
    "through sub-pixel edge points (in linear light, outliers rejected, geometric\n"
    "least squares) and reports each circle with standard deviations, the ratio\n"
    "k of the radii, the shadow's centre relative to the Moon's (rho', theta',\n"
    "x', y' in Moon radii) and, given the Moon's angular radius, its distance\n"
    "1 / ((k + 1) x angular radius) in Earth radii. After the last photograph:\n"
    "the weighted means of k and of the distance, their standard errors and the\n"
    "chi-square per degree of freedom of the scatter.\n"
    "\n"
    "Photographs: JPEG (baseline, progressive, arithmetic; greyscale, RGB, CMYK)\n"
    "or BMP, measured at full size. Coordinates are pixels of the photograph,\n"
    "x to the right, y downwards, the upper-left pixel's centre at (0, 0).\n"
    "\n"
    "Options:\n"
    "  --moon X,Y,R            starting circle for the limb (when finding fails)\n"
    "  --umbra X,Y,R           starting circle for the umbra's edge\n"
    "  --k-range LEAST,MOST    k an umbra can have (default 2.2,3.2); outside it,\n"
    "                          as an umbra not crossing the disc or a circle run\n"
    "                          off its start, the row is flagged\n"
    "  --moon-radius ARCMIN    the Moon's angular radius: prints the distance\n"
    "  --moon-radius-sd ARCMIN its standard deviation, propagated too\n"
    "  --csv FILE              one row per photograph (header line first)\n"
    "  --overlay DIR           a reduced JPEG per photograph with both circles,\n"
    "                          the edge points used (green) and rejected (red)\n"
    "  --jobs N                photographs measured at once (default: all cores)\n"
    "  --quiet                 no progress line on standard error\n"
    "  --help, --version\n"
    "\n"
    "       eclipse-measure --summary [options] FILE...\n"
    "\n"
    "Sums up a night: reads results files of eclipse (both languages, any number\n"
    "of runs and blocks) and CSV files of eclipse-measure --csv, prints each\n"
    "measurement and the means of k and of the distance with their standard\n"
    "errors (weighted where every measurement has a deviation), the number and\n"
    "the scatter. A damaged or foreign file is reported with its line and what\n"
    "was expected; the rest is still summed up.\n"
    "With capture times (Exif), the ephemeris (libnova) gives the Moon's and the\n"
    "Sun's geocentric angular radii a and s where none are typed, and the Moon's\n"
    "true distance beside each measured one: the answer key. The corrected\n"
    "distance of the night comes from the mean k by the umbra's formula\n"
    "  k a = (1 + E/100) (0.998340 pi_m + pi_s - s),  distance 1 / sin pi_m,\n"
    "with its statistical and systematic (a, s, E) uncertainties apart.\n"
    "  --csv OUT               the measurements in the CSV columns above\n"
    "  --plot OUT.svg          the shadow's track relative to the Moon (and the\n"
    "                          ephemeris's), k and the distance per measurement\n"
    "  --moon-radius ARCMIN    a, the Moon's geocentric angular radius\n"
    "  --moon-radius-sd ARCMIN its uncertainty, shared by every photograph\n"
    "  --site LAT,LON,HEIGHT   where a typed a was measured (topocentric): made\n"
    "                          geocentric (degrees, east positive; metres)\n"
    "  --sun-radius ARCMIN     s, the Sun's angular radius\n"
    "  --enlargement PERCENT   E, the umbra's enlargement by the atmosphere\n"
    "                          (default 2)\n"
    "  --enlargement-sd PCT    its uncertainty (default 0.5)\n"
    "  --utc-offset HOURS      the camera clock's offset from UTC, for capture\n"
    "                          times that do not record it\n"
    "  --no-ephemeris          no ephemeris: a and s only as typed\n"
    "\n"
    "Exit code: 0 when every photograph was measured (status ok) or every file\n"
    "was summed up, 1 when some were not or were flagged, 2 on wrong usage.\n";

enum class Kind { Jpeg, Bmp, Empty, Other };

// What the file is by its first bytes, whatever its name says.
Kind KindOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return Kind::Other;
    const QByteArray head = f.read(2);
    if (head.isEmpty())
        return Kind::Empty;
    if (head.size() == 2 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xD8)
        return Kind::Jpeg;
    if (head == "BM")
        return Kind::Bmp;
    return Kind::Other;
}

// Empty on success, else what failed with the reason.
QString DrawOverlay(const QImage& photo, const record::PhotoResult& r, const QString& dir)
{
    const double scale = std::min(1.0, 1600.0 / std::max(photo.width(), photo.height()));
    QImage small = photo.scaled(std::max(1, int(photo.width() * scale)), std::max(1, int(photo.height() * scale)),
                                Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
    QPainter p(&small);
    p.setRenderHint(QPainter::Antialiasing);
    // Pixel centres are at integer coordinates; in the reduced picture the
    // pixel (i, j) covers [i, i + 1): shift by half a pixel.
    const auto at = [&](double x, double y) { return QPointF((x + 0.5) * scale, (y + 0.5) * scale); };
    const auto dots = [&](const std::vector<fitting::Point>& points, QColor colour) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        for (const auto& q : points)
            p.drawEllipse(at(q.x, q.y), 1.2, 1.2);
    };
    dots(r.moon.rejected, QColor(255, 40, 40));
    dots(r.umbra.rejected, QColor(255, 40, 40));
    dots(r.moon.used, QColor(40, 255, 40));
    dots(r.umbra.used, QColor(40, 255, 40));
    p.setBrush(Qt::NoBrush);
    const auto circle = [&](const fitting::EdgeCircle& c, QColor colour) {
        if (!c.ok)
            return;
        p.setPen(QPen(colour, 1.2));
        p.drawEllipse(at(c.circle.x, c.circle.y), c.circle.r * scale, c.circle.r * scale);
    };
    circle(r.moon, QColor(80, 160, 255));
    circle(r.umbra, QColor(255, 200, 0));
    p.end();
    // Encoded in memory, written aside and put in place: a full folder
    // leaves no torn overlay behind.
    const QString out = QDir(dir).filePath(QFileInfo(r.file).completeBaseName() + QStringLiteral("-overlay.jpg"));
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    QString reason;
    base::SafeFile file;
    if (!small.save(&encoded, "JPEG", 90))
        reason = QStringLiteral("the picture could not be encoded");
    else if (file.Open(out, reason) && file.Write(encoded.data(), reason) && file.Commit(reason))
        return {};
    return QStringLiteral("cannot write the overlay \"%1\": %2").arg(out, reason);
}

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
}

[[noreturn]] void Usage(const std::string& message)
{
    throw std::invalid_argument(message);
}

Options Parse(int argc, char** argv, bool& help, bool& version)
{
    Options o;
    help = version = false;
    const auto number = [](const std::string& text, const char* what) {
        double v = 0;
        const char* end = text.data() + text.size();
        const auto r = std::from_chars(text.data(), end, v);
        if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
            Usage(std::string(what) + " needs a number, not '" + text + "'");
        return v;
    };
    const auto above = [&](const std::string& text, const char* what, double least) {
        const double v = number(text, what);
        if (v <= least)
            Usage(std::string(what) + " must be above " + Fixed(least, 0));
        return v;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--moon" || a == "--umbra") {
            const std::string v = value();
            const auto c = ParseCircle(v);
            if (!c)
                Usage(a + " needs X,Y,R with a positive radius, not '" + v + "'");
            (a == "--moon" ? o.moon : o.umbra) = c;
        } else if (a == "--k-range") {
            const std::string v = value();
            const auto r = ParseCircle(v + ",1"); // two numbers with a comma
            if (!r || !(r->x > 0) || !(r->y > r->x))
                Usage("--k-range needs LEAST,MOST with 0 < LEAST < MOST, not '" + v + "'");
            o.kRange = {r->x, r->y};
        } else if (a == "--moon-radius") {
            o.moonRadiusArcmin = above(value(), "--moon-radius", 0);
        } else if (a == "--moon-radius-sd") {
            o.moonRadiusSdArcmin = number(value(), "--moon-radius-sd");
            if (o.moonRadiusSdArcmin < 0)
                Usage("--moon-radius-sd must not be negative");
        } else if (a == "--csv") {
            o.csvPath = QFile::decodeName(value().c_str());
        } else if (a == "--overlay") {
            o.overlayDir = QFile::decodeName(value().c_str());
        } else if (a == "--jobs") {
            const double n = number(value(), "--jobs");
            if (n < 1 || n > 256 || n != std::floor(n))
                Usage("--jobs needs a whole number from 1 to 256");
            o.jobs = int(n);
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--summary") {
            o.summary = true;
        } else if (a == "--plot") {
            o.plotPath = QFile::decodeName(value().c_str());
        } else if (a == "--sun-radius") {
            o.sunRadiusArcmin = above(value(), "--sun-radius", 0);
        } else if (a == "--enlargement") {
            o.enlargementPercent = above(value(), "--enlargement", -100);
        } else if (a == "--enlargement-sd") {
            o.enlargementSdPercent = number(value(), "--enlargement-sd");
            if (*o.enlargementSdPercent < 0)
                Usage("--enlargement-sd must not be negative");
        } else if (a == "--utc-offset") {
            o.utcOffsetHours = number(value(), "--utc-offset");
            if (std::fabs(*o.utcOffsetHours) > 14)
                Usage("--utc-offset must be from -14 to 14 hours");
        } else if (a == "--no-ephemeris") {
            o.noEphemeris = true;
        } else if (a == "--site") {
            const std::string v = value();
            const auto c = ParseCircle(v); // three numbers with commas
            if (!c || std::fabs(c->x) > 90 || std::fabs(c->y) > 180 || std::fabs(c->r) > 10000)
                Usage("--site needs LATITUDE,LONGITUDE,HEIGHT (degrees, east positive; metres, above 0), not '" + v + "'");
            o.site = std::array<double, 3>{c->x, c->y, c->r};
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            Usage("unknown option '" + a + "'");
        } else if (const QString name = QFile::decodeName(argv[i]); QFile::encodeName(name) != QByteArray(argv[i])) {
            std::string shown;
            for (const char* c = argv[i]; *c; ++c) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(static_cast<unsigned char>(*c)));
                shown += static_cast<unsigned char>(*c) < 0x80 ? std::string(1, *c) : std::string(hex);
            }
            o.undecodableNames.push_back(shown);
        } else {
            o.photos.push_back(name);
        }
    }
    if (o.moonRadiusSdArcmin > 0 && !o.moonRadiusArcmin)
        Usage("--moon-radius-sd needs --moon-radius");
    if (!o.summary && (!o.plotPath.isEmpty() || o.sunRadiusArcmin || o.enlargementPercent || o.enlargementSdPercent ||
                       o.utcOffsetHours || o.noEphemeris || o.site))
        Usage("--plot, --sun-radius, --enlargement, --enlargement-sd, --utc-offset, --no-ephemeris and --site belong "
              "to --summary");
    if (o.summary && (o.moon || o.umbra || !o.overlayDir.isEmpty()))
        Usage("--moon, --umbra and --overlay do not belong to --summary");
    if (!help && !version && o.photos.empty() && o.undecodableNames.empty())
        Usage(o.summary ? "no file to sum up given" : "no photograph given");
    return o;
}

} // namespace

std::optional<fitting::Circle> ParseCircle(const std::string& text)
{
    double v[3];
    const char* p = text.data();
    const char* end = p + text.size();
    for (int i = 0; i < 3; ++i) {
        const auto r = std::from_chars(p, end, v[i]);
        if (r.ec != std::errc() || !std::isfinite(v[i]))
            return std::nullopt;
        p = r.ptr;
        if (i < 2) {
            if (p == end || *p != ',')
                return std::nullopt;
            ++p;
        }
    }
    if (p != end || v[2] <= 0)
        return std::nullopt;
    return fitting::Circle{v[0], v[1], v[2]};
}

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
        switch (KindOf(path)) {
        case Kind::Jpeg: {
            photo::TJpegPicture jpeg;
            jpeg.SetReductionAdvice(false);
            jpeg.LoadFromFile(path);
            jpeg.SetScale(1);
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
            image = jpeg.Image();
            damage = jpeg.Warning();
            break;
        }
        case Kind::Bmp: {
            photo::TBmpPicture bmp;
            bmp.LoadFromFile(path);
            image = bmp.Image();
            break;
        }
        case Kind::Empty:
            throw base::Fehler(QStringLiteral("Cannot read \"%1\": the file is empty").arg(path));
        case Kind::Other:
            throw base::Fehler(QStringLiteral("Cannot read \"%1\": not a JPEG or BMP picture").arg(path));
        }
        r.width = image.width();
        r.height = image.height();
        r.time = record::CaptureTime(path);
        const fitting::LinearImage linear(reinterpret_cast<const std::uint32_t*>(image.constBits()), image.width(),
                                          image.height(), image.bytesPerLine() / 4);
        fitting::MeasureOptions mo;
        mo.moonStart = options.moon;
        mo.umbraStart = options.umbra;
        mo.kRange = options.kRange;
        const fitting::Measurement m = fitting::Measure(linear, mo);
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
            const QString problem = DrawOverlay(image, r, options.overlayDir);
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

int Run(int argc, char** argv, std::FILE* out, std::FILE* err)
{
    Options options;
    bool help = false, version = false;
    try {
        options = Parse(argc, argv, help, version);
    } catch (const std::invalid_argument& e) {
        std::fprintf(err, "eclipse-measure: %s\nTry 'eclipse-measure --help'.\n", e.what());
        return 2;
    }
    if (help) {
        std::fputs(Help, out);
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
        SummaryOptions s;
        s.files = options.photos;
        s.csvOut = options.csvPath;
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
    // The CSV is written aside and put in place when the run ends: a run
    // that fails or is stopped leaves the old file as it was, and two runs
    // on one CSV each leave a whole file (the last to end wins). It must
    // not be one of the photographs.
    base::SafeFile csv;
    QString csvProblem;
    if (!options.csvPath.isEmpty()) {
        for (const QString& photo : options.photos)
            if (base::SameFile(options.csvPath, photo)) {
                std::fprintf(err, "eclipse-measure: the CSV \"%s\" is also one of the photographs; nothing written\n",
                             options.csvPath.toLocal8Bit().constData());
                return 1;
            }
        QString reason;
        if (!csv.Open(options.csvPath, reason) ||
            !csv.Write(QByteArray::fromStdString(record::CsvHeader()) + "\n", reason)) {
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

    // Workers take the next photograph; results are printed in the order
    // given, as soon as all before them are done. Each worker holds at most
    // one decoded photograph.
    const std::size_t total = options.photos.size();
    int jobs = int(std::min<std::size_t>(total, std::size_t(options.jobs > 0 ? options.jobs
                                                                           : std::max(1u, std::thread::hardware_concurrency()))));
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
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::vector<QString> overlayProblems(total);
    std::size_t printed = 0, done = 0;
    bool overlayFailed = false;
    const bool progress = !options.quiet && ::isatty(::fileno(err));
    const auto start = std::chrono::steady_clock::now();
    const auto worker = [&] {
        // Whichever way the worker ends, its spare picture goes back to the
        // budget: a worker that kept it would make the others wait for ever.
        struct Release {
            PictureBudget& budget;
            ~Release() { ReleaseSpare(&budget); }
        } release{budget};
        for (;;) {
            const std::size_t i = next++;
            if (i >= total)
                return;
            if (progress) {
                std::lock_guard guard(lock);
                const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const double left = done ? elapsed / double(done) * double(total - done) / jobs : 0;
                std::fprintf(err, "\r\033[K[%zu/%zu] %s%s", done, total,
                             QFileInfo(options.photos[i]).fileName().toLocal8Bit().constData(),
                             done ? ("  about " + Fixed(left, 0) + " s left").c_str() : "");
                std::fflush(err);
            }
            QString overlayProblem;
            record::PhotoResult r = MeasurePhoto(options.photos[i], options, &overlayProblem);
            std::lock_guard guard(lock);
            results[i] = std::move(r);
            overlayProblems[i] = overlayProblem;
            ++done;
            while (printed < total && results[printed]) {
                if (progress)
                    std::fputs("\r\033[K", err);
                PrintResult(out, *results[printed], options);
                if (!overlayProblems[printed].isEmpty()) {
                    std::fprintf(err, "eclipse-measure: %s\n", overlayProblems[printed].toLocal8Bit().constData());
                    overlayFailed = true;
                }
                if (!options.csvPath.isEmpty() && csvProblem.isEmpty())
                    csv.Write(QByteArray::fromStdString(record::CsvRow(*results[printed])) + "\n", csvProblem);
                ++printed;
            }
            std::fflush(out);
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
    worker();
    for (auto& t : threads)
        t.join();
    if (progress)
        std::fputs("\r\033[K", err);

    std::vector<std::pair<double, double>> k, distance;
    int ok = 0;
    for (const auto& r : results)
        if (r && r->measured && r->status == "ok") {
            ++ok;
            k.push_back({r->derived.k, r->derived.kSd});
            if (r->derived.hasDistance)
                // Weighted by each photograph's own error: the Moon's radius's
                // is shared by all and does not average away (below).
                distance.push_back({r->derived.distance,
                                    fitting::Derive(r->moon, r->umbra, options.moonRadiusArcmin, 0).distanceSd});
        }
    std::fprintf(out, "\n%d of %zu photograph%s measured.\n", ok, total, total == 1 ? "" : "s");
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

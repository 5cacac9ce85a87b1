// Measures the engine against synthetic photographs with known circles:
//   sim_accuracy COUNT [FIRST_SEED] [physical|small|deep|overexposed] [fits] [flat] [real] [moonface]
//                [WIDTHxHEIGHT ...]
// The physical shadow's photographs (physical: of mixed framing and depth)
// are measured with the penumbra's model, the ramp's with the default one.
// Each photograph is encoded as a JPEG (quality 80 ... 95) or, every fifth
// one, kept as a 24-bit BMP, loaded by the program's own loader and measured;
// with fits, every one is rendered in linear light (no sRGB, no tone curve)
// and written as a FITS file of three float planes, read by the program's
// FITS loader, as an astronomical camera's or a developed RAW's light.
// With flat (physical kinds), each photograph's flat field too (FlatOf: the
// same Moon outside the shadow, elsewhere in the frame and turned), written
// and read as the photograph is, and the photograph measured with it; each
// line then ends with the face's turn as found less the truth, degrees,
// and the match's correlation.
// With real (physical kinds), the scenes show the real Moon's face (the
// built-in map seen with a libration, turned, at another contrast, with a
// texture of its own: WithRealFace; mirrored: the same mirrored, as a star
// diagonal shows it); with moonface, each is measured with
// the built-in map (as eclipse-measure --moon-face), and the line ends
// with the face's turn, the libration found less the truth (degrees), the
// contrast and the limb darkening found and (in brackets) true.
// Then eclipse --assist's f is tried on it as a hand would start it: the
// Moon's circle and then the umbra's, each 5 to 20 px off the truth in a
// random direction and radius, fitted with SnapCircle as the key does
// (the reach of a picture shown at 1/4; with flat, the umbra's with the
// flat, as eclipse --assist --flat does; with moonface with the map, as
// eclipse --assist --moon-face).
// Prints one line per photograph and the accuracy and calibration tables.
#include "EclipseSim.h"
#include "LinearFiles.h"
#include "LinearPhoto.h"
#include "MoonAlbedo.h"
#include "Measure.h"
#include "PhotoGen.h"
#include "Pictures.h"

#include <QDir>
#include <QTemporaryDir>

#include <random>
#include <thread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Renders eclipses whose circles are known, measures them, and gathers how far each result lies
// from the truth and how that compares with the standard deviation claimed for it. For each seed,
// main gets the true parameters, renders the picture, runs Measure and then the SnapCircle trial,
// and adds the signed errors to one Stat per quantity. The trial is a chain: the umbra is tried
// only after a Moon fit that came back Ok, and is given that fit. A Stat stores absolute errors
// and their ratios to the sd, one of each per Add, and answers 0 while empty.
struct Stat {
    std::vector<double> errors, pulls;
    void Add(double error, double sd)
    {
        errors.push_back(std::fabs(error));
        // Without a positive sd there is nothing to divide by; the huge value makes the result
        // count as outside 3 sd.
        pulls.push_back(sd > 0 ? std::fabs(error) / sd : 1e9);
    }
    double Median() const
    {
        // Sorts a copy, so errors stays in the order of pulls. With an even number of values the
        // upper middle one is taken: 1, 2, 3, 4 gives 3.
        auto v = errors;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double Max() const { return errors.empty() ? 0 : *std::max_element(errors.begin(), errors.end()); }
    // A fraction from 0 to 1; row turns it into percent.
    double Within3() const
    {
        return pulls.empty() ? 0 : double(std::count_if(pulls.begin(), pulls.end(), [](double p) { return p <= 3; })) / double(pulls.size());
    }
    // For normally distributed errors with honest sds this comes out near 0.67; a larger value
    // means the sds are too small.
    double MedianPull() const
    {
        auto v = pulls;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
};

// How the face was found, for the line's end: the turn found less the
// truth (degrees) and the correlation; for the map's face also the
// libration found less the truth (degrees) and the contrast found and true.
std::string FaceNote(const fitting::Measurement& m, const photogen::SimParams& p)
{
    if (!m.face)
        return {};
    constexpr double Degrees = 180 / 3.14159265358979;
    const double truth = m.map ? p.faceTurn : (p.realFace ? p.faceTurn : 0) - photogen::FlatOf(p).faceTurn;
    QString note = QStringLiteral(" face %1 (%2)")
                       .arg(std::remainder(m.face->turn - truth, 2 * 3.14159265358979) * Degrees, 0, 'f', 2)
                       .arg(m.face->correlation, 0, 'f', 2);
    if (m.map)
        note += QStringLiteral(" libration %1 %2 contrast %3 (%4) limb %5 (%6)")
                    .arg((m.map->libration.longitude - p.librationLon) * Degrees, 0, 'f', 2)
                    .arg((m.map->libration.latitude - p.librationLat) * Degrees, 0, 'f', 2)
                    .arg(m.map->contrast, 0, 'f', 2)
                    .arg(p.faceContrast, 0, 'f', 2)
                    .arg(m.map->limbDarkening, 0, 'f', 3)
                    .arg(p.limbDarkening, 0, 'f', 3);
    return note.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sim_accuracy COUNT [FIRST_SEED] [physical|small|deep|overexposed] [fits] [flat] "
                             "[real|mirrored] [moonface] [WxH ...]\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const unsigned first = argc > 2 ? unsigned(std::atoi(argv[2])) : 1;
    std::vector<std::pair<int, int>> sizes;
    photogen::SimKind kind = photogen::SimKind::Mixed;
    bool physical = false, fits = false, withFlat = false, realFace = false, mirrored = false, withMap = false;
    for (int i = 3; i < argc; ++i) {
        int w = 0, h = 0;
        const std::string a = argv[i];
        if (photogen::ParseSimKind(a, kind))
            physical = true;
        else if (a == "fits")
            fits = true;
        else if (a == "flat")
            withFlat = true;
        else if (a == "real")
            realFace = true;
        else if (a == "mirrored")
            realFace = mirrored = true;
        else if (a == "moonface")
            withMap = true;
        else if (std::sscanf(argv[i], "%dx%d", &w, &h) == 2)
            sizes.push_back({w, h});
    }
    if (sizes.empty())
        sizes = {{800, 600}, {1200, 800}, {1600, 1200}, {640, 480}};
    const photo::MoonAlbedo& albedo = photo::NearSideAlbedo();
    const fitting::MoonMap moonMap(albedo.albedo, albedo.columns, albedo.rows, albedo.west, albedo.east, albedo.south,
                                   albedo.north);
    QTemporaryDir dir;
    Stat moonX, moonY, moonR, umbraR, k, rho, theta;
    int ok = 0, flagged = 0, failed = 0, kOver2 = 0;
    Stat snapX, snapY, snapR, snapUmbraR, snapK;
    int snapsTried = 0, snapsRefused = 0, umbraSnapsTried = 0, umbraSnapsRefused = 0;
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    for (int i = 0; i < count; ++i) {
        const unsigned seed = first + unsigned(i);
        const auto [w, h] = sizes[std::size_t(i) % sizes.size()];
        const photogen::SimParams drawn =
            physical ? photogen::RandomPhysicalSim(seed, w, h, kind) : photogen::RandomSim(seed, w, h);
        photogen::SimParams p = realFace && physical ? photogen::WithRealFace(drawn) : drawn;
        p.faceMirrored = p.realFace && mirrored;
        // Each photograph read as the program reads it (`stem` names its
        // file); with `flat`, its flat field too (FlatOf), written and read
        // alike.
        const bool bmp = !fits && i % 5 == 4;
        const auto readAs = [&](const photogen::SimParams& scene, const QString& stem, photo::LinearPhoto& asPlane,
                                QImage& asImage) {
            if (fits) {
                const QString path = dir.filePath(stem + QStringLiteral(".fits"));
                if (!photogen::WriteFits(path, photogen::RenderSimLinear(scene), false)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                    std::exit(2);
                }
                asPlane = photo::ReadFits(path);
            } else if (bmp) {
                asImage = photogen::RenderSim(scene);
            } else {
                const QString path = dir.filePath(stem + QStringLiteral(".jpg"));
                photogen::JpegOptions o;
                o.quality = 80 + int(seed * 7 % 16);
                photogen::WriteFile(path, photogen::EncodeJpeg(photogen::RenderSim(scene), o));
                photo::TJpegPicture jpeg;
                jpeg.LoadFromFile(path);
                asImage = jpeg.Image();
            }
        };
        QImage loaded, flatLoaded;
        photo::LinearPhoto plane, flatPlane;
        if (withFlat)
            readAs(photogen::FlatOf(p), QStringLiteral("flat%1").arg(seed), flatPlane, flatLoaded);
        readAs(p, QStringLiteral("sim%1").arg(seed), plane, loaded);
        const fitting::LinearImage linear =
            fits ? fitting::LinearImage(plane.luminance.data(), plane.width, plane.height, plane.width,
                                        {plane.colour.data(), photo::LinearPhoto::ColourCell, plane.colourColumns,
                                         plane.colourRows},
                                         {plane.red.data(), plane.blue.data()})
                 : fitting::LinearImage(reinterpret_cast<const std::uint32_t*>(loaded.constBits()), loaded.width(),
                                        loaded.height(), loaded.bytesPerLine() / 4);
        fitting::MeasureOptions options;
        options.umbraModel.penumbra = physical;
        if (withMap && physical)
            options.moonMap = &moonMap;
        fitting::FlatReading flat;
        if (withFlat) {
            flat = fitting::ReadFlat(
                fits ? fitting::LinearImage(flatPlane.luminance.data(), flatPlane.width, flatPlane.height, flatPlane.width)
                     : fitting::LinearImage(reinterpret_cast<const std::uint32_t*>(flatLoaded.constBits()),
                                            flatLoaded.width(), flatLoaded.height(), flatLoaded.bytesPerLine() / 4));
            if (flat.flat)
                options.flat = &*flat.flat;
            else
                std::printf("seed %u: flat not read: %s\n", seed, flat.problem.c_str());
        }
        const fitting::Measurement m = fitting::Measure(linear, options);
        const double trueK = p.umbraR / p.moonR;
        if (!fitting::Measured(m.status)) {
            ++failed;
            std::printf("seed %u %dx%d: %s (moon %s / umbra %s)\n", seed, w, h, fitting::StatusText(m.status),
                        m.moon.problem.c_str(), m.umbra.problem.c_str());
            continue;
        }
        // f as a hand starts it: off by 5 to 20 px, reach as at 1/4.
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> offBy(5, 20), angle(0, 2 * 3.14159265358979), sign(-1, 1);
        const auto off = [&](double x, double y, double r) {
            const double d = offBy(random), a = angle(random);
            return fitting::Circle{x + d * std::cos(a), y + d * std::sin(a), r + (sign(random) < 0 ? -1 : 1) * offBy(random)};
        };
        const fitting::Circle moonStart = off(p.moonX, p.moonY, p.moonR);
        const fitting::Snap moonSnap =
            fitting::SnapCircle(linear, moonStart, nullptr, fitting::SnapReach(moonStart.r, 4), threads, options.umbraModel);
        ++snapsTried;
        if (moonSnap.trust == fitting::Snap::Trust::Ok) {
            snapX.Add(moonSnap.fit.circle.x - p.moonX, moonSnap.fit.Sd(0));
            snapY.Add(moonSnap.fit.circle.y - p.moonY, moonSnap.fit.Sd(1));
            snapR.Add(moonSnap.fit.circle.r - p.moonR, moonSnap.fit.Sd(2));
            const fitting::Circle umbraStart = off(p.umbraX, p.umbraY, p.umbraR);
            const fitting::Snap umbraSnap =
                fitting::SnapCircle(linear, umbraStart, &moonSnap.fit, fitting::SnapReach(umbraStart.r, 4), threads,
                                    options.umbraModel, {}, options.flat, options.moonMap);
            ++umbraSnapsTried;
            if (umbraSnap.trust == fitting::Snap::Trust::Ok) {
                const fitting::Derived sd = fitting::Derive(moonSnap.fit, umbraSnap.fit, std::nullopt, 0);
                snapUmbraR.Add(umbraSnap.fit.circle.r - p.umbraR, umbraSnap.fit.Sd(2));
                snapK.Add((sd.k - trueK) / trueK, sd.kSd / sd.k);
            } else {
                ++umbraSnapsRefused;
            }
        } else {
            ++snapsRefused;
        }

        const fitting::Derived d = fitting::Derive(m.moon, m.umbra, std::nullopt, 0);
        const double kErr = (d.k - trueK) / trueK;
        std::printf("seed %u %dx%d %s q: moon %+.3f %+.3f %+.3f (sd %.3f %.3f %.3f) umbra r %+.2f (sd %.2f) "
                    "arc %.0f k %+.3f%% (sd %.3f%%) seeing %.1f %s %.2f tone %.2f (found %.2f +- %.2f) haze %.3f glow %.0e exposure %.2f %s%s\n",
                    seed, w, h, fits ? "fits" : bmp ? "bmp" : "jpg", m.moon.circle.x - p.moonX, m.moon.circle.y - p.moonY,
                    m.moon.circle.r - p.moonR, m.moon.Sd(0), m.moon.Sd(1), m.moon.Sd(2), m.umbra.circle.r - p.umbraR,
                    m.umbra.Sd(2), m.umbra.arcDegrees, 100 * kErr, 100 * d.kSd / d.k, p.seeing, physical ? "W" : "ramp", physical ? p.penumbraWidth : p.rampWidth * p.moonR,
                    p.toneCurve, m.tone.strength, m.tone.sd, p.haze, p.glow, p.exposure, fitting::StatusText(m.status),
                    FaceNote(m, p).c_str());
        std::fflush(stdout);
        moonX.Add(m.moon.circle.x - p.moonX, m.moon.Sd(0));
        moonY.Add(m.moon.circle.y - p.moonY, m.moon.Sd(1));
        moonR.Add(m.moon.circle.r - p.moonR, m.moon.Sd(2));
        if (m.status == fitting::Status::Ok) {
            ++ok;
            umbraR.Add(m.umbra.circle.r - p.umbraR, m.umbra.Sd(2));
            k.Add(kErr, d.kSd / d.k);
            // The shadow's place: rho' in Moon radii, theta' in degrees
            // (counter-clockwise from the right, y up).
            const double trueRho = std::hypot(p.umbraX - p.moonX, p.umbraY - p.moonY) / p.moonR;
            const double trueTheta = std::atan2(p.moonY - p.umbraY, p.umbraX - p.moonX) * 180 / 3.14159265358979;
            rho.Add(d.rho - trueRho, d.rhoSd);
            theta.Add(std::remainder(d.thetaDeg - trueTheta, 360.0), d.thetaSdDeg);
            if (std::fabs(kErr) > 0.02)
                ++kOver2;
        } else {
            ++flagged;
        }
    }
    std::printf("\n%d photographs: %d ok, %d flagged (arc too short), %d not measured; k over 2 %% unflagged: %d\n",
                count, ok, flagged, failed, kOver2);
    std::printf("| quantity | median error | worst error | within 3 sd | median |error|/sd |\n|---|---|---|---|---|\n");
    const auto row = [](const char* name, const Stat& s, double unit, const char* u) {
        std::printf("| %s | %.3f %s | %.3f %s | %.1f %% | %.2f |\n", name, s.Median() * unit, u, s.Max() * unit, u,
                    100 * s.Within3(), s.MedianPull());
    };
    row("Moon x", moonX, 1, "px");
    row("Moon y", moonY, 1, "px");
    row("Moon r", moonR, 1, "px");
    row("umbra r", umbraR, 1, "px");
    row("k", k, 100, "%");
    row("rho'", rho, 1, "Moon radii");
    row("theta'", theta, 1, "degrees");
    std::printf("\nf (eclipse --assist) from 5 to 20 px off: the Moon's circle refused on %d of %d photographs, "
                "the umbra's on %d of %d\n",
                snapsRefused, snapsTried, umbraSnapsRefused, umbraSnapsTried);
    std::printf("| quantity | median error | worst error | within 3 sd | median |error|/sd |\n|---|---|---|---|---|\n");
    row("Moon x", snapX, 1, "px");
    row("Moon y", snapY, 1, "px");
    row("Moon r", snapR, 1, "px");
    row("umbra r", snapUmbraR, 1, "px");
    row("k", snapK, 100, "%");
    return failed ? 1 : 0;
}

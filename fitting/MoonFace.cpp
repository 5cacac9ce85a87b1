#include "MoonFace.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <tuple>

namespace fitting {

namespace {

constexpr double Degree = std::numbers::pi / 180;

// atan2(y, x) within 2e-8 radians (a map pixel is 3e-3) at a fraction of
// the library's cost: the faces are rendered a few million points a
// photograph. The argument is folded into |t| <= tan(pi / 8) (by the
// octant and atan t = pi / 4 + atan((t - 1) / (t + 1))), where the series
// to t^15 is that close; 0 at the origin.
double FastAtan2(double y, double x)
{
    const double ax = std::fabs(x), ay = std::fabs(y);
    if (ax == 0 && ay == 0)
        return 0;
    const bool steep = ay > ax;
    double t = steep ? ax / ay : ay / ax; // 0 ... 1
    double a = 0;
    if (t > 0.41421356237309503) {
        t = (t - 1) / (t + 1);
        a = std::numbers::pi / 4;
    }
    const double t2 = t * t;
    double series = -1.0 / 15;
    for (const double c : {1.0 / 13, -1.0 / 11, 1.0 / 9, -1.0 / 7, 1.0 / 5, -1.0 / 3, 1.0})
        series = c + t2 * series;
    a += t * series;
    if (steep)
        a = std::numbers::pi / 2 - a;
    if (x < 0)
        a = std::numbers::pi - a;
    return y < 0 ? -a : a;
}

// The face rendered as a photograph of the full Moon whose disc has
// `radius` pixels: a plane (sky 0), the albedo over the map's median to the
// power `contrast`, times 0.3 (bright rays stay below the plane's white;
// at most 0.99) and the limb's darkening 1 - `limbDarkening` (1 - cos) of
// the angle from the disc's centre, east and west exchanged where
// `mirrored`, the rim's pixels weighted by the share of them on the disc.
// Returns the disc's circle in `disc`.
LinearImage Rendered(const MoonMap& map, const Libration& libration, double contrast, double radius, Circle& disc,
                     double limbDarkening = 0, bool mirrored = false)
{
    // Room for the sky's ring (to 1.35 radii) that a flat's level is read against.
    const int size = 2 * int(std::ceil(1.4 * radius)) + 1;
    const double centre = 0.5 * (size - 1);
    disc = {centre, centre, radius};
    auto storage = std::make_shared<std::vector<float>>(std::size_t(size) * std::size_t(size), 0.0f);
    std::vector<float>& plane = *storage;
    const View view(libration);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double dx = x - centre, dy = y - centre, d2 = dx * dx + dy * dy;
            if (d2 >= (radius + 0.5) * (radius + 0.5))
                continue;
            const double d = std::sqrt(d2), cover = std::min(1.0, radius - d + 0.5);
            // The rim's pixels read the face just inside the limb.
            const double pull = d > radius - 0.5 ? (radius - 0.5) / d : 1.0;
            const double u = dx * pull / radius, v = dy * pull / radius;
            const double limb = 1 - limbDarkening * (1 - std::sqrt(std::max(0.0, 1 - u * u - v * v)));
            const double face = FaceOnDisc(map, view, contrast, mirrored ? -u : u, v) * limb;
            plane[std::size_t(y) * std::size_t(size) + std::size_t(x)] = float(std::min(0.99, 0.3 * cover * face));
        }
    return LinearImage::HoldingPlane(std::move(storage), size, size);
}

// The rendered face's blur sigma, its pixels: the bilinear map's (a map
// pixel is 0.18 degrees, 0.003 radii at the disc's centre), at least half a
// pixel.
double RenderedWidth(double radius) { return std::max(0.5, 0.6 * 0.0031 * radius); }

// One candidate of the search: the face seen with `libration`, rendered at
// `radius` pixels and blurred to `sigma`, compared with `probes` over turns
// `turn` +- `within` every `step` (and refined there: see BestTurn).
struct Candidate {
    Libration libration;
    FaceMatch match;
};

// The face seen with `libration` (mirrored where `mirrored`) rendered at
// `radius` pixels as a flat, blurred to `sigma`.
FlatField RenderedFlat(const MoonMap& map, bool mirrored, const Libration& libration, double radius, double sigma)
{
    Circle disc;
    const LinearImage image = Rendered(map, libration, 1, radius, disc, 0, mirrored);
    return FlatField(image, disc, RenderedWidth(radius)).BlurredTo(sigma);
}

Candidate Try(const MoonMap& map, bool mirrored, const FaceProbes& probes, const Libration& libration, double radius,
              double sigma, double turn, double within, double step, bool refine = false)
{
    const FlatField flat = RenderedFlat(map, mirrored, libration, radius, sigma);
    return {libration, BestTurn(flat, probes, turn - within, turn + within, step, refine)};
}

// The coarse search's scale: its faces' radius and least blur, pixels.
constexpr double CoarseRadius = 80, CoarseSigma = 0.015 * CoarseRadius;

} // namespace

struct MoonMap::Faces {
    std::mutex mutex;
    std::map<std::tuple<bool, int, int>, FlatField> coarse;
};

MoonMap::MoonMap(std::vector<float> values, int columnCount, int rowCount, double westDegrees, double eastDegrees,
                 double southDegrees, double northDegrees)
    : albedo(std::move(values)), columns(columnCount), rows(rowCount), faces(std::make_shared<Faces>())
{
    if (columns < 2 || rows < 2 || albedo.size() != std::size_t(columns) * std::size_t(rows)) {
        albedo.clear();
        return;
    }
    west = westDegrees * Degree;
    perColumn = (eastDegrees - westDegrees) * Degree / (columns - 1);
    north = northDegrees * Degree;
    perRow = (northDegrees - southDegrees) * Degree / (rows - 1);
    std::vector<float> middle;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            const double lon = west + i * perColumn, lat = north - j * perRow;
            if (std::fabs(lon) < 60 * Degree && std::fabs(lat) < 60 * Degree && (i + j) % 2 == 0)
                middle.push_back(albedo[std::size_t(j) * std::size_t(columns) + std::size_t(i)]);
        }
    if (!middle.empty()) {
        const auto half = middle.begin() + std::ptrdiff_t(middle.size() / 2);
        std::nth_element(middle.begin(), half, middle.end());
        median = *half;
    }
    if (!(median > 0))
        albedo.clear();
}

const FlatField& MoonMap::CoarseFace(bool mirrored, int i, int j) const
{
    const std::lock_guard<std::mutex> lock(faces->mutex);
    const auto key = std::make_tuple(mirrored, i, j);
    auto found = faces->coarse.find(key);
    if (found == faces->coarse.end())
        found = faces->coarse
                    .emplace(key, RenderedFlat(*this, mirrored, {i * 3 * Degree, j * 3 * Degree}, CoarseRadius,
                                               CoarseSigma))
                    .first;
    return found->second;
}

double MoonMap::At(double longitude, double latitude) const
{
    const double fx = std::clamp((longitude - west) / perColumn, 0.0, columns - 1.001);
    const double fy = std::clamp((north - latitude) / perRow, 0.0, rows - 1.001);
    const int i = int(fx), j = int(fy);
    const double ax = fx - i, ay = fy - j;
    const float* a = &albedo[std::size_t(j) * std::size_t(columns) + std::size_t(i)];
    const float* b = a + columns;
    return (a[0] * (1 - ax) + a[1] * ax) * (1 - ay) + (b[0] * (1 - ax) + b[1] * ax) * ay;
}

double FaceOnDisc(const MoonMap& map, const Libration& libration, double contrast, double u, double v)
{
    return FaceOnDisc(map, View(libration), contrast, u, v);
}

double FaceOnDisc(const MoonMap& map, const View& view, double contrast, double u, double v)
{
    const double n = -v, r2 = u * u + n * n;
    if (r2 > 1)
        return 0;
    const double z = std::sqrt(1 - r2);
    // The point's direction in selenographic axes (x to longitude 0 on the
    // equator, y to longitude 90 east, z to the north pole): u along the
    // disc's east, n along its north, z towards the observer.
    const double px = -u * view.sl - n * view.sb * view.cl + z * view.cb * view.cl;
    const double py = u * view.cl - n * view.sb * view.sl + z * view.cb * view.sl;
    const double pz = n * view.cb + z * view.sb;
    const double albedo = map.At(FastAtan2(py, px), FastAtan2(pz, std::sqrt(px * px + py * py))) / map.Median();
    return contrast == 1 ? albedo : std::pow(std::max(albedo, 0.0), contrast);
}

FlatField MapFlat(const MoonMap& map, const Libration& libration, double contrast, double limbDarkening,
                  bool mirrored, const Circle& moon, double width)
{
    const double radius = std::min(moon.r, 300.0);
    Circle disc;
    const LinearImage image = Rendered(map, libration, contrast, radius, disc, limbDarkening, mirrored);
    return FlatField(image, disc, RenderedWidth(radius)).BlurredTo(width * radius / moon.r);
}

bool Matched(const FaceMatch& match, const Libration& libration)
{
    return match.correlation >= LeastMapCorrelation && std::fabs(libration.longitude) <= MostLibration.longitude &&
           std::fabs(libration.latitude) <= MostLibration.latitude;
}

std::optional<MapFace> MatchMoonMap(const MoonMap& map, const LinearImage& image, const Circle& moon, double width)
{
    if (!map.Usable() || !(moon.r > 20))
        return std::nullopt;
    // Coarse to fine: the face's larger structure (a 25th of the radius)
    // finds the turn and the libration roughly wherever they are; the fine
    // structure (a hundredth) places them.
    const FaceProbes coarse(image, moon, 0.04, 1000), fine(image, moon);
    if (!coarse.Usable() || !fine.Usable())
        return std::nullopt;
    const auto sigmaAt = [&](double radius, double least) {
        return std::max(width * radius / moon.r, least * radius);
    };
    // The whole circle of turns every 3 degrees on a grid of librations 3
    // degrees apart within 6, the face blurred to 0.015 of its radius at
    // least, for the face and its mirror image.
    const double coarseRadius = std::min(moon.r, CoarseRadius), coarseSigma = sigmaAt(coarseRadius, 0.015);
    // (At the usual scale the faces are the map's own, rendered once.)
    const bool usual = coarseRadius == CoarseRadius && coarseSigma == CoarseSigma;
    Candidate best;
    best.match.correlation = -1;
    bool mirrored = false;
    for (const bool mirror : {false, true})
        for (int i = -2; i <= 2; ++i)
            for (int j = -2; j <= 2; ++j) {
                const Libration l{i * 3 * Degree, j * 3 * Degree};
                const Candidate c =
                    usual ? Candidate{l, BestTurn(map.CoarseFace(mirror, i, j), coarse, -178.5 * Degree,
                                                  178.5 * Degree, 3 * Degree, false)}
                          : Try(map, mirror, coarse, l, coarseRadius, coarseSigma, 0, 178.5 * Degree, 3 * Degree);
                if (c.match.correlation > best.match.correlation) {
                    best = c;
                    mirrored = mirror;
                }
            }
    // Then about the best, halving the grid's step from 1.5 degrees, the
    // turn within a degree of the best's, by the fine structure.
    const double fineRadius = std::min(moon.r, 150.0);
    double step = 1.5 * Degree;
    best = Try(map, mirrored, fine, best.libration, fineRadius, sigmaAt(fineRadius, 0), best.match.turn, 3 * Degree,
               0.5 * Degree);
    for (int round = 0; round < 2; ++round, step *= 0.5) {
        const Candidate centre = best;
        for (int i = -1; i <= 1; ++i)
            for (int j = -1; j <= 1; ++j) {
                if (i == 0 && j == 0)
                    continue;
                const Libration l{centre.libration.longitude + i * step, centre.libration.latitude + j * step};
                const Candidate c = Try(map, mirrored, fine, l, fineRadius, sigmaAt(fineRadius, 0), centre.match.turn,
                                        1 * Degree, 0.25 * Degree);
                if (c.match.correlation > best.match.correlation)
                    best = c;
            }
    }
    // The turn to a fraction of the last step at the libration found.
    best = Try(map, mirrored, fine, best.libration, fineRadius, sigmaAt(fineRadius, 0), best.match.turn, 0.5 * Degree,
               0.25 * Degree, true);
    MapFace found;
    found.libration = best.libration;
    found.match = best.match;
    found.mirrored = mirrored;
    if (!Matched(found.match, found.libration))
        return found;
    // The map's contrast as the photograph's: the slope of its fine
    // structure on the face's (a mare twice as dark in the map may be
    // 1.6 times on the Moon as this photograph's band sees it).
    const FlatField plain = MapFlat(map, found.libration, 1, 0, mirrored, moon, width);
    found.contrast = std::clamp(fine.Compare(plain, found.match.turn).slope, 0.5, 2.0);
    found.flat = MapFlat(map, found.libration, found.contrast, 0, mirrored, moon, width);
    return found;
}

} // namespace fitting

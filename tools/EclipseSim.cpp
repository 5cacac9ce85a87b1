#include "EclipseSim.h"

#include "MoonAlbedo.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace photogen {

namespace {

// Deterministic value noise in 0 ... 1 on an integer lattice.
double Hash(long long x, long long y, std::uint32_t seed)
{
    std::uint64_t h = std::uint64_t(x) * 0x9E3779B97F4A7C15ULL ^ std::uint64_t(y) * 0xC2B2AE3D27D4EB4FULL ^
                      std::uint64_t(seed) * 0x165667B19E3779F9ULL;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 32;
    return double(h & 0xFFFFFF) / double(0xFFFFFF);
}

// Bilinear value noise, smooth at the scale of one lattice step.
double Smooth(double x, double y, std::uint32_t seed)
{
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    const long long x0 = (long long)fx0, y0 = (long long)fy0;
    double fx = x - fx0, fy = y - fy0;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const double a = Hash(x0, y0, seed), b = Hash(x0 + 1, y0, seed);
    const double c = Hash(x0, y0 + 1, seed), d = Hash(x0 + 1, y0 + 1, seed);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

class Rng {
public:
    explicit Rng(std::uint32_t seed) : engine(seed) {}
    double Uniform(double lo, double hi) { return lo + (hi - lo) * (double(engine()) / 4294967296.0); }
    double Normal()
    {
        // Box-Muller: the same numbers with every standard library.
        const double u1 = (double(engine()) + 1.0) / 4294967297.0, u2 = double(engine()) / 4294967296.0;
        return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
    }

private:
    std::mt19937 engine;
};

double EncodeSrgb(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

struct Crater {
    double x, y, r;
};

// Separable Gaussian blur of one float plane inside the box [x0, x1) x [y0, y1).
void Blur(std::vector<float>& plane, int width, int x0, int y0, int x1, int y1, double sigma)
{
    const int radius = int(std::ceil(3.5 * sigma));
    std::vector<double> kernel(std::size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[std::size_t(i + radius)] = std::exp(-0.5 * i * i / (sigma * sigma));
    for (double& k : kernel)
        k /= sum;
    std::vector<float> line(std::size_t(std::max(x1 - x0, y1 - y0)));
    for (int y = y0; y < y1; ++y) {
        float* row = &plane[std::size_t(y) * width];
        for (int x = x0; x < x1; ++x) {
            double acc = 0;
            for (int i = -radius; i <= radius; ++i)
                acc += kernel[std::size_t(i + radius)] * row[std::clamp(x + i, x0, x1 - 1)];
            line[std::size_t(x - x0)] = float(acc);
        }
        std::copy(line.begin(), line.begin() + (x1 - x0), row + x0);
    }
    for (int x = x0; x < x1; ++x) {
        for (int y = y0; y < y1; ++y) {
            double acc = 0;
            for (int i = -radius; i <= radius; ++i)
                acc += kernel[std::size_t(i + radius)] * plane[std::size_t(std::clamp(y + i, y0, y1 - 1)) * width + x];
            line[std::size_t(y - y0)] = float(acc);
        }
        for (int y = y0; y < y1; ++y)
            plane[std::size_t(y) * width + x] = line[std::size_t(y - y0)];
    }
}

// The share of sunlight at a distance from the shadow's axis: a table over
// the penumbra, from the umbra's radius (nothing) to its outer radius (all).
// Integrated ring by ring over a limb-darkened solar disc of radius 1: the
// part of each ring outside the Earth's disc (radius earthToSun, its centre
// `sep` away from the Sun's) is acos(c) / pi in closed form. The Earth's
// limb is curved here, as it is.
class Sunlight {
public:
    Sunlight(double earthToSun, double u) : table(2049)
    {
        constexpr int Rings = 4000;
        const double rho = earthToSun;
        double total = 0;
        std::vector<double> weight(Rings), radius(Rings);
        for (int i = 0; i < Rings; ++i) {
            const double r = (i + 0.5) / Rings;
            radius[std::size_t(i)] = r;
            weight[std::size_t(i)] = (1 - u * (1 - std::sqrt(1 - r * r))) * r;
            total += weight[std::size_t(i)];
        }
        for (std::size_t j = 0; j < table.size(); ++j) {
            // t = 0 at the umbra's edge, 1 at the penumbra's outer edge.
            const double t = double(j) / double(table.size() - 1);
            const double sep = rho - 1 + 2 * t;
            double open = 0;
            for (int i = 0; i < Rings; ++i) {
                const double r = radius[std::size_t(i)];
                const double c = (rho * rho - sep * sep - r * r) / (2 * sep * r);
                open += weight[std::size_t(i)] * std::acos(std::clamp(c, -1.0, 1.0)) / std::numbers::pi;
            }
            table[j] = open / total;
        }
        table.front() = 0;
        table.back() = 1;
    }
    // t: 0 at the umbra's edge, 1 at the penumbra's outer edge.
    double operator()(double t) const
    {
        if (t <= 0)
            return 0;
        if (t >= 1)
            return 1;
        const double x = t * double(table.size() - 1);
        const auto i = std::size_t(x);
        const double f = x - double(i);
        return i + 1 < table.size() ? table[i] + f * (table[i + 1] - table[i]) : 1;
    }

private:
    std::vector<double> table;
};

// The Moon's face: craters with bright rims (and, for the physical scene,
// two ray craters), drawn from `rng` in that order.
struct Surface {
    double feature; // the maria's scale, pixels
    std::vector<Crater> craters, rayed;
};

Surface MakeSurface(const SimParams& p, Rng& rng)
{
    const double R = p.moonR;
    Surface s{R / 8, {}, {}};
    const int craterCount = 12 + int(rng.Uniform(0, 20));
    for (int i = 0; i < craterCount; ++i) {
        const double a = rng.Uniform(0, 2 * std::numbers::pi), d = R * std::sqrt(rng.Uniform(0, 1));
        s.craters.push_back({p.moonX + d * std::cos(a), p.moonY + d * std::sin(a), R * rng.Uniform(0.01, 0.06)});
    }
    if (p.physical)
        // Two ray craters: bright streaks across any band.
        for (int i = 0; i < 2; ++i) {
            const double a = rng.Uniform(0, 2 * std::numbers::pi), d = R * std::sqrt(rng.Uniform(0, 0.8));
            s.rayed.push_back({p.moonX + d * std::cos(a), p.moonY + d * std::sin(a), R * rng.Uniform(0.3, 0.7)});
        }
    return s;
}

// The albedo at (x, y): highlands with fine texture, maria, craters with
// bright rims. The ramp's maria have sharp shores at 0.62 of the
// highlands; the physical scene's are p.mareDepth of them with shores a
// few pixels wide, and it has rays.
double Albedo(const SimParams& p, const Surface& s, double x, double y)
{
    const double feature = s.feature;
    double albedo = 0.88 + 0.16 * Smooth(x / (0.7 * feature), y / (0.7 * feature), p.seed + 11) +
                    0.08 * Hash((long long)std::floor(x / 3), (long long)std::floor(y / 3), p.seed + 5);
    const double mare = 0.6 * Smooth(x / (2.5 * feature), y / (2.5 * feature), p.seed + 3) +
                        0.4 * Smooth(x / feature, y / feature, p.seed + 4);
    if (!p.physical) {
        if (mare > 0.62)
            albedo *= 0.62;
    } else {
        const double shore = std::clamp((mare - 0.6) / 0.04, 0.0, 1.0);
        albedo *= 1 - (1 - p.mareDepth) * shore;
    }
    for (const Crater& c : s.craters) {
        const double dc = std::hypot(x - c.x, y - c.y);
        if (dc < c.r)
            albedo *= 0.9;
        else if (dc < c.r + std::max(1.5, 0.15 * c.r))
            albedo *= 1.45;
    }
    for (const Crater& c : s.rayed) {
        const double dc = std::hypot(x - c.x, y - c.y);
        if (dc < c.r) {
            const double ray = std::pow(Smooth(12 * std::atan2(y - c.y, x - c.x), 0.5, p.seed + 21), 6);
            albedo *= 1 + 0.6 * ray * (1 - dc / c.r);
        }
    }
    return albedo;
}

// The real Moon's face at a point of the disc (u to the right, n to the
// north, radii; u^2 + n^2 <= 1): the viewing direction turned up by the
// libration's latitude and round by its longitude, the map read there
// (bilinear), over its median of the near side's middle.
class RealFace {
public:
    RealFace() : map(photo::NearSideAlbedo())
    {
        std::vector<float> middle;
        for (int j = 0; j < map.rows; j += 2)
            for (int i = 0; i < map.columns; i += 2) {
                const double lon = map.west + (map.east - map.west) * i / (map.columns - 1);
                const double lat = map.north + (map.south - map.north) * j / (map.rows - 1);
                if (std::fabs(lon) < 60 && std::fabs(lat) < 60)
                    middle.push_back(map.albedo[std::size_t(j) * map.columns + i]);
            }
        std::sort(middle.begin(), middle.end());
        level = middle.empty() ? 1 : middle[middle.size() / 2];
    }
    bool Usable() const { return !map.albedo.empty() && level > 0; }
    double At(double lon, double lat, double u, double n) const
    {
        const double z = std::sqrt(std::max(0.0, 1 - u * u - n * n));
        // (towards the observer, east, north), tilted about the east axis
        // by the latitude, then turned about the pole by the longitude.
        const double ax = z * std::cos(lat) - n * std::sin(lat), az = z * std::sin(lat) + n * std::cos(lat);
        const double bx = ax * std::cos(lon) - u * std::sin(lon), by = ax * std::sin(lon) + u * std::cos(lon);
        const double longitude = std::atan2(by, bx) * 180 / std::numbers::pi;
        const double latitude = std::asin(std::clamp(az, -1.0, 1.0)) * 180 / std::numbers::pi;
        const double fx = std::clamp((longitude - map.west) / (map.east - map.west) * (map.columns - 1), 0.0,
                                     map.columns - 1.001);
        const double fy =
            std::clamp((latitude - map.north) / (map.south - map.north) * (map.rows - 1), 0.0, map.rows - 1.001);
        const int i = int(fx), j = int(fy);
        const double tx = fx - i, ty = fy - j;
        const float* a = &map.albedo[std::size_t(j) * map.columns + i];
        const float* b = a + map.columns;
        return ((a[0] * (1 - tx) + a[1] * tx) * (1 - ty) + (b[0] * (1 - tx) + b[1] * tx) * ty) / level;
    }

private:
    const photo::MoonAlbedo& map;
    double level = 1;
};

const RealFace& TheRealFace()
{
    static const RealFace face;
    return face;
}

// The box around the disc that the blur must cover: the disc, `margin`
// pixels more, within the frame.
struct Box {
    int x0, y0, x1, y1;
};

Box AroundDisc(const SimParams& p, int margin)
{
    const double R = p.moonR;
    // Empty (x1 = x0 or y1 = y0) where the disc and its margin lie wholly
    // outside the frame.
    const int x0 = std::clamp(int(std::floor(p.moonX - R)) - margin, 0, p.width);
    const int y0 = std::clamp(int(std::floor(p.moonY - R)) - margin, 0, p.height);
    return {x0, y0, std::clamp(int(std::ceil(p.moonX + R)) + margin + 1, x0, p.width),
            std::clamp(int(std::ceil(p.moonY + R)) + margin + 1, y0, p.height)};
}

// The scene in linear light, blurred: the umbra's edge a linear ramp.
void RenderRamp(const SimParams& p, Rng& rng, std::vector<float> (&planes)[3])
{
    const int w = p.width, h = p.height;
    const double R = p.moonR;
    const double rampHalf = 0.5 * p.rampWidth * R;
    const double penumbraWidth = 1.2 * R;

    const Surface surface = MakeSurface(p, rng);

    // Linear light, three planes; the sky is flat until the noise.
    for (auto& plane : planes)
        plane.assign(std::size_t(w) * h, float(p.skyLevel));

    const auto [bx0, by0, bx1, by1] = AroundDisc(p, int(std::ceil(4 * p.seeing)) + 2);

    // Colour of full light (slightly warm grey) and of the umbra's glow.
    const double lit[3] = {1.0, 0.97, 0.92};
    const double red[3] = {1.9, 0.75, 0.45};

    for (int y = by0; y < by1; ++y) {
        for (int x = bx0; x < bx1; ++x) {
            const double dm = std::hypot(x - p.moonX, y - p.moonY);
            // Area of the pixel inside the disc, to first order.
            const double cover = std::clamp(R - dm + 0.5, 0.0, 1.0);
            if (cover <= 0)
                continue;
            const double albedo = Albedo(p, surface, x, y);
            const double mu = std::sqrt(std::max(0.0, 1 - (dm / R) * (dm / R)));
            const double limb = 1 - p.limbDarkening * (1 - mu);
            // The shadow: glow inside, a linear ramp, then a penumbra that
            // brightens to full light over about one Moon radius.
            const double du = std::hypot(x - p.umbraX, y - p.umbraY);
            double f; // 0 glow ... 1 full light, for the colour's mix
            double light;
            if (du <= p.umbraR - rampHalf) {
                light = p.glow;
                f = 0;
            } else if (du < p.umbraR + rampHalf) {
                const double t = (du - (p.umbraR - rampHalf)) / (2 * rampHalf);
                light = p.glow + t * (p.penumbraEdge - p.glow);
                f = t;
            } else {
                const double t = std::min(1.0, (du - p.umbraR - rampHalf) / penumbraWidth);
                light = p.penumbraEdge + (1 - p.penumbraEdge) * (1 - (1 - t) * (1 - t));
                f = 1;
            }
            const double v = cover * albedo * limb * p.exposure;
            for (int c = 0; c < 3; ++c) {
                // The glow's colour fades into the penumbra's grey along the
                // ramp; the luminance stays the linear ramp above.
                const double tint = (1 - f) * red[c] + f * lit[c];
                planes[c][std::size_t(y) * w + x] += float(v * light * tint);
            }
        }
    }
    for (auto& plane : planes)
        Blur(plane, w, bx0, by0, bx1, by1, p.seeing);
}

// The scene as its face was laid out (see SimParams::faceR).
SimParams FaceLayout(const SimParams& p)
{
    SimParams face = p;
    if (p.faceR > 0) {
        face.moonX = p.faceX;
        face.moonY = p.faceY;
        face.moonR = p.faceR;
    }
    return face;
}

// The scene in linear light, blurred: the shadow as sunlight fades into it.
void RenderPhysical(const SimParams& p, Rng& rng, std::vector<float> (&planes)[3])
{
    const int w = p.width, h = p.height;
    const double R = p.moonR;
    const Sunlight sunlight(p.earthToSun, p.solarLimb);
    const double penumbraPx = p.penumbraWidth * R;

    const SimParams face = FaceLayout(p);
    const Surface surface = MakeSurface(face, rng);
    // A pixel's point on the face: back through the turn and the scale.
    const double back = p.faceR > 0 ? p.faceR / R : 1, turnCos = std::cos(p.faceTurn), turnSin = std::sin(p.faceTurn);
    const RealFace* real = p.realFace && TheRealFace().Usable() ? &TheRealFace() : nullptr;
    const auto albedoAt = [&](int x, int y) {
        if (real) {
            // The pixel's point on the disc as the face is laid: back
            // through the turn, north up.
            const double dx = (x - p.moonX) / R, dy = (y - p.moonY) / R;
            double u = turnCos * dx + turnSin * dy, n = -(-turnSin * dx + turnCos * dy);
            if (p.faceMirrored)
                u = -u;
            const double r = std::hypot(u, n);
            if (r > 1) {
                u /= r;
                n /= r;
            }
            double a = std::pow(real->At(p.librationLon, p.librationLat, u, n), p.faceContrast);
            // The texture and the pits where the face was laid out, so that
            // a flat of the same Moon shows them too.
            const double fx = face.moonX + u * face.moonR, fy = face.moonY - n * face.moonR;
            a *= 0.96 + 0.08 * Hash((long long)std::floor(fx / 3), (long long)std::floor(fy / 3), p.seed + 5);
            for (const Crater& c : surface.craters)
                if (std::hypot(fx - c.x, fy - c.y) < 0.3 * c.r)
                    a *= 0.9;
            return a;
        }
        if (!(p.faceR > 0))
            return Albedo(face, surface, x, y);
        const double dx = (x - p.moonX) * back, dy = (y - p.moonY) * back;
        return Albedo(face, surface, face.moonX + turnCos * dx + turnSin * dy,
                      face.moonY - turnSin * dx + turnCos * dy);
    };

    // Linear light, three planes; the sky is flat until the haze and noise.
    for (auto& plane : planes)
        plane.assign(std::size_t(w) * h, float(p.skyLevel));

    // The haze's aureole reaches a Moon radius or so beyond the limb.
    const double aureole = 0.3 * R;
    const auto [bx0, by0, bx1, by1] =
        AroundDisc(p, int(std::ceil(4 * p.seeing)) + 2 + (p.haze > 0 ? int(5 * aureole) : 0));

    // Colour of full light (slightly warm grey) and of the umbra's glow
    // (red; its luminance is about 1).
    const double lit[3] = {1.0, 0.97, 0.92};
    const double red[3] = {1.9, 0.75, 0.45};

    double litSum = 0;
    long litCount = 0;
    for (int y = by0; y < by1; ++y) {
        for (int x = bx0; x < bx1; ++x) {
            const double dm = std::hypot(x - p.moonX, y - p.moonY);
            // Area of the pixel inside the disc, to first order.
            const double cover = std::clamp(R - dm + 0.5, 0.0, 1.0);
            if (cover <= 0)
                continue;
            const double albedo = albedoAt(x, y);
            const double mu = std::sqrt(std::max(0.0, 1 - (dm / R) * (dm / R)));
            const double limb = 1 - p.limbDarkening * (1 - mu);
            // The shadow: the penumbra's sunlight (nothing inside the umbra)
            // and the refracted red glow, fading towards the axis.
            const double du = std::hypot(x - p.umbraX, y - p.umbraY);
            const double sun = sunlight((du - p.umbraR) / penumbraPx);
            const double glow = p.glow * (0.35 + 0.65 * std::pow(std::min(1.0, du / p.umbraR), 4));
            const double v = cover * albedo * limb * p.exposure;
            if (sun > 0.5) {
                litSum += v * sun;
                ++litCount;
            }
            for (int c = 0; c < 3; ++c)
                planes[c][std::size_t(y) * w + x] += float(v * (sun * lit[c] + glow * red[c]));
        }
    }
    if (p.haze > 0 && litCount > 0) {
        // Scattered light: an aureole around the disc, as thin cloud makes.
        const double level = p.haze * litSum / double(litCount) * std::min(1.0, double(litCount) / (3.1416 * R * R));
        for (int y = by0; y < by1; ++y)
            for (int x = bx0; x < bx1; ++x) {
                const double dm = std::hypot(x - p.moonX, y - p.moonY);
                const double a = level * std::exp(-std::max(0.0, dm - R) / aureole);
                for (int c = 0; c < 3; ++c)
                    planes[c][std::size_t(y) * w + x] += float(a * lit[c]);
            }
    }
    for (auto& plane : planes)
        Blur(plane, w, bx0, by0, bx1, by1, p.seeing);
}

} // namespace

SimParams WithRealFace(const SimParams& scene)
{
    Rng rng(scene.seed * 1597334677u + 41);
    SimParams p = scene;
    p.realFace = true;
    p.librationLon = rng.Uniform(-7, 7) * std::numbers::pi / 180;
    p.librationLat = rng.Uniform(-6.5, 6.5) * std::numbers::pi / 180;
    p.faceTurn = rng.Uniform(-180, 180) * std::numbers::pi / 180;
    p.faceContrast = rng.Uniform(0.8, 1.25);
    return p;
}

SimParams RandomSim(std::uint32_t seed, int width, int height)
{
    Rng rng(seed * 2654435761u + 17);
    SimParams p;
    p.width = width;
    p.height = height;
    p.seed = seed;
    const double shortSide = std::min(width, height);
    p.moonR = rng.Uniform(0.22, 0.42) * shortSide;
    const double margin = p.moonR + 0.04 * shortSide;
    p.moonX = rng.Uniform(margin, width - margin);
    p.moonY = rng.Uniform(margin, height - margin);
    // k between 2.4 and 2.9; the centres' distance puts the edge anywhere
    // from a thin bite (0.12 of the diameter covered) to most of the disc.
    p.umbraR = p.moonR * rng.Uniform(2.4, 2.9);
    const double covered = rng.Uniform(0.12, 0.9); // of the diameter, along the centre line
    const double distance = p.umbraR + p.moonR - 2 * p.moonR * covered;
    const double angle = rng.Uniform(0, 2 * std::numbers::pi);
    p.umbraX = p.moonX + distance * std::cos(angle);
    p.umbraY = p.moonY + distance * std::sin(angle);
    p.seeing = rng.Uniform(0.7, 3.0);
    p.rampWidth = rng.Uniform(0.01, 0.04);
    p.penumbraEdge = rng.Uniform(0.2, 0.45);
    p.glow = rng.Uniform(0.004, 0.03);
    p.limbDarkening = rng.Uniform(0.0, 0.25);
    p.exposure = rng.Uniform(0.55, 0.85);
    p.skyLevel = rng.Uniform(0.001, 0.01);
    p.noise = rng.Uniform(0.001, 0.006);
    p.stars = int(rng.Uniform(0, 12));
    p.hotPixels = int(rng.Uniform(0, 60));
    return p;
}

SimParams RandomPhysicalSim(std::uint32_t seed, int width, int height, SimKind kind)
{
    Rng rng(seed * 2654435761u + 17 + 7919u * std::uint32_t(kind));
    SimParams p;
    p.width = width;
    p.height = height;
    p.seed = seed;
    p.physical = true;
    const double shortSide = std::min(width, height);
    p.moonR = kind == SimKind::Small ? rng.Uniform(50, 250) : rng.Uniform(0.22, 0.42) * shortSide;
    const double margin = p.moonR + std::min(0.04 * shortSide, 2 * p.moonR);
    p.moonX = rng.Uniform(margin, width - margin);
    p.moonY = rng.Uniform(margin, height - margin);
    // k from 2.5 to 2.9 as the sky has it; the centres' distance puts the
    // edge anywhere from a thin bite to the deepest partial eclipses.
    p.umbraR = p.moonR * rng.Uniform(2.5, 2.9);
    const double covered = kind == SimKind::Deep ? rng.Uniform(0.90, 0.97) : rng.Uniform(0.12, 0.9);
    const double distance = p.umbraR + p.moonR - 2 * p.moonR * covered;
    const double angle = rng.Uniform(0, 2 * std::numbers::pi);
    p.umbraX = p.moonX + distance * std::cos(angle);
    p.umbraY = p.moonY + distance * std::sin(angle);
    p.seeing = rng.Uniform(0.7, 3.0);
    p.penumbraWidth = rng.Uniform(1.9, 2.2);
    p.solarLimb = rng.Uniform(0.5, 0.7);
    // Light and dark umbrae: the glow at the edge 1e-4 ... 1e-2 of full
    // light; in a deep eclipse photographed to show the red disc, 2e-3 ...
    // 1e-2 and exposed for it.
    p.glow = kind == SimKind::Deep ? std::pow(10.0, rng.Uniform(-2.7, -2)) : std::pow(10.0, rng.Uniform(-4, -2));
    p.limbDarkening = rng.Uniform(0.0, 0.1);
    p.mareDepth = rng.Uniform(0.45, 0.65);
    p.exposure = kind == SimKind::Overexposed ? rng.Uniform(2, 6)
                 : kind == SimKind::Deep      ? rng.Uniform(2, 8)
                                              : rng.Uniform(0.5, 0.9);
    p.toneCurve = rng.Uniform(0, 1) < 0.5 ? rng.Uniform(0.1, 0.4) : 0;
    p.haze = rng.Uniform(0, 1) < 0.3 ? rng.Uniform(0.005, 0.03) : 0;
    p.skyLevel = rng.Uniform(0.001, 0.01);
    p.noise = rng.Uniform(0.001, 0.006);
    p.stars = int(rng.Uniform(0, 12));
    p.hotPixels = int(rng.Uniform(0, 60));
    return p;
}

SimParams FlatOf(const SimParams& scene)
{
    Rng rng(scene.seed * 2246822519u + 3);
    SimParams p = scene;
    p.faceX = scene.faceR > 0 ? scene.faceX : scene.moonX;
    p.faceY = scene.faceR > 0 ? scene.faceY : scene.moonY;
    p.faceR = scene.faceR > 0 ? scene.faceR : scene.moonR;
    p.moonR = scene.moonR * rng.Uniform(0.95, 1.05);
    const double shortSide = std::min(scene.width, scene.height);
    const double margin = std::min(p.moonR + 0.04 * shortSide, 0.5 * shortSide);
    p.moonX = rng.Uniform(margin, scene.width - margin);
    p.moonY = rng.Uniform(margin, scene.height - margin);
    p.faceTurn = rng.Uniform(-40, 40) * std::numbers::pi / 180 + (scene.realFace ? scene.faceTurn : 0);
    p.seeing = rng.Uniform(0.7, 3.0);
    p.exposure = rng.Uniform(0.5, 0.8);
    // No shadow: the umbra a hundred thousand pixels away, no glow.
    p.umbraX = p.moonX + 1e5;
    p.umbraY = p.moonY;
    p.umbraR = p.moonR;
    p.glow = 0;
    p.noiseSeed = scene.seed * 2654435761u + 99991u;
    return p;
}

bool ParseSimKind(const std::string& name, SimKind& kind)
{
    const struct {
        const char* name;
        SimKind kind;
    } kinds[] = {{"physical", SimKind::Mixed}, {"small", SimKind::Small}, {"deep", SimKind::Deep},
                 {"overexposed", SimKind::Overexposed}};
    for (const auto& k : kinds)
        if (name == k.name) {
            kind = k.kind;
            return true;
        }
    return false;
}

namespace {

// The scene in linear light with its stars, per channel; `rng` is left where
// the hot pixels draw from it.
void RenderScene(const SimParams& p, Rng& rng, std::vector<float> (&planes)[3])
{
    const int w = p.width, h = p.height;
    const double R = p.moonR;
    if (p.physical)
        RenderPhysical(p, rng, planes);
    else
        RenderRamp(p, rng, planes);

    // Stars: blurred points anywhere in the sky.
    for (int i = 0; i < p.stars; ++i) {
        const double sx = rng.Uniform(0, w - 1), sy = rng.Uniform(0, h - 1);
        if (std::hypot(sx - p.moonX, sy - p.moonY) < R + 10 * p.seeing)
            continue;
        const double flux = rng.Uniform(0.5, 20);
        const int rad = int(std::ceil(4 * p.seeing));
        for (int y = std::max(0, int(sy) - rad); y <= std::min(h - 1, int(sy) + rad); ++y)
            for (int x = std::max(0, int(sx) - rad); x <= std::min(w - 1, int(sx) + rad); ++x) {
                const double g = flux / (2 * std::numbers::pi * p.seeing * p.seeing) *
                                 std::exp(-0.5 * ((x - sx) * (x - sx) + (y - sy) * (y - sy)) / (p.seeing * p.seeing));
                for (auto& plane : planes)
                    plane[std::size_t(y) * w + x] += float(g);
            }
    }
}

constexpr double PhotonVariance = 1e-4; // variance of the noise per unit of signal

std::uint32_t NoiseSeed(const SimParams& p)
{
    return p.noiseSeed ? p.noiseSeed : p.seed ^ 0xA5A5A5u;
}

} // namespace

QImage RenderSim(const SimParams& p)
{
    const int w = p.width, h = p.height;
    Rng rng(p.seed);
    std::vector<float> planes[3];
    RenderScene(p, rng, planes);

    QImage image(w, h, QImage::Format_RGB32);
    // sRGB encoding, and the camera's S-curve on top (monotone for
    // toneCurve < 1), through a table of 4096 steps of linear light.
    std::vector<std::uint8_t> encode(4097);
    for (int i = 0; i <= 4096; ++i) {
        const double y = EncodeSrgb(i / 4096.0);
        const double toned = y - p.toneCurve * std::sin(2 * std::numbers::pi * y) / (2 * std::numbers::pi);
        encode[std::size_t(i)] = std::uint8_t(std::lround(255 * std::clamp(toned, 0.0, 1.0)));
    }
    Rng noise(NoiseSeed(p));
    const double photon = PhotonVariance;
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            int rgb[3];
            const std::size_t i = std::size_t(y) * w + x;
            const double common = noise.Normal();
            for (int c = 0; c < 3; ++c) {
                const double v = planes[c][i];
                const double sd = std::sqrt(p.noise * p.noise + photon * std::max(0.0, v));
                // A saturated photosite reads full whatever the noise.
                const double n0 = v + sd * (0.6 * common + 0.8 * noise.Normal());
                const double n = p.physical && v >= 1 ? 1 : n0;
                rgb[c] = encode[std::size_t(std::lround(std::clamp(n, 0.0, 1.0) * 4096))];
            }
            row[x] = qRgb(rgb[0], rgb[1], rgb[2]);
        }
    }
    for (int i = 0; i < p.hotPixels; ++i) {
        const int x = int(rng.Uniform(0, w)), y = int(rng.Uniform(0, h));
        const int level = int(rng.Uniform(120, 256));
        image.setPixel(std::min(x, w - 1), std::min(y, h - 1), qRgb(level, level / 2 + 60, level));
    }
    return image;
}

LinearScene RenderSimLinear(const SimParams& p)
{
    const int w = p.width, h = p.height;
    Rng rng(p.seed);
    LinearScene scene;
    scene.width = w;
    scene.height = h;
    RenderScene(p, rng, scene.planes);
    // The same noise as RenderSim's, kept linear: no sRGB, no tone curve.
    Rng noise(NoiseSeed(p));
    for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); ++i) {
        const double common = noise.Normal();
        for (auto& plane : scene.planes) {
            const double v = plane[i];
            const double sd = std::sqrt(p.noise * p.noise + PhotonVariance * std::max(0.0, v));
            const double n = v + sd * (0.6 * common + 0.8 * noise.Normal());
            plane[i] = float(v >= 1 ? 1.0 : std::clamp(n, 0.0, 1.0));
        }
    }
    for (int i = 0; i < p.hotPixels; ++i) {
        const int x = std::min(w - 1, int(rng.Uniform(0, w))), y = std::min(h - 1, int(rng.Uniform(0, h)));
        const double level = rng.Uniform(120, 256) / 255;
        const std::size_t at = std::size_t(y) * std::size_t(w) + std::size_t(x);
        scene.planes[0][at] = scene.planes[2][at] = float(std::min(1.0, level * level));
        scene.planes[1][at] = float(std::min(1.0, level * level / 2));
    }
    return scene;
}

} // namespace photogen

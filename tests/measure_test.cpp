// The automatic measurement: edge profiles, circle fits, the whole engine on
// synthetic photographs with known circles, and the eclipse-measure command.
#include "CircleFit.h"
#include "Cores.h"
#include "CsvText.h"
#include "EclipseSim.h"
#include "LinearFiles.h"
#include "EdgeFit.h"
#include "Measure.h"
#include "MeasureCommand.h"
#include "Detect.h"
#include "LinearImage.h"
#include "LinearPhoto.h"
#include "MoonAlbedo.h"
#include "MoonFace.h"
#include "GlowColour.h"
#include "Penumbra.h"
#include "ToneCurve.h"
#include "PenumbraFit.h"
#include "PhotoGen.h"
#include "ShadowSearch.h"
#include "SpareCores.h"
#include "Track.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace {

using fitting::Circle;
using fitting::Point;

// A profile across an edge at s = 0: the bright side's brightness changes
// linearly with the given slope, blurred by sigma (numerically).
std::vector<float> Profile(const std::vector<double>& s, double blur, double ramp, double slope, bool brightBelow)
{
    std::vector<float> v;
    for (double x : s) {
        double acc = 0, weights = 0;
        for (double t = -6 * blur; t <= 6 * blur; t += 0.01) {
            const double k = std::exp(-0.5 * t * t / (blur * blur));
            const double at = x - t;
            const double side = brightBelow ? -at : at; // > 0 on the bright side
            const double light = ramp > 0 ? std::clamp(side / ramp + 0.5, 0.0, 1.0) : (side > 0 ? 1.0 : 0.0);
            acc += k * (0.01 + light * (0.6 + slope * at));
            weights += k;
        }
        v.push_back(float(acc / weights));
    }
    return v;
}

TEST(EdgeFit, FindsTheMiddleOfBlurredStepsAndRamps)
{
    struct Case {
        double blur, ramp, slope;
        bool brightBelow;
    } cases[] = {
        {0.7, 0, 0, true},    {3.0, 0, 0, true},   {2.5, 0, -0.02, true}, // a limb in the penumbra
        {1.5, 0, 0.02, false}, {1.0, 8, 0.005, false}, {2.0, 30, 0.002, false},
    };
    for (const Case& c : cases) {
        const double half = std::max(8.0, 4 * std::sqrt(c.blur * c.blur + c.ramp * c.ramp / 12) + 4);
        std::vector<double> s;
        for (double x = -half; x <= half; x += std::max(0.5, half / 40))
            s.push_back(x + 0.3); // the edge between two samples
        const auto v = Profile(s, c.blur, c.ramp, c.slope, c.brightBelow);
        const fitting::EdgeFit e = fitting::FitEdge(s, v, c.brightBelow, 1.5);
        ASSERT_TRUE(e.ok) << c.blur << " " << c.ramp;
        // A step's middle to a hundredth of a pixel; a ramp's to a small
        // fraction of its width.
        EXPECT_NEAR(e.s0, 0.0, c.ramp > 0 ? 0.02 * c.ramp : 0.01) << c.blur << " " << c.ramp << " " << c.slope;
        EXPECT_GT(e.height, 0.5);
    }
}

TEST(EdgeFit, RefusesAProfileWithoutAnEdgeOfTheRightSense)
{
    std::vector<double> s;
    for (double x = -10; x <= 10; x += 0.5)
        s.push_back(x);
    const auto rising = Profile(s, 1.0, 0, 0, false); // bright at larger s
    const fitting::EdgeFit wrong = fitting::FitEdge(s, rising, true, 1.0);
    EXPECT_TRUE(!wrong.ok || wrong.height <= 0.05);
}

std::vector<Point> Arc(const Circle& c, double from, double to, int n, double noise, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, noise);
    std::vector<Point> p;
    for (int i = 0; i < n; ++i) {
        const double a = from + (to - from) * i / (n - 1);
        const double r = c.r + (noise > 0 ? g(rng) : 0);
        p.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    return p;
}

TEST(Penumbra, TheShareOfSunlightRisesFromNothingAtTheUmbrasEdge)
{
    // A limb-darkened Sun (u = 0.6) behind a straight edge.
    const struct {
        double h, share;
    } table[] = {{-1, 0}, {-0.95, 0.0043}, {-0.9, 0.013}, {-0.75, 0.058}, {-0.5, 0.176}, {0, 0.5}, {0.5, 0.824}, {1, 1}};
    for (const auto& row : table)
        EXPECT_NEAR(fitting::PenumbraShare(row.h), row.share, 0.0006) << row.h;
}

TEST(PenumbraFit, FindsWhereTheLightBeginsWhateverItsScaleGlowAndBlur)
{
    // Profiles across the edge of a 200 px penumbra (a Moon of 100 px):
    // the start must not move with the light's scale (albedo, exposure),
    // the glow under it or the blur.
    const struct {
        double scale, glow, sigma, s0;
    } table[] = {{0.8, 0.002, 1.5, 0.3}, {3.0, 0.002, 1.5, 0.3}, {0.2, 0.02, 1.5, -4.6},
                 {0.8, 0.0, 3.0, 7.25}, {0.8, 0.01, 0.7, -11.5}};
    for (const auto& c : table) {
        const fitting::PenumbraProfile profile(200, c.sigma, 80);
        std::vector<double> s;
        std::vector<float> v;
        for (double x = -25; x <= 35; x += 1) {
            s.push_back(x);
            v.push_back(float(c.glow + c.scale * profile.At(x - c.s0)));
        }
        const fitting::EdgeFit e = fitting::FitPenumbraEdge(s, v, profile);
        ASSERT_TRUE(e.ok) << c.s0;
        EXPECT_NEAR(e.s0, c.s0, 0.05) << c.scale << " " << c.glow << " " << c.sigma;
        EXPECT_NEAR(e.height, c.scale, 0.01 * c.scale);
    }
    // A profile of the lit disc away from the edge: light rising steadily.
    const fitting::PenumbraProfile profile(200, 1.5, 80);
    std::vector<double> s;
    std::vector<float> v;
    for (double x = -25; x <= 35; x += 1) {
        s.push_back(x);
        v.push_back(float(0.3 + 0.001 * x + 0.0005 * std::sin(x)));
    }
    EXPECT_FALSE(fitting::FitPenumbraEdge(s, v, profile).ok);
}

// With the scale known (a photograph divided by the Moon's face) the start
// is placed by how bright the rise is: exact on a noiseless profile, out
// beyond it with a scale assumed too large (the light is reached later),
// in with one too small; on noisy profiles it scatters far less than with
// the scale free, which trades with the start.
TEST(PenumbraFit, AKnownScalePinsTheStart)
{
    const fitting::PenumbraProfile profile(200, 1.5, 80);
    const double scale = 0.8, glow = 0.002, s0 = 0.3;
    std::vector<double> s;
    std::vector<float> clean;
    for (double x = -25; x <= 35; x += 1) {
        s.push_back(x);
        clean.push_back(float(glow + scale * profile.At(x - s0)));
    }
    const fitting::EdgeFit exact = fitting::FitPenumbraEdge(s, clean, profile, false, {}, scale);
    ASSERT_TRUE(exact.ok);
    EXPECT_NEAR(exact.s0, s0, 0.05);
    EXPECT_DOUBLE_EQ(exact.height, scale);
    const fitting::EdgeFit larger = fitting::FitPenumbraEdge(s, clean, profile, false, {}, 1.2 * scale);
    const fitting::EdgeFit smaller = fitting::FitPenumbraEdge(s, clean, profile, false, {}, 0.8 * scale);
    ASSERT_TRUE(larger.ok && smaller.ok);
    EXPECT_GT(larger.s0, s0 + 0.5);
    EXPECT_LT(smaller.s0, s0 - 0.5);
    // 200 noisy copies: noise of a tenth of the light at the band's end.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 0.1 * scale * profile.At(35 - s0));
    double freeSquares = 0, knownSquares = 0;
    int both = 0;
    for (int i = 0; i < 200; ++i) {
        std::vector<float> v = clean;
        for (float& x : v)
            x += float(noise(random));
        const fitting::EdgeFit free = fitting::FitPenumbraEdge(s, v, profile);
        const fitting::EdgeFit known = fitting::FitPenumbraEdge(s, v, profile, false, {}, scale);
        if (!free.ok || !known.ok)
            continue;
        ++both;
        freeSquares += (free.s0 - s0) * (free.s0 - s0);
        knownSquares += (known.s0 - s0) * (known.s0 - s0);
    }
    ASSERT_GT(both, 150);
    EXPECT_LT(std::sqrt(knownSquares / both), 0.5 * std::sqrt(freeSquares / both));
}

TEST(PenumbraFit, AMaresShoreBeyondTheEdgeDoesNotMoveTheStart)
{
    // The penumbra's light over a mare that gives way to the highlands (or
    // the highlands to a mare) some pixels outside the edge, with a little
    // noise: with one albedo along the profile the fit moves the start by
    // pixels; free to change once, it keeps it. Without a shore the plain
    // fit stands (no change is bought with noise).
    const fitting::PenumbraProfile profile(400, 1.5, 100);
    const struct {
        double shore, ratio; // where the albedo changes, pixels outside the edge; by how much
    } table[] = {{22, 1.8}, {32, 2.0}, {18, 0.55}, {1e9, 1}};
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 0.0004);
    for (const auto& c : table) {
        std::vector<double> s;
        std::vector<float> v;
        for (double x = -40; x <= 60; x += 1) {
            s.push_back(x);
            v.push_back(float(0.003 + (x < c.shore ? 1 : c.ratio) * profile.At(x) + noise(random)));
        }
        const fitting::EdgeFit e = fitting::FitPenumbraEdge(s, v, profile);
        ASSERT_TRUE(e.ok) << c.shore;
        EXPECT_NEAR(e.s0, 0, 1) << c.shore << " " << c.ratio;
        if (c.ratio == 1)
            EXPECT_EQ(e.s0, e.s0Plain);
        else
            EXPECT_GT(std::fabs(e.s0Plain), 2) << c.shore << " " << c.ratio;
    }
}

TEST(GlowColour, TheGlowsHueIsReadWhereTheUmbrasEdgeIs)
{
    // An 8-bit sRGB picture: a disc of radius 60 on a grey sky of 0.004,
    // glowing red (1, 0.39, 0.24 in linear light) inside the umbra, with
    // maria at half the albedo, and in sunlight (grey) beyond the umbra's
    // edge; a little noise. At the edge the glow's hue comes out as it is.
    const auto encode = [](double linear) {
        return std::uint32_t(std::lround(255 * fitting::SrgbEncode(std::clamp(linear, 0.0, 1.0))));
    };
    const fitting::Circle moon{100, 100, 60}, umbra{100, -60, 190};
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 0.0005);
    std::vector<std::uint32_t> pixels(200 * 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            double rgb[3] = {0.004, 0.004, 0.004};
            if (std::hypot(x - moon.x, y - moon.y) < moon.r) {
                const double albedo = (x / 15 + y / 15) % 3 == 0 ? 0.5 : 1.0;
                const double beyond = std::hypot(x - umbra.x, y - umbra.y) - umbra.r; // pixels outside the edge
                const double glow[3] = {0.05, 0.0195, 0.012};
                for (int c = 0; c < 3; ++c)
                    rgb[c] += albedo * (beyond < 0 ? glow[c] : glow[c] + 0.004 * beyond);
            }
            std::uint32_t p = 0xff000000u;
            for (int c = 0; c < 3; ++c)
                p |= encode(rgb[c] + noise(random)) << (16 - 8 * c);
            pixels[std::size_t(y) * 200 + std::size_t(x)] = p;
        }
    const fitting::LinearImage image(pixels.data(), 200, 200, 200);
    const std::optional<fitting::LinearImage::Hue> hue = fitting::GlowColourAtEdge(image, moon, umbra, 3);
    ASSERT_TRUE(hue.has_value());
    EXPECT_NEAR(hue->green, 0.39, 0.02);
    EXPECT_NEAR(hue->blue, 0.24, 0.02);
    // A disc in sunlight has no glow to read.
    EXPECT_FALSE(fitting::GlowColourAtEdge(image, moon, {100, -400, 300}, 3).has_value());
}

TEST(PenumbraFit, AProfileIntoTheLimbKeepsItsStart)
{
    // A thin crescent: the penumbra's light begins at s0 and the Moon's
    // limb (blurred as the penumbra) follows a few pixels further out, then
    // the sky. With the disc's share in the model the start stays where it
    // is; without it no edge of the penumbra's shape fits the profile.
    // Rows: room between start and limb (px), light's scale, glow, sky,
    // blur (px).
    const struct {
        double room, scale, glow, sky, sigma;
    } table[] = {{12, 3.0, 0.01, 0.003, 1.5}, {8, 6.0, 0.02, 0.005, 1.0}, {20, 1.0, 0.002, 0.001, 2.5}};
    for (const auto& c : table) {
        const double s0 = 0.4, limb = s0 + c.room;
        const fitting::PenumbraProfile profile(300, c.sigma, 70);
        std::vector<double> s, disc;
        std::vector<float> v;
        for (double x = -30; x <= limb + 2 * c.sigma; x += 0.5) {
            const double d = 0.5 * std::erfc((x - limb) / (std::sqrt(2.0) * c.sigma));
            s.push_back(x);
            disc.push_back(d);
            v.push_back(float(c.sky + d * (c.glow + c.scale * profile.At(x - s0))));
        }
        const fitting::EdgeFit e = fitting::FitPenumbraEdge(s, v, profile, false, disc);
        ASSERT_TRUE(e.ok) << c.room;
        EXPECT_NEAR(e.s0, s0, 0.1) << c.room;
        EXPECT_NEAR(e.height, c.scale, 0.03 * c.scale) << c.room;
        EXPECT_FALSE(fitting::FitPenumbraEdge(s, v, profile).ok) << c.room;
    }
}

TEST(PenumbraFit, ABentScaleKeepsTheStartUnderACamerasToneCurve)
{
    // The penumbra's light of a photograph exposed 3 times, 8-bit sRGB with
    // a camera's S-curve on top (y - t sin(2 pi y) / (2 pi)), read back
    // through sRGB alone. The S-curve darkens the faint start of the rise:
    // the plain fit with one albedo puts the start 2.6 px outwards, the bent
    // scale (second order only) 1.3 px inwards; the plain fit free to take
    // an albedo changing along the profile, 1.3 px outwards. Without a tone
    // curve all find it (the bent scale within a fifth of a pixel: the
    // 8-bit levels' steps are all the profile's noise, and the free albedo
    // takes some of them up).
    const auto encode = [](double linear) { return fitting::SrgbEncode(std::clamp(linear, 0.0, 1.0)); };
    const fitting::PenumbraProfile profile(400, 1.5, 120);
    for (const double tone : {0.0, 0.33}) {
        std::vector<double> s;
        std::vector<float> v;
        for (double x = -20; x <= 30; x += 0.5) {
            const double y = encode(0.002 + 3.0 * profile.At(x));
            const double toned = y - tone * std::sin(2 * std::numbers::pi * y) / (2 * std::numbers::pi);
            s.push_back(x);
            v.push_back(fitting::LinearImage::ToLinear(int(std::lround(255 * toned))));
        }
        const fitting::EdgeFit plain = fitting::FitPenumbraEdge(s, v, profile);
        const fitting::EdgeFit bent = fitting::FitPenumbraEdge(s, v, profile, true);
        ASSERT_TRUE(plain.ok && bent.ok) << tone;
        if (tone == 0) {
            EXPECT_NEAR(plain.s0, 0, 0.1);
            EXPECT_NEAR(plain.s0Plain, 0, 0.1);
            EXPECT_NEAR(bent.s0, 0, 0.25);
        } else {
            EXPECT_GT(plain.s0Plain, 2);
            EXPECT_LT(std::fabs(bent.s0), 0.6 * plain.s0Plain);
            EXPECT_LT(std::fabs(plain.s0), 0.6 * plain.s0Plain);
        }
    }
}

TEST(LinearImage, ClippingIsWhereTheHistogramPilesUpWithItsShoulder)
{
    // A clipped disc as a camera's JPEG leaves it: 255 inside, a rim at
    // 250-254, then the Moon's grey falling off; and the same grey ramp
    // without anything clipped.
    const int w = 200, h = 200;
    const auto grey = [](int v) { return 0xFF000000u | std::uint32_t(v) << 16 | std::uint32_t(v) << 8 | std::uint32_t(v); };
    std::vector<std::uint32_t> clipped(w * h), unclipped(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - 100, y - 100);
            const int ramp = std::clamp(int(250 - 2 * (d - 60)), 10, 249);
            clipped[y * w + x] = grey(d < 55 ? 255 : d < 60 ? 250 + int(60 - d) : ramp);
            unclipped[y * w + x] = grey(std::clamp(int(254 - 2 * d), 10, 254));
        }
    const fitting::LinearImage a(clipped.data(), w, h, w), b(unclipped.data(), w, h, w);
    EXPECT_LE(a.Saturation(), 251);
    EXPECT_GE(a.Saturation(), 247);
    EXPECT_TRUE(a.ClippedNear(100 + 57.5, 100)); // the rim at 252
    EXPECT_FALSE(a.ClippedNear(100 + 70, 100));  // below the shoulder
    EXPECT_EQ(b.Saturation(), 255);
    EXPECT_FALSE(b.ClippedNear(100, 100)); // 254, and nothing piles up
    // A full Moon exposed to just below white: its highlands pile up at 230
    // (226 to 234, most at 230), twice as many above as at the pile: that is
    // the disc's level, not a clip.
    std::vector<std::uint32_t> full(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            full[y * w + x] = grey(std::hypot(x - 100, y - 100) < 80 ? 230 + (x / 4) % 5 - 2 + (y / 4) % 5 - 2 : 5);
    const fitting::LinearImage c(full.data(), w, h, w);
    EXPECT_EQ(c.Saturation(), 255);
    EXPECT_FALSE(c.ClippedNear(100, 100));
}

// A plane of linear light tells its colour by cells (the loaders' means of
// 4 x 4 pixels): a pixel's channels are its cell's, a cell without light
// and a plane without cells give none.
TEST(LinearImage, APlanesColourIsItsCells)
{
    const std::vector<float> plane(6 * 5, 0.1f);
    // 2 x 2 cells of 4 x 4 pixels, the last column and row cut by the edge.
    const std::vector<float> cells = {0.3f, 0.1f, 0.05f, 0.2f, 0.2f, 0.2f, 0.4f, 0.15f, 0.1f, 0, 0, 0};
    const fitting::LinearImage image(plane.data(), 6, 5, 6, {cells.data(), 4, 2, 2});
    float r, g, b;
    ASSERT_TRUE(image.Channels(5, 1, r, g, b));
    EXPECT_EQ(r, 0.2f);
    ASSERT_TRUE(image.Channels(2, 4, r, g, b));
    EXPECT_EQ(r, 0.4f);
    EXPECT_EQ(g, 0.15f);
    EXPECT_EQ(b, 0.1f);
    ASSERT_TRUE(image.Channels(3, 3, r, g, b));
    EXPECT_EQ(b, 0.05f);
    EXPECT_FALSE(image.Channels(5, 4, r, g, b)); // a cell without light
    const fitting::LinearImage mono(plane.data(), 6, 5, 6);
    EXPECT_FALSE(mono.Channels(0, 0, r, g, b));
}

// A deep eclipse's umbra is read without its glow's colour: per pixel, a
// weighing of the channels in linear light in which the glow's hue reads
// as nothing and a neutral light as its level.
TEST(LinearImage, WithoutColourTheGlowReadsAsNothingAndSunlightAsItIs)
{
    const auto rgb = [](int r, int g, int b) {
        return 0xFF000000u | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
    };
    const auto lin = [](int v) { return double(fitting::LinearImage::ToLinear(v)); };
    const fitting::LinearImage::Hue glow{lin(60) / lin(200), lin(100) / lin(200)};
    // The glow twice (bright and dim: albedo), two greys, a pure green and
    // a clipped white; two rows alike (interpolation reads a pixel's lower
    // neighbours).
    const std::uint32_t row[6] = {rgb(200, 60, 100), rgb(200, 60, 100), rgb(100, 100, 100), rgb(30, 30, 30),
                                  rgb(0, 200, 0), rgb(255, 255, 255)};
    std::uint32_t pixels[12];
    std::copy(row, row + 6, pixels);
    std::copy(row, row + 6, pixels + 6);
    const fitting::LinearImage image(pixels, 6, 2, 6);
    const fitting::LinearImage view = image.WithoutColour(glow);
    EXPECT_NEAR(view.At(0, 0), 0, 1e-6);
    EXPECT_NEAR(view.At(1, 0), 0, 1e-6);
    EXPECT_NEAR(view.At(2, 0), lin(100), 1e-6);
    EXPECT_NEAR(view.At(3, 0), lin(30), 1e-6);
    EXPECT_NEAR(view.Sample(2.5, 0.5), 0.5 * (lin(100) + lin(30)), 1e-6);
    // Green, of which the glow has least, weighs more than a third.
    EXPECT_GT(view.At(4, 0), lin(200) / 3);
    EXPECT_NEAR(image.At(2, 0), lin(100), 1e-6); // the photograph itself unchanged
    float r, g, b;
    ASSERT_TRUE(image.Channels(0, 0, r, g, b));
    EXPECT_NEAR(r, lin(200), 1e-6);
    EXPECT_NEAR(g, lin(60), 1e-6);
    EXPECT_NEAR(b, lin(100), 1e-6);
    EXPECT_FALSE(view.Channels(0, 0, r, g, b)); // the view's tables are no longer the channels
    EXPECT_TRUE(view.ClippedNear(4.5, 0));       // clipping is still the channels'
    EXPECT_FALSE(view.ClippedNear(3.5, 0));
}

// A plane (a FITS, a camera RAW) is read without the glow's colour from its
// red and blue per pixel as 16-bit fractions, the green from the luminance:
// the same weighing as an 8-bit photograph's, into a plane of its own.
TEST(LinearImage, APlaneWithoutColourIsWeighedFromItsPixelsColour)
{
    struct Pixel {
        float r, g, b;
    };
    // The glow bright and dim, two greys, a pure green, a clipped pixel.
    const Pixel row[6] = {{0.4f, 0.12f, 0.2f}, {0.04f, 0.012f, 0.02f}, {0.3f, 0.3f, 0.3f},
                          {0.05f, 0.05f, 0.05f}, {0, 0.5f, 0}, {1, 1, 1}};
    std::vector<float> plane;
    std::vector<std::uint16_t> red, blue;
    for (int copy = 0; copy < 2; ++copy)
        for (const Pixel& p : row) {
            const bool clipped = p.r >= 1;
            plane.push_back(clipped ? 1.0f : 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b);
            red.push_back(clipped ? 0 : std::uint16_t(std::lround(p.r * 65535)));
            blue.push_back(clipped ? 0 : std::uint16_t(std::lround(p.b * 65535)));
        }
    const std::vector<float> cells(3, 0.1f);
    const fitting::LinearImage image(plane.data(), 6, 2, 6, {cells.data(), 4, 1, 1}, {red.data(), blue.data()});
    const fitting::LinearImage view = image.WithoutColour({0.3, 0.5});
    ASSERT_TRUE(view.IsPlane());
    EXPECT_NEAR(view.At(0, 1), 0, 1e-5);
    EXPECT_NEAR(view.At(1, 1), 0, 1e-5);
    EXPECT_NEAR(view.At(2, 1), 0.3, 1e-5);
    EXPECT_NEAR(view.At(3, 0), 0.05, 1e-5);
    EXPECT_NEAR(view.Sample(2.5, 0.5), 0.175, 1e-5);
    EXPECT_GT(view.At(4, 0), 0.5 / 3); // green, of which the glow has least, weighs more than a third
    EXPECT_EQ(view.At(5, 0), 1.0f);    // a clipped pixel stays clipped
    EXPECT_TRUE(view.ClippedNear(4.5, 0));
    EXPECT_FALSE(view.ClippedNear(3.5, 0));
    EXPECT_FALSE(view.HoldsColour());
    EXPECT_EQ(image.At(0, 1), plane[6]); // the photograph itself unchanged
    // Without colour per pixel (a mono picture) the plane comes back as it is.
    const fitting::LinearImage mono(plane.data(), 6, 2, 6, {}, {red.data(), blue.data()});
    EXPECT_EQ(mono.WithoutColour({0.3, 0.5}).At(0, 0), plane[0]);
}

// Found without help as people frame them: a 50-250 px Moon in a big frame
// (a tenth of a percent of it), deep eclipses where only a thin crescent is
// lit beside the red disc, and a Moon the frame cuts on its lit side.
TEST(Detect, FindsSmallMoonsInBigFramesTheRedDiscOfADeepEclipseAndMoonsCutByTheFrame)
{
    enum class Cut { None, Left, Bottom, LeftFar, Dim }; // Dim: not cut, but found roughly
    const struct {
        std::uint32_t seed;
        photogen::SimKind kind;
        int w, h;
        Cut cut = Cut::None; // 15 % of the diameter beyond that edge of the frame (LeftFar: see far)
        int strip = 0;       // if not 0, only a strip this high about the Moon is rendered (quicker)
        double far = 0.36;   // LeftFar: the centre this many radii inside the left edge
        double exposure = 1; // times the scene's exposure
    } cases[] = {{1, photogen::SimKind::Small, 3000, 2000}, {2, photogen::SimKind::Small, 3000, 2000},
                 {7, photogen::SimKind::Small, 3000, 2000},
                 // A 65 px Moon four fifths in the umbra, its crescent dim in
                 // the penumbra: a few tens of the whole frame's blocks.
                 {3, photogen::SimKind::Small, 6000, 4000, Cut::None, 600}, {4, photogen::SimKind::Deep, 1600, 1200},
                 {6, photogen::SimKind::Deep, 1600, 1200},
                 // Red discs dim beside their crescents and fading towards
                 // the shadow's axis: thresholds cut them into maria and
                 // highlands, or joined them to the sky's noise.
                 {2, photogen::SimKind::Deep, 1200, 800}, {3, photogen::SimKind::Deep, 1600, 1200},
                 {10, photogen::SimKind::Deep, 1200, 800},
                 // A red disc a block's noise above the sky in small frames
                 // (blocks of one pixel): its region's outline was the
                 // noise's, and no Moon was found.
                 {201, photogen::SimKind::Deep, 800, 600}, {220, photogen::SimKind::Deep, 640, 480},
                 // Half and three quarters in the umbra, the lit limb cut:
                 // the umbra's nearly straight edge beside what is left of
                 // it was taken for a limb of 8000 px.
                 {11, photogen::SimKind::Mixed, 1600, 1200, Cut::Left},
                 {9, photogen::SimKind::Mixed, 1600, 1200, Cut::Bottom},
                 // The same scene with under a third of its lit limb in the
                 // frame (32 degrees): no Moon was found while 45 were asked.
                 // Further in and further out, the red disc's outline on the
                 // smoothed copy made a long arc whose circle cut through the
                 // lit region.
                 {9, photogen::SimKind::Mixed, 1600, 1200, Cut::LeftFar},
                 {9, photogen::SimKind::Mixed, 1600, 1200, Cut::LeftFar, 0, 0.30},
                 {9, photogen::SimKind::Mixed, 1600, 1200, Cut::LeftFar, 0, 0.45},
                 // Underexposed four times: the crescent 1-2 % of full light
                 // above the sky, the stars far brighter, and the lit level
                 // was theirs.
                 {16, photogen::SimKind::Mixed, 1600, 1200, Cut::None, 0, 0.36, 0.25},
                 // A thin crescent at 4 % of full light in a small frame,
                 // whose pixels' noise made every threshold's outline
                 // ragged: no Moon was found.
                 {96, photogen::SimKind::Mixed, 640, 480, Cut::Dim}};
    for (const auto& c : cases) {
        photogen::SimParams p = photogen::RandomPhysicalSim(c.seed, c.w, c.h, c.kind);
        const double dx = c.cut == Cut::Left      ? 0.7 * p.moonR - p.moonX
                          : c.cut == Cut::LeftFar ? c.far * p.moonR - p.moonX
                                                  : 0;
        const double dy = c.cut == Cut::Bottom ? c.h - 0.7 * p.moonR - p.moonY : c.strip ? c.strip / 2 - p.moonY : 0;
        if (c.strip)
            p.height = c.strip;
        p.exposure *= c.exposure;
        p.moonX += dx;
        p.umbraX += dx;
        p.moonY += dy;
        p.umbraY += dy;
        const QImage image = photogen::RenderSim(p);
        const fitting::LinearImage linear(reinterpret_cast<const std::uint32_t*>(image.constBits()), image.width(),
                                          image.height(), image.bytesPerLine() / 4);
        const fitting::Detection d = fitting::Detect(linear);
        ASSERT_TRUE(d.moonFound) << c.seed << " at " << c.far;
        // An arc of 30 to 44 degrees at the reduced copy's resolution, or a
        // crescent a few of its noise above the sky, fixes its circle to
        // some tens of pixels; the limb's fit takes it from there.
        const double tolerance = c.cut == Cut::LeftFar ? 0.08 * p.moonR
                                 : c.cut == Cut::Dim   ? 0.15 * p.moonR
                                                       : 0.03 * p.moonR + 6;
        EXPECT_NEAR(d.moon.x, p.moonX, tolerance) << c.seed << " at " << c.far;
        EXPECT_NEAR(d.moon.y, p.moonY, tolerance) << c.seed << " at " << c.far;
        EXPECT_NEAR(d.moon.r, p.moonR, tolerance) << c.seed << " at " << c.far;
        if (c.cut == Cut::LeftFar || c.cut == Cut::Dim) {
            fitting::MeasureOptions options;
            options.umbraModel.penumbra = true;
            const fitting::Measurement m = fitting::Measure(linear, options);
            ASSERT_TRUE(fitting::Measured(m.status)) << fitting::StatusText(m.status);
            EXPECT_NEAR(m.moon.circle.x, p.moonX, 3 * m.moon.Sd(0) + 0.3);
            EXPECT_NEAR(m.moon.circle.y, p.moonY, 3 * m.moon.Sd(1) + 0.3);
            EXPECT_NEAR(m.moon.circle.r, p.moonR, 3 * m.moon.Sd(2) + 0.3);
        }
    }
}

// Where there is no Moon, a faint one is not made of the stars and the
// noise: a frame of them alone, the Moon far outside it, dim and bright,
// is no Moon found.
TEST(Detect, StarsOnNoiseAreNoMoon)
{
    for (const std::uint32_t seed : {16u, 96u, 111u})
        for (const double exposure : {0.25, 1.0}) {
            photogen::SimParams p = photogen::RandomPhysicalSim(seed, 1200, 800, photogen::SimKind::Mixed);
            p.stars = 12;
            p.exposure *= exposure;
            p.moonX -= 10 * p.moonR + 2000;
            p.umbraX -= 10 * p.moonR + 2000;
            const QImage image = photogen::RenderSim(p);
            const fitting::LinearImage linear(reinterpret_cast<const std::uint32_t*>(image.constBits()), image.width(),
                                              image.height(), image.bytesPerLine() / 4);
            // (A star may be taken for a small disc; no limb fits it.)
            fitting::MeasureOptions options;
            options.umbraModel.penumbra = true;
            EXPECT_EQ(fitting::Measure(linear, options).status, fitting::Status::NoMoon) << seed << " x" << exposure;
        }
}

// In deep eclipses exposed for the red disc the crescent is a few times
// brighter than the glow, and a threshold's outline follows the maria as
// readily as the crescent. The penumbra's shape over the whole disc finds
// the line of centres and where the edge crosses it.
TEST(ShadowSearch, FindsWhereTheCrescentsLightBeginsNotTheMaria)
{
    for (const std::uint32_t seed : {3u, 5u, 7u, 9u}) {
        const photogen::SimParams p = photogen::RandomPhysicalSim(seed, 800, 600, photogen::SimKind::Deep);
        const QImage image = photogen::RenderSim(p);
        const fitting::LinearImage linear(reinterpret_cast<const std::uint32_t*>(image.constBits()), image.width(),
                                          image.height(), image.bytesPerLine() / 4);
        const auto guess = fitting::SearchShadow(linear, {p.moonX, p.moonY, p.moonR}, fitting::UsualPenumbraWidth);
        ASSERT_TRUE(guess) << seed;
        const double d = std::hypot(p.moonX - p.umbraX, p.moonY - p.umbraY);
        const double trueAngle = std::atan2(p.moonY - p.umbraY, p.moonX - p.umbraX);
        const double angle = std::atan2(p.moonY - guess->umbra.y, p.moonX - guess->umbra.x);
        EXPECT_LT(std::fabs(std::remainder(angle - trueAngle, 2 * std::numbers::pi)), 8 * std::numbers::pi / 180) << seed;
        EXPECT_NEAR(guess->crossing, p.umbraR - d, 0.1 * p.moonR) << seed;
        EXPECT_GT(guess->explained, 0.25) << seed;
    }
}

TEST(CircleFit, AlgebraicFitIsExactOnExactPointsOfAShortArc)
{
    const Circle truth{120.5, -40.25, 900};
    const auto fit = fitting::FitAlgebraic(Arc(truth, 0.2, 0.6, 50, 0, 1));
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->x, truth.x, 1e-6);
    EXPECT_NEAR(fit->y, truth.y, 1e-6);
    EXPECT_NEAR(fit->r, truth.r, 1e-6);
    EXPECT_FALSE(fitting::FitAlgebraic(std::vector<Point>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
}

TEST(CircleFit, RobustFitIgnoresOutliersAndReportsHonestErrors)
{
    const Circle truth{500, 400, 300};
    int within = 0;
    const int runs = 20;
    for (int run = 0; run < runs; ++run) {
        auto points = Arc(truth, -1.0, 2.0, 600, 0.1, unsigned(run + 1));
        // Every tenth point 3 to 8 pixels inside: crater rims and maria.
        for (std::size_t i = 0; i < points.size(); i += 10) {
            points[i].x -= (3 + double(i % 6)) * (points[i].x - truth.x) / truth.r;
            points[i].y -= (3 + double(i % 6)) * (points[i].y - truth.y) / truth.r;
        }
        const fitting::RobustFit fit = fitting::FitRobust(points, {505, 395, 290});
        ASSERT_TRUE(fit.ok);
        EXPECT_NEAR(fit.circle.r, truth.r, 0.05);
        EXPECT_LE(fit.keptCount, 545);
        EXPECT_NEAR(fit.arcDegrees, 3.0 * 180 / std::numbers::pi, 1.0);
        const double pull = std::fabs(fit.circle.x - truth.x) / std::sqrt(fit.covariance(0, 0));
        within += pull <= 3;
    }
    EXPECT_GE(within, runs - 2);
}

// Three points on the far side of a 90-degree arc, 3 px outside the circle
// (a crater's rim across the disc, found as limb): alone they pull the
// circle by pixels, and the group is dropped; the same group on the circle
// (a second stretch of limb) is kept and holds the circle as before.
TEST(CircleFit, AFarGroupOffTheCircleIsDroppedAndOneOnItKept)
{
    const Circle truth{500, 400, 300};
    const Circle start{504, 397, 295};
    for (const double off : {3.0, 0.0}) {
        auto points = Arc(truth, 0, std::numbers::pi / 2, 200, 0.3, 5);
        const auto far = Arc({truth.x, truth.y, truth.r + off}, 1.24 * std::numbers::pi, 1.25 * std::numbers::pi, 3, 0, 1);
        points.insert(points.end(), far.begin(), far.end());
        const fitting::RobustFit all = fitting::FitRobust(points, start);
        ASSERT_TRUE(all.ok);
        const fitting::RobustFit fit = fitting::WithoutFarGroups(points, start, all);
        ASSERT_TRUE(fit.ok);
        ASSERT_EQ(fit.kept.size(), points.size());
        const bool farKept = fit.kept[200] || fit.kept[201] || fit.kept[202];
        if (off > 0) {
            EXPECT_GT(std::fabs(all.circle.r - truth.r), 1.0); // the fault the group makes
            EXPECT_FALSE(farKept);
        } else {
            EXPECT_TRUE(fit.kept[200] && fit.kept[201] && fit.kept[202]);
        }
        EXPECT_NEAR(fit.circle.r, truth.r, 3 * std::sqrt(fit.covariance(2, 2))) << off;
        EXPECT_NEAR(fit.circle.x, truth.x, 3 * std::sqrt(fit.covariance(0, 0))) << off;
        EXPECT_GE(fit.keptCount, 190) << off;
    }
}

TEST(Derive, MatchesAHandComputation)
{
    fitting::EdgeCircle moon, umbra;
    moon.ok = umbra.ok = true;
    moon.circle = {100, 100, 50};
    umbra.circle = {100, -50, 135}; // straight above the Moon: theta' 90 degrees
    moon.covariance(2, 2) = 0.5 * 0.5;
    const fitting::Derived d = fitting::Derive(moon, umbra, 15.0, 0);
    EXPECT_NEAR(d.k, 2.7, 1e-12);
    EXPECT_NEAR(d.rho, 3.0, 1e-12);
    EXPECT_NEAR(d.thetaDeg, 90.0, 1e-9);
    EXPECT_NEAR(d.x, 0.0, 1e-9);
    EXPECT_NEAR(d.y, 3.0, 1e-9);
    const double a = 15.0 / 60 * std::numbers::pi / 180;
    EXPECT_NEAR(d.distance, 1 / (3.7 * a), 1e-9);
    // Only the Moon's radius is uncertain: k and rho scale with 1 / r.
    EXPECT_NEAR(d.kSd, 2.7 * 0.5 / 50, 1e-6);
    EXPECT_NEAR(d.rhoSd, 3.0 * 0.5 / 50, 1e-6);
    EXPECT_NEAR(d.thetaSdDeg, 0.0, 1e-6);
    EXPECT_NEAR(d.distanceSd, d.kSd / (3.7 * 3.7 * a), 1e-6);
    // The angular radius's own deviation adds in quadrature.
    const fitting::Derived e = fitting::Derive(moon, umbra, 15.0, 0.15);
    EXPECT_NEAR(e.distanceSd, std::hypot(d.distanceSd, d.distance * 0.01), 1e-6);
}

// No impossible answer passes as a measurement: the Moon at the origin with
// radius 100, each circle's start where it was fitted unless the case moves
// it, a reach of 8 px.
TEST(Plausibility, NoImpossibleUmbraPasses)
{
    // An edge fitted along the part of `c` inside the Moon's disc.
    const auto edge = [](Circle c) {
        fitting::EdgeCircle e;
        e.ok = true;
        e.circle = c;
        for (int i = 0; i < 360; ++i) {
            const double a = i * M_PI / 180;
            const Point p{c.x + c.r * std::cos(a), c.y + c.r * std::sin(a)};
            if (std::hypot(p.x, p.y) < 100)
                e.used.push_back(p);
        }
        return e;
    };
    const Circle moon{0, 0, 100};
    const struct {
        Circle umbra;
        Circle umbraStart;
        fitting::KRange range;
        fitting::Status expected;
    } cases[] = {
        {{250, 0, 270}, {250, 0, 270}, {}, fitting::Status::Ok},
        // Over a short arc centre and radius move together: the edge stays.
        {{280, 0, 300}, {250, 0, 270}, {}, fitting::Status::Ok},
        {{10, 0, 58}, {10, 0, 58}, {}, fitting::Status::UmbraMissesDisc}, // wholly inside the disc (k 0.58)
        {{500, 0, 270}, {500, 0, 270}, {}, fitting::Status::UmbraMissesDisc},
        {{350, 0, 400}, {350, 0, 400}, {}, fitting::Status::KImplausible}, // k 4
        {{350, 0, 400}, {350, 0, 400}, {2, 4.5}, fitting::Status::Ok},   // ... unless the range is widened
        {{250, 0, 290}, {250, 0, 270}, {}, fitting::Status::FitWandered},  // an edge 20 px from its start
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitting::Plausibility(edge(moon), edge(c.umbra), moon, 8, c.umbraStart, 8, c.range), c.expected)
            << c.umbra.x << "," << c.umbra.r;
}

// A night's photographs whose umbra circles are each off along their arc's
// axis (centre and radius together, the edge staying put: the error a short
// arc makes) by as much as their covariance says: the track through them
// gives k far better than any one of them, within its own deviation; a
// photograph off the track is left out; too few photographs or too short a
// night give none.
TEST(Track, OneKFromTheShadowsTrackThroughTheNight)
{
    const double k = 2.65, moonR = 400;
    const double along = 40, across = 0.5; // px: each umbra's deviations along its axis and otherwise
    std::mt19937 random(7);
    std::normal_distribution<double> normal;
    struct Photo {
        double hours;
        fitting::EdgeCircle moon, umbra;
    };
    const auto night = [&](int count, double hours, int offTrack) {
        std::vector<Photo> photos{std::size_t(count)};
        for (int i = 0; i < count; ++i) {
            Photo& p = photos[std::size_t(i)];
            p.hours = 20 + hours * (double(i) / (count - 1) - 0.5);
            const double t = p.hours - 20;
            // The shadow's centre in Moon radii, moving 0.9 radii an hour on
            // the sky, in a frame that turns by 0.3 degrees an hour.
            const double sx = -0.2 + 0.9 * t, sy = 2.1 - 0.15 * t, turn = 0.3 * std::numbers::pi / 180 * t;
            const double cx = std::cos(turn) * sx - std::sin(turn) * sy, cy = std::sin(turn) * sx + std::cos(turn) * sy;
            p.moon.ok = true;
            p.moon.circle = {800, 600, moonR};
            p.moon.covariance = Eigen::Matrix3d::Identity() * 0.01;
            const double n = std::hypot(cx, cy);
            const Eigen::Vector3d axis = Eigen::Vector3d(cx / n, cy / n, 1).normalized();
            const double shift = along * normal(random) + (i == offTrack ? 60 : 0);
            Eigen::Vector3d u = Eigen::Vector3d(800 + cx * moonR, 600 + cy * moonR, k * moonR) + shift * axis;
            for (int j = 0; j < 3; ++j)
                u(j) += across * normal(random);
            p.umbra.ok = true;
            p.umbra.circle = {u(0), u(1), u(2)};
            p.umbra.covariance = along * along * axis * axis.transpose() + across * across * Eigen::Matrix3d::Identity();
            if (i == offTrack) // off where the edge is, not along the axis
                p.umbra.circle.r += 30;
        }
        return photos;
    };
    const auto fit = [](const std::vector<Photo>& photos) {
        std::vector<fitting::TrackPhoto> in;
        for (const Photo& p : photos)
            in.push_back({p.hours, &p.moon, &p.umbra});
        return fitting::FitTrack(in);
    };
    const double oneSd = along / std::sqrt(2.0) / moonR; // one photograph's deviation of k
    for (int seed = 0; seed < 5; ++seed) {
        const std::vector<Photo> photos = night(8, 3, -1);
        const fitting::Track t = fit(photos);
        ASSERT_TRUE(t.ok);
        EXPECT_LT(std::fabs(t.k - k), 3 * t.kSd) << t.k << " +- " << t.kSd;
        EXPECT_LT(t.kSd, oneSd / 3);
        EXPECT_EQ(std::count(t.used.begin(), t.used.end(), true), 8);
    }
    // The off photograph in the middle, and at the end of a short night,
    // where it drags the track through all of them towards itself.
    for (const auto& [count, off] : {std::pair{8, 5}, std::pair{5, 4}}) {
        const fitting::Track t = fit(night(count, 3, off));
        ASSERT_TRUE(t.ok);
        EXPECT_FALSE(t.used[std::size_t(off)]) << count;
        EXPECT_EQ(std::count(t.used.begin(), t.used.end(), true), count - 1);
        EXPECT_LT(std::fabs(t.k - k), 3 * t.kSd) << count;
    }
    {
        // Two of eight off: at most one in five is left out, and the night
        // is not made to fit by leaving out the rest one by one.
        std::vector<Photo> photos = night(8, 3, 5);
        photos[2].umbra.circle.r += 30;
        const fitting::Track t = fit(photos);
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(std::count(t.used.begin(), t.used.end(), true), 7);
        EXPECT_GT(t.chi2PerDof, 10);
    }
    EXPECT_FALSE(fit(night(2, 3, -1)).ok);
    EXPECT_FALSE(fit(night(6, 0.1, -1)).ok); // six minutes
}

// f trusts a fit as the measurement would: an umbra whose k no shadow has
// is refused, with the k it found.
TEST(Snap, AFitTheMeasurementWouldFlagIsNotTrusted)
{
    photogen::SimParams p = photogen::RandomSim(6, 800, 600);
    const double dx = p.umbraX - p.moonX, dy = p.umbraY - p.moonY, d = std::hypot(dx, dy);
    const double covered = p.umbraR + p.moonR - d;
    p.umbraR = 1.9 * p.moonR; // k = 1.9
    p.umbraX = p.moonX + dx / d * (p.umbraR + p.moonR - covered);
    p.umbraY = p.moonY + dy / d * (p.umbraR + p.moonR - covered);
    const QImage image = photogen::RenderSim(p);
    const fitting::LinearImage linear(reinterpret_cast<const std::uint32_t*>(image.constBits()), image.width(),
                                      image.height(), image.bytesPerLine() / 4);
    const fitting::Snap moon = fitting::SnapCircle(linear, {p.moonX + 4, p.moonY - 3, p.moonR + 5}, nullptr, 24, 2);
    ASSERT_EQ(moon.trust, fitting::Snap::Trust::Ok);
    const fitting::Snap umbra =
        fitting::SnapCircle(linear, {p.umbraX - 5, p.umbraY + 4, p.umbraR + 6}, &moon.fit, 24, 2);
    EXPECT_EQ(umbra.trust, fitting::Snap::Trust::Implausible);
    EXPECT_NEAR(umbra.k, 1.9, 0.05);
    fitting::KRange wide;
    wide.least = 1.5;
    EXPECT_EQ(fitting::SnapCircle(linear, {p.umbraX - 5, p.umbraY + 4, p.umbraR + 6}, &moon.fit, 24, 2, {}, wide).trust,
              fitting::Snap::Trust::Ok);
}

// ... and so is a limb whose radius its points leave uncertain by pixels:
// the thin crescent of an 89 % eclipse, 64 degrees of it found from a start
// 12 px off (it was shown as trusted, 6 px off the truth).
TEST(Snap, ALimbTheMeasurementWouldFlagIsNotTrusted)
{
    const photogen::SimParams p = photogen::RandomPhysicalSim(7, 1600, 1200, photogen::SimKind::Mixed);
    const QImage image = photogen::RenderSim(p);
    const fitting::LinearImage linear(reinterpret_cast<const std::uint32_t*>(image.constBits()), image.width(),
                                      image.height(), image.bytesPerLine() / 4);
    fitting::UmbraModel model;
    model.penumbra = true;
    const fitting::Circle start{p.moonX - 3.5, p.moonY + 7.6, p.moonR + 11.8};
    const fitting::Snap snap = fitting::SnapCircle(linear, start, nullptr, fitting::SnapReach(start.r, 4), 2, model);
    EXPECT_GE(snap.fit.arcDegrees, snap.leastArc);
    EXPECT_EQ(snap.trust, fitting::Snap::Trust::Uncertain);
    EXPECT_GT(snap.radiusSd, snap.mostRadiusSd);
    EXPECT_DOUBLE_EQ(snap.mostRadiusSd, 0.5);
}

TEST(Csv, GermanSpreadsheetsGetSemicolonsAndDecimalCommas)
{
    EXPECT_EQ(record::ForGermanSpreadsheets("\"a,b;c.jpg\",ok,800,600,1.5000,-2.25,,12.5,2021-11-19T09:03:00"),
              "\"a,b;c.jpg\";ok;800;600;1,5000;-2,25;;12,5;2021-11-19T09:03:00");
    EXPECT_EQ(record::ForGermanSpreadsheets("1.5.jpg,\"fit ran off; its start\",1,2,3.5"),
              "1.5.jpg;\"fit ran off; its start\";1;2;3.5"); // the last field is the time's
}

TEST(Combine, WeightsByTheInverseVariance)
{
    const measure::WeightedMean m = measure::Combine({{2.0, 0.1}, {2.3, 0.2}, {9.0, 0}});
    EXPECT_EQ(m.count, 2); // a value without a deviation takes no part
    EXPECT_NEAR(m.mean, (2.0 * 100 + 2.3 * 25) / 125, 1e-12);
    EXPECT_NEAR(m.standardError, 1 / std::sqrt(125.0), 1e-12);
    const double chi2 = std::pow(2.0 - m.mean, 2) * 100 + std::pow(2.3 - m.mean, 2) * 25;
    EXPECT_NEAR(m.chi2PerDof, chi2, 1e-9);
}

class Photos : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Write(const QString& name, const QImage& image, int quality = 90)
    {
        const QString path = dir.filePath(name);
        photogen::JpegOptions o;
        o.quality = quality;
        EXPECT_TRUE(photogen::WriteFile(path, photogen::EncodeJpeg(image, o)));
        return path;
    }
    // The ramp's photographs have an edge with a middle: they are measured
    // by the model they were drawn for, the middle of a blurred step
    // (--apparent-edge), not by where the penumbra's light begins.
    static measure::Options Apparent()
    {
        measure::Options o;
        o.penumbra = false;
        return o;
    }
    // A scene rendered in linear light, written as a FITS of three float
    // planes and read by the program's loader.
    photo::LinearPhoto Fits(const photogen::SimParams& p)
    {
        const QString path = dir.filePath(QStringLiteral("scene.fits"));
        EXPECT_TRUE(photogen::WriteFits(path, photogen::RenderSimLinear(p), false));
        return photo::ReadFits(path);
    }
    // The built-in map of the Moon's near side, as eclipse-measure
    // --moon-face reads it.
    static fitting::MoonMap BuiltInMap()
    {
        const photo::MoonAlbedo& albedo = photo::NearSideAlbedo();
        return fitting::MoonMap(albedo.albedo, albedo.columns, albedo.rows, albedo.west, albedo.east, albedo.south,
                                albedo.north);
    }
    // The plane as the batch reads it, with its colour (in cells and per
    // pixel), or as a mono picture's without.
    static fitting::LinearImage View(const photo::LinearPhoto& plane, bool colour)
    {
        if (!colour)
            return fitting::LinearImage(plane.luminance.data(), plane.width, plane.height, plane.width);
        return fitting::LinearImage(
            plane.luminance.data(), plane.width, plane.height, plane.width,
            {plane.colour.data(), photo::LinearPhoto::ColourCell, plane.colourColumns, plane.colourRows},
            {plane.red.data(), plane.blue.data()});
    }
};

// Photographs of every kind of bite, JPEG through the program's loader.
TEST_F(Photos, MeasuresSyntheticPhotographsToTheirTruth)
{
    for (unsigned seed : {3u, 6u, 13u, 19u}) {
        const photogen::SimParams p = photogen::RandomSim(seed, 1000, 750);
        const QString path = Write(QStringLiteral("sim%1.jpg").arg(seed), photogen::RenderSim(p), 85);
        const record::PhotoResult r = measure::MeasurePhoto(path, Apparent());
        ASSERT_TRUE(r.measured) << seed << " " << r.status;
        EXPECT_EQ(r.width, 1000);
        EXPECT_NEAR(r.moon.circle.x, p.moonX, 0.3) << seed;
        EXPECT_NEAR(r.moon.circle.y, p.moonY, 0.3) << seed;
        EXPECT_NEAR(r.moon.circle.r, p.moonR, 0.3) << seed;
        if (r.status == "ok") {
            EXPECT_NEAR(r.derived.k, p.umbraR / p.moonR, 0.02 * p.umbraR / p.moonR) << seed;
        }
        EXPECT_GT(r.moon.Sd(2), 0);
        EXPECT_GT(r.umbra.arcDegrees, 10);
        EXPECT_LT(r.umbra.arcDegrees, 2 * std::asin(p.moonR / p.umbraR) * 180 / std::numbers::pi + 1);
    }
}

// One scene as a camera's RAW (DNG), FITS and 16-bit TIFF, read linear:
// each measured to its truth as the JPEG is, the Moon within 0.3 px.
TEST_F(Photos, MeasuresTheSameSceneFromEveryLinearFormat)
{
    const photogen::SimParams p = photogen::RandomSim(6, 1000, 750);
    const photogen::LinearScene scene = photogen::RenderSimLinear(p);
    struct Case {
        const char* name;
        bool (*write)(const QString&, const photogen::LinearScene&);
    } const cases[] = {
        {"sim.dng", [](const QString& f, const photogen::LinearScene& s) { return photogen::WriteDng(f, s); }},
        {"sim.fits", [](const QString& f, const photogen::LinearScene& s) { return photogen::WriteFits(f, s, true); }},
        {"sim.tiff", [](const QString& f, const photogen::LinearScene& s) { return photogen::WriteTiff16(f, s); }},
    };
    const double k = p.umbraR / p.moonR;
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(c.write(path, scene)) << c.name;
        const record::PhotoResult r = measure::MeasurePhoto(path, Apparent());
        ASSERT_EQ(r.status, "ok") << c.name;
        EXPECT_EQ(r.width, 1000);
        EXPECT_NEAR(r.moon.circle.x, p.moonX, 0.3) << c.name;
        EXPECT_NEAR(r.moon.circle.y, p.moonY, 0.3) << c.name;
        EXPECT_NEAR(r.moon.circle.r, p.moonR, 0.3) << c.name;
        EXPECT_NEAR(r.derived.k, k, std::max(3 * r.derived.kSd, 0.002 * k)) << c.name;
    }
}

TEST_F(Photos, AThinCrescentWhoseGlowReachesTheThresholdIsFound)
{
    // 85 % of a 118-pixel Moon in the umbra: at the lowest threshold the
    // glow joined the crescent and no limb was found.
    const photogen::SimParams p = photogen::RandomSim(3007, 640, 480);
    photogen::JpegOptions o;
    o.quality = 80 + int(3007u * 7 % 16);
    const QString path = dir.filePath(QStringLiteral("crescent.jpg"));
    ASSERT_TRUE(photogen::WriteFile(path, photogen::EncodeJpeg(photogen::RenderSim(p), o)));
    const record::PhotoResult r = measure::MeasurePhoto(path, Apparent());
    ASSERT_TRUE(r.measured) << r.status;
    EXPECT_EQ(r.status, "arc too short to trust");
    EXPECT_NEAR(r.moon.circle.r, p.moonR, 3 * r.moon.Sd(2) + 0.05);
    EXPECT_NEAR(r.moon.circle.x, p.moonX, 3 * r.moon.Sd(0) + 0.05);
}

TEST_F(Photos, EachFailureHasItsStatus)
{
    QImage black(400, 300, QImage::Format_RGB32);
    black.fill(qRgb(5, 5, 5));
    EXPECT_EQ(measure::MeasurePhoto(Write("black.jpg", black), Apparent()).status, "no Moon found");

    photogen::SimParams full = photogen::RandomSim(4, 400, 300);
    full.umbraX = full.moonX + 5 * full.moonR; // the shadow misses the disc
    const record::PhotoResult uneclipsed = measure::MeasurePhoto(Write("full.jpg", photogen::RenderSim(full)), Apparent());
    EXPECT_EQ(uneclipsed.status, "umbra edge not visible");
    EXPECT_TRUE(uneclipsed.moon.ok);
    EXPECT_FALSE(uneclipsed.measured);
    // Overexposed, the same disc is there but has no limb to fit.
    full.exposure = 2;
    EXPECT_EQ(measure::MeasurePhoto(Write("bright.jpg", photogen::RenderSim(full)), Apparent()).status,
              "Moon overexposed: its limb is clipped");

    QImage tiny(20, 20, QImage::Format_RGB32);
    tiny.fill(qRgb(200, 200, 200));
    EXPECT_EQ(measure::MeasurePhoto(Write("tiny.jpg", tiny), Apparent()).status, "picture too small");

    // A thin bite: too short an arc to trust k.
    photogen::SimParams thin = photogen::RandomSim(8, 640, 480);
    const double dx = thin.umbraX - thin.moonX, dy = thin.umbraY - thin.moonY, d = std::hypot(dx, dy);
    const double wanted = thin.umbraR + thin.moonR - 0.08 * thin.moonR;
    thin.umbraX = thin.moonX + dx / d * wanted;
    thin.umbraY = thin.moonY + dy / d * wanted;
    const record::PhotoResult bite = measure::MeasurePhoto(Write("thin.jpg", photogen::RenderSim(thin)), Apparent());
    EXPECT_TRUE(bite.status == "arc too short to trust" || bite.status == "umbra edge not visible") << bite.status;

    // Files that are no pictures, whatever their names say: the status names
    // the file and what it is.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* says;
    } refusals[] = {
        {"notes.jpg", "not a picture at all\n", "not a picture of a format read here (JPEG, BMP, camera RAW"},
        {"empty.jpg", "", "the file is empty"},
        {"cut.bmp", "BM\x10", "Cannot read the BMP picture"},
    };
    for (const auto& c : refusals) {
        QFile f(dir.filePath(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        const record::PhotoResult refused = measure::MeasurePhoto(f.fileName(), {});
        EXPECT_FALSE(refused.measured);
        EXPECT_NE(refused.status.find(c.says), std::string::npos) << refused.status;
        EXPECT_NE(refused.status.find(c.name), std::string::npos) << refused.status;
    }
    EXPECT_EQ(measure::MeasurePhoto(dir.filePath("missing.jpg"), {}).status,
              ("Cannot read \"" + dir.filePath("missing.jpg") + "\": no such file").toStdString());
}

// The physical shadow, exposed from half to four times: the umbra's radius
// where the penumbra's light begins does not move with the exposure (the
// edge as it looks does), and each k holds its truth within its deviations.
TEST_F(Photos, ThePenumbrasEdgeStaysWhereItIsAtEveryExposure)
{
    photogen::SimParams p = photogen::RandomPhysicalSim(3, 1200, 800);
    const double exposure = p.exposure, trueK = p.umbraR / p.moonR;
    std::vector<double> ks, sds;
    for (const double times : {0.5, 1.0, 2.0, 4.0}) {
        p.exposure = times * exposure;
        const QString path = Write(QStringLiteral("exposure%1.jpg").arg(times), photogen::RenderSim(p));
        measure::Options o;
        const record::PhotoResult r = measure::MeasurePhoto(path, o);
        ASSERT_TRUE(r.measured) << times << " " << r.status;
        EXPECT_NEAR(r.derived.k, trueK, 3 * r.derived.kSd) << times;
        EXPECT_LT(r.derived.kSd, 0.05 * trueK) << times;
        ks.push_back(r.derived.k);
        sds.push_back(r.derived.kSd);
    }
    std::sort(sds.begin(), sds.end());
    const auto [least, most] = std::minmax_element(ks.begin(), ks.end());
    EXPECT_LT(*most - *least, 3 * sds[sds.size() / 2]);
}

// The Moon's circle keeps within its deviations where its points move
// together in ways their scatter cannot show:
// - a camera's S-curve moves the limb's points inwards, the more where the
//   profile spans middle levels: with the limb dimmed towards the shadow by
//   the penumbra, the centre moves along the line to the shadow as well as
//   the radius (this scene, S-curve 0.25 on top of sRGB, had its centre 4
//   sd off before the deviations allowed for that pattern);
// - exposed to show the umbra, the lit limb clipped, the circle rests on the
//   few unclipped profiles at the ends of the lit limb, and its centre is
//   off by more than the points' scatter says.
TEST_F(Photos, TheMoonsCircleKeepsWithinItsDeviations)
{
    struct Case {
        unsigned seed;
        int w, h;
        photogen::SimKind kind;
        const char* what;
    };
    // "misread": a sine of 0.12 whose limb tells no curve at all (0 +- 0),
    // the centre and the radius 0.3-0.4 px off.
    for (const Case& c : {Case{12, 640, 480, photogen::SimKind::Mixed, "tone"},
                          Case{2, 1600, 1200, photogen::SimKind::Overexposed, "clipped"},
                          Case{65, 800, 600, photogen::SimKind::Overexposed, "misread"}}) {
        SCOPED_TRACE(c.what);
        const photogen::SimParams p = photogen::RandomPhysicalSim(c.seed, c.w, c.h, c.kind);
        if (c.kind == photogen::SimKind::Mixed) {
            ASSERT_GT(p.toneCurve, 0.2);
        }
        const QString path = Write(QStringLiteral("%1.jpg").arg(c.what), photogen::RenderSim(p));
        measure::Options o;
        const record::PhotoResult r = measure::MeasurePhoto(path, o);
        ASSERT_TRUE(r.measured) << r.status;
        EXPECT_NEAR(r.moon.circle.x, p.moonX, 3 * r.moon.Sd(0));
        EXPECT_NEAR(r.moon.circle.y, p.moonY, 3 * r.moon.Sd(1));
        EXPECT_NEAR(r.moon.circle.r, p.moonR, 3 * r.moon.Sd(2));
    }
}

// On a dim photograph the dark side's noise passes a few of its hundreds of
// limb profiles, scattered round the disc a few pixels inside the limb;
// beside a short lit arc those the robust fit keeps decided the radius
// (before: 5.4 px off in the FITS, 0.49 px in the JPEG). Scattered dim
// steps are now the noise's, a run of them the limb's.
TEST_F(Photos, TheDarkSidesNoiseDoesNotDecideTheMoon)
{
    struct Case {
        unsigned seed;
        bool fits;
        double within; // pixels, x, y and r
    };
    for (const Case& c : {Case{7, true, 1.0}, Case{43, false, 0.3}}) {
        SCOPED_TRACE(c.seed);
        const photogen::SimParams p = photogen::RandomPhysicalSim(c.seed, 1600, 1200, photogen::SimKind::Mixed);
        QString path;
        if (c.fits) {
            path = dir.filePath(QStringLiteral("dim%1.fits").arg(c.seed));
            ASSERT_TRUE(photogen::WriteFits(path, photogen::RenderSimLinear(p), false));
        } else {
            path = Write(QStringLiteral("dim%1.jpg").arg(c.seed), photogen::RenderSim(p), 93);
        }
        const record::PhotoResult r = measure::MeasurePhoto(path, measure::Options{});
        ASSERT_TRUE(r.moon.ok) << r.status;
        EXPECT_NEAR(r.moon.circle.x, p.moonX, c.within);
        EXPECT_NEAR(r.moon.circle.y, p.moonY, c.within);
        EXPECT_NEAR(r.moon.circle.r, p.moonR, c.within);
    }
}

// A camera's S-curve is told by the limb, though the camera's curve is not
// the one the estimate assumes: the generator's is a sine on top of sRGB. Without a curve the estimate stays near nothing; with one it is
// found, and the limb read through it comes out nearer its true radius
// than read as plain sRGB, which pulls it inwards. A plane is linear light:
// nothing to estimate.
TEST(ToneEstimate, TellsTheCamerasCurveFromTheLimbAndUndoesItsPull)
{
    for (const double tone : {0.0, 0.2, 0.35}) {
        SCOPED_TRACE(tone);
        photogen::SimParams p = photogen::RandomPhysicalSim(3, 1600, 1200);
        p.toneCurve = tone;
        const QImage image = photogen::RenderSim(p);
        const fitting::LinearImage plain(reinterpret_cast<const std::uint32_t*>(image.constBits()), image.width(),
                                         image.height(), image.bytesPerLine() / 4);
        const Circle start{p.moonX + 3, p.moonY - 2, p.moonR + 4};
        const fitting::EdgeCircle limb = fitting::FitLimb(plain, start, 20);
        ASSERT_TRUE(limb.ok);
        const fitting::ToneEstimate t = fitting::EstimateTone(plain, limb.circle, limb.used, limb.width);
        ASSERT_TRUE(t.ok);
        if (tone == 0) {
            EXPECT_LT(t.strength, 0.1);
            continue;
        }
        EXPECT_GT(t.strength, 0.15);
        EXPECT_LT(t.sd, 0.15);
        const fitting::EdgeCircle read = fitting::FitLimb(plain.WithToneCurve(t.strength), start, 20);
        ASSERT_TRUE(read.ok);
        EXPECT_LT(std::fabs(read.circle.r - p.moonR), 0.5 * std::fabs(limb.circle.r - p.moonR));

        const std::vector<float> flat(std::size_t(image.width()) * std::size_t(image.height()), 0.2f);
        const fitting::LinearImage linear(flat.data(), image.width(), image.height(), image.width());
        EXPECT_FALSE(fitting::EstimateTone(linear, limb.circle, limb.used, limb.width).ok);
    }
}

// A synthetic photograph measured with the penumbra's model, as rendered
// (sRGB, no JPEG).
fitting::Measurement MeasurePenumbra(const photogen::SimParams& p)
{
    const QImage image = photogen::RenderSim(p);
    const fitting::LinearImage linear(reinterpret_cast<const std::uint32_t*>(image.constBits()), image.width(),
                                      image.height(), image.bytesPerLine() / 4);
    fitting::MeasureOptions options;
    options.umbraModel.penumbra = true;
    return fitting::Measure(linear, options);
}

// Where the penumbra's light begins, the errors vary slowly along the arc
// (maria), and a tilt of the whole arc is a shift of the umbra's centre
// across the line of the centres that no residual shows: the shadow's
// direction theta' of this scene was 3.3 sd off before its deviation
// allowed for that tilt; k's deviation was right and stays as it was.
TEST(PenumbraCircle, TheShadowsDirectionKeepsWithinItsDeviation)
{
    const photogen::SimParams p = photogen::RandomPhysicalSim(34, 1200, 800);
    const fitting::Measurement m = MeasurePenumbra(p);
    ASSERT_TRUE(fitting::Measured(m.status)) << fitting::StatusText(m.status);
    const fitting::Derived d = fitting::Derive(m.moon, m.umbra, std::nullopt, 0);
    const double trueTheta = std::atan2(p.moonY - p.umbraY, p.umbraX - p.moonX) * 180 / std::numbers::pi;
    EXPECT_LT(std::fabs(std::remainder(d.thetaDeg - trueTheta, 360.0)), 3 * d.thetaSdDeg);
    const double trueK = p.umbraR / p.moonR;
    EXPECT_NEAR(d.k, trueK, 3 * d.kSd);
    EXPECT_LT(d.kSd, 0.2 * trueK); // not a deviation that holds anything
}

// A small Moon in a 3000 x 2000 frame: its umbra's profiles, a
// pixel apart, each found the faint start of the penumbra's light on its
// own, and k came out 14.7 % low at 3.8 sd with status ok. Neighbouring
// profiles averaged, k is within 3 sd of the truth.
TEST(PenumbraCircle, ASmallMoonsUmbraKeepsWithinItsDeviation)
{
    const photogen::SimParams p = photogen::RandomPhysicalSim(110, 3000, 2000, photogen::SimKind::Small);
    const fitting::Measurement m = MeasurePenumbra(p);
    ASSERT_TRUE(fitting::Measured(m.status)) << fitting::StatusText(m.status);
    const fitting::Derived d = fitting::Derive(m.moon, m.umbra, std::nullopt, 0);
    const double trueK = p.umbraR / p.moonR;
    EXPECT_NEAR(d.k, trueK, 3 * d.kSd);
}

// Two bites whose edge the first passes lost ("umbra edge not visible"):
// a fifth of the diameter with maria just beyond the edge, where in the
// first, wide band the profiles followed the maria's borders and no circle
// fitted the points (the band reaching out only as far as a fine one's
// finds the edge); and an overexposed small bite, whose coarse circle ran
// off to k near 7 over a few degrees of arc (the fine band around the
// start finds it). Both are measured, k within its deviation.
// A deep eclipse's Moon: its limb is mostly the red disc's against the sky,
// and the light across it is no step with straight sides (the crescent's
// rises towards the limb, the glow's falls towards the shadow's axis). Its
// points pull the centre along the line of the centres by more than their
// scatter says: these scenes came out 3.7 sd off in x and 5.4 sd off in r
// before the glowing disc's allowance.
TEST(PenumbraCircle, ADeepEclipsesMoonKeepsWithinItsDeviations)
{
    for (const std::uint32_t seed : {13u, 29u}) {
        const photogen::SimParams p = photogen::RandomPhysicalSim(seed, 800, 600, photogen::SimKind::Deep);
        const fitting::Measurement m = MeasurePenumbra(p);
        ASSERT_TRUE(m.moon.ok) << seed << ": " << fitting::StatusText(m.status);
        EXPECT_NEAR(m.moon.circle.x, p.moonX, 3 * m.moon.Sd(0)) << seed;
        EXPECT_NEAR(m.moon.circle.y, p.moonY, 3 * m.moon.Sd(1)) << seed;
        EXPECT_NEAR(m.moon.circle.r, p.moonR, 3 * m.moon.Sd(2)) << seed;
    }
}

TEST(PenumbraCircle, ABiteTheFirstPassesLoseIsStillMeasured)
{
    const struct {
        std::uint32_t seed;
        photogen::SimKind kind;
        int width, height;
        double mostKShare; // the deviation of k, a share of k, that still holds something
    } cases[] = {
        {26, photogen::SimKind::Mixed, 1200, 800, 0.2},
        {6, photogen::SimKind::Overexposed, 1600, 1200, 0.6},
    };
    for (const auto& c : cases) {
        const photogen::SimParams p = photogen::RandomPhysicalSim(c.seed, c.width, c.height, c.kind);
        const fitting::Measurement m = MeasurePenumbra(p);
        ASSERT_TRUE(fitting::Measured(m.status)) << c.seed << ": " << fitting::StatusText(m.status) << ": "
                                                 << m.umbra.problem;
        const fitting::Derived d = fitting::Derive(m.moon, m.umbra, std::nullopt, 0);
        const double trueK = p.umbraR / p.moonR;
        EXPECT_NEAR(d.k, trueK, 3 * d.kSd) << c.seed;
        EXPECT_LT(d.kSd, c.mostKShare * trueK) << c.seed;
    }
}

// A deep eclipse (this scene: the lit crescent's limb some 60 degrees, the
// red disc plainly visible): the Moon's circle takes the red disc's limb
// against the sky too. From the crescent alone its radius was uncertain by
// 0.96 px (0.57 px off); with the dim limb the circle covers most of the
// disc and keeps within its (much narrower) deviations.
// A crescent beside the red disc, in sRGB and in linear light (a FITS of
// float planes through the program's loader). In the FITS the lit limb's
// pass took six of the red disc's profiles far round from the crescent,
// whose arc so reached 257 degrees: the red disc's limb was not sought
// apart and the Moon came out 1.3 px off in x, 10 deviations.
TEST_F(Photos, ADeepEclipsesMoonTakesTheRedDiscsLimb)
{
    const photogen::SimParams p = photogen::RandomPhysicalSim(7, 1600, 1200, photogen::SimKind::Deep);
    const photo::LinearPhoto plane = Fits(p);
    fitting::MeasureOptions options;
    options.umbraModel.penumbra = true;
    // sRGB, the FITS read as a mono plane, the FITS with its colour.
    for (const int variant : {0, 1, 2}) {
        SCOPED_TRACE(variant == 0 ? "sRGB" : variant == 1 ? "FITS, mono" : "FITS, colour");
        const fitting::Measurement m =
            variant > 0 ? fitting::Measure(View(plane, variant == 2), options) : MeasurePenumbra(p);
        ASSERT_TRUE(fitting::Measured(m.status)) << fitting::StatusText(m.status);
        EXPECT_GT(m.moon.arcDegrees, 180);
        EXPECT_NEAR(m.moon.circle.x, p.moonX, std::max(0.3, 3 * m.moon.Sd(0)));
        EXPECT_NEAR(m.moon.circle.y, p.moonY, std::max(0.3, 3 * m.moon.Sd(1)));
        EXPECT_NEAR(m.moon.circle.r, p.moonR, std::max(0.3, 3 * m.moon.Sd(2)));
        EXPECT_LT(m.moon.Sd(2), 0.5);
    }
}

// A deep eclipse in linear light has its umbra read without the glow's
// colour, from each pixel's red and blue, as a JPEG's is: read in luminance
// (the glow's rise taken for the penumbra's start) this scene's k came out
// 33 % low, 6.7 deviations.
TEST_F(Photos, ADeepEclipseInLinearLightReadsItsUmbraWithoutTheGlow)
{
    const photogen::SimParams p = photogen::RandomPhysicalSim(1, 1600, 1200, photogen::SimKind::Deep);
    const photo::LinearPhoto plane = Fits(p);
    fitting::MeasureOptions options;
    options.umbraModel.penumbra = true;
    const fitting::Measurement m = fitting::Measure(View(plane, true), options);
    ASSERT_TRUE(m.umbra.ok) << fitting::StatusText(m.status);
    const fitting::Derived d = fitting::Derive(m.moon, m.umbra, std::nullopt, 0);
    const double k = p.umbraR / p.moonR;
    EXPECT_NEAR(d.k, k, 3 * d.kSd);
    EXPECT_LT(d.kSd, 0.25 * k);
}

// The Moon's own face as a flat field: found in an eclipse photograph
// turned, moved and scaled as it lies there (the flat taken at another
// place of the frame, a few percent larger or smaller, turned); divided by
// it (blurred as the photograph is), the photograph's lit part keeps next
// to nothing of the face's fine structure. Another Moon's face is no match.
TEST_F(Photos, TheMoonsOwnFaceIsFoundTurnedAndTakesTheAlbedoOut)
{
    const photogen::SimParams p = photogen::RandomPhysicalSim(3, 800, 600);
    const photogen::SimParams f = photogen::FlatOf(p);
    ASSERT_GT(std::fabs(f.faceTurn), 1 * std::numbers::pi / 180);
    const photo::LinearPhoto plane = Fits(p), flatPlane = Fits(f);
    const fitting::FlatReading flat = fitting::ReadFlat(View(flatPlane, false));
    ASSERT_TRUE(flat.flat) << flat.problem;
    EXPECT_NEAR(flat.flat->Moon().r, f.moonR, 0.3);
    fitting::MeasureOptions options;
    options.umbraModel.penumbra = true;
    options.flat = &*flat.flat;
    const fitting::LinearImage image = View(plane, false);
    const fitting::Measurement m = fitting::Measure(image, options);
    ASSERT_TRUE(m.moon.ok && m.face);
    // The photograph's face is the flat's turned back.
    EXPECT_NEAR(m.face->turn, -f.faceTurn, 0.1 * std::numbers::pi / 180);
    EXPECT_GT(m.face->correlation, 0.5);
    const fitting::FlatField blurred = flat.flat->BlurredTo(m.moon.width * f.moonR / p.moonR);
    const fitting::LinearImage divided = fitting::DivideByFace(blurred, *m.face, image, m.moon.circle, m.moon.width);
    // The fine structure: the light's relative change over 6 px along x,
    // over the lit part inside 0.9 radii, and how much of it is the face's
    // (their correlation; where the flat is clipped, at a bright crater's
    // rim, the quotient counts as clipped and is left out).
    const auto contrast = [](double a, double b) { return (b - a) / (b + a); };
    const auto faceShare = [&](const fitting::LinearImage& v) {
        double sv = 0, sf = 0, svv = 0, sff = 0, svf = 0;
        int n = 0;
        for (int y = int(p.moonY - 0.9 * p.moonR); y < int(p.moonY + 0.9 * p.moonR); ++y)
            for (int x = int(p.moonX - 0.9 * p.moonR); x < int(p.moonX + 0.9 * p.moonR); ++x) {
                if (std::hypot(x - p.moonX, y - p.moonY) > 0.9 * p.moonR || x < 0 || y < 0 ||
                    !image.Inside(x + 6, y, 0) || image.At(x, y) < 0.1 * p.exposure || v.ClippedAt(x, y) ||
                    v.ClippedAt(x + 6, y))
                    continue;
                const double c = contrast(v.At(x, y), v.At(x + 6, y));
                const double g = contrast(blurred.At(m.moon.circle, m.face->turn, x, y),
                                          blurred.At(m.moon.circle, m.face->turn, x + 6, y));
                sv += c;
                sf += g;
                svv += c * c;
                sff += g * g;
                svf += c * g;
                ++n;
            }
        EXPECT_GT(n, 1000);
        return (svf / n - sv / n * sf / n) / std::sqrt((svv / n - sv / n * sv / n) * (sff / n - sf / n * sf / n));
    };
    // (This scene's lit part is dim, 0.1 to 0.2 of full light: most of the
    // fine structure is the pixels' noise.)
    const double before = faceShare(image), after = faceShare(divided);
    EXPECT_GT(before, 0.1);
    EXPECT_LT(std::fabs(after), 0.25 * before);
    const photogen::SimParams other = photogen::FlatOf(photogen::RandomPhysicalSim(4, 800, 600));
    const fitting::FlatReading otherFlat = fitting::ReadFlat(View(Fits(other), false));
    ASSERT_TRUE(otherFlat.flat) << otherFlat.problem;
    const std::optional<fitting::FaceMatch> none = fitting::MatchFace(*otherFlat.flat, image, m.moon.circle);
    ASSERT_TRUE(none);
    EXPECT_LT(none->correlation, fitting::LeastFaceCorrelation);
}

// eclipse --assist's f with a flat (--flat, on the invented face) or the
// built-in map (--moon-face, on a photograph of the real face) reads the
// umbra as the measurement does: the face found where the Moon is snapped,
// k within its deviations and those a fraction of the plain snap's.
TEST_F(Photos, TheAssistsUmbraSnapReadsTheFaceToo)
{
    const fitting::MoonMap map = BuiltInMap();
    for (const bool withMap : {false, true}) {
        SCOPED_TRACE(withMap ? "the map" : "a flat");
        const photogen::SimParams p = withMap ? photogen::WithRealFace(photogen::RandomPhysicalSim(1, 800, 600))
                                              : photogen::RandomPhysicalSim(3, 800, 600);
        const photo::LinearPhoto plane = Fits(p);
        fitting::FlatReading flat;
        if (!withMap) {
            flat = fitting::ReadFlat(View(Fits(photogen::FlatOf(p)), false));
            ASSERT_TRUE(flat.flat) << flat.problem;
        }
        const fitting::LinearImage image = View(plane, false);
        fitting::UmbraModel model;
        model.penumbra = true;
        const fitting::Circle moonStart{p.moonX + 6, p.moonY - 8, p.moonR + 10};
        const fitting::Snap moon =
            fitting::SnapCircle(image, moonStart, nullptr, fitting::SnapReach(moonStart.r, 4), 2, model);
        ASSERT_EQ(moon.trust, fitting::Snap::Trust::Ok);
        const fitting::Circle umbraStart{p.umbraX - 10, p.umbraY + 5, p.umbraR - 12};
        const double reach = fitting::SnapReach(umbraStart.r, 4), k = p.umbraR / p.moonR;
        const fitting::Snap plain = fitting::SnapCircle(image, umbraStart, &moon.fit, reach, 2, model);
        const fitting::Snap faced = fitting::SnapCircle(image, umbraStart, &moon.fit, reach, 2, model, {},
                                                        withMap ? nullptr : &*flat.flat, withMap ? &map : nullptr);
        ASSERT_TRUE(plain.fit.ok && faced.fit.ok && faced.face);
        EXPECT_FALSE(plain.face);
        EXPECT_EQ(faced.map.has_value(), withMap);
        EXPECT_GT(faced.face->correlation, withMap ? fitting::LeastMapCorrelation : fitting::LeastFaceCorrelation);
        const fitting::Derived a = fitting::Derive(moon.fit, plain.fit, std::nullopt, 0);
        const fitting::Derived b = fitting::Derive(moon.fit, faced.fit, std::nullopt, 0);
        EXPECT_NEAR(b.k, k, 3 * b.kSd);
        EXPECT_LT(b.kSd, (withMap ? 0.5 : 0.7) * a.kSd);
    }
}

// The map's face as a photograph's disc shows it, on a map of 13 x 7
// values (longitude -90 ... 90 every 15 degrees, latitude 90 ... -90 every
// 30), each 200 + its column + 20 times its row: bilinear reading gives
// back where on the map a point of the disc looked, to the fraction. Seen
// head on the disc's centre looks at (0, 0); half a radius to the right
// (east, towards Mare Crisium) at longitude 30, half a radius up (north)
// at latitude 30; with a libration of 15 degrees east, or 30 north, the
// centre looks there.
TEST(MoonMap, TheDiscShowsTheMapEastToTheRightAndNorthUp)
{
    std::vector<float> values;
    for (int row = 0; row < 7; ++row)
        for (int column = 0; column < 13; ++column)
            values.push_back(float(200 + column + 20 * row));
    const fitting::MoonMap map(values, 13, 7, -90, 90, -90, 90);
    ASSERT_TRUE(map.Usable());
    constexpr double Degree = std::numbers::pi / 180;
    const auto seen = [&](fitting::Libration l, double u, double v, double contrast = 1) {
        return fitting::FaceOnDisc(map, l, contrast, u, v);
    };
    const double m = map.Median();
    const struct {
        fitting::Libration libration;
        double u, v, value;
    } cases[] = {
        {{0, 0}, 0, 0, 266},          // longitude 0: column 6; latitude 0: row 3
        {{0, 0}, 0.5, 0, 268},        // longitude 30
        {{0, 0}, -0.5, 0, 264},       // longitude -30
        {{0, 0}, 0, -0.5, 246},       // latitude 30: row 2
        {{15 * Degree, 0}, 0, 0, 267}, // the centre at longitude 15
        {{0, 30 * Degree}, 0, 0, 246}, // and at latitude 30
        {{0, 0}, 0.8, 0.8, 0},         // off the disc
    };
    for (const auto& c : cases)
        EXPECT_NEAR(seen(c.libration, c.u, c.v) * m, c.value, 1e-3) << c.u << " " << c.v;
    EXPECT_NEAR(seen({0, 0}, 0, 0, 2), (266 / m) * (266 / m), 1e-6);
    // A map of no values, or of values not its size, is none.
    EXPECT_FALSE(fitting::MoonMap({}, 0, 0, -90, 90, -90, 90).Usable());
    EXPECT_FALSE(fitting::MoonMap(values, 12, 7, -90, 90, -90, 90).Usable());
}

// The built-in map's face found in a photograph of the real face (the
// generator's: the same map seen with another libration, turned, its
// albedo to another power, with a texture and pits the map lacks, and a
// limb darkening): the turn, the libration, the contrast and the
// darkening found, and k read through them where it was lost without
// them (64 % off, +- 40 %); the face mirrored (a star diagonal's) found
// mirrored; a photograph of another Moon's face (the generator's invented
// one) matches nowhere.
TEST_F(Photos, TheBuiltInMapsFaceIsFoundAndTakesTheAlbedoOut)
{
    const fitting::MoonMap map = BuiltInMap();
    ASSERT_TRUE(map.Usable());
    photogen::SimParams p = photogen::WithRealFace(photogen::RandomPhysicalSim(1, 800, 600));
    p.limbDarkening = 0.09;
    const photo::LinearPhoto plane = Fits(p);
    const fitting::LinearImage image = View(plane, true);
    fitting::MeasureOptions options;
    options.umbraModel.penumbra = true;
    const fitting::Measurement without = fitting::Measure(image, options);
    options.moonMap = &map;
    const fitting::Measurement m = fitting::Measure(image, options);
    ASSERT_TRUE(m.face && m.map);
    constexpr double Degree = std::numbers::pi / 180;
    EXPECT_NEAR(std::remainder(m.face->turn - p.faceTurn, 2 * std::numbers::pi), 0, 0.5 * Degree);
    EXPECT_NEAR(m.map->libration.longitude, p.librationLon, 0.75 * Degree);
    EXPECT_NEAR(m.map->libration.latitude, p.librationLat, 0.75 * Degree);
    EXPECT_GT(m.face->correlation, 0.6);
    EXPECT_NEAR(m.map->contrast, p.faceContrast, 0.1);
    EXPECT_NEAR(m.map->limbDarkening, p.limbDarkening, 0.04);
    ASSERT_TRUE(fitting::Measured(m.status) && fitting::Measured(without.status));
    const double k = p.umbraR / p.moonR;
    const fitting::Derived a = fitting::Derive(without.moon, without.umbra, std::nullopt, 0);
    const fitting::Derived b = fitting::Derive(m.moon, m.umbra, std::nullopt, 0);
    EXPECT_GT(std::fabs(a.k - k), 0.1 * k);
    EXPECT_NEAR(b.k, k, std::min(3 * b.kSd, 0.015 * k));
    EXPECT_LT(b.kSd, 0.1 * a.kSd);
    EXPECT_FALSE(m.map->mirrored);
    // Through a star diagonal: the same Moon mirrored, found so.
    p.faceMirrored = true;
    const photo::LinearPhoto mirroredPlane = Fits(p);
    const std::optional<fitting::MapFace> mirrored =
        fitting::MatchMoonMap(map, View(mirroredPlane, false), m.moon.circle, m.moon.width);
    ASSERT_TRUE(mirrored);
    EXPECT_TRUE(fitting::Matched(mirrored->match, mirrored->libration));
    EXPECT_TRUE(mirrored->mirrored);
    const photo::LinearPhoto invented = Fits(photogen::RandomPhysicalSim(1, 800, 600));
    const std::optional<fitting::MapFace> none =
        fitting::MatchMoonMap(map, View(invented, false), m.moon.circle, m.moon.width);
    ASSERT_TRUE(none);
    EXPECT_FALSE(fitting::Matched(none->match, none->libration));
    EXPECT_FALSE(none->flat);
}

// Dividing by the face, pixel by pixel: a flat whose disc holds a mare at
// half the highlands' light and one clipped pixel, and a photograph of a
// disc lit evenly. The mare comes out twice as bright as the highlands
// (their light above the sky times the face's median over its own), the
// pixel under the flat's clipped one counts as clipped, the sky stays.
TEST(FlatField, DividesEachPixelByTheFaceAndKeepsWhatTheFlatCannotTell)
{
    constexpr int W = 64;
    const Circle disc{32, 32, 20};
    std::vector<float> flatPixels(W * W, 0.01f), photoPixels(W * W, 0.01f);
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < W; ++x)
            if (std::hypot(x - disc.x, y - disc.y) <= disc.r) {
                flatPixels[y * W + x] = x < 26 ? 0.26f : 0.51f; // a mare on the left
                photoPixels[y * W + x] = 0.31f;
            }
    flatPixels[32 * W + 40] = 1.0f; // clipped
    const fitting::FlatField flat(fitting::LinearImage(flatPixels.data(), W, W, W), disc, 0.5);
    ASSERT_TRUE(flat.Usable());
    EXPECT_NEAR(flat.Level(), 0.5, 1e-6);
    const fitting::LinearImage divided =
        fitting::DivideByFace(flat, {0, 1}, fitting::LinearImage(photoPixels.data(), W, W, W), disc, 0.5);
    EXPECT_NEAR(divided.At(20, 32), 0.3f * 0.5f / 0.25f + 0.01f, 1e-5); // the mare
    EXPECT_NEAR(divided.At(34, 28), 0.31f, 1e-5);                       // the highlands
    EXPECT_EQ(divided.At(40, 32), 1.0f);                                 // under the flat's clipped pixel
    EXPECT_TRUE(divided.ClippedAt(40, 32));
    EXPECT_EQ(divided.At(2, 2), 0.01f); // the sky
}

// Over this scene's mottled arc the coarse umbra circle ran off towards a
// straight line, and the fine band placed by it found k four times the
// truth (`k outside the physical range`). The fine band around the start
// then found k within 3 sd, flagged: the arc could not carry the coarse
// fit. With the albedo free to change along each profile the coarse circle
// holds (k 2 % off, `ok`); either way k must keep within 3 sd, and a
// trusted k must be one the arc can carry.
TEST_F(Photos, ACoarseUmbraCircleThatRunsOffPlacesNoFineBand)
{
    const photogen::SimParams p = photogen::RandomPhysicalSim(52, 640, 480);
    const photo::LinearPhoto plane = Fits(p);
    fitting::MeasureOptions options;
    options.umbraModel.penumbra = true;
    const fitting::Measurement m = fitting::Measure(View(plane, true), options);
    ASSERT_TRUE(fitting::Measured(m.status)) << fitting::StatusText(m.status);
    const fitting::Derived d = fitting::Derive(m.moon, m.umbra, std::nullopt, 0);
    EXPECT_TRUE(m.status == fitting::Status::ShortArc || (m.status == fitting::Status::Ok && !m.umbra.fromStart))
        << fitting::StatusText(m.status);
    EXPECT_NEAR(d.k, p.umbraR / p.moonR, 3 * d.kSd);
    EXPECT_LT(d.kSd, 0.1 * p.umbraR / p.moonR);
}

// A plane in colour whose disc does not glow tells itself from a deep
// eclipse, and its Moon gets a tenth of the cameras' allowance (the whole
// was three to eight times the errors of synthetic FITS photographs), and
// where its limb is clipped a smaller share for that too: the same circle
// as read mono, narrower deviations that still hold the truth.
TEST_F(Photos, APlaneInColourThatDoesNotGlowHasTheNarrowerDeviations)
{
    for (const auto& [seed, kind] : {std::pair{3u, photogen::SimKind::Mixed}, {2u, photogen::SimKind::Overexposed}}) {
        const photogen::SimParams p = photogen::RandomPhysicalSim(seed, 1600, 1200, kind);
        const photo::LinearPhoto plane = Fits(p);
        fitting::MeasureOptions options;
        options.umbraModel.penumbra = true;
        const fitting::Measurement mono = fitting::Measure(View(plane, false), options);
        const fitting::Measurement colour = fitting::Measure(View(plane, true), options);
        ASSERT_TRUE(fitting::Measured(mono.status)) << seed << ": " << fitting::StatusText(mono.status);
        ASSERT_TRUE(fitting::Measured(colour.status)) << seed << ": " << fitting::StatusText(colour.status);
        EXPECT_EQ(colour.moon.circle.x, mono.moon.circle.x) << seed;
        EXPECT_EQ(colour.moon.circle.r, mono.moon.circle.r) << seed;
        for (int i = 0; i < 3; ++i)
            EXPECT_LT(colour.moon.Sd(i), 0.6 * mono.moon.Sd(i)) << seed << ", " << i;
        EXPECT_NEAR(colour.moon.circle.x, p.moonX, 3 * colour.moon.Sd(0)) << seed;
        EXPECT_NEAR(colour.moon.circle.y, p.moonY, 3 * colour.moon.Sd(1)) << seed;
        EXPECT_NEAR(colour.moon.circle.r, p.moonR, 3 * colour.moon.Sd(2)) << seed;
    }
}

// Deep eclipses (97 % and 95 % of the diameter covered) whose red glow at
// the umbra's edge is as bright as the crescent's first light and dark over
// the maria: read in luminance, the edge's profiles took the glow's rise
// and the maria's borders for the penumbra's start (the umbra's radius
// 114 px instead of 703, and 270 instead of 621, both `k outside the
// physical range`). Read without the glow's colour, k keeps within 3 sd
// and within 40 % (where the glow's hue is read at the edge, +33 % and
// -17 % over arcs of 12 and 28 degrees, both flagged `k outside the
// physical range`; +6 % and -5 % before, flagged too short).
// An umbra circle that is no Moon's umbra (here, in a deep eclipse, a
// circle wholly inside the disc, k near 1 for a true 2.7) tells no more of
// the shadow than the physical range: its k's deviation covers that, where
// its fit alone gave a hundredth of it (126 deviations off).
TEST_F(Photos, AnImpossibleUmbrasKIsNoSurerThanThePhysicalRange)
{
    const photogen::SimParams p = photogen::RandomPhysicalSim(213, 800, 600, photogen::SimKind::Deep);
    const record::PhotoResult r = measure::MeasurePhoto(Write("impossible.jpg", photogen::RenderSim(p), 83), {});
    // (The circle runs off its start, too, where the glow's hue is read at
    // the edge: either status says no umbra can be so.)
    ASSERT_TRUE(r.status == fitting::StatusText(fitting::Status::UmbraMissesDisc) ||
                r.status == fitting::StatusText(fitting::Status::FitWandered))
        << r.status;
    EXPECT_LT(r.derived.k, 2);
    EXPECT_NEAR(r.derived.k, p.umbraR / p.moonR, 3 * r.derived.kSd);
}

TEST_F(Photos, ADeepEclipsesUmbraIsReadWithoutTheGlowsColour)
{
    for (const std::uint32_t seed : {1u, 17u}) {
        const photogen::SimParams p = photogen::RandomPhysicalSim(seed, 800, 600, photogen::SimKind::Deep);
        const fitting::Measurement m = MeasurePenumbra(p);
        ASSERT_TRUE(fitting::Measured(m.status)) << seed;
        EXPECT_NE(m.status, fitting::Status::Ok) << seed;
        const fitting::Derived d = fitting::Derive(m.moon, m.umbra, std::nullopt, 0);
        const double k = p.umbraR / p.moonR;
        EXPECT_NEAR(d.k, k, 3 * d.kSd) << seed;
        EXPECT_NEAR(d.k, k, 0.4 * k) << seed;
    }
}

TEST_F(Photos, StartingCirclesHelpWhereFindingFails)
{
    const photogen::SimParams p = photogen::RandomSim(6, 800, 600);
    const QString path = Write("start.jpg", photogen::RenderSim(p));
    measure::Options o = Apparent();
    o.moon = Circle{p.moonX + 4, p.moonY - 3, p.moonR + 2};
    o.umbra = Circle{p.umbraX - 6, p.umbraY + 5, p.umbraR - 4};
    const record::PhotoResult r = measure::MeasurePhoto(path, o);
    ASSERT_TRUE(r.measured) << r.status;
    EXPECT_NEAR(r.moon.circle.r, p.moonR, 0.3);
    EXPECT_NEAR(r.derived.k, p.umbraR / p.moonR, 0.02 * p.umbraR / p.moonR);
    const auto parsed = measure::ParseCircle("1.5,-2,3");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->x, 1.5);
    EXPECT_EQ(parsed->y, -2.0);
    EXPECT_EQ(parsed->r, 3.0);
    EXPECT_FALSE(measure::ParseCircle("1,2"));
    EXPECT_FALSE(measure::ParseCircle("1,2,0"));
    EXPECT_FALSE(measure::ParseCircle("1,2,3,"));
    EXPECT_FALSE(measure::ParseCircle("1;2;3"));
}

// measure::Run as main calls it; its standard output and error as text.
int RunCommand(std::vector<std::string> args, std::string* out = nullptr, std::string* errText = nullptr)
{
    args.insert(args.begin(), "eclipse-measure");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    char* buffer = nullptr;
    std::size_t size = 0;
    char* errBuffer = nullptr;
    std::size_t errSize = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    std::FILE* err = open_memstream(&errBuffer, &errSize);
    const int code = measure::Run(int(argv.size()), argv.data(), stream, err);
    std::fclose(stream);
    std::fclose(err);
    if (out)
        *out = std::string(buffer, size);
    if (errText)
        *errText = std::string(errBuffer, errSize);
    std::free(buffer);
    std::free(errBuffer);
    return code;
}

// Command lines refused before any photograph is measured: exit code 2,
// the error saying `says`, no table line naming `photo`.
struct Refusal {
    std::vector<std::string> args;
    std::string says;
};
void ExpectRefused(const std::vector<Refusal>& refusals, const std::string& photo)
{
    for (const Refusal& r : refusals) {
        std::string out, err;
        EXPECT_EQ(RunCommand(r.args, &out, &err), 2) << r.says;
        EXPECT_NE(err.find(r.says), std::string::npos) << err;
        EXPECT_EQ(out.find(photo), std::string::npos) << out;
    }
}

// A CSV line's fields, split as the project's readers split them.
std::vector<std::string> SplitCsv(const std::string& line)
{
    bool ok = false;
    std::vector<std::string> fields;
    for (const QString& f : record::SplitCsvLine(QString::fromStdString(line), ok))
        fields.push_back(f.toStdString());
    EXPECT_TRUE(ok) << line;
    return fields;
}

// The default number of jobs: the cores the process may run on, which
// taskset or a container's cpuset can make fewer than the machine's (jobs
// beyond them only take turns).
TEST(Cores, TheUsableCoresAreThoseOfTheAffinity)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(base::UsableCores(), CPU_COUNT(&all));
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int usable = base::UsableCores();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usable, 1);
}

// Cores lent to the profile passes change how fast, never what: a
// photograph measures to the last bit as on one core, and a batch with
// fewer photographs than jobs (whose idle workers lend their cores) gives
// every core back when it ends.
TEST_F(Photos, LentCoresLeaveTheMeasurementAsItWas)
{
    const photogen::SimParams p = photogen::RandomPhysicalSim(7, 1200, 800, photogen::SimKind::Mixed);
    const QString path = Write(QStringLiteral("lent.jpg"), photogen::RenderSim(p));
    const record::PhotoResult alone = measure::MeasurePhoto(path, measure::Options{});
    fitting::LendCores(3);
    const record::PhotoResult helped = measure::MeasurePhoto(path, measure::Options{});
    fitting::ReclaimCores(3);
    ASSERT_TRUE(alone.measured) << alone.status;
    EXPECT_EQ(helped.status, alone.status);
    for (const auto& [a, b] : {std::pair{&alone.moon, &helped.moon}, std::pair{&alone.umbra, &helped.umbra}}) {
        EXPECT_EQ(b->circle.x, a->circle.x);
        EXPECT_EQ(b->circle.y, a->circle.y);
        EXPECT_EQ(b->circle.r, a->circle.r);
        EXPECT_EQ(b->covariance, a->covariance);
        EXPECT_EQ(b->Points(), a->Points());
    }
    const std::string file = path.toStdString();
    EXPECT_NE(RunCommand({"--quiet", "--jobs", "4", file, file}), 2);
    EXPECT_EQ(fitting::BorrowCores(16), 0);
}

// In a sequence, a photograph whose circles detection cannot find (here a
// lit foreground, larger than the disc, is the largest bright region) is
// tried again from its nearest measured neighbour's circles, and its row
// says so; without a neighbour, or with --no-neighbour-start, it stays as
// it was.
TEST_F(Photos, APhotographDetectionMissesStartsFromItsNeighbour)
{
    photogen::SimParams p = photogen::RandomSim(6, 800, 600);
    const std::string first = Write("a.jpg", photogen::RenderSim(p)).toStdString();
    p.seed += 1;
    QImage second = photogen::RenderSim(p);
    {
        QPainter painter(&second);
        painter.fillRect(0, 0, 200, 600, QColor(240, 240, 240));
        painter.fillRect(200, 480, 600, 120, QColor(240, 240, 240));
    }
    const std::string lost = Write("b.jpg", second, 95).toStdString();
    const std::string csv = dir.filePath("rows.csv").toStdString();
    std::string out;
    EXPECT_EQ(RunCommand({"--quiet", "--apparent-edge", "--no-neighbour-start", first, lost}, &out), 1);
    EXPECT_NE(out.find("b.jpg: no Moon found"), std::string::npos) << out;
    // Measured counts the photographs with circles and k, the means only
    // those with status ok.
    EXPECT_NE(out.find("1 of 2 photographs measured, 1 with status ok."), std::string::npos) << out;
    RunCommand({"--quiet", "--apparent-edge", "--csv", csv, first, lost}, &out);
    EXPECT_NE(out.find("(started from the circles of a.jpg)"), std::string::npos) << out;
    QFile file(QString::fromStdString(csv));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 3);
    const std::vector<std::string> row = SplitCsv(lines[2].toStdString());
    EXPECT_EQ(row[1], "ok");
    EXPECT_NEAR(std::stod(row[6]), p.moonR, 3 * std::stod(row[9]));               // moon_r within 3 of its sd
    EXPECT_NEAR(std::stod(row[20]), p.umbraR / p.moonR, 3 * std::stod(row[21])); // and k
}

// A photograph whose first try is flagged as impossible (here started 20 px
// inside the umbra's edge, so the fit runs off its start) is tried again
// from its neighbours' circles, like one whose circles were not found, when
// it lies between two measured ones (the umbra's place interpolated); with
// a neighbour on one side only it keeps its first try.
TEST_F(Photos, AnImpossibleFitStartsAgainBetweenItsNeighbours)
{
    const photogen::SimParams p = photogen::RandomSim(6, 800, 600);
    const QImage image = photogen::RenderSim(p);
    const std::string a = Write("a.jpg", image).toStdString(), b = Write("b.jpg", image).toStdString(),
                      c = Write("c.jpg", image).toStdString();
    QFile starts(dir.filePath("starts.csv"));
    ASSERT_TRUE(starts.open(QIODevice::WriteOnly));
    starts.write(QStringLiteral("file,moon_x,moon_y,moon_r,umbra_x,umbra_y,umbra_r\nb.jpg,%1,%2,%3,%4,%5,%6\n")
                     .arg(p.moonX).arg(p.moonY).arg(p.moonR).arg(p.umbraX).arg(p.umbraY).arg(p.umbraR - 20)
                     .toUtf8());
    starts.close();
    const std::string csv = starts.fileName().toStdString();
    std::string out;
    RunCommand({"--quiet", "--apparent-edge", "--no-neighbour-start", "--start", csv, a, b, c}, &out);
    EXPECT_NE(out.find("b.jpg: fit ran off its start"), std::string::npos) << out;
    RunCommand({"--quiet", "--apparent-edge", "--start", csv, a, b}, &out);
    EXPECT_NE(out.find("b.jpg: fit ran off its start"), std::string::npos) << out;
    RunCommand({"--quiet", "--apparent-edge", "--start", csv, a, b, c}, &out);
    EXPECT_NE(out.find("b.jpg: ok"), std::string::npos) << out;
    EXPECT_NE(out.find("(started from the circles of a.jpg and c.jpg)"), std::string::npos) << out;
}

// --flat: a JPEG of the full Moon read as the flat, each photograph's face
// reported; a flat that cannot serve stops the run before anything is
// measured, naming the file and why (exit code 2, as a bad --start).
TEST_F(Photos, CommandReadsTheFlatOrSaysWhyNot)
{
    const photogen::SimParams p = photogen::RandomPhysicalSim(3, 800, 600);
    const photogen::SimParams f = photogen::FlatOf(p);
    const std::string photo = Write("eclipse.jpg", photogen::RenderSim(p)).toStdString();
    const std::string flat = Write("full.jpg", photogen::RenderSim(f)).toStdString();
    std::string out, err;
    EXPECT_EQ(RunCommand({"--flat", flat, photo}, &out, &err), 0) << err;
    EXPECT_NE(out.find("Read divided by the Moon's face in \"" + flat + "\""), std::string::npos) << out;
    const std::size_t turned = out.find("  flat: the face turned ");
    ASSERT_NE(turned, std::string::npos) << out;
    EXPECT_NEAR(std::stod(out.substr(turned + 24)), -f.faceTurn * 180 / std::numbers::pi, 0.2) << out;
    QImage black(200, 200, QImage::Format_RGB32);
    black.fill(Qt::black);
    const std::string dark = Write("dark.jpg", black).toStdString();
    // (An eclipsed photograph is no flat: its face is the shadow's too.)
    const std::vector<std::string> withEclipsed = {"--flat", photo, photo};
    out.clear();
    EXPECT_EQ(RunCommand(withEclipsed, &out, &err), 2);
    EXPECT_NE(err.find("the Moon is in the shadow there"), std::string::npos) << err;
    ExpectRefused({{{"--flat", dark, photo}, "cannot use \"" + dark + "\" as the flat: no Moon found"},
                   {{"--flat", dir.filePath("missing.jpg").toStdString(), photo}, "as the flat: "},
                   {{"--flat", flat, "--apparent-edge", photo},
                    "--flat does not belong to --summary or --apparent-edge"}},
                  "eclipse.jpg");
}

// --moon-face: each photograph's line says how the map's face was found;
// with a flat, or the apparent edge, it is refused before any photograph.
TEST_F(Photos, CommandReadsTheBuiltInMapsFaceOrSaysWhyNot)
{
    const photogen::SimParams p = photogen::WithRealFace(photogen::RandomPhysicalSim(1, 800, 600));
    const std::string photo = Write("eclipse.jpg", photogen::RenderSim(p)).toStdString();
    std::string out, err;
    // (Measured, flagged or not: 0 or 1.)
    EXPECT_LE(RunCommand({"--moon-face", photo}, &out, &err), 1) << err;
    EXPECT_NE(out.find("1 of 1 photograph measured"), std::string::npos) << out;
    EXPECT_NE(out.find("Read divided by the Moon's face as the built-in map of its near side has it"),
              std::string::npos)
        << out;
    const std::size_t turned = out.find("  face: the face turned ");
    ASSERT_NE(turned, std::string::npos) << out;
    EXPECT_NEAR(std::remainder(std::stod(out.substr(turned + 24)) - p.faceTurn * 180 / std::numbers::pi, 360), 0,
                0.5)
        << out;
    ExpectRefused({{{"--moon-face", "--flat", photo, photo}, "--moon-face and --flat exclude each other"},
                   {{"--moon-face", "--apparent-edge", photo},
                    "--moon-face does not belong to --summary or --apparent-edge"}},
                  "eclipse.jpg");
}

// --start: circles per photograph from a CSV, found by the photograph's
// path or its file name; a start far off is taken too (and fails).
TEST_F(Photos, StartingCirclesPerPhotographComeFromACsv)
{
    const photogen::SimParams p = photogen::RandomSim(6, 800, 600);
    const std::string good = Write("good.jpg", photogen::RenderSim(p)).toStdString();
    const std::string other = Write("other.jpg", photogen::RenderSim(p)).toStdString();
    const auto csv = [&](const QByteArray& text) {
        QFile f(dir.filePath("starts.csv"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        return f.fileName().toStdString();
    };
    const QByteArray rows = QStringLiteral("note,file,moon_x,moon_y,moon_r,umbra_x,umbra_y,umbra_r\n"
                                           "near,good.jpg,%1,%2,%3,%4,%5,%6\n"
                                           "far,\"%7\",50,50,30,,,\n")
                                .arg(p.moonX + 3).arg(p.moonY - 2).arg(p.moonR + 2)
                                .arg(p.umbraX - 5).arg(p.umbraY + 4).arg(p.umbraR - 3)
                                .arg(QString::fromStdString(other))
                                .toUtf8();
    const std::string out = dir.filePath("out.csv").toStdString();
    // (Without the second try from a neighbour's circles, which would
    // measure the far-off one from the good one's.)
    EXPECT_EQ(RunCommand({"--quiet", "--apparent-edge", "--no-neighbour-start", "--start", csv(rows), "--csv", out, good, other}), 1);
    QFile file(QString::fromStdString(out));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 3);
    const auto near = SplitCsv(lines[1].toStdString()), far = SplitCsv(lines[2].toStdString());
    EXPECT_EQ(near[1], "ok");
    EXPECT_NEAR(std::stod(near[6]), p.moonR, 0.3);
    EXPECT_NE(far[1], "ok"); // the far start was used, not detection

    const struct {
        const char* text;
        const char* why;
    } refused[] = {
        {"file,x,y,r\ngood.jpg,1,2,3\n", "line 1: a header naming the columns file, moon_x, moon_y and moon_r"},
        {"file,moon_x,moon_y,moon_r\ngood.jpg,1,2,0\n", "line 2: the Moon's circle with a radius above 0"},
        {"file,moon_x,moon_y,moon_r\ngood.jpg,1,2\n", "line 2: 4 fields as the header has"},
        {"file,moon_x,moon_y,moon_r\ngood.jpg,1,nan,3\n", "line 2: the Moon's circle as three numbers"},
    };
    for (const auto& c : refused) {
        std::string errText;
        EXPECT_EQ(RunCommand({"--start", csv(c.text), good}, nullptr, &errText), 2) << c.text;
        EXPECT_NE(errText.find(c.why), std::string::npos) << errText;
    }
    EXPECT_EQ(RunCommand({"--start", csv(rows), "--moon", "1,2,3", good}), 2);
}

TEST_F(Photos, CommandWritesTheTableTheCsvAndItsExitCode)
{
    EXPECT_EQ(RunCommand({"--help"}), 0);
    EXPECT_EQ(RunCommand({}), 2);
    EXPECT_EQ(RunCommand({"--bogus", "x.jpg"}), 2);
    EXPECT_EQ(RunCommand({"--moon", "1,2", "x.jpg"}), 2);
    EXPECT_EQ(RunCommand({"--moon-radius", "-3", "x.jpg"}), 2);
    EXPECT_EQ(RunCommand({"--plot", "x.svg", "night.csv"}), 2);              // --summary's own
    EXPECT_EQ(RunCommand({"--summary", "--site", "95,10,200", "night.csv"}), 2); // a latitude past the pole
    EXPECT_EQ(RunCommand({"--summary", "--utc-offset", "20", "night.csv"}), 2);
    EXPECT_EQ(RunCommand({"--utc-offset", "1", "x.jpg"}), 2);                   // --summary's own
    EXPECT_EQ(RunCommand({"--summary"}), 2);
    EXPECT_EQ(RunCommand({"--sun-radius", "16", "x.jpg"}), 2);                 // only with a, by the penumbra
    EXPECT_EQ(RunCommand({"--apparent-edge", "--moon-radius", "16", "--sun-radius", "16", "x.jpg"}), 2);
    EXPECT_EQ(RunCommand({"--summary", "--penumbra", "night.csv"}), 2);
    EXPECT_EQ(RunCommand({"--penumbra", "--apparent-edge", "x.jpg"}), 2);
    std::string version;
    EXPECT_EQ(RunCommand({"--version"}, &version), 0);
    EXPECT_EQ(version.rfind("eclipse-measure ", 0), 0u);

    const photogen::SimParams p = photogen::RandomSim(6, 800, 600);
    const std::string good = Write("good.jpg", photogen::RenderSim(p)).toStdString();
    const std::string csv = dir.filePath("out.csv").toStdString();
    std::string table;
    const std::string overlays = dir.filePath("overlays").toStdString();
    EXPECT_EQ(RunCommand({"--quiet", "--apparent-edge", "--moon-radius", "16.5", "--csv", csv, "--overlay", overlays, good}, &table), 0);
    // The overlay: a reduced JPEG of the photograph with the circles drawn.
    const QImage overlay(QString::fromStdString(overlays) + QStringLiteral("/good-overlay.jpg"));
    EXPECT_EQ(overlay.size(), QSize(800, 600));
    EXPECT_NE(table.find("distance"), std::string::npos);
    EXPECT_NE(table.find("weighted mean"), std::string::npos);
    // With the penumbra's model the output says how wide it was taken.
    std::string penumbra;
    const std::string physical =
        Write("physical.jpg", photogen::RenderSim(photogen::RandomPhysicalSim(3, 1200, 800))).toStdString();
    EXPECT_EQ(RunCommand({"--quiet", "--penumbra", "--moon-radius", "16", "--sun-radius", "16.2", physical}, &penumbra),
              0);
    EXPECT_NE(penumbra.find("the penumbra 2.025 Moon radii wide (2 s / a from --sun-radius and --moon-radius)"),
              std::string::npos)
        << penumbra;

    QFile file(QString::fromStdString(csv));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0].toStdString(),
              "file,status,width,height,moon_x,moon_y,moon_r,moon_x_sd,moon_y_sd,moon_r_sd,moon_arc_deg,moon_points,"
              "umbra_x,umbra_y,umbra_r,umbra_x_sd,umbra_y_sd,umbra_r_sd,umbra_arc_deg,umbra_points,k,k_sd,rho,rho_sd,"
              "theta_deg,theta_sd_deg,distance_er,distance_sd,time");
    const auto row = SplitCsv(lines[1].toStdString());
    ASSERT_EQ(row.size(), 29u);
    EXPECT_EQ(row[0], good);
    EXPECT_EQ(row[1], "ok");
    EXPECT_EQ(row[2], "800");
    EXPECT_NEAR(std::stod(row[4]), p.moonX, 0.3);
    EXPECT_NEAR(std::stod(row[20]), p.umbraR / p.moonR, 0.02 * p.umbraR / p.moonR);
    EXPECT_GT(std::stod(row[27]), 0); // distance_sd
    EXPECT_EQ(row[28], "");           // no Exif time

    // For German spreadsheets: semicolons and decimal commas; the summary
    // reads such a file as it reads the other.
    const std::string csvDe = dir.filePath("out-de.csv").toStdString();
    EXPECT_EQ(RunCommand({"--quiet", "--apparent-edge", "--moon-radius", "16.5", "--csv-format", "excel-de", "--csv", csvDe, good}), 0);
    QFile german(QString::fromStdString(csvDe));
    ASSERT_TRUE(german.open(QIODevice::ReadOnly));
    const QList<QByteArray> germanLines = german.readAll().split('\n');
    EXPECT_TRUE(germanLines[0].startsWith("file;status;width;height;moon_x;"));
    EXPECT_EQ(germanLines[1].toStdString(), record::ForGermanSpreadsheets(lines[1].toStdString()));
    EXPECT_NE(germanLines[1].indexOf((";" + QByteArray::fromStdString(row[4].substr(0, row[4].find('.'))) + ",")), -1);
    std::string summaryComma, summaryGerman;
    EXPECT_EQ(RunCommand({"--summary", "--no-ephemeris", csv}, &summaryComma), 0);
    EXPECT_EQ(RunCommand({"--summary", "--no-ephemeris", csvDe}, &summaryGerman), 0);
    EXPECT_EQ(QString::fromStdString(summaryGerman).replace(QString::fromStdString(csvDe), "X"),
              QString::fromStdString(summaryComma).replace(QString::fromStdString(csv), "X"));
    EXPECT_EQ(RunCommand({"--csv-format", "excel", good}), 2);
    // The frames' mount belongs to the night's track, which the penumbra's
    // model fits.
    EXPECT_EQ(RunCommand({"--apparent-edge", "--mount", "equatorial", good}), 2);
    EXPECT_EQ(RunCommand({"--penumbra", "--mount", "horizon", good}), 2);
    EXPECT_EQ(RunCommand({"--penumbra", "--mount", "altaz", good}), 2); // where? --site
    EXPECT_EQ(RunCommand({"--penumbra", "--site", "39.7,-105,1600", good}), 2);

    // The Moon's radius's error is shared by every photograph: seven of the
    // same photograph keep it whole as the systematic part, and the
    // statistical part is the photograph's own error over sqrt(7).
    std::string seven;
    std::vector<std::string> args = {"--quiet", "--apparent-edge", "--moon-radius", "16.5", "--moon-radius-sd", "0.17"};
    for (int i = 0; i < 7; ++i)
        args.push_back(good);
    EXPECT_EQ(RunCommand(args, &seven), 0);
    const double d = std::stod(row[26]);
    EXPECT_NE(seven.find("+- " + record::Fixed(d * 0.17 / 16.5, 3) + " systematic: the Moon's radius +- 0.170'"),
              std::string::npos) << seven;

    // One photograph that cannot be measured: exit code 1, its row has a
    // reason and no numbers, and the other is still measured.
    QImage black(300, 200, QImage::Format_RGB32);
    black.fill(Qt::black);
    const std::string bad = Write("bad.jpg", black).toStdString();
    EXPECT_EQ(RunCommand({"--quiet", "--apparent-edge", "--jobs", "2", "--csv", csv, bad, good}), 1);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> again = file.readAll().split('\n');
    ASSERT_GE(again.size(), 3);
    const auto failed = SplitCsv(again[1].toStdString());
    EXPECT_EQ(failed[0], bad); // in the order given
    EXPECT_EQ(failed[1], "no Moon found");
    EXPECT_EQ(failed[4], "");
    EXPECT_EQ(failed[20], "");
    EXPECT_EQ(SplitCsv(again[2].toStdString())[1], "ok");
}

// Overlays: a caption on each (a Moon found or not), and one per
// photograph when two folders hold photographs of one name.
TEST_F(Photos, OverlaysHaveACaptionAndNamesOfTheirOwn)
{
    const photogen::SimParams p = photogen::RandomSim(6, 800, 600);
    QDir(dir.path()).mkpath("second");
    const std::string first = Write("moon.jpg", photogen::RenderSim(p)).toStdString();
    const std::string second = Write("second/moon.jpg", photogen::RenderSim(p)).toStdString();
    QImage black(300, 200, QImage::Format_RGB32);
    black.fill(Qt::black);
    const std::string none = Write("none.jpg", black).toStdString();
    const QString overlays = dir.filePath("overlays");
    EXPECT_EQ(RunCommand({"--quiet", "--apparent-edge", "--overlay", overlays.toStdString(), first, second, none}), 1);
    // White text on the caption's dark band, where the photographs are all
    // dark sky.
    const auto bright = [](const QImage& image, QRect r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += qGray(image.pixel(x, y)) > 180;
        return n;
    };
    for (const char* name : {"moon-overlay.jpg", "moon-2-overlay.jpg", "none-overlay.jpg"}) {
        const QImage overlay(overlays + "/" + name);
        ASSERT_FALSE(overlay.isNull()) << name;
        EXPECT_GT(bright(overlay, QRect(0, 0, 120, 40)), 40) << name;
    }
    EXPECT_EQ(bright(QImage(QString::fromStdString(none)), QRect(0, 0, 120, 40)), 0);
    // The magnified pieces of the limb and the umbra's edge: two of the
    // three corners the caption leaves free (200 px squares here) differ
    // from the photograph; with no Moon none does.
    const auto changedCorners = [](const QImage& overlay, const QImage& photo) {
        int changed = 0;
        const int side = 200;
        for (const QPoint corner : {QPoint(0, photo.height() - side), QPoint(photo.width() - side, photo.height() - side),
                                    QPoint(photo.width() - side, 0)}) {
            double difference = 0;
            for (int y = corner.y(); y < corner.y() + side; ++y)
                for (int x = corner.x(); x < corner.x() + side; ++x)
                    difference += std::abs(qGray(overlay.pixel(x, y)) - qGray(photo.pixel(x, y)));
            changed += difference / (side * side) > 15;
        }
        return changed;
    };
    EXPECT_EQ(changedCorners(QImage(overlays + "/moon-overlay.jpg"), QImage(QString::fromStdString(first))), 2);
    EXPECT_EQ(changedCorners(QImage(overlays + "/none-overlay.jpg").scaled(300, 200), black), 0);
}

TEST_F(Photos, CaptureTimeComesFromExif)
{
    const QString path = Write("exif.jpg", photogen::RenderSim(photogen::RandomSim(2, 200, 150)));
    EXPECT_EQ(record::CaptureTime(path), QString());
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        Exiv2::ExifData data;
        data["Exif.Photo.DateTimeOriginal"] = "2025:09:07 20:31:05";
        data["Exif.Photo.OffsetTimeOriginal"] = "+02:00";
        image->setExifData(data);
        image->writeMetadata();
#pragma GCC diagnostic pop
    }
    EXPECT_EQ(record::CaptureTime(path), QStringLiteral("2025-09-07T20:31:05+02:00"));
    EXPECT_EQ(record::CaptureTime(dir.filePath("missing.jpg")), QString());
}

} // namespace

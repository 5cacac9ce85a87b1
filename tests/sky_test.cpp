// The ephemeris against published values.
#include "Ephemeris.h"

#include <libnova/dynamical_time.h>
#include <libnova/lunar.h>
#include <libnova/precession.h>
#include <libnova/transform.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Julian day (UT) of a dynamical-time instant, Delta T in seconds.
double Ut(double jde, double deltaT) { return jde - deltaT / 86400; }

// Meeus, Astronomical Algorithms (2nd ed.), example 47.a: 1992 April 12,
// 0h TD (Delta T about 59 s): the Moon 368409.7 km away, parallax
// 0.991990 degrees (from a truncated theory: libnova's full ELP 2000-82B
// agrees to a few km).
TEST(Ephemeris, TheMoonOfMeeusExample47a)
{
    const sky::Sky s = sky::At(Ut(2448724.5, 59));
    EXPECT_NEAR(s.moonDistanceKm, 368409.7, 15);
    EXPECT_NEAR(s.moonParallaxArcmin, 0.991990 * 60, 0.05);
    // a = asin(k sin pi) with k = 0.2725076: 16.223' here.
    EXPECT_NEAR(s.moonRadiusArcmin, std::asin(0.2725076 * std::sin(0.991990 * M_PI / 180)) * 180 / M_PI * 60, 0.01);
}

// Meeus, example 25.b: 1992 October 13, 0h TD: the Sun 0.99760775 au away;
// its angular radius 959.63" / R.
TEST(Ephemeris, TheSunOfMeeusExample25b)
{
    const sky::Sky s = sky::At(Ut(2448908.5, 59));
    EXPECT_NEAR(s.sunDistanceKm / 149597870.7, 0.99760775, 2e-6);
    EXPECT_NEAR(s.sunRadiusArcmin, 959.63 / 0.99760775 / 60, 0.001);
    EXPECT_NEAR(s.sunParallaxArcmin * 60, 8.794 / 0.99760775, 0.01);
}

// Gamma of published lunar eclipses: the least distance of the Moon's centre
// from the shadow's axis, in Earth radii (2022 November 8: 0.2570;
// 2008 August 16: 0.5646), is the least shadowRho times the Moon's radius
// in Earth radii. The positions of both come from the ephemeris, so this
// checks the Moon's and the Sun's places against each other.
TEST(Ephemeris, TheShadowsLeastDistanceIsTheEclipsesGamma)
{
    const struct {
        std::int64_t near; // a UTC instant within the eclipse
        double gamma;
    } eclipses[] = {{1667905140, 0.2570}, {1218921000, 0.5646}};
    for (const auto& e : eclipses) {
        double least = 1e9;
        for (int minute = -120; minute <= 120; ++minute) {
            const sky::Sky s = sky::At(sky::JulianDay(e.near + 60 * minute));
            least = std::min(least, s.shadowRho * s.moonRadiusArcmin / s.moonParallaxArcmin);
        }
        EXPECT_NEAR(least, e.gamma, 0.002) << e.near;
    }
}

// The umbra's formula and its inverse, by hand: pi_m 57', pi_s 0.1466',
// s 16.1', E 2 %: 1.02 (0.99834 x 57 + 0.1466 - 16.1) = 41.7708'.
TEST(Ephemeris, TheUmbrasFormulaAndItsInverse)
{
    EXPECT_NEAR(sky::UmbraRadiusArcmin(57, 0.1466, 16.1, 2), 1.02 * (0.99834 * 57 + 0.1466 - 16.1), 1e-12);
    const double distance = sky::DistanceFromUmbra(41.770, 0.1466, 16.1, 2);
    EXPECT_NEAR(1 / std::sin(57.0 / 60 * M_PI / 180), distance, 0.002);
    EXPECT_NEAR(sky::JulianDay(0), 2440587.5, 0);
    EXPECT_NEAR(sky::JulianDay(946728000), 2451545.0, 1e-9); // 2000-01-01 12:00 UTC
}

// An observer with the Moon at the zenith is one Earth radius (at that
// latitude) nearer than the Earth's centre.
TEST(Ephemeris, TheTopocentricDistanceByTheMoonsAltitude)
{
    const double jd = sky::JulianDay(1637312520); // 2021-11-19 09:02 UTC
    const sky::Sky s = sky::At(jd);
    // Where the Moon stands overhead: its declination, and the longitude
    // where the hour angle is zero, found by trying.
    double nearest = 1e12;
    for (double lon = -180; lon < 180; lon += 0.25)
        nearest = std::min(nearest, sky::TopocentricMoonDistanceKm(jd, s.moonDecDeg, lon, 0));
    EXPECT_NEAR(s.moonDistanceKm - nearest, 6378 - 21 * std::pow(std::sin(s.moonDecDeg * M_PI / 180), 2), 5);
}

// The parallactic angle against libnova's horizontal coordinates: the
// direction in which the Moon's altitude grows, as a position angle.
TEST(Ephemeris, TheParallacticAngleIsWhereTheZenithLies)
{
    for (const double hours : {0.0, 2.5, 5.0, 9.0}) {
        const double jd = sky::JulianDay(1637308800) + hours / 24; // 2021-11-19 08:00 UTC on
        for (const auto& [lat, lon] : {std::pair{48.1, 11.6}, std::pair{-33.9, 151.2}, std::pair{40.7, -74.0}}) {
            ln_equ_posn j2000{}, moon{};
            ln_get_lunar_equ_coords(ln_get_jde(jd), &j2000);
            ln_get_equ_prec(&j2000, ln_get_jde(jd), &moon);
            ln_lnlat_posn site{lon, lat};
            const auto altitude = [&](double ra, double dec) {
                ln_equ_posn p{ra, dec};
                ln_hrz_posn h{};
                ln_get_hrz_from_equ(&p, &site, jd, &h);
                return h.alt;
            };
            const double step = 0.01; // degrees on the sky
            const double towardsEast = altitude(moon.ra + step / std::cos(moon.dec * M_PI / 180), moon.dec) -
                                       altitude(moon.ra - step / std::cos(moon.dec * M_PI / 180), moon.dec);
            const double towardsNorth = altitude(moon.ra, moon.dec + step) - altitude(moon.ra, moon.dec - step);
            const double zenith = std::atan2(towardsEast, towardsNorth) * 180 / M_PI;
            EXPECT_NEAR(std::remainder(sky::ParallacticAngleDeg(jd, lat, lon) - zenith, 360), 0, 0.05)
                << hours << " h, " << lat << ", " << lon;
        }
    }
}

} // namespace

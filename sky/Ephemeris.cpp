/*
 * Turns a Unix time into a Julian day and, from libnova's positions and distances, derives the
 * angular sizes, parallaxes and shadow position of a lunar eclipse. The functions keep no state
 * between calls; what joins them is the Julian day in UT, which each caller of libnova here
 * converts to dynamical time itself. The last two functions need no ephemeris: they are one
 * formula and its inverse, fed with parallaxes and radii in arcminutes.
 */
#include "Ephemeris.h"

#include <libnova/angular_separation.h>
#include <libnova/dynamical_time.h>
#include <libnova/earth.h>
#include <libnova/lunar.h>
#include <libnova/precession.h>
#include <libnova/sidereal_time.h>
#include <libnova/solar.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sky {

namespace {

constexpr double Degree = std::numbers::pi / 180;
constexpr double AuKm = 149597870.7;
// The Sun's angular radius at 1 au (arcseconds; Meeus, Astronomical
// Algorithms, chapter 55).
constexpr double SunRadiusAt1AuArcsec = 959.63;

double Arcmin(double radians) { return radians / Degree * 60; }

} // namespace

// The Unix epoch fell at midnight while Julian days begin at noon, hence the half: 43200 s gives
// 2440588.0.
double JulianDay(std::int64_t unixSeconds) { return 2440587.5 + double(unixSeconds) / 86400.0; }

Sky At(double julianDayUt)
{
    // libnova's theories take dynamical time.
    const double jde = ln_get_jde(julianDayUt);
    Sky s;
    s.moonDistanceKm = ln_get_lunar_earth_dist(jde);
    const double au = ln_get_earth_solar_dist(jde);
    s.sunDistanceKm = au * AuKm;
    // The distance is the hypotenuse, so asin is exact: at 384400 km the parallax is about 57.0
    // arcminutes and the radius below about 15.5.
    s.moonParallaxArcmin = Arcmin(std::asin(EarthRadiusKm / s.moonDistanceKm));
    s.moonRadiusArcmin = Arcmin(std::asin(MoonRadiusKm / s.moonDistanceKm));
    s.sunParallaxArcmin = Arcmin(std::asin(EarthRadiusKm / s.sunDistanceKm));
    s.sunRadiusArcmin = SunRadiusAt1AuArcsec / au / 60;
    ln_equ_posn moon{}, sun{};
    ln_get_lunar_equ_coords(jde, &moon);
    ln_get_solar_equ_coords(jde, &sun);
    s.moonRaDeg = moon.ra;
    s.moonDecDeg = moon.dec;
    s.sunRaDeg = sun.ra;
    s.sunDecDeg = sun.dec;
    // The antisolar point, seen from the Earth's centre, is the shadow's
    // axis; its place relative to the Moon's centre.
    const double ra1 = moon.ra * Degree, dec1 = moon.dec * Degree;
    // The opposite point has its right ascension turned by half a circle and its declination
    // negated: 200 and 5 degrees become 20 and -5.
    const double ra2 = std::fmod(sun.ra + 180, 360) * Degree, dec2 = -sun.dec * Degree;
    const double cosSep = std::sin(dec1) * std::sin(dec2) + std::cos(dec1) * std::cos(dec2) * std::cos(ra2 - ra1);
    // Rounding can push the cosine just past 1 or -1, where acos would return NaN.
    const double sep = std::acos(std::clamp(cosSep, -1.0, 1.0));
    // Needs moonRadiusArcmin set above, since it is the unit of this distance.
    s.shadowRho = Arcmin(sep) / s.moonRadiusArcmin;
    const double pa = std::atan2(std::sin(ra2 - ra1) * std::cos(dec2),
                                 std::cos(dec1) * std::sin(dec2) - std::sin(dec1) * std::cos(dec2) * std::cos(ra2 - ra1));
    // atan2 gives -180 to 180 degrees; the shift turns -30 into 330.
    s.shadowPaDeg = std::fmod(pa / Degree + 360, 360);
    return s;
}

double TopocentricMoonDistanceKm(double julianDayUt, double latitudeDeg, double longitudeDeg, double heightM)
{
    const double jde = ln_get_jde(julianDayUt);
    ln_equ_posn j2000{}, ofDate{};
    ln_get_lunar_equ_coords(jde, &j2000);
    ln_get_equ_prec(&j2000, jde, &ofDate); // the sidereal time is of date
    const double d = ln_get_lunar_earth_dist(jde);
    // The observer's geocentric place in Earth radii (Meeus, chapter 11).
    constexpr double Flattening = 1 / 298.257223563;
    const double phi = latitudeDeg * Degree;
    // The reduced latitude, which places the observer on the ellipsoid; the height is then added
    // along the geodetic vertical, hence phi in those terms.
    const double u = std::atan((1 - Flattening) * std::tan(phi));
    const double rhoSin = (1 - Flattening) * std::sin(u) + heightM / 1000 / EarthRadiusKm * std::sin(phi);
    const double rhoCos = std::cos(u) + heightM / 1000 / EarthRadiusKm * std::cos(phi);
    // Sidereal time takes UT, not jde, and comes in hours, so 15 makes it degrees before the east
    // longitude is added.
    const double theta = (ln_get_apparent_sidereal_time(julianDayUt) * 15 + longitudeDeg) * Degree;
    const double ox = rhoCos * std::cos(theta) * EarthRadiusKm, oy = rhoCos * std::sin(theta) * EarthRadiusKm,
                 oz = rhoSin * EarthRadiusKm;
    const double ra = ofDate.ra * Degree, dec = ofDate.dec * Degree;
    const double mx = d * std::cos(dec) * std::cos(ra), my = d * std::cos(dec) * std::sin(ra), mz = d * std::sin(dec);
    return std::sqrt((mx - ox) * (mx - ox) + (my - oy) * (my - oy) + (mz - oz) * (mz - oz));
}

double ParallacticAngleDeg(double julianDayUt, double latitudeDeg, double longitudeDeg)
{
    const double jde = ln_get_jde(julianDayUt);
    ln_equ_posn j2000{}, ofDate{};
    ln_get_lunar_equ_coords(jde, &j2000);
    ln_get_equ_prec(&j2000, jde, &ofDate); // the sidereal time is of date
    // The hour angle, west positive (Meeus, chapter 14).
    const double h = (ln_get_apparent_sidereal_time(julianDayUt) * 15 + longitudeDeg - ofDate.ra) * Degree;
    const double phi = latitudeDeg * Degree, dec = ofDate.dec * Degree;
    // Both arguments are divided by cos(latitude), which is positive between the poles, so atan2
    // keeps the right quadrant. On the meridian h is 0 and the result is 0 or 180 degrees.
    return std::atan2(std::sin(h), std::tan(phi) * std::cos(dec) - std::sin(dec) * std::cos(h)) / Degree;
}

double UmbraRadiusArcmin(double moonParallaxArcmin, double sunParallaxArcmin, double sunRadiusArcmin,
                         double enlargementPercent)
{
    // With parallaxes 57 and 0.15, solar radius 16 and 2 percent: 1.02 * (56.905 + 0.15 - 16) is
    // about 41.88.
    return (1 + enlargementPercent / 100) *
           (FlatteningFactor * moonParallaxArcmin + sunParallaxArcmin - sunRadiusArcmin);
}

double DistanceFromUmbra(double umbraRadiusArcmin, double sunParallaxArcmin, double sunRadiusArcmin,
                         double enlargementPercent)
{
    // Undoes UmbraRadiusArcmin step by step, so both must change together: 41.88 with the same
    // inputs returns 57 arcminutes, about 60.3 Earth radii.
    const double parallax =
        (umbraRadiusArcmin / (1 + enlargementPercent / 100) - sunParallaxArcmin + sunRadiusArcmin) / FlatteningFactor;
    return 1 / std::sin(parallax / 60 * Degree);
}

} // namespace sky

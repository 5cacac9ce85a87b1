#pragma once

#include <cstdint>

// The sky at the instant of a photograph, seen from the Earth's centre: the
// answer key of the experiment.
namespace sky {

// Equatorial radius of the Earth, the unit of the distances (km, IAU).
constexpr double EarthRadiusKm = 6378.137;
// The Moon's mean radius (km), k = 0.2725076 Earth radii.
constexpr double MoonRadiusKm = 1737.4;
// The Earth's polar flattening in the umbra's formula: the shadow is cast
// by an Earth whose mean radius over the terminator is 0.998340 of the
// equatorial one (the Danjon/Explanatory Supplement value).
constexpr double FlatteningFactor = 0.998340;

// Julian day (UT) of a UTC instant given in seconds since 1970-01-01 00:00.
double JulianDay(std::int64_t unixSeconds);

struct Sky {
    double moonDistanceKm = 0;   // centre to centre
    double sunDistanceKm = 0;
    double moonRadiusArcmin = 0; // a: geocentric angular radius
    double sunRadiusArcmin = 0;  // s
    double moonParallaxArcmin = 0; // pi_m: equatorial horizontal parallax
    double sunParallaxArcmin = 0;  // pi_s
    double moonRaDeg = 0, moonDecDeg = 0, sunRaDeg = 0, sunDecDeg = 0; // apparent, of date
    // The shadow's centre (the point opposite the Sun) relative to the
    // Moon's centre: distance in Moon radii and position angle from north
    // through east (degrees, 0 ... 360).
    double shadowRho = 0, shadowPaDeg = 0;
    double MoonDistanceEarthRadii() const { return moonDistanceKm / EarthRadiusKm; }
};

// The sky at a Julian day (UT); Delta T from libnova's table.
Sky At(double julianDayUt);

// The Moon's distance (km) from an observer at a latitude and an east
// longitude (degrees) and a height above the ellipsoid (metres, WGS 84):
// what turns an angular radius measured there (topocentric) into the
// geocentric one, a_geo = a_topo x topocentric / geocentric distance.
double TopocentricMoonDistanceKm(double julianDayUt, double latitudeDeg, double longitudeDeg, double heightM);

// The Moon's parallactic angle seen from a latitude and an east longitude
// (degrees) at a Julian day (UT): the position angle of the zenith at the
// Moon (from north through east, -180 ... 180 degrees; positive west of the
// meridian). A camera that keeps the horizon level sees north turned by it.
double ParallacticAngleDeg(double julianDayUt, double latitudeDeg, double longitudeDeg);

// The umbra's angular radius (arcminutes) by the standard formula with the
// Earth's flattening, enlarged by the atmosphere by `enlargementPercent`:
//   (1 + E/100) (0.998340 pi_m + pi_s - s).
double UmbraRadiusArcmin(double moonParallaxArcmin, double sunParallaxArcmin, double sunRadiusArcmin,
                         double enlargementPercent);

// The same formula solved for the Moon's parallax given the umbra's
// measured angular radius k a (arcminutes): the Moon's distance in Earth
// radii, 1 / sin pi_m.
double DistanceFromUmbra(double umbraRadiusArcmin, double sunParallaxArcmin, double sunRadiusArcmin,
                         double enlargementPercent);

} // namespace sky

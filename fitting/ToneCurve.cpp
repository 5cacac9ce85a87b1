/*
 * Converts light to and from sRGB and lays a contrast curve over the encoded value, whose inverse
 * is found numerically from the forward curve.
 */
#include "ToneCurve.h"

#include <algorithm>
#include <cmath>

namespace fitting {

namespace {

// The Legendre polynomials of degree 2 and 4 shifted to 0 ... 1, and their
// integrals from 0.
double P2(double e) { return (6 * e - 6) * e + 1; }
double P4(double e) { return (((70 * e - 140) * e + 90) * e - 20) * e + 1; }
double Q2(double e) { return ((2 * e - 3) * e + 1) * e; }
double Q4(double e) { return ((((14 * e - 35) * e + 30) * e - 10) * e + 1) * e; }

} // namespace

double SrgbDecode(double e) { return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4); }

double SrgbEncode(double v, double* slope)
{
    // Zero and negative light take this straight branch, so the power and the division by v below
    // see only positive values.
    if (v <= 0.0031308) {
        if (slope)
            *slope = 12.92;
        return 12.92 * v;
    }
    const double p = std::pow(v, 1 / 2.4);
    if (slope)
        *slope = 1.055 / 2.4 * p / v;
    return 1.055 * p - 0.055;
}

// Q2 and Q4 vanish at 0 and 1, which keeps both ends fixed; with c = 0.7, e = 0.25 gives about
// 0.16.
double ToneEncode(double e, double c) { return e - c * (9 * Q2(e) - 2 * Q4(e)) / 7; }

double ToneGain(double e, double c) { return 1 - c * (9 * P2(e) - 2 * P4(e)) / 7; }

double ToneDecode(double t, double c)
{
    t = std::clamp(t, 0.0, 1.0);
    // Thirty halvings bring the bracket below 1e-9.
    double lo = 0, hi = 1;
    // T is increasing for c < 1, T(0) = 0 and T(1) = 1.
    while (hi - lo > 1e-9) {
        const double mid = 0.5 * (lo + hi);
        (ToneEncode(mid, c) < t ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

} // namespace fitting

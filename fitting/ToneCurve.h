#pragma once

namespace fitting {

// A camera's contrast curve on top of sRGB, as camera JPEGs carry it: the
// sRGB-encoded value e (0 ... 1) is written as T(e), black and white kept,
// darker below middle grey and brighter above it. Its gain is
//   T'(e) = 1 - c (9 P2(e) - 2 P4(e)) / 7,
// P2 and P4 the Legendre polynomials of degree 2 and 4 on 0 ... 1 (their
// means are nothing, so T(1) = 1): the shadows and highlights lose c of
// their contrast, middle grey gains 3 c / 4. How a camera shares its
// contrast between the middle and the ends differs: a cubic S-curve gives
// the middle half of what the ends lose, a sine all of it, a logistic curve
// 0.6 to 0.8; this curve lies between them. The strength c lies in
// 0 ... MaxToneStrength; 0 is plain sRGB. The limb's profiles fix c (see
// ToneEstimate.h); what a camera's own curve does beyond it is left to the
// limb's allowance.
constexpr double MaxToneStrength = 0.7; // T stays monotone for c < 1

// The sRGB curve undone: an encoded value 0 ... 1 to linear light 0 ... 1.
double SrgbDecode(double e);
// And applied: linear light 0 ... 1 to its encoded value; with `slope`,
// also its derivative there.
double SrgbEncode(double v, double* slope = nullptr);

double ToneEncode(double e, double c);
// T'(e), for the fits' derivatives.
double ToneGain(double e, double c);
// The inverse of ToneEncode for c in 0 ... MaxToneStrength, by bisection to
// 1e-9; values outside 0 ... 1 are clamped.
double ToneDecode(double t, double c);

} // namespace fitting

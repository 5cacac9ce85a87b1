#pragma once

#include <span>

namespace fitting {

// One edge across a profile sampled along the edge's normal, in linear light.
struct EdgeFit {
    bool ok = false;
    double s0 = 0;     // the edge's middle, in the profile's coordinate (pixels)
    double sigma = 0;  // its width: the blur's sigma, or about w / sqrt(12) for a ramp of width w
    double height = 0; // the step's height at s0, bright side minus dark side (linear light)
    double base = 0;   // the dark side's level at s0 (linear light)
    double rms = 0;    // residual of the model, linear light
    // Where a penumbra's profile fitted with one albedo along it puts the
    // start: s0 unless an albedo changing along the profile was taken.
    double s0Plain = 0;
};

// Fits a step between two sides whose brightness each changes linearly
// (a brightening penumbra, albedo, limb darkening), blurred by a Gaussian:
//   I(s) = a0 + a1 s + (b0 + b1 s) Phi(q u) + q b1 sigma phi(u),
//   u = (s - s0) / sigma, q = -1 when the bright side lies at smaller s.
// This is exact for a blurred step with linear sides; the phi term is what
// the blur makes of the bright side's slope, and leaving it out would move
// s0 by b1 sigma^2 / b0 (a tenth of a pixel at the limb in the penumbra).
// A blurred symmetric ramp is matched closely by the same form, with sigma
// about sqrt(w^2 / 12 + blur^2) and s0 at the ramp's middle.
// s must be increasing. Damped Gauss-Newton from the steepest point of the
// smoothed profile.
EdgeFit FitEdge(std::span<const double> s, std::span<const float> v, bool brightBelow, double sigmaGuess);

} // namespace fitting

#pragma once

#include <Eigen/Core>

#include <optional>
#include <span>
#include <vector>

namespace fitting {

struct Point {
    double x = 0, y = 0;
};

struct Circle {
    double x = 0, y = 0, r = 0;
};

// Taubin's algebraic fit (through an SVD): nearly unbiased on short arcs,
// where Kasa's fit shrinks the circle. Empty for fewer than three points or
// points on a line.
std::optional<Circle> FitAlgebraic(std::span<const Point> points);

struct RobustFit {
    bool ok = false;
    Circle circle;
    // Covariance of (x, y, r), pixels squared: (J^T W J)^-1 times the kept
    // points' residual variance, times the correlation factor below.
    Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
    std::vector<bool> kept; // per input point
    int keptCount = 0;
    double scale = 0;       // robust sigma of the residuals, pixels
    double correlation = 1; // 1 + 2 sum of the residuals' autocorrelation along the arc
    double arcDegrees = 0;  // the arc the kept points cover
};

// Geometric least squares (distances |p - c| - r) with Eigen's
// Levenberg-Marquardt, made robust by iterated Huber weights with the scale
// from the median absolute deviation; points beyond `cutoff` scale units are
// dropped. Points must be given in their order along the arc: the
// residuals' autocorrelation is taken in that order. The covariance is
// the largest of that and of delete-a-block jackknives' over
// JackknifeBlocks contiguous stretches of the arc and over `blocks` (each
// where the stretches hold 4 points or more), which see errors a whole
// stretch shares.
constexpr int JackknifeBlocks = 12;
RobustFit FitRobust(std::span<const Point> points, const Circle& start, double cutoff = 3.0,
                    int blocks = JackknifeBlocks);

// The points (those with `use` set, or all where `use` is empty) in groups
// round the circle `c`: split where their directions from its centre leave
// a gap of more than `gapDegrees`, each group's indices in order of
// direction. Empty where they form one group all round or are fewer than 2.
std::vector<std::vector<std::size_t>> GroupsRound(std::span<const Point> points, const std::vector<bool>& use,
                                                  const Circle& c, double gapDegrees);

// A few points far round the circle from the others (on a limb: a hot
// pixel's blob or a crater's rim on the far side of the disc, a step of the
// noise in the umbra) steer a circle fitted to a short arc: their leverage
// is such that the circle moves to meet them and their residuals stay
// small. Each group of the points `fit` kept (split where their directions
// from the centre leave a gap of 3 degrees or more) that holds under a
// tenth of them is
// tested against the circle fitted without it (FitRobust from `start`): a
// group whose median residual lies beyond 1.5 px, four times that circle's
// scatter and four times its standard deviation in the group's direction
// is dropped (that deviation is the noise's alone; the albedo's texture
// moves a short arc's circle further, and a true stretch of limb 3.2 of
// them off was seen on a photograph cut by the frame). Returns `fit` itself
// when nothing is dropped, else the circle of the points left, their `kept`
// flags by the input's indices (the dropped ones false). Points in their
// order along the arc, and `blocks`, as for FitRobust.
RobustFit WithoutFarGroups(std::span<const Point> points, const Circle& start, const RobustFit& fit,
                           int blocks = JackknifeBlocks);

// Smallest arc, in degrees, that holds every point as seen from the centre:
// 360 minus the largest gap between neighbouring directions.
double ArcDegrees(std::span<const Point> points, double cx, double cy);

} // namespace fitting

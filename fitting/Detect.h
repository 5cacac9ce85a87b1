#pragma once

#include "CircleFit.h"
#include "LinearImage.h"

// Finding the Moon and the umbra's edge roughly, as starting circles for the
// fitting passes.
namespace fitting {

struct Detection {
    bool moonFound = false, umbraFound = false;
    Circle moon, umbra;
    double reach = 0; // how far the circles may be off, pixels
};

// Finds the lit part of the disc on a reduced copy and splits its outline
// into the limb (brightness rising towards the circle's centre) and the
// umbra's edge (rising away from it), each by RANSAC.
Detection Detect(const LinearImage& image);

} // namespace fitting

#pragma once

#include "Measure.h"
#include "LinearPhoto.h"
#include "Pictures.h"
#include "ResultsFile.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace eclipse {

// A circle in picture pixels: the centre relative to the picture's upper-left
// corner, the picture being the photograph reduced by Reduction.
struct Circle {
    std::int32_t x = 0, y = 0, r = 0;
};

// The measurement record, one per process, alive for the whole run.
// Positions and radii are picture pixels (one picture pixel is one screen
// pixel); everything typed is in full-size photograph pixels and divided by
// Reduction on entry, everything shown or written is multiplied by it again.
struct TMeasureState {
    QString PicFileName;  // the chosen full path, then the bare name
    QString PicFolder;    // up to and including the last separator
    QString PicName;      // bare name with extension
    bool IsJpeg = false;
    std::unique_ptr<photo::TJpegPicture> JpegPicture;
    std::unique_ptr<photo::TBmpPicture> BmpPicture;
    // Assist mode only: a photograph in a linear format (camera RAW, FITS,
    // 16-bit TIFF or PNG; IsJpeg false, BmpPicture unused): its luminance
    // for f, and its display reduced by Reduction (block means) as shown.
    std::unique_ptr<photo::LinearPhoto> LinearPicture;
    QImage LinearShown;
    std::int32_t PicWidth = 0, PicHeight = 0; // full size, pixels
    std::int32_t Reduction = 0;               // 1, 2, 4 or 8
    std::int32_t PicX = 0, PicY = 0;          // screen position of the picture's corner
    std::int32_t InitialRadius = 0;           // picture pixels
    long double MoonRadius = 0;               // radians
    long double RotationAngle = 0;            // radians, 0 for every picture
    QString ReductionText, MoonRadiusText, PicXText, PicYText, RadiusText;
    std::int32_t CircleX = 0, CircleY = 0, CircleR = 0;
    Circle Circles[3]; // [1] the Moon's limb, [2] the umbra's edge; [0] unused
    std::int32_t CircleCount = 0; // 0 ... 2, the stage
    std::int32_t StepWidth = 0;   // screen pixels per arrow key
    std::int32_t ListY = 0;
    bool Evaluated = false;
    bool Paused = false;
    bool HintsShown = false;
    bool SetUpDone = false;
    bool Restarting = false;
    std::int32_t SnapshotNo = 0;
    QString ResultsFileName;
    TResultsFile ResultsFile;
    bool ResultsOpen = false;
    // Assist mode (eclipse --assist) only. Snaps[i] is the sub-pixel fit,
    // in full-size pixels, that circle i ([1] the Moon's, [2] the umbra's)
    // was rounded to by the f key; it stands for the circle while the
    // circle is still that rounded one.
    struct Snap {
        bool valid = false;
        Circle rounded;
        fitting::EdgeCircle fit;
    };
    Snap Snaps[3];
    // Where the last fit's lines end on the screen (screen pixels); 0 when
    // nothing of a fit is shown. Points and lines stay until the next key.
    std::int32_t AssistTextRight = 0;
    // Assist mode: picture pixels per Page Up/Down and per wheel notch,
    // 1, 10 or 100 (the * key multiplies it by ten, after 100 back to 1).
    std::int32_t RadiusStep = 1;
};

TMeasureState& MeasureState();
void ResetMeasureState();

// A full circle, one pixel wide, in the current draw colour, at
// (x + PicX, y + PicY) on the screen.
void DrawCircle(std::int32_t x, std::int32_t y, std::int32_t r);
// The circle in Black, then the draw colour back to LightRed.
void EraseCircle(std::int32_t x, std::int32_t y, std::int32_t r);

} // namespace eclipse

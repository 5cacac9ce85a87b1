#pragma once

#include "Measure.h"

#include <QString>

// eclipse --assist: the f key fits the current circle to the edge near it
// with the engine of eclipse-measure, on the photograph's full-size pixels,
// and every evaluation appends a CSV row beside the results file. Without
// the option nothing of this runs: the screens, keys and files stay as they
// are.
namespace eclipse {

void SetAssistMode(bool on);
bool AssistMode();
// On: f fits the umbra's edge where the penumbra's light begins
// (fitting::UmbraModel), as eclipse-measure does; the binary turns it on
// with --assist unless --apparent-edge is given (off: the middle of a
// blurred step, as eclipse-measure --apparent-edge).
void SetPenumbraMode(bool on);
// --flat PHOTO with --assist: a photograph of the same Moon outside the
// shadow; f on the umbra's edge (after a snapped Moon) reads the photograph
// divided by the Moon's face, as eclipse-measure --flat does. Empty when
// the flat was read (or `path` is empty: no flat), else why it cannot serve
// (the path named; then there is no flat).
QString SetAssistFlat(const QString& path);
// --moon-face with --assist: f on the umbra's edge (after a snapped Moon)
// reads the photograph divided by the face of the built-in map of the
// Moon's near side, found there, as eclipse-measure --moon-face does.
// Empty when on and the map was read (or off), else why it cannot serve.
QString SetAssistMoonFace(bool on);

// What the f key found. On success the current circle has been moved to the
// fit rounded to the picture's pixels; on failure it is where it was and
// `message` says why in the chosen language.
struct SnapOutcome {
    bool ok = false;
    QString message;
    fitting::EdgeCircle fit; // full-size pixels, with its used and rejected points
};

// Fits the current circle: the Moon's limb before the first Return, the
// umbra's edge after it. The circle's start may be off by a few percent of
// its radius or four pixels of the picture as shown, whichever is more.
SnapOutcome SnapCurrentCircle();

// Draws the fit's edge points (used LightGreen, rejected Yellow) and the
// sub-pixel circle with its standard deviations, or the failure's line,
// below the circle's readout.
void ShowSnapOutcome(const SnapOutcome& outcome);
// The * key: the radius step times ten (1, 10, 100, then 1 again), said
// on the screen where a fit's lines go, until the next key.
void MultiplyRadiusStep();
// Whether a fit's points and lines are on the screen.
bool SnapOutcomeShown();
// Blackens where ShowSnapOutcome wrote; the caller redraws the picture and
// the circles, which covers the points.
void ClearSnapOutcome();

// The CSV beside a results file: its name with ".csv" in place of its
// extension ("eclipse.txt" -> "eclipse.csv"); a results file that already
// ends in ".csv" gets ".csv" appended, so that the two are never one file.
QString AssistCsvPath(const QString& resultsPath);

// At the start of a run, when the results file has just been emptied: a
// CSV left beside it by an earlier run is kept aside under the first free
// numbered name ("eclipse.csv" -> "eclipse-1.csv", "eclipse-2.csv", ...,
// never replacing a file), so that the results file and the CSV always
// describe the same run and nothing is lost. A failure throws base::Fehler
// naming the file and the reason.
void SetAsideEarlierCsv();

// After an evaluation: one row in the columns of eclipse-measure --csv,
// appended and synced to the disk, the file created with its header line
// when missing. A snapped circle gives its sub-pixel values with their
// deviations, one fitted by hand its integer circle in full-size pixels
// (as the results block has it). A failure throws base::Fehler naming
// the file; the file then holds only whole rows.
void AppendAssistRow();
// Below the results on the screen: the results file and the CSV the
// evaluation went to.
void ShowAssistFiles();

// Frees the full-size pixels kept for the f key.
void ReleaseFullSizePixels();
// How often a photograph has been decoded at full size for the f key
// (tests use it).
int FullSizeDecodes();

} // namespace eclipse

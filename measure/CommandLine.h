#pragma once

#include "Measure.h"
#include "Starts.h"

#include <QString>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// eclipse-measure's command line: its options, their parsing and the help.
namespace measure {

class PictureBudget;

// How the frames of a night turn (--mount): unknown, kept north up at the
// Moon by an equatorial mount (as a camera sees the sky, or mirrored by a
// star diagonal), or kept level with the horizon (an alt-azimuth mount or a
// tripod, at the --site given).
enum class Mount { Unknown, Equatorial, EquatorialMirrored, AltAzimuth };

struct Options {
    std::vector<QString> photos;
    std::optional<fitting::Circle> moon, umbra; // starting circles, pixels of the photograph
    QString startPath;                          // --start: circles per photograph
    Starts starts;                              // read from it by Run
    // --flat: a photograph of the Moon outside the shadow, and its face as
    // Run read it (FlatField), shared by the jobs.
    QString flatPath;
    std::shared_ptr<const fitting::FlatField> flat;
    // --moon-face: the umbra's edge read divided by the built-in map of the
    // Moon's near side (MoonMap), found in each photograph; Run reads it.
    bool moonFace = false;
    std::shared_ptr<const fitting::MoonMap> moonMap;
    fitting::KRange kRange;
    // The umbra's edge where the penumbra's light begins (the default), or
    // with --apparent-edge the middle of a blurred step, where the shadow
    // looks as if it ended.
    bool penumbra = true;
    // --mount: how the frames turn (whatever the camera's own angle), so
    // that the night's track is straight once the ephemeris has turned them
    // into one plane; unknown: a parabola.
    Mount mount = Mount::Unknown;
    std::optional<double> moonRadiusArcmin;
    double moonRadiusSdArcmin = 0;
    QString csvPath, overlayDir;
    std::map<QString, QString> overlayNames; // photograph -> its overlay's file name, set by Run
    bool csvGerman = false; // --csv-format excel-de: semicolons and decimal commas
    int jobs = 0; // 0: one per core
    bool quiet = false;
    // A photograph whose circles were not found (or were flagged as
    // impossible, between two measured photographs) is tried once more,
    // after the others, from its nearest measured neighbours' (off with
    // --no-neighbour-start).
    bool neighbourStart = true;
    // --summary: the files are results files and CSV files to sum up.
    bool summary = false;
    QString plotPath;
    std::optional<double> sunRadiusArcmin, enlargementPercent, enlargementSdPercent, utcOffsetHours;
    bool noEphemeris = false;
    std::optional<std::array<double, 3>> site; // latitude, east longitude (degrees), height (metres)
    // Names given that are not valid UTF-8 (as typed, non-ASCII bytes shown
    // as \xNN): Qt cannot open them, so they are refused by name.
    std::vector<std::string> undecodableNames;
    // Shared by the jobs of a run (none: no limit beyond the loader's).
    PictureBudget* budget = nullptr;
};

// The options of argv; throws std::invalid_argument with what is wrong
// (the caller prints it with exit code 2).
Options ParseCommandLine(int argc, char** argv, bool& help, bool& version);

// The penumbra's width in Moon radii for the penumbra's model (2 s / a from
// --sun-radius and --moon-radius, else the usual ratio) and where it came
// from, for the output.
double PenumbraWidth(const Options& o, std::string* source = nullptr);

// The text of --help.
const char* HelpText();

// Parses "X,Y,R" (numbers with a point).
std::optional<fitting::Circle> ParseCircle(const std::string& text);

} // namespace measure

/*
 * Turns the arguments of eclipse-measure into one Options value and keeps the help text.
 * ParseCommandLine goes through the arguments once from left to right and checks each value as it
 * is read; rules between different options are mostly tested after the loop, so the order in which
 * options are typed does not matter to them. Wrong usage is thrown as std::invalid_argument, so a
 * caller gets either options that passed these checks or an exception. ParseCircle reads three
 * numbers with commas and serves for ranges and places too, while PenumbraWidth derives a width
 * from the finished options.
 */
#include "CommandLine.h"

#include "Csv.h"

#include <QFile>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace measure {

using record::Fixed;

namespace {

// One string joined from adjacent literals. The defaults and limits in it are plain words, not
// taken from the constants or checks they describe, so a change to either has to be made in both
// places.
const char* const Help =
    "Usage: eclipse-measure [options] PHOTO...\n"
    "\n"
    "Measures photographs of a partial lunar eclipse without help: finds the\n"
    "Moon's lit limb and the edge of the Earth's umbra, fits a circle to each\n"
    "through sub-pixel edge points (in linear light, outliers rejected, geometric\n"
    "least squares) and reports each circle with standard deviations, the ratio\n"
    "k of the radii, the shadow's centre relative to the Moon's (rho', theta',\n"
    "x', y' in Moon radii) and, given the Moon's angular radius, its distance\n"
    "1 / ((k + 1) x angular radius) in Earth radii. After the last photograph:\n"
    "the weighted means of k and of the distance, their standard errors and the\n"
    "chi-square per degree of freedom of the scatter.\n"
    "\n"
    "Photographs: JPEG (baseline, progressive, arithmetic; greyscale, RGB, CMYK)\n"
    "or BMP, measured at full size, and in linear light: camera RAW (CR2, CR3,\n"
    "NEF, ARW, RAF, ORF, RW2, DNG, ...; no white balance, no tone curve), FITS\n"
    "(8-64 bits, float; mono or RGB; rows from the bottom, as astronomical\n"
    "software shows them), TIFF and PNG of 16 bits (linear unless the file's\n"
    "colour space says otherwise; 8-bit ones as sRGB). Coordinates are pixels\n"
    "of the photograph, x to the right, y downwards, the upper-left pixel's\n"
    "centre at (0, 0).\n"
    "\n"
    "Options:\n"
    "  --moon X,Y,R            starting circle for the limb (when finding fails)\n"
    "  --umbra X,Y,R           starting circle for the umbra's edge\n"
    "  --start FILE.csv        starting circles per photograph: columns file,\n"
    "                          moon_x, moon_y, moon_r (umbra_x, umbra_y, umbra_r);\n"
    "                          the CSV of an earlier run serves as it is\n"
    "  --k-range LEAST,MOST    k an umbra can have (default 2.2,3.2); outside it,\n"
    "                          as an umbra not crossing the disc or a circle run\n"
    "                          off its start, the row is flagged\n"
    "  --moon-radius ARCMIN    the Moon's angular radius: prints the distance\n"
    "  --moon-radius-sd ARCMIN its standard deviation, propagated too\n"
    "  --apparent-edge         the umbra's edge where the shadow looks as if it\n"
    "                          ended (the middle of a blurred step: sharp, but\n"
    "                          it moves with the exposure on real shadows), not\n"
    "                          where the penumbra's light begins (the default,\n"
    "                          also --penumbra: the shadow's own radius, the\n"
    "                          same at any exposure and albedo; k's deviations\n"
    "                          are a few percent per photograph)\n"
    "  --sun-radius ARCMIN     with --moon-radius: the penumbra is 2 s / a Moon\n"
    "                          radii wide (else 2.05)\n"
    "  --flat PHOTO            a photograph of the same Moon outside the shadow\n"
    "                          (the full Moon before or after the eclipse, the\n"
    "                          same night, not overexposed): the umbra's edge is\n"
    "                          read in each photograph divided by the Moon's own\n"
    "                          face (its maria and craters), which is found\n"
    "                          there moved, scaled and turned (on synthetic\n"
    "                          photographs k's median error falls to a third\n"
    "                          to a half)\n"
    "  --moon-face             without a flat: the umbra's edge read in each\n"
    "                          photograph divided by the Moon's face as the\n"
    "                          built-in map of its near side has it, found\n"
    "                          there turned (or mirrored, through a star\n"
    "                          diagonal) and seen with its libration, its\n"
    "                          contrast and limb darkening read from the\n"
    "                          photograph (a third of a second more a\n"
    "                          photograph; on synthetic photographs of the\n"
    "                          real face k's median error falls to a third)\n"
    "  --mount equatorial      the photographs were taken on a mount that\n"
    "                          follows the sky (north stays where it was in the\n"
    "                          frame); the night's k from the shadow's track is\n"
    "                          then about three times sharper\n"
    "                          (equatorial-mirrored: through a star diagonal;\n"
    "                          altaz with --site: the frames kept level with\n"
    "                          the horizon, on a tripod or alt-azimuth mount)\n"
    "  --csv FILE              one row per photograph (header line first)\n"
    "  --csv-format FORMAT     comma (the default: commas, decimal points) or\n"
    "                          excel-de (semicolons, decimal commas, as German\n"
    "                          spreadsheets read CSV); also for --summary\n"
    "  --overlay DIR           a reduced JPEG per photograph with both circles,\n"
    "                          the edge points used (green) and rejected (red)\n"
    "  --no-neighbour-start    do not try a photograph whose circles were not\n"
    "                          found (or were flagged as impossible, between two\n"
    "                          measured photographs) again from its nearest\n"
    "                          measured neighbours' (in the order given; its row\n"
    "                          then says so)\n"
    "  --jobs N                photographs measured at once (default: every usable core)\n"
    "  --quiet                 no progress line on standard error\n"
    "  --help, --version\n"
    "\n"
    "       eclipse-measure --summary [options] FILE...\n"
    "\n"
    "Sums up a night: reads results files of eclipse (both languages, any number\n"
    "of runs and blocks) and CSV files of eclipse-measure --csv, prints each\n"
    "measurement and the means of k and of the distance with their standard\n"
    "errors (weighted where every measurement has a deviation), the number and\n"
    "the scatter. A damaged or foreign file is reported with its line and what\n"
    "was expected; the rest is still summed up.\n"
    "With capture times (Exif), the ephemeris (libnova) gives the Moon's and the\n"
    "Sun's geocentric angular radii a and s where none are typed, and the Moon's\n"
    "true distance beside each measured one: the answer key. The corrected\n"
    "distance of the night comes from the mean k by the umbra's formula\n"
    "  k a = (1 + E/100) (0.998340 pi_m + pi_s - s),  distance 1 / sin pi_m,\n"
    "with its statistical and systematic (a, s, E) uncertainties apart.\n"
    "  --csv OUT               the measurements in the CSV columns above\n"
    "  --plot OUT.svg          the shadow's track relative to the Moon (and the\n"
    "                          ephemeris's), k and the distance per measurement\n"
    "  --moon-radius ARCMIN    a, the Moon's geocentric angular radius\n"
    "  --moon-radius-sd ARCMIN its uncertainty, shared by every photograph\n"
    "  --site LAT,LON,HEIGHT   where a typed a was measured (topocentric): made\n"
    "                          geocentric (degrees, east positive; metres)\n"
    "  --sun-radius ARCMIN     s, the Sun's angular radius\n"
    "  --enlargement PERCENT   E, the umbra's enlargement by the atmosphere\n"
    "                          (default 2)\n"
    "  --enlargement-sd PCT    its uncertainty (default 0.5)\n"
    "  --utc-offset HOURS      the camera clock's offset from UTC, for capture\n"
    "                          times that do not record it\n"
    "  --no-ephemeris          no ephemeris: a and s only as typed\n"
    "\n"
    "Exit code: 0 when every photograph was measured (status ok) or every file\n"
    "was summed up, 1 when some were not or were flagged, 2 on wrong usage.\n";

// Must not return: callers go on to use the value they have just tested, such as c->x after a
// failed ParseCircle, without an else.
[[noreturn]] void Usage(const std::string& message)
{
    throw std::invalid_argument(message);
}

} // namespace

// help and version are results besides the options. --help does not stop the parsing: a wrong
// argument elsewhere still throws, and only the demand for at least one file is dropped.
Options ParseCommandLine(int argc, char** argv, bool& help, bool& version)
{
    Options o;
    help = version = false;
    // Takes the text only if all of it is one finite number. from_chars ignores the locale and
    // allows neither a leading space nor a plus sign: "16.85" passes, "16,85" stops at the comma
    // and is refused, "1e99999" is out of range, and "inf" is read but fails isfinite.
    const auto number = [](const std::string& text, const char* what) {
        double v = 0;
        const char* end = text.data() + text.size();
        const auto r = std::from_chars(text.data(), end, v);
        if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
            Usage(std::string(what) + " needs a number, not '" + text + "'");
        return v;
    };
    // The bound itself is refused too: with least 0, an angular radius of 0 throws, which keeps
    // later divisions by it possible.
    const auto above = [&](const std::string& text, const char* what, double least) {
        const double v = number(text, what);
        if (v <= least)
            Usage(std::string(what) + " must be above " + Fixed(least, 0));
        return v;
    };
    // Which of --penumbra and --apparent-edge was given, if any.
    std::string edgeGiven;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument whatever it looks like, so "--utc-offset -5" works and "--csv
        // --quiet" names a file "--quiet". It moves the loop's own i, so a branch may call it only
        // once and must keep the result if it needs it again for a message.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--moon" || a == "--umbra") {
            const std::string v = value();
            const auto c = ParseCircle(v);
            // When the option is repeated, the last circle wins.
            if (!c)
                Usage(a + " needs X,Y,R with a positive radius, not '" + v + "'");
            (a == "--moon" ? o.moon : o.umbra) = c;
        } else if (a == "--k-range") {
            const std::string v = value();
            // The added third number lets ParseCircle read a pair: "2.2,3.2" becomes "2.2,3.2,1",
            // and the 1 is dropped. A single number then lacks its second comma, and three numbers
            // leave text over, so both are refused.
            const auto r = ParseCircle(v + ",1"); // two numbers with a comma
            if (!r || !(r->x > 0) || !(r->y > r->x))
                Usage("--k-range needs LEAST,MOST with 0 < LEAST < MOST, not '" + v + "'");
            o.kRange = {r->x, r->y};
        } else if (a == "--csv-format") {
            const std::string v = value();
            if (v != "comma" && v != "excel-de")
                Usage("--csv-format is comma or excel-de, not '" + v + "'");
            o.csvGerman = v == "excel-de";
        } else if (a == "--start") {
            o.startPath = QString::fromLocal8Bit(value());
        } else if (a == "--flat") {
            o.flatPath = QFile::decodeName(value().c_str());
        } else if (a == "--moon-face") {
            o.moonFace = true;
        } else if (a == "--penumbra" || a == "--apparent-edge") {
            // Repeating the same option is fine; only the two together are refused, in whichever
            // order. The name is kept because o.penumbra alone cannot tell a choice that was typed
            // from the default, which the check against --summary needs.
            if (!edgeGiven.empty() && edgeGiven != a)
                Usage("--penumbra and --apparent-edge exclude each other");
            edgeGiven = a;
            o.penumbra = a == "--penumbra";
        } else if (a == "--mount") {
            const std::string v = value();
            if (v == "equatorial")
                o.mount = Mount::Equatorial;
            else if (v == "equatorial-mirrored")
                o.mount = Mount::EquatorialMirrored;
            else if (v == "altaz")
                o.mount = Mount::AltAzimuth;
            else
                Usage("--mount is equatorial, equatorial-mirrored or altaz, not '" + v + "'");
        } else if (a == "--moon-radius") {
            o.moonRadiusArcmin = above(value(), "--moon-radius", 0);
        } else if (a == "--moon-radius-sd") {
            o.moonRadiusSdArcmin = number(value(), "--moon-radius-sd");
            // 0 is allowed and counts below as no deviation given, so it does not call for
            // --moon-radius.
            if (o.moonRadiusSdArcmin < 0)
                Usage("--moon-radius-sd must not be negative");
        } else if (a == "--csv") {
            o.csvPath = QFile::decodeName(value().c_str());
        } else if (a == "--overlay") {
            o.overlayDir = QFile::decodeName(value().c_str());
        } else if (a == "--jobs") {
            // Read as a double, so "4.0" and "1e1" pass as 4 and 10 while "2.5" is refused. The
            // range is tested before the conversion, so the cast to int cannot overflow.
            const double n = number(value(), "--jobs");
            if (n < 1 || n > 256 || n != std::floor(n))
                Usage("--jobs needs a whole number from 1 to 256");
            o.jobs = int(n);
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--no-neighbour-start") {
            o.neighbourStart = false;
        } else if (a == "--summary") {
            o.summary = true;
        } else if (a == "--plot") {
            o.plotPath = QFile::decodeName(value().c_str());
        } else if (a == "--sun-radius") {
            o.sunRadiusArcmin = above(value(), "--sun-radius", 0);
        } else if (a == "--enlargement") {
            // Above -100 the factor 1 + E/100 in the umbra's formula stays positive; at -100 it
            // would be 0 and the umbra would have no size.
            o.enlargementPercent = above(value(), "--enlargement", -100);
        } else if (a == "--enlargement-sd") {
            o.enlargementSdPercent = number(value(), "--enlargement-sd");
            if (*o.enlargementSdPercent < 0)
                Usage("--enlargement-sd must not be negative");
        } else if (a == "--utc-offset") {
            o.utcOffsetHours = number(value(), "--utc-offset");
            // Both ends are allowed: -14 and 14 pass, 14.5 does not.
            if (std::fabs(*o.utcOffsetHours) > 14)
                Usage("--utc-offset must be from -14 to 14 hours");
        } else if (a == "--no-ephemeris") {
            o.noEphemeris = true;
        } else if (a == "--site") {
            const std::string v = value();
            // ParseCircle wants its third number positive, so a height of 0 or below is refused
            // before the limits here are looked at: "52.5,13.4,35" passes, "52.5,13.4,0" does not.
            const auto c = ParseCircle(v); // three numbers with commas
            if (!c || std::fabs(c->x) > 90 || std::fabs(c->y) > 180 || std::fabs(c->r) > 10000)
                Usage("--site needs LATITUDE,LONGITUDE,HEIGHT (degrees, east positive; metres, above 0), not '" + v + "'");
            o.site = std::array<double, 3>{c->x, c->y, c->r};
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            // Anything of two characters or more that starts with a dash and matched no option
            // ends here, "--jobs=4" and a bare "--" included. A photograph whose name starts with
            // a dash has to be given with a path, such as ./-a.jpg; a lone "-" goes on as a name.
            Usage("unknown option '" + a + "'");
        } else if (const QString name = QFile::decodeName(argv[i]); QFile::encodeName(name) != QByteArray(argv[i])) {
            // Reached when the name's bytes do not survive the way into a QString and back, so
            // that the QString would name another file. The name is kept as printable text instead
            // of ending the run: where names are UTF-8, the bytes 42 E4 72 become B\xe4r.
            std::string shown;
            for (const char* c = argv[i]; *c; ++c) {
                char hex[8];
                // The cast to unsigned char comes first because a plain char may be signed, and E4
                // would then print as ffffffe4 and be cut off by the buffer.
                std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(static_cast<unsigned char>(*c)));
                shown += static_cast<unsigned char>(*c) < 0x80 ? std::string(1, *c) : std::string(hex);
            }
            o.undecodableNames.push_back(shown);
        } else {
            // The order given is kept; the retry from neighbouring photographs, as the help
            // describes it, depends on it.
            o.photos.push_back(name);
        }
    }
    if (o.moonRadiusSdArcmin > 0 && !o.moonRadiusArcmin)
        Usage("--moon-radius-sd needs --moon-radius");
    // From here on the options are checked against each other, also when help was asked for. An
    // optional counts as given whatever its value, so "--utc-offset 0" without --summary is
    // refused as well. --csv and --moon-radius are not in the list because both modes take them.
    if (!o.summary && (!o.plotPath.isEmpty() || o.enlargementPercent || o.enlargementSdPercent || o.utcOffsetHours ||
                       o.noEphemeris || (o.site && o.mount != Mount::AltAzimuth)))
        Usage("--plot, --enlargement, --enlargement-sd, --utc-offset, --no-ephemeris and --site belong to --summary "
              "(--site also to --mount altaz)");
    // Frames kept level with the horizon turn against the sky, and by how much depends on where
    // the observer stands.
    if (o.mount == Mount::AltAzimuth && !o.site)
        Usage("--mount altaz needs --site LATITUDE,LONGITUDE,HEIGHT");
    // Tests the name typed, not o.penumbra, which has a value even when neither option was given.
    if (o.summary && !edgeGiven.empty())
        Usage(edgeGiven + " does not belong to --summary");
    // When measuring, the Sun's radius counts only as a ratio to the Moon's, for the width of the
    // penumbra; alone, or with the apparent edge, it would be ignored without a word.
    if (!o.summary && o.sunRadiusArcmin && !(o.penumbra && o.moonRadiusArcmin))
        Usage("--sun-radius belongs to --summary, or to --moon-radius without --apparent-edge");
    if (o.mount != Mount::Unknown && !o.penumbra)
        Usage("--mount does not belong to --apparent-edge");
    // A flat serves to read the edge where the penumbra's light begins, so it needs that kind of
    // edge and a photograph to measure; the same holds for --moon-face below.
    if (!o.flatPath.isEmpty() && (o.summary || !o.penumbra))
        Usage("--flat does not belong to --summary or --apparent-edge");
    if (o.moonFace && (o.summary || !o.penumbra))
        Usage("--moon-face does not belong to --summary or --apparent-edge");
    if (o.moonFace && !o.flatPath.isEmpty())
        Usage("--moon-face and --flat exclude each other (a flat of the night knows the face better)");
    // These act on photographs being measured, and a summary only reads results already written.
    if (o.summary && (o.moon || o.umbra || !o.overlayDir.isEmpty() || !o.startPath.isEmpty()))
        Usage("--moon, --umbra, --start and --overlay do not belong to --summary");
    // A single typed circle would apply to every photograph and compete with the ones the start
    // file has for each.
    if (!o.startPath.isEmpty() && (o.moon || o.umbra))
        Usage("--moon and --umbra are for one photograph; with --start each has its own");
    // Names that could not be decoded count as given, so a run with nothing else still gets
    // through with them listed in the options, not with a message that no photograph was named.
    if (!help && !version && o.photos.empty() && o.undecodableNames.empty())
        Usage(o.summary ? "no file to sum up given" : "no photograph given");
    return o;
}

// Points to a string literal, so it stays valid for the whole run and must not be freed.
const char* HelpText() { return Help; }

// The penumbra's width in Moon radii. Both angles are in arc minutes, so the unit cancels: s = 16
// and a = 16.5 give 2 x 16 / 16.5, about 1.94. With either one missing, the usual width is
// returned. source may be null; otherwise it receives words saying where the width came from. The
// division relies on a Moon radius above 0, which ParseCommandLine enforces.
double PenumbraWidth(const Options& o, std::string* source)
{
    if (o.sunRadiusArcmin && o.moonRadiusArcmin) {
        if (source)
            *source = "2 s / a from --sun-radius and --moon-radius";
        return 2 * *o.sunRadiusArcmin / *o.moonRadiusArcmin;
    }
    if (source)
        *source = "the usual ratio 2 s / a";
    return fitting::UsualPenumbraWidth;
}

// Accepts exactly three finite numbers joined by commas, without spaces, the last one positive:
// "1800,1320,920" gives x, y and r. Anything else returns nullopt and does not throw, so that each
// caller can name its own option in the message.
std::optional<fitting::Circle> ParseCircle(const std::string& text)
{
    double v[3];
    const char* p = text.data();
    const char* end = p + text.size();
    for (int i = 0; i < 3; ++i) {
        const auto r = std::from_chars(p, end, v[i]);
        // from_chars also reads "inf" and "nan" as numbers, which is why being finite is tested
        // apart; a number too large for a double already fails through ec.
        if (r.ec != std::errc() || !std::isfinite(v[i]))
            return std::nullopt;
        // Reading stopped at the first character that is not part of the number, which must now be
        // the comma. The test for the end comes before *p, as a text such as "80,3320" runs out
        // here.
        p = r.ptr;
        if (i < 2) {
            if (p == end || *p != ',')
                return std::nullopt;
            ++p;
        }
    }
    // Text left over, as in "1,2,3x" or "1,2,3,4", refuses the whole; so does a radius of 0 or
    // less.
    if (p != end || v[2] <= 0)
        return std::nullopt;
    return fitting::Circle{v[0], v[1], v[2]};
}

} // namespace measure

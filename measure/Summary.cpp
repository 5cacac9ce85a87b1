/*
 * Turns the measurements gathered from several night files into one printed summary and, on
 * request, a merged CSV and a plot. RunSummary refuses outputs that would destroy measurements,
 * drops duplicate rows and gives each remaining row its sky, angular radii and corrected distance
 * in a RowSky. Rows and RowSkys share an index, so no row may be added, removed or reordered once
 * the skies are made. Later passes print the table, form the means, correct the night's distance
 * and fit one orientation, collecting in PlotExtras what the plot draws. Read and write failures
 * do not stop the run but make the exit code 1.
 */
#include "Summary.h"

#include "TextPainting.h"

#include "Csv.h"
#include "Ephemeris.h"
#include "NightSky.h"
#include "SafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace measure {

using record::Fixed;

namespace {

// An absent value becomes an empty CSV field or a blank in the table, never a 0 that could be
// taken for a measurement.
std::string Opt(const std::optional<double>& v, int digits) { return v ? Fixed(*v, digits) : std::string(); }

// A row as the CSV holds it: a CSV row's fields as they were read (every
// column kept), a results block's values in the columns it has.
std::string CsvRowOf(const NightRow& r)
{
    // Rows from a CSV are written from their stored fields, so a value RunSummary fills in later,
    // such as a distance from a typed Moon radius, appears in the table and the means but not in
    // the CSV.
    if (!r.csvFields.isEmpty()) {
        std::string s;
        for (qsizetype i = 0; i < r.csvFields.size(); ++i) {
            if (i)
                s += ',';
            s += record::CsvField(r.csvFields[i]);
        }
        return s;
    }
    // The runs of commas stand for columns a results block has no value for: three commas leave
    // two columns empty, six leave five. They must stay in step with record::CsvHeader(), or every
    // later value lands under the wrong heading.
    std::string s = record::CsvField(r.picture) + "," + record::CsvField(r.status) + ",,,";
    s += Opt(r.moonX, 4) + "," + Opt(r.moonY, 4) + "," + Opt(r.moonR, 4) + ",,,,,,";
    s += Opt(r.umbraX, 4) + "," + Opt(r.umbraY, 4) + "," + Opt(r.umbraR, 4) + ",,,,,,";
    s += Opt(r.k, 6) + "," + Opt(r.kSd, 6) + "," + Opt(r.rho, 6) + "," + Opt(r.rhoSd, 6) + "," + Opt(r.thetaDeg, 4) +
         "," + Opt(r.thetaSdDeg, 4) + "," + Opt(r.distance, 4) + "," + Opt(r.distanceSd, 4) + ",";
    return s + record::CsvField(r.time);
}

// The number with its noun, singular for exactly 1: "1 measurement", but "0 measurements". The two
// forms may carry a verb too, as in "measurement was" and "measurements were".
std::string Count(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}


// How many measurements (rows of a CSV, blocks of a results file) the
// existing file at `path` holds whose photograph none of `rows` has; 0 when
// there is no such file or it holds none. Only regular files are read.
std::size_t MeasurementsOnlyIn(const QString& path, const std::vector<NightRow>& rows)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return 0;
    std::vector<NightRow> held;
    std::vector<ReadProblem> ignored;
    // The old file goes through the same reader as the night files, so both sides name their
    // photographs alike. Its read problems are dropped, since nothing from it enters the summary.
    ReadNightFile(path, held, ignored);
    QSet<QString> read;
    for (const NightRow& r : rows)
        read.insert(r.picture);
    // Counts rows, not distinct photographs: an old file with two rows for one photograph that was
    // not read gives 2. The names are compared exactly.
    return std::size_t(std::count_if(held.begin(), held.end(), [&](const NightRow& r) { return !read.contains(r.picture); }));
}

// What the sky and the conventions give one row.
struct RowSky {
    // Set only when the ephemeris is in use and the row's time could be turned into UTC; the sky
    // depends on it.
    std::optional<double> julianDay;
    std::optional<sky::Sky> sky;
    // Either may stay empty, and then the row gets no corrected distance. The Moon's radius is
    // geocentric even when it was typed for a site, provided the row has a sky to convert it with.
    std::optional<double> a, s; // arcminutes, geocentric
    // The mean value stands in for rows without a sky, so the correction also works from typed
    // radii alone.
    double piS = MeanSunParallaxArcmin;
    std::optional<double> corrected, correctedSd; // Earth radii; the deviation from k's alone
};

} // namespace

int RunSummary(const SummaryOptions& o, std::FILE* out, std::FILE* err)
{
    // An output that is also one of the files read would destroy it.
    for (const QString& output : {o.csvOut, o.plotOut})
        for (const QString& file : o.files)
            if (!output.isEmpty() && base::SameFile(output, file)) {
                std::fprintf(err, "eclipse-measure: \"%s\" is read as a night file and would be overwritten; nothing "
                                  "written\n",
                             output.toLocal8Bit().constData());
                return 1;
            }
    // One list takes the rows of all files; the problems are kept beside it so that a bad block
    // costs only itself and not the run.
    std::vector<NightRow> rows;
    std::vector<ReadProblem> problems;
    for (const QString& file : o.files)
        ReadNightFile(file, rows, problems);
    for (const ReadProblem& pr : problems) {
        // A line number above 0 places the problem inside the file; otherwise the message concerns
        // the file as a whole and names no line.
        if (pr.line > 0)
            std::fprintf(err, "eclipse-measure: %s, line %d: expected %s; skipped\n", pr.path.toLocal8Bit().constData(),
                         pr.line, pr.expected.toLocal8Bit().constData());
        else
            std::fprintf(err, "eclipse-measure: %s: expected %s; skipped\n", pr.path.toLocal8Bit().constData(),
                         pr.expected.toLocal8Bit().constData());
    }
    // The CSV may replace a file that holds measurements only where the
    // files read hold them all (a summary written again): typed as
    // `--summary --csv run*.csv`, the shell makes the first CSV the
    // output's name, and its rows would be lost.
    if (const std::size_t lost = MeasurementsOnlyIn(o.csvOut, rows); lost > 0) {
        // A single such measurement is enough to refuse: if the old file holds five photographs
        // and the files read cover three of them, two would be lost. This returns before anything
        // is written.
        std::fprintf(err,
                     "eclipse-measure: \"%s\" holds %s that none of the files read holds and would be "
                     "overwritten; nothing written (--csv takes the output's name)\n",
                     o.csvOut.toLocal8Bit().constData(), Count(lost, "measurement", "measurements").c_str());
        return 1;
    }
    // Taken before the duplicates go, so the closing line reports what the files held, while the
    // means count each photograph found twice only once.
    const std::size_t read = rows.size();
    // Must come before the skies are sized, because every later pass pairs rows[i] with skies[i].
    const int twice = DropBlocksFoundInCsv(rows);
    bool failed = !problems.empty();
    const double e = o.enlargementPercent;

    // Each row: its time in UTC, the sky then, the angular radii it is
    // evaluated with (typed, else the ephemeris's), its corrected distance.
    std::vector<RowSky> skies(rows.size());
    // Remembered over the whole night, only to name the source of the radii and to explain absent
    // ephemeris values in the printout.
    bool aFromSky = false, sFromSky = false, timeWithoutZone = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        NightRow& r = rows[i];
        RowSky& q = skies[i];
        if (o.ephemeris) {
            // A time that carries its own offset needs no utcOffsetHours; without either there is
            // no Julian day, hence no sky for this row. An empty time is not counted as lacking a
            // zone.
            q.julianDay = JulianDayOf(r.time, o.utcOffsetHours);
            if (q.julianDay)
                q.sky = sky::At(*q.julianDay);
            else if (!r.time.isEmpty())
                timeWithoutZone = true;
        }
        // The Moon's radius is taken from the first source that has one: typed, then the
        // ephemeris, then the row's own k and distance.
        if (o.moonRadiusArcmin) {
            q.a = o.moonRadiusArcmin;
            // Measured at a site: the geocentric radius is smaller by the
            // ratio of the distances.
            if (o.site && q.julianDay && q.sky)
                q.a = *q.a * sky::TopocentricMoonDistanceKm(*q.julianDay, (*o.site)[0], (*o.site)[1], (*o.site)[2]) /
                      q.sky->moonDistanceKm;
        } else if (q.sky) {
            q.a = q.sky->moonRadiusArcmin;
            aFromSky = true;
        } else if (r.k && r.distance && *r.distance > 0) {
            // The inverse of the distance formula further down: the angle is 1 / ((k + 1)
            // distance) in radians, turned into arcminutes. With k = 2.7 and a distance of 60 this
            // is 1 / 222 rad, about 15.49'.
            q.a = 1 / ((*r.k + 1) * *r.distance) * 180 * 60 / std::numbers::pi;
        }
        // Unlike the Moon's radius, the Sun's cannot be recovered from the row: with neither a
        // typed value nor a sky it stays empty.
        if (o.sunRadiusArcmin) {
            q.s = o.sunRadiusArcmin;
        } else if (q.sky) {
            q.s = q.sky->sunRadiusArcmin;
            sFromSky = true;
        }
        if (q.sky)
            q.piS = q.sky->sunParallaxArcmin;
        // Fills in the uncorrected distance for rows that have only k. With k = 2.7 and 15.5' this
        // gives about 59.94 Earth radii. It cannot feed back into the radius above, since that
        // derivation runs only when no radius was typed.
        if (!r.distance && r.k && o.moonRadiusArcmin)
            r.distance = 1 / ((*r.k + 1) * *o.moonRadiusArcmin / 60 * std::numbers::pi / 180);
        if (r.k && q.a && q.s) {
            // The shared errors are passed as zero because they are the same for every row; they
            // enter once, in the night's result. A missing deviation of k also goes in as 0, so
            // correctedSd is then left empty instead of claiming an exact value.
            const NightDistance d = CorrectedNightDistance(*r.k, r.kSd.value_or(0), *q.a, *q.s, e, q.piS, {0, 0, 0});
            q.corrected = d.distance;
            if (r.kSd)
                q.correctedSd = d.statistical;
        }
    }
    if (o.site && !o.moonRadiusArcmin)
        std::fprintf(err, "eclipse-measure: --site converts a typed --moon-radius; without one it has nothing to do\n");

    // The table.
    std::vector<std::pair<double, std::optional<double>>> ks, ds, handKs;
    // Indices into rows of the usable measurements, in the order of ks. The correction and the
    // orientation fit start from this list, so flagged and hand-placed rows influence neither.
    std::vector<std::size_t> fitted;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const NightRow& r = rows[i];
        const RowSky& q = skies[i];
        std::string line = r.picture.toStdString() + " (" + r.source.toStdString() + ")\n  k " + Opt(r.k, 4);
        if (r.kSd)
            line += " +- " + Fixed(*r.kSd, 4);
        if (r.rho) {
            line += "   rho' " + Fixed(*r.rho, 4);
            if (r.rhoSd)
                line += " +- " + Fixed(*r.rhoSd, 4);
        }
        if (r.thetaDeg) {
            line += "   theta' " + Fixed(*r.thetaDeg, 2);
            if (r.thetaSdDeg)
                line += " +- " + Fixed(*r.thetaSdDeg, 3);
            line += " deg";
        }
        if (r.distance) {
            line += "   distance " + Fixed(*r.distance, 2);
            if (r.distanceSd)
                line += " +- " + Fixed(*r.distanceSd, 2);
            line += " Earth radii";
        }
        if (q.corrected) {
            line += "   corrected " + Fixed(*q.corrected, 2);
            if (q.correctedSd)
                line += " +- " + Fixed(*q.correctedSd, 2);
        }
        if (q.sky) {
            const double eph = q.sky->MoonDistanceEarthRadii();
            line += "   ephemeris " + Fixed(eph, 2);
            if (q.corrected) {
                // The sign is written out for zero and above, since negative numbers bring their
                // own. A corrected 61.2 against 60 with a deviation of 0.6 prints as "+2.00 %, 2.0
                // sd"; without a positive deviation the second figure is left out.
                line += " (" + std::string(*q.corrected >= eph ? "+" : "") + Fixed(100 * (*q.corrected - eph) / eph, 2) + " %";
                if (q.correctedSd && *q.correctedSd > 0)
                    line += ", " + Fixed((*q.corrected - eph) / *q.correctedSd, 1) + " sd";
                line += ")";
            }
        }
        if (!r.time.isEmpty())
            line += "   " + r.time.toStdString();
        // Hand-placed rows are tested first so that they get their own remark rather than the
        // general one for rows outside the means.
        if (r.Hand())
            line += "   [circles placed by hand: averaged apart]";
        else if (!r.Usable())
            line += "   [" + r.status.toStdString() + ": not in the means]";
        std::fprintf(out, "%s\n", line.c_str());
        if (r.Usable()) {
            fitted.push_back(i);
            // k is dereferenced unchecked here and for the hand-placed rows, which relies on
            // Usable() and Hand() holding only for rows that have a k.
            ks.push_back({*r.k, r.kSd});
            // One distance without a deviation is enough to make AverageOf take the plain mean of
            // them all, so a distance filled in above changes how the whole list is averaged.
            if (r.distance)
                ds.push_back({*r.distance, r.distanceSd});
        } else if (r.Hand()) {
            // The deviation is withheld on purpose of the average: without it AverageOf forms the
            // plain mean, whatever kSd the row carries.
            handKs.push_back({*r.k, std::nullopt});
        }
    }
    const auto report = [&](const char* name, const std::vector<std::pair<double, std::optional<double>>>& v, int digits) {
        if (v.empty())
            return;
        const Average a = AverageOf(v);
        // A lone value without a deviation has neither a scatter nor a weight to give an error, so
        // none is printed.
        if (!a.weighted && a.count == 1) {
            std::fprintf(out, "%-20s %s (one measurement without a deviation)\n", name, Fixed(a.mean, digits).c_str());
            return;
        }
        std::fprintf(out, "%-20s %s +- %s (%s mean, standard error; %s, scatter %s", name, Fixed(a.mean, digits).c_str(),
                     Fixed(a.standardError, digits).c_str(), a.weighted ? "weighted" : "plain",
                     Count(std::size_t(a.count), "measurement", "measurements").c_str(), Fixed(a.scatter, digits).c_str());
        // Chi-square per degree of freedom needs at least two values, one being used up by the
        // mean.
        if (a.weighted && a.count > 1)
            std::fprintf(out, ", chi2/dof %s", Fixed(a.chi2PerDof, 2).c_str());
        std::fputs(")\n", out);
    };
    std::fprintf(out, "\n%s read, %zu in the means", Count(read, "measurement", "measurements").c_str(), ks.size());
    if (!handKs.empty())
        std::fprintf(out, ", %s by hand apart", Count(handKs.size(), "measurement", "measurements").c_str());
    std::fputs(".\n", out);
    if (twice > 0)
        std::fprintf(out, "%s found both in a results file and in the CSV beside it: counted once.\n",
                     Count(std::size_t(twice), "measurement was", "measurements were").c_str());
    if (timeWithoutZone && !o.utcOffsetHours)
        std::fprintf(out, "Capture times without an offset from UTC: no ephemeris for them (give --utc-offset HOURS).\n");
    report("k", ks, 5);
    report("distance", ds, 3);
    report("k (by hand)", handKs, 5);

    // The night's corrected distance, from the mean k.
    PlotExtras extras;
    // Sized like rows, with the entries empty until set; an empty entry means the row has no such
    // value.
    extras.predicted.resize(rows.size());
    extras.distance.resize(rows.size());
    extras.ephemerisDistance.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (skies[i].corrected)
            extras.distance[i] = std::pair{*skies[i].corrected, skies[i].correctedSd.value_or(0)};
        if (skies[i].sky)
            extras.ephemerisDistance[i] = skies[i].sky->MoonDistanceEarthRadii();
    }
    // Only usable rows with both radii take part, so this mean k can differ from the one reported
    // above, which covers all usable rows.
    std::vector<std::pair<double, std::optional<double>>> kWithRadii;
    double aSum = 0, sSum = 0, piSum = 0, ephSum = 0;
    int withRadii = 0, withSky = 0;
    for (std::size_t i : fitted)
        if (skies[i].a && skies[i].s) {
            kWithRadii.push_back({*rows[i].k, rows[i].kSd});
            aSum += *skies[i].a;
            sSum += *skies[i].s;
            piSum += skies[i].piS;
            ++withRadii;
            if (skies[i].sky) {
                ephSum += skies[i].sky->MoonDistanceEarthRadii();
                ++withSky;
            }
        }
    const bool correctable = withRadii > 0;
    // Only a typed Sun's radius turns a missing correction into an error. Otherwise the corrected
    // distance is simply left out and the exit code is unaffected.
    if (o.sunRadiusArcmin && !correctable && !fitted.empty()) {
        std::fprintf(err, "eclipse-measure: cannot correct the distance: no Moon's angular radius (give --moon-radius, "
                          "or photographs whose capture times the ephemeris can use)\n");
        failed = true;
    }
    if (correctable) {
        const Average k = AverageOf(kWithRadii);
        // A scatter beyond the deviations widens the error (Birge's ratio).
        const double scale = k.weighted && k.chi2PerDof > 1 ? std::sqrt(k.chi2PerDof) : 1;
        // Plain means even where k is weighted. Both counts are above zero here because of the
        // check on correctable.
        const double a = aSum / withRadii, s = sSum / withRadii, piS = piSum / withRadii;
        SharedErrors shared;
        // A radius from the ephemeris counts as exact; a typed one brings the deviation given with
        // it. The enlargement's uncertainty applies in either case.
        shared.moonRadiusSdArcmin = o.moonRadiusArcmin ? o.moonRadiusSdArcmin : 0;
        shared.sunRadiusSdArcmin = o.sunRadiusArcmin ? o.sunRadiusSdArcmin : 0;
        shared.enlargementSdPercent = o.enlargementSdPercent;
        const NightDistance n = CorrectedNightDistance(k.mean, k.standardError * scale, a, s, e, piS, shared);
        // A single k without a deviation says nothing about its own error, so "?" is printed in
        // place of a figure.
        const bool noStatistical = !k.weighted && k.count == 1;
        std::fprintf(out, "%-20s %s +- %s (statistical) +- %s (systematic), combined +- %s Earth radii\n",
                     "corrected distance", Fixed(n.distance, 3).c_str(),
                     noStatistical ? "?" : Fixed(n.statistical, 3).c_str(), Fixed(n.systematic, 3).c_str(),
                     Fixed(n.Combined(), 3).c_str());
        std::fprintf(out, "  from the %s mean k %s +- %s%s of %s;\n", k.weighted ? "weighted" : "plain",
                     Fixed(k.mean, 5).c_str(), noStatistical ? "?" : Fixed(k.standardError * scale, 5).c_str(),
                     scale > 1 ? (" (scaled by sqrt(chi2/dof) " + Fixed(scale, 2) + ")").c_str() : "",
                     Count(std::size_t(k.count), "measurement", "measurements").c_str());
        if (noStatistical)
            std::fprintf(out, "  one measurement without a deviation: its own uncertainty is not known;\n");
        // The Sun's parallax is held in arcminutes and printed in arcseconds, hence the factor 60:
        // the default comes out as 8.794".
        std::fprintf(out, "  a %s' (%s), s %s' (%s), E %s +- %s %%, pi_s %s\";\n", Fixed(a, 3).c_str(),
                     o.moonRadiusArcmin ? (o.site ? "typed at the site, made geocentric" : "typed, geocentric")
                                        : aFromSky ? "geocentric, from the ephemeris" : "from the rows' distances",
                     Fixed(s, 3).c_str(), o.sunRadiusArcmin ? "typed" : sFromSky ? "from the ephemeris" : "?",
                     Fixed(e, 2).c_str(), Fixed(o.enlargementSdPercent, 2).c_str(), Fixed(piS * 60, 3).c_str());
        std::fprintf(out, "  the umbra's radius k a = (1 + E/100) (0.998340 pi_m + pi_s - s), distance 1 / sin pi_m.\n");
        extras.nightDistance = std::pair{n.distance, n.Combined()};
        if (withSky > 0) {
            // Averaged over the rows that have a sky, which may be fewer than the rows behind the
            // corrected distance; withSky is therefore its own divisor.
            const double eph = ephSum / withSky;
            extras.nightEphemerisDistance = eph;
            std::fprintf(out, "%-20s %s Earth radii (the mean at the photographs' times); measured - ephemeris %s%s %% "
                              "(%s combined sd)\n",
                         "ephemeris distance", Fixed(eph, 3).c_str(), n.distance >= eph ? "+" : "",
                         Fixed(100 * (n.distance - eph) / eph, 3).c_str(),
                         n.Combined() > 0 ? Fixed((n.distance - eph) / n.Combined(), 1).c_str() : "?");
        }
    }

    // Where the sky puts the shadow: one rotation (and mirror) for the night.
    std::vector<std::pair<double, double>> measured, predicted;
    // Leads from a position in the fit back to the row: measured, predicted, placed and the fit's
    // residuals all share the index j.
    std::vector<std::size_t> placed;
    for (std::size_t i : fitted)
        if (skies[i].sky && rows[i].x && rows[i].y) {
            measured.push_back({*rows[i].x, *rows[i].y});
            predicted.push_back(SkyVector(skies[i].sky->shadowRho, skies[i].sky->shadowPaDeg));
            placed.push_back(i);
        }
    if (!placed.empty()) {
        // One turn is fitted to all photographs together, so the residuals show how single
        // photographs disagree with the common orientation.
        const Orientation turn = FitOrientation(measured, predicted);
        std::fprintf(out, "\nThe shadow's centre where the ephemeris puts it, the photographs turned by %s deg%s:\n",
                     Fixed(turn.rotationDeg, 2).c_str(), turn.mirrored ? " and mirrored" : "");
        for (std::size_t j = 0; j < placed.size(); ++j) {
            const std::size_t i = placed[j];
            // Brings the sky's prediction into the photographs' axes, where it can be compared
            // with the measured x', y' and drawn beside them.
            const auto [px, py] = turn.Turn(predicted[j]);
            extras.predicted[i] = std::pair{px, py};
            const double sd = std::hypot(rows[i].xSd.value_or(0), rows[i].ySd.value_or(0));
            // The limit is three deviations but at least 0.1 Moon radii: a deviation of 0.02 gives
            // 0.1, one of 0.05 gives 0.15. The mark is only a remark in the printout; the row
            // stays in the fit and in the means.
            const bool far = turn.residuals[j] > std::max(0.1, 3 * sd);
            std::fprintf(out, "  %s: measured x' %s y' %s, predicted x' %s y' %s, off by %s Moon radii%s\n",
                         rows[i].picture.toStdString().c_str(), Fixed(measured[j].first, 4).c_str(),
                         Fixed(measured[j].second, 4).c_str(), Fixed(px, 4).c_str(), Fixed(py, 4).c_str(),
                         Fixed(turn.residuals[j], 4).c_str(), far ? "  <- far from where the sky puts it" : "");
        }
        // Rows not in the fit (flagged, by hand) drawn where the sky puts them too.
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!extras.predicted[i] && skies[i].sky)
                extras.predicted[i] = turn.Turn(SkyVector(skies[i].sky->shadowRho, skies[i].sky->shadowPaDeg));
    }

    if (!o.csvOut.isEmpty()) {
        // Written aside and put in place: a failure leaves the old file.
        const auto line = [&](const std::string& l) {
            return QByteArray::fromStdString(o.csvGerman ? record::ForGermanSpreadsheets(l) : l) + "\n";
        };
        // The header passes through the same conversion as the rows, so the separators agree
        // throughout the file.
        QByteArray bytes = line(record::CsvHeader());
        for (const NightRow& r : rows)
            bytes += line(CsvRowOf(r));
        base::SafeFile f;
        QString reason;
        // The steps run in this order and stop at the first that fails, so reason describes that
        // failure and Commit is reached only after a complete write.
        if (!f.Open(o.csvOut, reason) || !f.Write(bytes, reason) || !f.Commit(reason)) {
            std::fprintf(err, "eclipse-measure: cannot write \"%s\": %s\n", o.csvOut.toLocal8Bit().constData(),
                         reason.toLocal8Bit().constData());
            // The plot is still attempted after a failed CSV; only the exit code records the
            // failure.
            failed = true;
        }
    }
    if (!o.plotOut.isEmpty()) {
        // Text needs a GUI application: the offscreen one, with the system's
        // fonts, when the command runs without one.
        const TextPainting text;
        QString reason;
        if (!WritePlot(o.plotOut, rows, extras, reason)) {
            std::fprintf(err, "eclipse-measure: cannot write \"%s\": %s\n", o.plotOut.toLocal8Bit().constData(),
                         reason.toLocal8Bit().constData());
            failed = true;
        }
    }
    // The prints above are not checked one by one. The stream's error flag persists, so flushing
    // and testing once here also catches a write that failed earlier, for instance on a full disk.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(err, "eclipse-measure: cannot write the summary to the standard output: %s\n",
                     std::strerror(errno ? errno : EIO));
        failed = true;
    }
    return failed ? 1 : 0;
}

} // namespace measure

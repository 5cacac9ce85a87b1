#include "Summary.h"

#include "Csv.h"
#include "SafeFile.h"

#include <QFile>
#include <QGuiApplication>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace measure {

using record::Fixed;

namespace {

// The Moon's angular radius of a row: given, or from the plain distance the
// row holds (1 / ((k + 1) d) radians).
std::optional<double> MoonRadiusOf(const NightRow& r, const SummaryOptions& o)
{
    if (o.moonRadiusArcmin)
        return o.moonRadiusArcmin;
    if (r.k && r.distance && *r.distance > 0)
        return 1 / ((*r.k + 1) * *r.distance) * 180 * 60 / std::numbers::pi;
    return std::nullopt;
}

std::string Opt(const std::optional<double>& v, int digits) { return v ? Fixed(*v, digits) : std::string(); }

std::string CsvRowOf(const NightRow& r)
{
    std::string s = record::CsvField(r.picture) + "," + record::CsvField(r.status) + ",,,";
    s += Opt(r.moonX, 4) + "," + Opt(r.moonY, 4) + "," + Opt(r.moonR, 4) + ",,,,,,";
    s += Opt(r.umbraX, 4) + "," + Opt(r.umbraY, 4) + "," + Opt(r.umbraR, 4) + ",,,,,,";
    s += Opt(r.k, 6) + "," + Opt(r.kSd, 6) + "," + Opt(r.rho, 6) + "," + Opt(r.rhoSd, 6) + "," + Opt(r.thetaDeg, 4) +
         "," + Opt(r.thetaSdDeg, 4) + "," + Opt(r.distance, 4) + "," + Opt(r.distanceSd, 4) + ",";
    return s + record::CsvField(r.time);
}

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
    std::vector<NightRow> rows;
    std::vector<ReadProblem> problems;
    for (const QString& file : o.files)
        ReadNightFile(file, rows, problems);
    for (const ReadProblem& pr : problems) {
        if (pr.line > 0)
            std::fprintf(err, "eclipse-measure: %s, line %d: expected %s; skipped\n", pr.path.toLocal8Bit().constData(),
                         pr.line, pr.expected.toLocal8Bit().constData());
        else
            std::fprintf(err, "eclipse-measure: %s: expected %s; skipped\n", pr.path.toLocal8Bit().constData(),
                         pr.expected.toLocal8Bit().constData());
    }
    const bool corrected = o.sunRadiusArcmin.has_value();
    const double enlargement = o.enlargementPercent.value_or(0);
    std::vector<std::pair<double, std::optional<double>>> ks, ds, cds;
    for (NightRow& r : rows) {
        if (!r.distance && r.k && o.moonRadiusArcmin)
            r.distance = 1 / ((*r.k + 1) * *o.moonRadiusArcmin / 60 * std::numbers::pi / 180);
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
                line += " +- " + Fixed(*r.thetaSdDeg, 2);
            line += " deg";
        }
        if (r.distance) {
            line += "   distance " + Fixed(*r.distance, 2);
            if (r.distanceSd)
                line += " +- " + Fixed(*r.distanceSd, 2);
            line += " Earth radii";
        }
        std::optional<double> cd;
        if (corrected && r.k) {
            if (const auto a = MoonRadiusOf(r, o)) {
                cd = CorrectedDistance(*r.k, *a, *o.sunRadiusArcmin, enlargement);
                line += "   corrected " + Fixed(*cd, 2);
            }
        }
        if (!r.time.isEmpty())
            line += "   " + r.time.toStdString();
        if (!r.Usable())
            line += "   [" + r.status.toStdString() + ": not in the means]";
        std::fprintf(out, "%s\n", line.c_str());
        if (r.Usable()) {
            ks.push_back({*r.k, r.kSd});
            if (r.distance)
                ds.push_back({*r.distance, r.distanceSd});
            if (cd)
                cds.push_back({*cd, std::nullopt});
        }
    }
    const auto report = [&](const char* name, const std::vector<std::pair<double, std::optional<double>>>& v, int digits) {
        if (v.empty())
            return;
        const Average a = AverageOf(v);
        std::fprintf(out, "%-20s %s +- %s (%s mean, standard error; %d measurements, scatter %s", name,
                     Fixed(a.mean, digits).c_str(), Fixed(a.standardError, digits).c_str(), a.weighted ? "weighted" : "plain",
                     a.count, Fixed(a.scatter, digits).c_str());
        if (a.weighted && a.count > 1)
            std::fprintf(out, ", chi2/dof %s", Fixed(a.chi2PerDof, 2).c_str());
        std::fputs(")\n", out);
    };
    std::fprintf(out, "\n%zu measurements read, %zu in the means.\n", rows.size(), ks.size());
    report("k", ks, 5);
    report("distance", ds, 3);
    if (corrected) {
        report("corrected distance", cds, 3);
        std::fprintf(out, "(corrected: Sun's radius %s', umbra enlarged by %s %%, solar parallax 8.794\")\n",
                     Fixed(*o.sunRadiusArcmin, 3).c_str(), Fixed(enlargement, 2).c_str());
    }

    bool failed = !problems.empty();
    if (!o.csvOut.isEmpty()) {
        // Written aside and put in place: a failure leaves the old file.
        QByteArray bytes = QByteArray::fromStdString(record::CsvHeader()) + "\n";
        for (const NightRow& r : rows)
            bytes += QByteArray::fromStdString(CsvRowOf(r)) + "\n";
        base::SafeFile f;
        QString reason;
        if (!f.Open(o.csvOut, reason) || !f.Write(bytes, reason) || !f.Commit(reason)) {
            std::fprintf(err, "eclipse-measure: cannot write \"%s\": %s\n", o.csvOut.toLocal8Bit().constData(),
                         reason.toLocal8Bit().constData());
            failed = true;
        }
    }
    if (!o.plotOut.isEmpty()) {
        // Text needs a GUI application: the offscreen one, with the system's
        // fonts, when the command runs without one.
        std::unique_ptr<QGuiApplication> app;
        if (!QCoreApplication::instance()) {
            if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR"))
                qputenv("QT_QPA_FONTDIR", "/usr/share/fonts");
            static int argc = 3;
            static char name[] = "eclipse-measure", option[] = "-platform", platform[] = "offscreen";
            static char* argv[] = {name, option, platform, nullptr};
            app = std::make_unique<QGuiApplication>(argc, argv);
        }
        QString reason;
        if (!WritePlot(o.plotOut, rows, reason)) {
            std::fprintf(err, "eclipse-measure: cannot write \"%s\": %s\n", o.plotOut.toLocal8Bit().constData(),
                         reason.toLocal8Bit().constData());
            failed = true;
        }
    }
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(err, "eclipse-measure: cannot write the summary to the standard output: %s\n",
                     std::strerror(errno ? errno : EIO));
        failed = true;
    }
    return failed ? 1 : 0;
}

} // namespace measure

#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Reading a night's files back: the interactive program's results files and
// the CSV files of eclipse-measure and eclipse --assist.
namespace measure {

// One measurement as read back. Optional values are those the file did not
// hold (a results block has no standard deviations and no time).
struct NightRow {
    QString source; // "path:line" of the block or row
    QString picture;
    QString status = QStringLiteral("ok");
    std::optional<double> moonX, moonY, moonR, umbraX, umbraY, umbraR; // pixels of the photograph
    std::optional<double> k, kSd, rho, rhoSd, thetaDeg, thetaSdDeg, x, xSd, y, ySd, distance, distanceSd;
    QString time;  // ISO 8601 or empty
    // A CSV row's fields as read, written again unchanged by --summary --csv
    // (empty for a results block).
    QStringList csvFields;
    // A fitted measurement that goes into the night's means.
    bool Usable() const { return status == QLatin1String("ok") && k.has_value(); }
    // Circles placed by hand (eclipse --assist without snapping): averaged
    // apart from the fitted ones.
    bool Hand() const { return status == QLatin1String("hand") && k.has_value(); }
};

// What could not be read: the file, the line (1-based; 0 for the whole
// file) and what was expected there.
struct ReadProblem {
    QString path;
    int line = 0;
    QString expected;
};

// A results file of the interactive program: Windows-1252, CR LF or LF, both
// languages, any number of blocks and runs. Damaged blocks become problems;
// the others are read. A file without any block is a problem of its own.
void ReadResultsFile(const QString& path, std::vector<NightRow>& rows, std::vector<ReadProblem>& problems);
// A CSV file written by eclipse-measure --csv (its header line first).
void ReadCsvFile(const QString& path, std::vector<NightRow>& rows, std::vector<ReadProblem>& problems);
// Either, by the file's first line.
void ReadNightFile(const QString& path, std::vector<NightRow>& rows, std::vector<ReadProblem>& problems);

// A results file and the CSV that eclipse --assist wrote beside it hold the
// same measurements: a results block whose picture and circles match a CSV
// row (each circle within 4.5 px: the block's circles are the picture's
// whole pixels times the reduction, at most 8) is dropped, each CSV row
// matching one block at most. Returns how many were dropped.
int DropBlocksFoundInCsv(std::vector<NightRow>& rows);

} // namespace measure

/*
 * Builds the CSV table of measured photographs, one line at a time and without line ends. CsvRow
 * fills the columns in the order CsvHeader names them, with Fixed for the measured numbers and
 * CsvField for the texts. ForGermanSpreadsheets works on a finished line, header or row: it splits
 * it with SplitCsvLine and joins the fields again under the other rules. The two functions must
 * change together, since nothing checks that their columns agree.
 */
#include "Csv.h"

#include "CsvText.h"

#include <charconv>

namespace record {

std::string Fixed(double value, int digits)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    // A value whose text does not fit the 64 characters, such as 1e70, also comes out as "nan".
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("nan");
}

std::string CsvField(const QString& text)
{
    const std::string s = text.toStdString();
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string CsvHeader()
{
    return "file,status,width,height,moon_x,moon_y,moon_r,moon_x_sd,moon_y_sd,moon_r_sd,moon_arc_deg,moon_points,"
           "umbra_x,umbra_y,umbra_r,umbra_x_sd,umbra_y_sd,umbra_r_sd,umbra_arc_deg,umbra_points,k,k_sd,rho,rho_sd,"
           "theta_deg,theta_sd_deg,distance_er,distance_sd,time";
}

std::string CsvRow(const PhotoResult& r)
{
    std::string row = CsvField(r.file) + "," + CsvField(QString::fromStdString(r.status)) + ",";
    row += r.width > 0 ? std::to_string(r.width) + "," + std::to_string(r.height) + "," : ",,";
    // The Moon's circle is kept where only the umbra's edge failed: it was
    // measured, and the terminal shows it too.
    const auto circle = [&](const fitting::EdgeCircle& c, bool byHand, bool alone) {
        // Eight commas stand for eight empty fields, so later columns keep their place; both
        // branches below also write exactly eight commas.
        if ((!r.measured && !alone) || !c.ok) {
            row += ",,,,,,,,";
            return;
        }
        if (byHand) {
            row += Fixed(c.circle.x, 0) + "," + Fixed(c.circle.y, 0) + "," + Fixed(c.circle.r, 0) + ",,,,,,";
            return;
        }
        row += Fixed(c.circle.x, 4) + "," + Fixed(c.circle.y, 4) + "," + Fixed(c.circle.r, 4) + "," + Fixed(c.Sd(0), 4) + "," +
               Fixed(c.Sd(1), 4) + "," + Fixed(c.Sd(2), 4) + "," + Fixed(c.arcDegrees, 2) + "," + std::to_string(c.Points()) +
               ",";
    };
    circle(r.moon, r.moonByHand, true);
    circle(r.umbra, r.umbraByHand, false);
    if (r.measured) {
        const fitting::Derived& d = r.derived;
        // A circle fitted by hand has no deviation: one propagated from the
        // other circle alone would claim more than is known.
        const bool sd = !r.moonByHand && !r.umbraByHand;
        const auto withSd = [&](double value, double deviation, int digits) {
            return Fixed(value, digits) + "," + (sd ? Fixed(deviation, digits) : std::string()) + ",";
        };
        row += withSd(d.k, d.kSd, 6) + withSd(d.rho, d.rhoSd, 6) + withSd(d.thetaDeg, d.thetaSdDeg, 4);
        // A missing distance leaves two empty fields, and an unmeasured photograph eight, the
        // number that k to distance_sd take up.
        row += d.hasDistance ? withSd(d.distance, d.distanceSd, 4) : ",,";
    } else {
        row += ",,,,,,,,";
    }
    // The time is the 29th and last field and gets no comma after it; when it is empty the row
    // ends in a comma, which SplitCsvLine reads as an empty last field.
    return row + CsvField(r.time);
}

std::string ForGermanSpreadsheets(const std::string& line)
{
    bool ok = true;
    const QStringList fields = SplitCsvLine(QString::fromStdString(line), ok);
    std::string out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        std::string f = fields[i].toStdString();
        // A number: digits with a sign and a point (file, status and time,
        // the first two fields and the last, are text).
        const bool number = i >= 2 && i + 1 < fields.size() && !f.empty() &&
                            f.find_first_not_of("-0123456789.") == std::string::npos &&
                            f.find_first_of("0123456789") != std::string::npos;
        if (number)
            for (char& c : f)
                if (c == '.')
                    c = ',';
        // SplitCsvLine has removed the quotes, so they are decided anew for the semicolon: a,b.jpg
        // now goes without them, a;b.jpg needs them, and a number such as 12,5000 stays bare.
        if (f.find_first_of(";\"\r\n") != std::string::npos) {
            std::string q = "\"";
            for (char c : f) {
                if (c == '"')
                    q += '"';
                q += c;
            }
            f = q + "\"";
        }
        out += (i ? ";" : "") + f;
    }
    return out;
}

} // namespace record

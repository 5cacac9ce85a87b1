/*
 * Turns capture times into Julian days and finds how the photographs' frame is turned against the
 * sky. JulianDayOf settles the instant from the time's own offset or the camera clock's; SkyVector
 * puts a predicted place into right and up coordinates. FitOrientation pairs such places with
 * measured ones by index, tries the turn with and without a mirror, and uses Orientation::Turn to
 * get the residuals it chooses by.
 */
#include "NightSky.h"

#include "Ephemeris.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <numbers>

namespace measure {

namespace {

constexpr double Degree = std::numbers::pi / 180;

} // namespace

std::optional<double> JulianDayOf(const QString& iso, std::optional<double> utcOffsetHours)
{
    static const QRegularExpression zone(QStringLiteral("(Z|[+-]\\d\\d:?\\d\\d)$"));
    if (iso.isEmpty())
        return std::nullopt;
    if (zone.match(iso).hasMatch()) {
        const QDateTime t = QDateTime::fromString(iso, Qt::ISODate);
        if (!t.isValid())
            return std::nullopt;
        return sky::JulianDay(t.toSecsSinceEpoch());
    }
    if (!utcOffsetHours)
        return std::nullopt;
    QDateTime t = QDateTime::fromString(iso, Qt::ISODate);
    if (!t.isValid())
        return std::nullopt;
    // Without this the reading would count as the computer's local time. With an offset of 2, a
    // clock at 22:00 becomes 20:00 UTC in the next line.
    t.setTimeZone(QTimeZone::utc()); // the clock's reading, as if it were UTC
    return sky::JulianDay(t.toSecsSinceEpoch() - std::int64_t(std::llround(*utcOffsetHours * 3600)));
}

std::pair<double, double> SkyVector(double rho, double positionAngleDeg)
{
    const double pa = positionAngleDeg * Degree;
    return {-rho * std::sin(pa), rho * std::cos(pa)};
}

std::pair<double, double> Orientation::Turn(std::pair<double, double> v) const
{
    // Mirror first, then turn: FitOrientation finds its angle for points already mirrored.
    if (mirrored)
        v.first = -v.first;
    const double c = std::cos(rotationDeg * Degree), s = std::sin(rotationDeg * Degree);
    return {c * v.first - s * v.second, s * v.first + c * v.second};
}

Orientation FitOrientation(const std::vector<std::pair<double, double>>& measured,
                           const std::vector<std::pair<double, double>>& predicted)
{
    const auto fit = [&](bool mirrored) {
        Orientation o;
        o.mirrored = mirrored;
        // The angle of least squared error follows directly from the summed dot and cross
        // products: predicted (1, 0) against measured (0, 1) gives dot 0, cross 1 and 90 degrees.
        double dot = 0, cross = 0;
        for (std::size_t i = 0; i < measured.size() && i < predicted.size(); ++i) {
            const double px = mirrored ? -predicted[i].first : predicted[i].first, py = predicted[i].second;
            dot += px * measured[i].first + py * measured[i].second;
            cross += px * measured[i].second - py * measured[i].first;
        }
        o.rotationDeg = std::atan2(cross, dot) / Degree;
        for (std::size_t i = 0; i < measured.size() && i < predicted.size(); ++i) {
            const auto [x, y] = o.Turn(predicted[i]);
            o.residuals.push_back(std::hypot(x - measured[i].first, y - measured[i].second));
        }
        return o;
    };
    const Orientation plain = fit(false), mirrored = fit(true);
    double a = 0, b = 0;
    for (double r : plain.residuals)
        a += r * r;
    for (double r : mirrored.residuals)
        b += r * r;
    // With fewer than three points a mirror cannot be told from a rotation:
    // the plain one is taken then.
    return measured.size() >= 3 && b < a ? mirrored : plain;
}

} // namespace measure

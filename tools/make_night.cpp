// Writes the photographs of a night at the true geometry of an eclipse, with
// their capture times in Exif, and their truth from the ephemeris:
//   make_night DIR FIRST_UTC COUNT STEP_MINUTES [UTC_OFFSET_HOURS] [ROTATION_DEG] [ramp|physical|real] [SEED] [LAT,LON]
// FIRST_UTC as 2021-11-19T08:00:00Z. Each photograph (1600 x 1200, the Moon
// 400 px in radius, a JPEG) shows the umbra as the sky puts it at its time:
// its radius k a by the umbra's formula with E = 2 % (with `physical` the
// radius where the penumbra's light begins, the shadow drawn by its physics,
// the same Moon's face in every photograph (drawn from SEED, default 100)
// and new noise in each; default `ramp`, the older synthetic edge), its centre the point
// opposite the Sun relative to the Moon, the frame turned by ROTATION_DEG
// (default 30) counter-clockwise from north up and east left, as an
// equatorial mount keeps it; with LAT,LON (degrees, east positive) from the
// zenith up instead, as a tripod at that place keeps it (north then turns
// with the Moon's parallactic angle). The camera's
// clock runs UTC_OFFSET_HOURS (default 1) ahead of UTC and says so in
// OffsetTimeOriginal. DIR/truth.csv: file,time,k,distance_er,a_arcmin,s_arcmin.
// `real`: the physical shadow on the real Moon's face (WithRealFace: one
// libration and contrast for the night, drawn from SEED; the face turning
// with the frame). With `physical` or `real` also DIR/full.jpg: the same Moon outside the shadow, as
// photographed before the eclipse (FlatOf: elsewhere in the frame, turned),
// a flat for eclipse-measure --flat.
// The exiv2 0.27 API hands out std::auto_ptr: its warning silenced here.
#include "Ephemeris.h"
#include "EclipseSim.h"
#include "PhotoGen.h"

#include <QDateTime>
#include <QDir>
#include <QTimeZone>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: make_night DIR FIRST_UTC COUNT STEP_MINUTES [UTC_OFFSET_HOURS] [ROTATION_DEG] [ramp|physical|real] [SEED] "
                     "[LAT,LON]\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QDateTime first = QDateTime::fromString(QString::fromLatin1(argv[2]), Qt::ISODate);
    const int count = std::atoi(argv[3]);
    const double step = std::atof(argv[4]);
    const double offsetHours = argc > 5 ? std::atof(argv[5]) : 1;
    const double rotation = (argc > 6 ? std::atof(argv[6]) : 30) * std::numbers::pi / 180;
    const std::string shadow = argc > 7 ? argv[7] : "ramp";
    const auto face = std::uint32_t(argc > 8 ? std::atoi(argv[8]) : 100);
    double latitude = 0, longitude = 0;
    const bool level = argc > 9 && std::sscanf(argv[9], "%lf,%lf", &latitude, &longitude) == 2;
    if (!first.isValid() || count < 1 || (shadow != "ramp" && shadow != "physical" && shadow != "real") ||
        (argc > 9 && !level))
        return 2;
    QDir().mkpath(dir);
    std::FILE* truth = std::fopen(QDir(dir).filePath(QStringLiteral("truth.csv")).toLocal8Bit().constData(), "w");
    if (!truth)
        return 1;
    std::fprintf(truth, "file,time,k,distance_er,a_arcmin,s_arcmin\n");
    for (int i = 0; i < count; ++i) {
        const std::int64_t t = first.toSecsSinceEpoch() + std::int64_t(std::llround(i * step * 60));
        const sky::Sky s = sky::At(sky::JulianDay(t));
        const double k =
            sky::UmbraRadiusArcmin(s.moonParallaxArcmin, s.sunParallaxArcmin, s.sunRadiusArcmin, 2) / s.moonRadiusArcmin;
        photogen::SimParams p = shadow != "ramp" ? photogen::RandomPhysicalSim(face, 1600, 1200)
                                                 : photogen::RandomSim(std::uint32_t(100 + i), 1600, 1200);
        if (shadow == "real")
            p = photogen::WithRealFace(p);
        if (p.physical) {
            p.noiseSeed = std::uint32_t(1000 + i);
            p.penumbraWidth = 2 * s.sunRadiusArcmin / s.moonRadiusArcmin;
        }
        p.moonX = 800.3;
        p.moonY = 600.7;
        p.moonR = 400;
        p.umbraR = k * p.moonR;
        // The shadow's place on the sky (north up, east left), turned into
        // the frame (x right, y down).
        const double pa = s.shadowPaDeg * std::numbers::pi / 180;
        const double skyX = -s.shadowRho * std::sin(pa), skyY = s.shadowRho * std::cos(pa);
        // Level with the horizon: the zenith (at position angle q) up.
        const double turn = rotation - (level ? sky::ParallacticAngleDeg(sky::JulianDay(t), latitude, longitude) *
                                                    std::numbers::pi / 180
                                              : 0);
        const double x = std::cos(turn) * skyX - std::sin(turn) * skyY;
        const double y = std::sin(turn) * skyX + std::cos(turn) * skyY;
        p.umbraX = p.moonX + x * p.moonR;
        p.umbraY = p.moonY - y * p.moonR;
        // The real face turns with the frame (its turn maps the frame's
        // pixels onto the face north up: the frame's turn undone).
        if (p.realFace)
            p.faceTurn -= turn;
        if (p.physical && i == 0 &&
            !photogen::WriteFile(QDir(dir).filePath(QStringLiteral("full.jpg")),
                                 photogen::EncodeJpeg(photogen::RenderSim(photogen::FlatOf(p)))))
            return 1;
        const QString name = QStringLiteral("night-%1.jpg").arg(i + 1, 2, 10, QLatin1Char('0'));
        const QString path = QDir(dir).filePath(name);
        if (!photogen::WriteFile(path, photogen::EncodeJpeg(photogen::RenderSim(p))))
            return 1;
        // The camera's clock: UTC plus the offset, and the offset itself.
        const QDateTime local = QDateTime::fromSecsSinceEpoch(t + std::int64_t(std::llround(offsetHours * 3600)),
                                                              QTimeZone::utc());
        const int minutes = int(std::lround(std::fabs(offsetHours) * 60));
        const QString offset = QStringLiteral("%1%2:%3")
                                   .arg(QChar(offsetHours < 0 ? u'-' : u'+'))
                                   .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                                   .arg(minutes % 60, 2, 10, QLatin1Char('0'));
        try {
            auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
            Exiv2::ExifData exif;
            exif["Exif.Photo.DateTimeOriginal"] = local.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toStdString();
            exif["Exif.Photo.OffsetTimeOriginal"] = offset.toStdString();
            image->setExifData(exif);
            image->writeMetadata();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "make_night: %s: %s\n", path.toLocal8Bit().constData(), e.what());
            return 1;
        }
        std::fprintf(truth, "%s,%s,%.6f,%.4f,%.4f,%.4f\n", name.toLatin1().constData(),
                     QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc()).toString(Qt::ISODate).toLatin1().constData(), k,
                     s.MoonDistanceEarthRadii(), s.moonRadiusArcmin, s.sunRadiusArcmin);
    }
    std::fclose(truth);
    return 0;
}

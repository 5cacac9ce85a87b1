// The capture time through exiv2. Its 0.27 API hands out std::auto_ptr,
// deprecated since C++11: the warning is silenced for this file only.
#include "Csv.h"

#include <QFile>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace record {

namespace {

std::string Value(const Exiv2::ExifData& data, const char* key)
{
    const auto it = data.findKey(Exiv2::ExifKey(key));
    return it == data.end() ? std::string() : it->toString();
}

} // namespace

QString CaptureTime(const QString& path)
{
    try {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString(), false);
        if (!image.get())
            return {};
        image->readMetadata();
        const Exiv2::ExifData& data = image->exifData();
        std::string when = Value(data, "Exif.Photo.DateTimeOriginal");
        std::string offset = Value(data, "Exif.Photo.OffsetTimeOriginal");
        if (when.empty()) {
            when = Value(data, "Exif.Image.DateTime");
            offset = Value(data, "Exif.Photo.OffsetTime");
        }
        // "YYYY:MM:DD HH:MM:SS"; anything else (blank, partly unknown) is
        // no time at all.
        if (when.size() < 19 || when[4] != ':' || when[7] != ':' || when[10] != ' ')
            return {};
        for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
            if (when[std::size_t(i)] < '0' || when[std::size_t(i)] > '9')
                return {};
        QString iso = QString::fromLatin1(when.substr(0, 19).c_str());
        iso[4] = u'-';
        iso[7] = u'-';
        iso[10] = u'T';
        // "+01:00" or "-05:00"
        if (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && offset[3] == ':')
            iso += QString::fromLatin1(offset.c_str());
        return iso;
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace record

#pragma GCC diagnostic pop

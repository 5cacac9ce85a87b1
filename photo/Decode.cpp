/*
 * Picks a loader by the format found for the path and sorts its result into 8-bit pixels or linear
 * planes. JPEG and BMP fill `image` and return from inside the switch, leaving `linear` untouched.
 * The other loaders hand over a LinearPhoto, which the step after the switch turns into `image`
 * and `damage`.
 */
#include "Decode.h"

#include "Fehler.h"

namespace photo {

void Decode(const QString& path, QImage& image, LinearPhoto& linear, QString& damage,
            const std::function<void(TJpegPicture&)>& prepareJpeg)
{
    const PhotoFormat format = FormatOf(path);
    switch (format) {
    case PhotoFormat::Jpeg: {
        TJpegPicture jpeg;
        jpeg.SetReductionAdvice(false);
        jpeg.LoadFromFile(path);
        jpeg.SetScale(1);
        if (prepareJpeg)
            prepareJpeg(jpeg);
        image = jpeg.Image();
        // Must follow Image(), which decodes on demand and sets the warning while doing so.
        damage = jpeg.Warning();
        return;
    }
    case PhotoFormat::Bmp: {
        TBmpPicture bmp;
        bmp.LoadFromFile(path);
        image = bmp.Image();
        return;
    }
    case PhotoFormat::Png:
    case PhotoFormat::Tiff:
        // 8-bit pictures come back in `image`, as a JPEG would.
        linear = ReadDeepImage(path, format, image);
        break;
    case PhotoFormat::Raw:
        linear = ReadRaw(path);
        break;
    case PhotoFormat::Fits:
        linear = ReadFits(path);
        break;
    case PhotoFormat::Empty:
        throw base::Fehler(QStringLiteral("Cannot read \"%1\": the file is empty").arg(path));
    case PhotoFormat::Unknown:
        throw base::Fehler(QStringLiteral("Cannot read \"%1\": not a picture of a format read here (%2)")
                               .arg(path, SupportedFormats(false)));
    }
    // An 8-bit PNG or TIFF leaves luminance empty and already has its pixels in `image`.
    if (!linear.luminance.empty()) {
        image = linear.display;
        damage = linear.warning;
    }
}

} // namespace photo

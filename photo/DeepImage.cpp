// TIFF and PNG through Qt's readers: 16-bit and floating-point pictures
// linear, 8-bit ones as the sRGB pictures they are.
#include "LinearPhoto.h"

#include "Fehler.h"
#include "Pictures.h"

#include <QColorSpace>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

namespace photo {

namespace {

// A noisy photograph does not compress to less than a byte for 16 pixels;
// a small file that declares a huge picture is refused before Qt decodes it.
constexpr std::uint64_t MostPixelsPerByte = 16;

// Decides which of ReadDeepImage's two results a picture gets: a format listed here becomes linear
// planes, any other is converted to RGB32.
bool Deep(QImage::Format f)
{
    switch (f) {
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return true;
    default:
        return false;
    }
}

} // namespace

// Yields one of two results: a filled LinearPhoto, or an empty one with the picture in `eightBit`.
// Decode tells them apart by the empty luminance.
LinearPhoto ReadDeepImage(const QString& path, PhotoFormat format, QImage& eightBit)
{
    const QString name = format == PhotoFormat::Png ? QStringLiteral("PNG") : QStringLiteral("TIFF");
    // Throws every time, so the code after each call can rely on the condition it tested.
    const auto refuse = [&](const QString& reason) {
        throw base::Fehler(QStringLiteral("Cannot read the %1 picture \"%2\": %3").arg(name, path, reason));
    };
    // Held until return, through both decoding and FillLinear; ReadFits takes the same lock, so
    // their large buffers do not add up.
    const std::lock_guard<std::mutex> turn(LinearDecodeTurn());
    QImageReader::setAllocationLimit(TBmpPicture::AllocationLimitMB);
    QImageReader reader(path, format == PhotoFormat::Png ? "png" : "tiff");
    reader.setAutoTransform(false);
    if (!reader.canRead())
        refuse(format == PhotoFormat::Tiff && !QImageReader::supportedImageFormats().contains("tiff")
                   ? QStringLiteral("Qt's TIFF reader is not installed (Debian: qt6-image-formats-plugins)")
                   : reader.errorString());
    const std::uint64_t fileSize = std::uint64_t(std::max<qint64>(0, QFileInfo(path).size()));
    // Works on the header's size, before any pixels are allocated. The extra 65536 pixels let tiny
    // files of flat colour pass: 1000 bytes may declare 16 * 1000 + 65536 = 81536 pixels, so 285 x
    // 285 passes and 300 x 300 is refused. Without a valid size both tests are skipped and Qt's
    // allocation limit remains.
    if (const QSize declared = reader.size(); declared.isValid()) {
        const std::uint64_t pixels = std::uint64_t(declared.width()) * std::uint64_t(declared.height());
        if (pixels > MostPixelsPerByte * fileSize + (1u << 16))
            refuse(QStringLiteral("it declares %1 x %2 pixels, more than its %3 bytes can describe")
                       .arg(declared.width()).arg(declared.height()).arg(fileSize));
        // Qt's picture as floats (16 bytes a pixel) beside what FillLinear
        // keeps.
        if (pixels * (16 + LinearKeptBytesPerPixel) > TJpegPicture::MemoryLimit())
            refuse(QStringLiteral("%1 x %2 pixels need more than the %3 MB the loader may take")
                       .arg(declared.width()).arg(declared.height()).arg(TJpegPicture::MemoryLimit() >> 20));
    }
    QImage read;
    if (!reader.read(&read) || read.isNull())
        refuse(reader.errorString());
    if (!Deep(read.format())) {
        eightBit = read.format() == QImage::Format_RGB32 ? std::move(read) : read.convertToFormat(QImage::Format_RGB32);
        if (eightBit.isNull())
            refuse(QStringLiteral("not enough memory"));
        return {};
    }
    // A colour space in the file (an ICC profile, PNG's gAMA or sRGB) is
    // undone into linear sRGB; without one the values are light itself.
    const QColorSpace space = read.colorSpace();
    // Looks at the transfer function alone: a picture that is already linear keeps its own
    // primaries, and 16-bit grey keeps its stored values.
    if (space.isValid() && space.transferFunction() != QColorSpace::TransferFunction::Linear &&
        read.format() != QImage::Format_Grayscale16)
        read.convertToColorSpace(QColorSpace(QColorSpace::SRgbLinear));
    // Qt numbers the floating-point formats after the 16-bit integer ones, and 8-bit pictures have
    // returned by now, so one comparison separates them. The conversions leave three layouts for
    // the row reader: 16-bit grey, four 32-bit floats, or four 16-bit integers with colour not
    // multiplied by alpha.
    const bool floating = read.format() >= QImage::Format_RGBX16FPx4;
    if (floating)
        read = read.convertToFormat(QImage::Format_RGBX32FPx4);
    else if (read.format() == QImage::Format_RGBA64_Premultiplied)
        read = read.convertToFormat(QImage::Format_RGBA64);
    // A conversion that finds no memory gives a null image, which has no rows to read below.
    if (read.isNull())
        refuse(QStringLiteral("not enough memory"));

    LinearPhoto photo;
    // Half floats were widened above, so they count as 32 bits here.
    photo.kind = QStringLiteral("%1 of %2 bits").arg(name).arg(floating ? 32 : 16);
    const QImage::Format f = read.format();
    // The callback delivers row y as three separate channels in the file's own units. The two
    // equal numbers after it are the white and clipping levels in those units: 65535 for integers,
    // 1.0 for floats.
    FillLinear(
        photo, read.width(), read.height(),
        [&](int y, float* r, float* g, float* b) {
            const uchar* line = read.constScanLine(y);
            for (int x = 0; x < read.width(); ++x) {
                if (f == QImage::Format_Grayscale16) {
                    // Grey goes into all three channels, so FillLinear needs no case of its own
                    // for it.
                    r[x] = g[x] = b[x] = reinterpret_cast<const quint16*>(line)[x];
                } else if (floating) {
                    // Four floats a pixel, the last one ignored: pixel 2 takes its colours from
                    // floats 8, 9 and 10.
                    const float* p = reinterpret_cast<const float*>(line) + 4 * x;
                    r[x] = p[0];
                    g[x] = p[1];
                    b[x] = p[2];
                } else {
                    const QRgba64 p = reinterpret_cast<const QRgba64*>(line)[x];
                    r[x] = p.red();
                    g[x] = p.green();
                    b[x] = p.blue();
                }
            }
        },
        floating ? 1.0 : 65535.0, floating ? 1.0 : 65535.0, path);
    return photo;
}

} // namespace photo

// Camera RAW through LibRaw, kept linear for the edge fits.
#include "LinearPhoto.h"

#include "Fehler.h"
#include "Pictures.h"

#include <QFile>
#include <QFileInfo>

#include <libraw/libraw.h>

#include <memory>

namespace photo {

namespace {

[[noreturn]] void Refuse(const QString& path, const QString& reason)
{
    throw base::Fehler(QStringLiteral("Cannot read the camera RAW file \"%1\": %2").arg(path, reason));
}

void Check(int code, const QString& path)
{
    if (code != LIBRAW_SUCCESS)
        Refuse(path, QString::fromUtf8(libraw_strerror(code)));
}

// No real RAW file stores more than this many pixels per byte (lossless
// compression of a sensor's noisy 12-14 bits keeps about a byte a pixel,
// lossy ones half that); a small file declaring a huge picture is refused
// before its decoding takes time and memory.
constexpr std::uint64_t MostPixelsPerByte = 16;

// LibRaw's report of damaged data (it goes on with the rest black): kept
// as the photo's warning instead of printed.
void DataError(void* warning, const char* /*file*/, const int offset)
{
    auto& text = *static_cast<QString*>(warning);
    if (text.isEmpty())
        text = offset < 0 ? QStringLiteral("the file ends early") : QStringLiteral("damaged data at byte %1").arg(offset);
}

LinearPhoto Develop(LibRaw& raw, std::uint64_t fileSize, const QString& path, QString& warning)
{
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    const std::uint64_t pixels = std::uint64_t(s.width) * s.height;
    const std::uint64_t rawPixels = std::uint64_t(s.raw_width) * s.raw_height;
    if (s.width < 2 || s.height < 2)
        Refuse(path, QStringLiteral("it declares no picture"));
    if (std::max(pixels, rawPixels) > MostPixelsPerByte * fileSize)
        Refuse(path, QStringLiteral("it declares %1 x %2 pixels, more than its %3 bytes can hold")
                         .arg(s.width).arg(s.height).arg(fileSize));
    if (pixels * LinearBytesPerPixel() > TJpegPicture::MemoryLimit())
        Refuse(path, QStringLiteral("%1 x %2 pixels need more than the %3 MB the loader may take")
                         .arg(s.width).arg(s.height).arg(TJpegPicture::MemoryLimit() >> 20));
    if (raw.imgdata.idata.colors != 3 || !raw.imgdata.idata.filters)
        Refuse(path, QStringLiteral("only cameras with a colour filter of red, green and blue are read"));

    libraw_output_params_t& p = raw.imgdata.params;
    // Linear light as the sensor saw it: no white balance (each channel
    // over its own white level), no brightening, no gamma, the raw colour
    // channels, clipped highlights left clipped, the white level as the
    // camera's maker gives it (not lowered to the brightest pixel, which
    // would call an unclipped Moon clipped), bilinear demosaicing (a
    // symmetric kernel: it moves no edge), no rotation.
    for (float& m : p.user_mul)
        m = 1.0f;
    p.use_camera_wb = 0;
    p.use_auto_wb = 0;
    p.no_auto_bright = 1;
    p.gamm[0] = p.gamm[1] = 1.0;
    p.output_color = 0;
    p.output_bps = 16;
    p.highlight = 0;
    p.adjust_maximum_thr = 0.0f;
    p.user_qual = 0;
    p.half_size = 0;
    p.use_fuji_rotate = 0;
    p.max_raw_memory_mb = unsigned(std::max<std::uint64_t>(1, TJpegPicture::MemoryLimit() >> 20));
    Check(raw.unpack(), path);
    Check(raw.dcraw_process(), path);

    const int w = raw.imgdata.sizes.iwidth, h = raw.imgdata.sizes.iheight;
    const auto* image = raw.imgdata.image;
    if (!image || w < 2 || h < 2)
        Refuse(path, QStringLiteral("LibRaw gave no picture"));
    LinearPhoto photo;
    photo.kind = QStringLiteral("camera RAW");
    photo.warning = warning;
    // The channels are scaled to 0 ... 65535 between the black and the
    // white level; a photosite at the white level stays at 65535.
    FillLinear(
        photo, w, h,
        [&](int y, float* r, float* g, float* b) {
            const auto* row = image + std::size_t(y) * std::size_t(w);
            for (int x = 0; x < w; ++x) {
                r[x] = row[x][0];
                g[x] = row[x][1];
                b[x] = row[x][2];
            }
        },
        65535.0, 65535.0 * 0.999, path);
    raw.recycle();
    GrowClipped(photo);
    return photo;
}

} // namespace

LinearPhoto ReadRaw(const QString& path)
{
    auto raw = std::make_unique<LibRaw>();
    QString warning;
    raw->set_dataerror_handler(DataError, &warning);
    Check(raw->open_file(QFile::encodeName(path).constData()), path);
    return Develop(*raw, std::uint64_t(std::max<qint64>(0, QFileInfo(path).size())), path, warning);
}

} // namespace photo

#include "Pictures.h"

#include "Fehler.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <jpeglib.h>

namespace eclipse {

namespace {

// libjpeg's error manager extended by a jump target and the texts of the
// first fatal error and the first warning. Fatal errors never reach libjpeg's
// default exit(): they jump back into Guarded().
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char warning[JMSG_LENGTH_MAX];
    int warnings;
};

void ErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level < 0) {
        if (err->warnings == 0)
            (*cinfo->err->format_message)(cinfo, err->warning);
        ++err->warnings;
        ++cinfo->err->num_warnings;
    }
}

void Progress(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > TJpegPicture::MaxScans) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "more than %d scans", TJpegPicture::MaxScans);
        std::longjmp(err->jump, 1);
    }
}

// One decoder run's plain data: no C++ objects with destructors, so that a
// longjmp out of libjpeg skips nothing that needs cleaning up.
struct Job {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    std::FILE* file;
    int scaleDenom;
    // header results
    unsigned outWidth, outHeight;
    bool progressive, arithmetic, cmyk, adobe;
    unsigned long long blocks; // 8 x 8 blocks of all components at full size
    // decode target
    unsigned char* bits;
    std::size_t stride;
};

void ReadHeader(Job* job)
{
    jpeg_read_header(&job->cinfo, TRUE);
    j_decompress_ptr c = &job->cinfo;
    c->scale_num = 1;
    c->scale_denom = static_cast<unsigned>(job->scaleDenom);
    job->cmyk = c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK;
    c->out_color_space = job->cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    jpeg_calc_output_dimensions(c);
    job->outWidth = c->output_width;
    job->outHeight = c->output_height;
    job->progressive = c->progressive_mode;
    job->arithmetic = c->arith_code;
    job->adobe = c->saw_Adobe_marker;
    job->blocks = 0;
    for (int i = 0; i < c->num_components; ++i)
        job->blocks += static_cast<unsigned long long>(c->comp_info[i].width_in_blocks) *
                       c->comp_info[i].height_in_blocks;
}

void DecodeInto(Job* job)
{
    j_decompress_ptr c = &job->cinfo;
    jpeg_start_decompress(c);
    while (c->output_scanline < c->output_height) {
        JSAMPROW row = job->bits + job->stride * c->output_scanline;
        jpeg_read_scanlines(c, &row, 1);
    }
    jpeg_finish_decompress(c);
}

// The only place that calls setjmp: it holds no objects of its own.
bool Guarded(Job* job, void (*step)(Job*))
{
    if (setjmp(job->err.jump))
        return false;
    step(job);
    return true;
}

// Opens the decoder on the file; the caller must Close() the job.
void Open(Job* job, const QString& path, int scaleDenom)
{
    std::memset(job, 0, sizeof *job);
    errno = 0;
    job->file = std::fopen(QFile::encodeName(path).constData(), "rbe");
    if (!job->file)
        throw console::Fehler(QStringLiteral("Cannot open the picture \"%1\": %2")
                                  .arg(path, QString::fromLocal8Bit(std::strerror(errno ? errno : EIO))));
    job->cinfo.err = jpeg_std_error(&job->err.pub);
    job->err.pub.error_exit = ErrorExit;
    job->err.pub.emit_message = EmitMessage;
    jpeg_create_decompress(&job->cinfo);
    job->progress.progress_monitor = Progress;
    job->cinfo.progress = &job->progress;
    job->cinfo.mem->max_memory_to_use = static_cast<long>(
        std::min<std::uint64_t>(TJpegPicture::MemoryLimit(), static_cast<std::uint64_t>(LONG_MAX)));
    jpeg_stdio_src(&job->cinfo, job->file);
    job->scaleDenom = scaleDenom;
}

void Close(Job* job)
{
    jpeg_destroy_decompress(&job->cinfo);
    if (job->file)
        std::fclose(job->file);
    job->file = nullptr;
}

[[noreturn]] void Refuse(const QString& path, const QString& reason)
{
    throw console::Fehler(QStringLiteral("Cannot read the JPEG picture \"%1\": %2").arg(path, reason));
}

// CMYK as libjpeg delivers it: Adobe's files store inverted inks (255 means
// no ink), others plain inks. In place: the pixel size is the same.
void CmykToRgb(QImage& image, bool inverted)
{
    for (int y = 0; y < image.height(); ++y) {
        unsigned char* p = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            int c = p[0], m = p[1], ye = p[2], k = p[3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                ye = 255 - ye;
                k = 255 - k;
            }
            const QRgb rgb = qRgb(c * k / 255, m * k / 255, ye * k / 255);
            std::memcpy(p, &rgb, 4);
        }
    }
}

} // namespace

namespace {
std::uint64_t memoryLimitOverride = 0;
} // namespace

int TBmpPicture::AllocationLimitMB = 2048;

void TJpegPicture::SetMemoryLimit(std::uint64_t bytes) { memoryLimitOverride = bytes; }

std::uint64_t TJpegPicture::MemoryLimit()
{
    if (memoryLimitOverride)
        return memoryLimitOverride;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t fourGiB = 4ULL << 30;
    if (pages <= 0 || pageSize <= 0)
        return 1ULL << 30;
    return std::min<std::uint64_t>(fourGiB, static_cast<std::uint64_t>(pages) * pageSize / 4);
}

void TJpegPicture::LoadFromFile(const QString& newPath)
{
    path = newPath;
    image = QImage();
    warning.clear();
    scale = 1;
    Job job;
    Open(&job, path, 1);
    const bool ok = Guarded(&job, ReadHeader);
    const QString message = QString::fromLocal8Bit(job.err.message);
    const int w = int(job.cinfo.image_width), h = int(job.cinfo.image_height);
    Close(&job);
    if (!ok)
        Refuse(path, message);
    width = w;
    height = h;
}

void TJpegPicture::SetScale(int reduction)
{
    if (reduction != scale)
        image = QImage();
    scale = reduction;
}

const QImage& TJpegPicture::Image()
{
    if (!image.isNull())
        return image;
    warning.clear();

    Job job;
    Open(&job, path, scale);
    struct Closer {
        Job* job;
        ~Closer() { Close(job); }
    } closer{&job};

    if (!Guarded(&job, ReadHeader))
        Refuse(path, QString::fromLocal8Bit(job.err.message));

    const std::uint64_t pixels = std::uint64_t(job.outWidth) * job.outHeight;
    std::uint64_t need = pixels * 4;
    if (job.progressive || job.cinfo.buffered_image)
        need += job.blocks * DCTSIZE2 * sizeof(JCOEF);
    if (job.outWidth > 32767 || job.outHeight > 32767)
        Refuse(path, QStringLiteral("at 1/%1 its %2 x %3 pixels would be %4 x %5, wider or higher than "
                                    "32767 pixels; choose a larger reduction")
                         .arg(scale).arg(width).arg(height).arg(job.outWidth).arg(job.outHeight));
    if (need > MemoryLimit())
        Refuse(path, QStringLiteral("its declared size of %1 x %2 pixels needs %3 MB to decode at 1/%4, "
                                    "more than the %5 MB allowed on this machine")
                         .arg(width).arg(height).arg(need >> 20).arg(scale).arg(MemoryLimit() >> 20));
    // Every Huffman-coded block takes at least one bit of the file; with
    // arithmetic coding a block of a plain area can take far less, but not
    // less than about a thousandth of a bit. A file holding much less than
    // that is a size bomb, not a photograph: decoding it would only produce
    // grey after seconds of work (a 299-byte arithmetic-coded file declaring
    // 12336 x 43304 pixels took 1.8 s at 1/8).
    {
        const std::uint64_t fileBytes = std::uint64_t(QFileInfo(path).size());
        const std::uint64_t blocksPerBit = job.arithmetic ? 1024 : 8;
        if (fileBytes > 0 && fileBytes * 8 * blocksPerBit < job.blocks)
            Refuse(path, QStringLiteral("it declares %1 x %2 pixels but holds only %3 bytes of data")
                             .arg(width).arg(height).arg(fileBytes));
    }

    QImage target(int(job.outWidth), int(job.outHeight), QImage::Format_RGB32);
    if (target.isNull())
        Refuse(path, QStringLiteral("not enough memory for %1 x %2 pixels").arg(job.outWidth).arg(job.outHeight));
    job.bits = target.bits();
    job.stride = std::size_t(target.bytesPerLine());
    ++decodes;
    if (!Guarded(&job, DecodeInto))
        Refuse(path, QString::fromLocal8Bit(job.err.message));
    if (job.cmyk)
        CmykToRgb(target, job.adobe);
    if (job.err.warnings > 0)
        warning = QString::fromLocal8Bit(job.err.warning);
    image = std::move(target);
    return image;
}

namespace {

std::uint32_t Le32(const QByteArray& b, int at)
{
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
std::uint16_t Le16(const QByteArray& b, int at)
{
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

// Qt's reader reports success for an uncompressed BMP whose file ends before
// its pixel data does (the missing rows are simply never read). Empty
// text when the declared data fit into the file.
QString CheckBmpLength(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return f.errorString();
    const QByteArray head = f.read(34);
    if (head.size() < 26 || head[0] != 'B' || head[1] != 'M')
        return QString();
    const std::uint32_t offset = Le32(head, 10);
    const std::uint32_t infoSize = Le32(head, 14);
    long long w = 0, h = 0, bits = 0, compression = 0;
    if (infoSize == 12) {
        w = Le16(head, 18);
        h = Le16(head, 20);
        bits = Le16(head, 24);
    } else if (infoSize >= 40 && head.size() >= 34) {
        w = std::int32_t(Le32(head, 18));
        h = std::int32_t(Le32(head, 22));
        bits = Le16(head, 28);
        compression = Le32(head, 30);
    } else {
        return QString();
    }
    if (compression != 0 && compression != 3)
        return QString(); // run-length data: the reader checks it itself
    // Qt refuses other depths and sizes itself.
    if (w <= 0 || h == 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return QString();
    const long long height = h < 0 ? -h : h;
    const long long rowBytes = (w * bits + 31) / 32 * 4; // w < 2^31, bits <= 32: no overflow
    const long long available = f.size() - static_cast<long long>(offset);
    // height * rowBytes could overflow: compare by division instead.
    if (available < 0 || height > available / rowBytes)
        return QStringLiteral("the file is truncated: it holds %1 bytes, its %2 x %3 pixels need %4 more from byte %5")
            .arg(f.size()).arg(w).arg(height).arg(static_cast<double>(rowBytes) * height, 0, 'f', 0).arg(offset);
    return QString();
}

} // namespace

void TBmpPicture::LoadFromFile(const QString& path)
{
    image = QImage();
    QImageReader::setAllocationLimit(AllocationLimitMB);
    if (const QString problem = CheckBmpLength(path); !problem.isEmpty())
        throw console::Fehler(QStringLiteral("Cannot read the BMP picture \"%1\": %2").arg(path, problem));
    QImageReader reader(path, "bmp");
    reader.setAutoTransform(false);
    QImage read = reader.read();
    if (read.isNull())
        throw console::Fehler(
            QStringLiteral("Cannot read the BMP picture \"%1\": %2").arg(path, reader.errorString()));
    image = read.format() == QImage::Format_RGB32 ? std::move(read)
                                                  : read.convertToFormat(QImage::Format_RGB32);
}

} // namespace eclipse

#include "Pictures.h"

#include "Fehler.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

// TJpegPicture: libjpeg behind an error manager that jumps back into one
// small guarded function, the refusals of size bombs, scaled and banded
// decoding.
namespace photo {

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
    // decode target: the output rows first ... first + rows - 1
    unsigned char* bits;
    std::size_t stride;
    unsigned first, rows;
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
    if (job->first > 0)
        jpeg_skip_scanlines(c, job->first);
    const unsigned end = job->first + job->rows;
    while (c->output_scanline < end) {
        JSAMPROW row = job->bits + job->stride * (c->output_scanline - job->first);
        jpeg_read_scanlines(c, &row, 1);
    }
    // Rows below the band are never decoded.
    if (c->output_scanline < c->output_height)
        jpeg_abort_decompress(c);
    else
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
        throw base::Fehler(QStringLiteral("Cannot open the picture \"%1\": %2")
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
    throw base::Fehler(QStringLiteral("Cannot read the JPEG picture \"%1\": %2").arg(path, reason));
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

// A file read through a window of 1 MiB with pread. Not a mapping: a file
// that shrinks while it is read (still being copied, a tethered camera
// writing it) would raise SIGBUS on the pages past its new end; read, it
// simply ends sooner.
class ByteWindow {
public:
    ByteWindow(int fd, std::size_t size) : fd(fd), n(size), buffer(std::size_t(1) << 20) {}
    // The file's length as far as it is known (shorter once a read found
    // the end earlier).
    std::size_t Size() const { return n; }
    // The byte at pos, or -1 past the end.
    int At(std::size_t pos)
    {
        if (pos >= n)
            return -1;
        if (pos < start || pos >= start + filled) {
            const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), off_t(pos));
            if (got <= 0) {
                n = pos;
                filled = 0;
                return -1;
            }
            start = pos;
            filled = std::size_t(got);
            if (filled < buffer.size())
                n = std::min(n, start + filled);
        }
        return buffer[pos - start];
    }
    // The position of the first 0xFF in [pos, limit), or limit when there
    // is none (or the file ends before).
    std::size_t FindFF(std::size_t pos, std::size_t limit)
    {
        while (pos < limit && At(pos) >= 0) {
            const std::size_t end = std::min({limit, n, start + filled});
            if (const void* hit = std::memchr(buffer.data() + (pos - start), 0xFF, end - pos))
                return start + std::size_t(static_cast<const uchar*>(hit) - buffer.data());
            pos = end;
        }
        return limit;
    }

private:
    int fd;
    std::size_t n;
    std::vector<uchar> buffer;
    std::size_t start = 0, filled = 0;
};

// The bytes of the entropy-coded data in the file's scans (what follows each
// SOS header up to the next marker that is neither a stuffed 0xFF nor a
// restart marker). Comment and application segments, whatever their size,
// do not count: they are what a size bomb pads itself with. 0 when the file
// cannot be read.
std::uint64_t EntropyCodedBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        Refuse(path, f.errorString());
    if (f.size() < 4)
        return 0;
    ByteWindow data(f.handle(), std::size_t(f.size()));
    std::uint64_t total = 0;
    std::size_t pos = 2; // after SOI
    while (pos + 4 <= data.Size()) {
        const int first = data.At(pos), marker = data.At(pos + 1);
        if (first < 0 || marker < 0)
            break;
        if (first != 0xFF) {
            ++pos; // stray bytes between segments: libjpeg skips them too
            continue;
        }
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9)
            break;
        const int high = data.At(pos + 2), low = data.At(pos + 3);
        if (high < 0 || low < 0)
            break;
        const std::size_t length = std::size_t(high) << 8 | std::size_t(low);
        if (length < 2)
            break;
        const std::size_t end = std::min(data.Size(), pos + 2 + length);
        if (marker != 0xDA) {
            pos = end;
            continue;
        }
        std::size_t p = end;
        while (p + 1 < data.Size()) {
            const std::size_t q = data.FindFF(p, data.Size() - 1);
            const int next = q + 1 < data.Size() ? data.At(q + 1) : -1;
            if (next < 0) {
                p = data.Size();
                break;
            }
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                p = q + 2;
                continue;
            }
            if (next == 0xFF) {
                p = q + 1;
                continue;
            }
            p = q;
            break;
        }
        p = std::min(p, data.Size());
        if (p < end)
            break; // the file ended inside the scan's header
        total += p - end;
        pos = p;
    }
    return total;
}

} // namespace

void TJpegPicture::LoadFromFile(const QString& newPath)
{
    path = newPath;
    image = QImage();
    warning.clear();
    scale = 1;
    rowFirst = rowCount = 0;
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

void TJpegPicture::SetRows(int first, int count)
{
    first = std::max(first, 0);
    count = std::max(count, 0);
    if (first != rowFirst || count != rowCount)
        image = QImage();
    rowFirst = first;
    rowCount = count;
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

    // The band of rows to decode, inside the picture at this scale.
    job.first = std::min<unsigned>(unsigned(rowFirst), job.outHeight ? job.outHeight - 1 : 0);
    job.rows = rowCount > 0 ? std::min<unsigned>(unsigned(rowCount), job.outHeight - job.first) : job.outHeight - job.first;
    rowFirst = int(job.first);
    const std::uint64_t pixels = std::uint64_t(job.outWidth) * job.rows;
    std::uint64_t need = pixels * 4;
    if (job.progressive || job.cinfo.buffered_image)
        need += job.blocks * DCTSIZE2 * sizeof(JCOEF);
    if (job.outWidth > 32767 || job.outHeight > 32767)
        Refuse(path, QStringLiteral("at 1/%1 its %2 x %3 pixels would be %4 x %5, wider or higher than "
                                    "32767 pixels%6")
                         .arg(scale).arg(width).arg(height).arg(job.outWidth).arg(job.outHeight)
                         .arg(reductionAdvice ? QStringLiteral("; choose a larger reduction") : QString()));
    if (need > MemoryLimit())
        Refuse(path, QStringLiteral("its declared size of %1 x %2 pixels needs %3 MB to decode at 1/%4, "
                                    "more than the %5 MB allowed on this machine")
                         .arg(width).arg(height).arg(need >> 20).arg(scale).arg(MemoryLimit() >> 20));
    // The declared blocks must fit into the entropy-coded data, counted in
    // the scans alone (padding in comment segments does not count). A
    // Huffman-coded block takes at least a code for its DC value and one for
    // the end of its AC values, two bits, in a sequential file; a
    // progressive file's first DC scan still takes a bit per block. With
    // arithmetic coding a block of a plain area takes far less (see below;
    // the quick test on the file's size allows 1024 blocks a bit). A file
    // holding much less is a size bomb, not a photograph: decoding it would
    // only produce grey after seconds of work (a 299-byte arithmetic-coded
    // file declaring 12336 x 43304 pixels took 1.8 s at 1/8; padded with
    // comments to 2 KB, 14 s and 2.4 GB at 1/4).
    {
        const std::uint64_t blocksPerByte = job.arithmetic ? 8 * 1024 : job.progressive ? 8 : 4;
        const std::uint64_t fileBytes = std::uint64_t(QFileInfo(path).size());
        // The file's size bounds its scans: the cheap test first.
        if (fileBytes * blocksPerByte < job.blocks)
            Refuse(path, QStringLiteral("it declares %1 x %2 pixels but holds only %3 bytes of data")
                             .arg(width).arg(height).arg(fileBytes));
        const std::uint64_t scanBytes = EntropyCodedBytes(path);
        // Arithmetic coding reaches much further (a flat 16000 x 16000
        // picture fits into 128 bytes), but decoding is work per block at
        // any scale: beyond 262144 blocks (a 16-megapixel greyscale picture;
        // a 24-megapixel colour photograph has 562500 blocks and megabytes
        // of data) a file must bring at least a byte for every 16.
        const std::uint64_t allowed =
            job.arithmetic ? std::max<std::uint64_t>(std::uint64_t(1) << 18, 16 * scanBytes) : scanBytes * blocksPerByte;
        if (allowed < job.blocks)
            Refuse(path, QStringLiteral("it declares %1 x %2 pixels but its scans hold only %3 bytes of coded data")
                             .arg(width).arg(height).arg(scanBytes));
        // No colour photograph decodes to more than 768 times its coded data
        // (a flat 4:2:0 picture at the Huffman coding's limit: 683 times); a
        // smaller file may always take 48 MB, which is also all that a file
        // under 64 KB can ever take.
        const std::uint64_t most = std::max<std::uint64_t>(std::uint64_t(48) << 20, 768 * scanBytes);
        if (need > most)
            Refuse(path, QStringLiteral("at 1/%1 its %2 x %3 pixels would take %4 MB, more than 768 times its "
                                        "%5 bytes of coded data")
                             .arg(scale).arg(width).arg(height).arg(need >> 20).arg(scanBytes));
    }

    QImage target;
    if (recycled.width() == int(job.outWidth) && recycled.height() == int(job.rows) &&
        recycled.format() == QImage::Format_RGB32 && recycled.isDetached())
        target = std::move(recycled);
    else
        target = NewPicture(int(job.outWidth), int(job.rows));
    recycled = QImage();
    if (target.isNull())
        Refuse(path, QStringLiteral("not enough memory for %1 x %2 pixels").arg(job.outWidth).arg(job.rows));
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

} // namespace photo

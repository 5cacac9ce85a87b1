#include "Pictures.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

// Memory for decoded pictures: the ceiling a decode may take and pictures
// backed by huge pages.
namespace photo {

namespace {

// A mapping of whole 2 MiB pages that backs a large picture.
struct HugeMapping {
    void* start;
    std::size_t length;
};

void ReleaseMapping(void* info)
{
    auto* m = static_cast<HugeMapping*>(info);
    ::munmap(m->start, m->length);
    delete m;
}

} // namespace

QImage NewPicture(int width, int height)
{
    // Writing a freshly allocated picture once costs a page fault for every
    // 4 KiB page: on these virtual machines about 250 ms for the 96 MB of a
    // 24-megapixel photograph, three times the decode itself. Backed by
    // transparent huge pages (2 MiB each) the same costs about a tenth of
    // that. Small pictures gain nothing and keep Qt's own allocation.
    constexpr std::size_t Huge = std::size_t(2) << 20;
    const std::size_t stride = std::size_t(width) * 4;
    const std::size_t bytes = stride * std::size_t(height);
    if (width <= 0 || height <= 0 || bytes < Huge)
        return QImage(width, height, QImage::Format_RGB32);
    const std::size_t length = (bytes + Huge - 1) / Huge * Huge;
    // Mapped with a page to spare, then trimmed to a 2 MiB boundary: only
    // aligned ranges can be huge pages.
    void* raw = ::mmap(nullptr, length + Huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return QImage(width, height, QImage::Format_RGB32);
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (base + Huge - 1) & ~(std::uintptr_t(Huge) - 1);
    if (aligned > base)
        ::munmap(raw, aligned - base);
    const std::uintptr_t end = base + length + Huge;
    if (end > aligned + length)
        ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    void* start = reinterpret_cast<void*>(aligned);
    ::madvise(start, length, MADV_HUGEPAGE); // a hint: without it, plain pages
    return QImage(static_cast<uchar*>(start), width, height, qsizetype(stride), QImage::Format_RGB32, ReleaseMapping,
                  new HugeMapping{start, length});
}

namespace {
std::uint64_t memoryLimitOverride = 0;
} // namespace

void TJpegPicture::SetMemoryLimit(std::uint64_t bytes) { memoryLimitOverride = bytes; }

std::uint64_t MemoryCeiling(std::uint64_t physical, const QString& procSelfCgroup, const QString& cgroupRoot,
                            std::uint64_t addressSpace, std::uint64_t dataSegment)
{
    std::uint64_t lowest = physical ? physical : std::uint64_t(4) << 30;
    lowest = std::min({lowest, addressSpace, dataSegment});
    // The memory cgroup's limit, at every level of its path (a container's
    // limit usually sits on an ancestor): v2 "memory.max" ("max" when
    // unlimited), v1 "memory.limit_in_bytes" (a huge number when unlimited).
    QFile cgroups(procSelfCgroup);
    if (cgroups.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : cgroups.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(':');
            if (parts.size() < 3)
                continue;
            QString folder, file;
            if (parts[0] == "0" && parts[1].isEmpty()) {
                folder = cgroupRoot;
                file = QStringLiteral("memory.max");
            } else if (parts[1].split(',').contains("memory")) {
                folder = cgroupRoot + QStringLiteral("/memory");
                file = QStringLiteral("memory.limit_in_bytes");
            } else {
                continue;
            }
            QString path = QString::fromUtf8(parts.mid(2).join(':')).trimmed();
            for (;;) {
                QFile limit(folder + path + QLatin1Char('/') + file);
                if (limit.open(QIODevice::ReadOnly)) {
                    bool ok = false;
                    const std::uint64_t value = limit.readAll().trimmed().toULongLong(&ok);
                    if (ok && value > 0)
                        lowest = std::min(lowest, value);
                }
                if (path.isEmpty() || path == QLatin1String("/"))
                    break;
                path = path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/'))));
            }
        }
    }
    return std::min<std::uint64_t>(std::uint64_t(4) << 30, lowest / 4);
}

std::uint64_t TJpegPicture::MemoryLimit()
{
    if (memoryLimitOverride)
        return memoryLimitOverride;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t physical = pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
    const auto limit = [](int resource) {
        rlimit r{};
        return ::getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY ? std::uint64_t(r.rlim_cur)
                                                                              : ~std::uint64_t(0);
    };
    return MemoryCeiling(physical, QStringLiteral("/proc/self/cgroup"), QStringLiteral("/sys/fs/cgroup"),
                         limit(RLIMIT_AS), limit(RLIMIT_DATA));
}

} // namespace photo

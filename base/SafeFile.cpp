/*
 * Writes an output under a temporary name and moves it over the target at the end. Open() chooses
 * and registers the name, Write() adds bytes, Commit() finishes; a failed write or commit and the
 * destructor go through Discard(). The registered names sit in one process-wide table of atomic
 * pointers, which the signal handler reads to remove what an interrupted run leaves. An empty
 * partName marks a target written directly, with nothing to sync, rename or remove.
 */
#include "SafeFile.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

namespace {

// The temporary files not yet committed, for RemovePartialFiles(): a signal
// handler may only read these pointers and call unlink(). More outputs at
// once than slots (overlays of 256 jobs, the CSV, the plot) are never open.
constexpr int Slots = 512;
std::atomic<char*> partSlots[Slots];
std::atomic<unsigned> partCounter{0};

// Puts a copy of the name into the first free slot; the compare-exchange keeps two threads from
// taking the same one. With -1 (no memory or no free slot) the file is still written, but a signal
// will not remove it.
int Register(const QByteArray& name)
{
    char* copy = strdup(name.constData());
    if (!copy)
        return -1;
    for (int i = 0; i < Slots; ++i) {
        char* expected = nullptr;
        if (partSlots[i].compare_exchange_strong(expected, copy))
            return i;
    }
    std::free(copy);
    return -1;
}

void Unregister(int slot)
{
    if (slot >= 0)
        std::free(partSlots[slot].exchange(nullptr));
}

void OnSignal(int signal)
{
    RemovePartialFiles();
    // The default action has to be back before raise(), or the signal would come to this handler
    // again.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

QString SystemReason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

SafeFile::~SafeFile() { Discard(); }

bool SafeFile::Open(const QString& newTarget, QString& reason)
{
    Discard();
    failed = false;
    target = newTarget;
    QByteArray name = QFile::encodeName(target);
    struct stat st{};
    // If stat() fails, st stays zeroed; st_mode 0 then means a new file below, with permissions
    // from 0666 and the umask.
    if (::stat(name.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            // A device or a pipe: written directly, without waiting for a
            // reader that may never come.
            fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            if (fd < 0) {
                reason = SystemReason(errno);
                return false;
            }
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return true;
        }
        // A link to a file: the file it leads to is replaced, not the link.
        if (char* real = ::realpath(name.constData(), nullptr)) {
            name = real;
            std::free(real);
        }
    }
    finalName = name;
    // The same folder means the same file system, which rename() requires. For eclipse.csv,
    // process 4321 and the third name of the run this gives eclipse.csv.part-4321-2.
    partName = name + ".part-" + QByteArray::number(qint64(::getpid())) + "-" +
               QByteArray::number(partCounter.fetch_add(1));
    // Registered before it is created, so that a signal between the two steps leaves no file
    // behind.
    slot = Register(partName);
    fd = ::open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        reason = SystemReason(errno);
        Unregister(slot);
        slot = -1;
        // Forgotten, so that Discard() does not remove a file that O_EXCL found there already.
        partName.clear();
        return false;
    }
    // A replaced file keeps its permissions.
    if (st.st_mode != 0 && S_ISREG(st.st_mode))
        ::fchmod(fd, st.st_mode & 07777);
    return true;
}

bool SafeFile::Write(const QByteArray& bytes, QString& reason)
{
    if (fd < 0 || failed) {
        reason = SystemReason(EBADF);
        return false;
    }
    const char* p = bytes.constData();
    std::size_t left = std::size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            reason = SystemReason(n < 0 ? errno : EIO);
            failed = true;
            Discard();
            return false;
        }
        p += n;
        left -= std::size_t(n);
    }
    return true;
}

bool SafeFile::Commit(QString& reason)
{
    if (fd < 0 || failed) {
        reason = SystemReason(EBADF);
        return false;
    }
    int err = 0;
    // EINVAL and EROFS say that this file cannot be synced, not that data was lost.
    if (!partName.isEmpty() && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        err = errno;
    // close() can still report a delayed write error, so the rename waits for its result.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    fd = -1;
    if (err == 0 && !partName.isEmpty() && ::rename(partName.constData(), finalName.constData()) != 0)
        err = errno;
    if (err != 0) {
        reason = SystemReason(err);
        failed = true;
        Discard();
        return false;
    }
    Unregister(slot);
    slot = -1;
    partName.clear();
    return true;
}

void SafeFile::Discard() noexcept
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    // Unlinked before the slot is freed, so that a signal in between still finds the name.
    if (!partName.isEmpty()) {
        ::unlink(partName.constData());
        partName.clear();
    }
    Unregister(slot);
    slot = -1;
}

void RemovePartialFiles() noexcept
{
    for (auto& s : partSlots)
        if (const char* name = s.load())
            ::unlink(name);
}

void RemovePartialFilesOnSignals()
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, OnSignal);
}

bool SameFile(const QString& a, const QString& b)
{
    // stat() follows links, so a link and its target compare equal; a name that does not exist yet
    // gives false.
    struct stat sa{}, sb{};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace base

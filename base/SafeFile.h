#pragma once

#include <QByteArray>
#include <QString>

namespace base {

// An output file written aside and put in place whole. The bytes go to a
// temporary file beside the target ("<name>.part-<pid>-<n>", created
// exclusively); Commit() writes it out, syncs it and renames it over the
// target, so that a reader sees the old file or the new one, never a torn
// one, and a failure (a full disk, a size limit, a signal) leaves the old
// file as it was. The temporary file is removed on every failure, by the
// destructor, and by RemovePartialFiles() from a signal handler.
//
// A target that exists and is not a regular file (/dev/stdout, a pipe) is
// written directly: there is nothing to replace.
class SafeFile {
public:
    SafeFile() = default;
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;
    ~SafeFile();

    // False with the system's reason when the temporary file cannot be
    // created.
    bool Open(const QString& target, QString& reason);
    // All of bytes or false with the reason; after a failure the file is
    // discarded and later writes fail too.
    bool Write(const QByteArray& bytes, QString& reason);
    // Puts the file in place; false with the reason (the old file stays).
    bool Commit(QString& reason);
    // Removes the temporary file; the target is untouched.
    void Discard() noexcept;

    const QString& Target() const { return target; }

private:
    QString target;
    QByteArray finalName; // the file replaced at Commit() (a link's target)
    QByteArray partName;  // the temporary file's name as bytes, empty when writing directly
    int fd = -1;
    int slot = -1; // in the table RemovePartialFiles() reads
    bool failed = false;
};

// Removes every temporary file of a SafeFile not yet committed. Async-signal
// safe: only unlink() on names registered beforehand.
void RemovePartialFiles() noexcept;

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the partial
// files and then end the process as the signal would have.
void RemovePartialFilesOnSignals();

// True when both names lead to the same existing file (the same device and
// inode): an output that would overwrite one of the inputs.
bool SameFile(const QString& a, const QString& b);

// The system's text for errno value err.
QString SystemReason(int err);

} // namespace base

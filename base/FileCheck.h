#pragma once

#include <QByteArray>
#include <QString>

namespace base {

// True when name is not empty and names a regular file that can be opened
// for reading. Every failure to open counts as false; nothing is shown.
bool FileReadable(const QString& name);
// Why FileReadable(name) is false: "no such file", "permission denied" (the
// system's words), "not a regular file"; empty when it is true.
QString WhyNotReadable(const QString& name);

// Creates the folder and the folders above it that are missing; false with
// the reason (the system's, naming the folder that could not be made).
bool MakeFolder(const QString& path, QString& reason);

// The whole of a regular file of at most maxBytes, opened without blocking
// (a named pipe is refused, not waited on). False with the reason: the
// system's, "not a regular file", or "larger than N bytes" (a file that
// grows while it is read counts as what was read).
bool ReadRegularFile(const QString& name, qint64 maxBytes, QByteArray& bytes, QString& reason);

} // namespace base

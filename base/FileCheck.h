#pragma once

#include <QString>

namespace base {

// True when name is not empty and names a regular file that can be opened
// for reading. Every failure to open counts as false; nothing is shown.
bool FileReadable(const QString& name);

} // namespace base

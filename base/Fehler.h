#pragma once

#include <QString>
#include <stdexcept>

namespace base {

// The error every part of the program raises for a failure the user must see:
// its text names what failed, the file's full path and the system's reason.
// The console's step loop catches it at the end of a tick and shows the
// text; eclipse-measure prints it as the photograph's status.
class Fehler : public std::runtime_error {
public:
    explicit Fehler(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString Text() const { return QString::fromStdString(what()); }
};

} // namespace base

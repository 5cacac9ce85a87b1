#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Windows-1252 exists only at the program's byte boundaries: key codes, the
// title-page file and the results file. Everything inside is QString.
namespace cp1252 {

// The Windows-1252 byte of c, or -1 when the code page has none.
// The five unassigned bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D map to and from the
// C1 control characters of the same number, as Windows itself does.
int Code(char16_t c);

// Text as Windows-1252 bytes; characters without a code become '?'.
QByteArray Encode(const QString& text);

QString Decode(const QByteArray& bytes);

// Text split into lines at LF, a CR before it dropped, each line decoded;
// a last line ending in LF is followed by no empty one.
QStringList DecodeLines(const QByteArray& bytes);

} // namespace cp1252

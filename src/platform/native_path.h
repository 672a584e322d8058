#pragma once
// Paths are native byte strings. Inside the program they travel as QString using a
// lossless mapping: valid UTF-8 decodes as usual, every byte that is not part of a
// valid UTF-8 sequence becomes the lone surrogate U+DC00 + byte (as Python's
// surrogateescape). nativePath() gives the exact bytes back, so a name that is not
// valid UTF-8 survives every operation; displayText() is only for showing it.
#include <QByteArray>
#include <QString>

namespace zev {

QString pathText(const QByteArray& native);
QByteArray nativePath(const QString& text);
// For showing only: escaped bytes become U+FFFD.
QString displayText(const QString& text);

}  // namespace zev

#pragma once
// Helpers of the per-path add: the bare name, the facts of a path, the size text.
#include <QString>

namespace zev {

// The bare name: the text after the last "/" (all of the path when it has none,
// empty when it ends with "/").
QString BareName(const QString& path);

// Length of the path itself, links not followed; RuntimeError from errno on failure.
double FileLength(const QString& path);
// Whether the path itself is a folder (a link to a folder is not); RuntimeError on failure.
bool IsFolderPath(const QString& path);

// Bytes as plain decimal digits.
QString SizeBytesText(double bytes);

}  // namespace zev

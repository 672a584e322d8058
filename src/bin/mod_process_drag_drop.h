#pragma once
// Helpers of the per-path add: the bare name and the size text.
#include <QString>

namespace zev {

// The bare name: the text after the last "/" (all of the path when it has none,
// empty when it ends with "/").
QString BareName(const QString& path);

// Bytes as plain decimal digits.
QString SizeBytesText(double bytes);

}  // namespace zev

#pragma once
// Files with chosen bytes, for any area's tests.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace zev::test {

inline bool writeFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace zev::test

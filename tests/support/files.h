#pragma once
// Files with chosen bytes, and the write leases on files, for any area's tests.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QList>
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

// Whether this folder's file system grants this process a write lease.
inline bool leasesHere(const QString& folder) {
  const QByteArray p = (folder + QStringLiteral("/lease-probe")).toLocal8Bit();
  const int fd = ::open(p.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  const bool ok = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  if (fd >= 0) ::close(fd);
  ::unlink(p.constData());
  return ok;
}

// Whether this process holds a lease on the inode `ino` now (/proc/locks: "LEASE ... pid maj:min:ino").
inline bool leasedNow(ino_t ino) {
  QFile locks(QStringLiteral("/proc/locks"));
  if (!locks.open(QIODevice::ReadOnly)) return false;
  const QByteArray pid = QByteArray::number(qint64(::getpid()));
  for (const QByteArray& line : locks.readAll().split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.size() > 5 && f[1] == "LEASE" && f[4] == pid &&
        f[5].endsWith(':' + QByteArray::number(qint64(ino))))
      return true;
  }
  return false;
}

}  // namespace zev::test

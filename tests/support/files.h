#pragma once
// Files with chosen bytes, and the write leases on files, for any area's tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QString>
#include <QTimer>
#include <atomic>
#include <thread>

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

// Another program opening a file while a box of the run is open: called from the box (the
// scripted service's onShow), it opens the file from a thread of its own (a process cannot
// be started under the thread sanitizer) and runs the box's own loop, where the events run
// and the pass stands still, until that open returned or 10 s went by.
struct OpenWhileABoxIsOpen {
  bool leased = false;       // this process held a lease on the file when the box opened
  bool openedInBox = false;  // the open returned while the box was still open
  qint64 waitedMs = -1;
  std::atomic<bool> opened{false};
  std::thread reader;

  void inTheBox(const QByteArray& path) {
    struct stat st {};
    leased = ::stat(path.constData(), &st) == 0 && leasedNow(st.st_ino);
    reader = std::thread([this, path] {
      const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
      opened = fd >= 0;
      if (fd >= 0) ::close(fd);
    });
    QElapsedTimer clock;
    clock.start();
    QEventLoop box;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
      if (opened || clock.elapsed() > 10000) box.quit();
    });
    look.start(5);
    box.exec();
    waitedMs = clock.elapsed();
    openedInBox = opened;
  }
  // Once the run has ended (and let go of the file).
  void join() {
    if (reader.joinable()) reader.join();
  }
  ~OpenWhileABoxIsOpen() { join(); }
};

}  // namespace zev::test

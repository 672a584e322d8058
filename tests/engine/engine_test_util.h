#pragma once
// Small helpers for the engine's tests: real files with chosen bytes, the expected
// overwrite content, checksums, and the immutable flag of ext file systems.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/native_path.h"

namespace zev::test {

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
  const QByteArray p = nativePath(path);
  const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
  ::close(fd);
  return ok;
}

inline QByteArray readBytes(const QString& path) {
  const QByteArray p = nativePath(path);
  const int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return QByteArray("<missing>");
  QByteArray out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
  ::close(fd);
  return out;
}

inline bool exists(const QString& path) {
  struct stat st;
  return ::lstat(nativePath(path).constData(), &st) == 0;
}

inline QByteArray checksum(const QString& path) {
  return QCryptographicHash::hash(readBytes(path), QCryptographicHash::Sha256).toHex();
}

// n lines of 4,096 "0" and CR LF.
inline QByteArray zeroLines(int64_t n) {
  QByteArray line(4096, '0');
  line.append("\r\n");
  QByteArray out;
  out.reserve(qsizetype(n * 4098));
  for (int64_t i = 0; i < n; ++i) out.append(line);
  return out;
}

// The recognisable old content of a file.
inline QByteArray marker(qsizetype size, char tag = 'A') {
  QByteArray out;
  const QByteArray unit = QByteArray("OLD-DATA-") + tag + '-';
  while (out.size() < size) out.append(unit);
  out.truncate(size);
  return out;
}

inline int openFdCount() {
  return int(QDir(QStringLiteral("/proc/self/fd"))
                 .entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files | QDir::AllEntries)
                 .size());
}

// Sets the immutable flag on an entry and clears it again when it goes (needs root
// and a file system that keeps the flag).
class Immutable {
 public:
  explicit Immutable(const QString& path) : path_(nativePath(path)) { ok_ = set(true); }
  ~Immutable() {
    if (ok_) set(false);
  }
  bool ok() const { return ok_; }

 private:
  bool set(bool on) {
    const int fd = ::open(path_.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
  QByteArray path_;
  bool ok_ = false;
};

// Removes a tree of any depth, working relative to folder descriptors.
inline void removeTreeAt(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(parent, name, 0);
    return;
  }
  DIR* d = ::fdopendir(fd);
  std::vector<std::string> names;
  while (const dirent* de = ::readdir(d)) {
    const std::string n = de->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  for (const std::string& n : names) removeTreeAt(fd, n.c_str());
  ::closedir(d);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace zev::test

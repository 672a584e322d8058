#pragma once
// The file-system object: the machine's drives (mounted file systems, read from
// /proc/self/mountinfo) and their properties. Failures raise RuntimeError with the
// usual numbers. (The wipe's folder and files: engine/wipe_files.h.)
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace zev {

// One mounted file system. Its "letter" is its mount point.
class Drive {
 public:
  // Mount point (pathText form); the wipe folder lies below it.
  const QString& DriveLetter() const { return mountPoint_; }
  // 0 unknown, 1 removable, 2 fixed, 3 remote, 4 CD/DVD, 5 RAM disk.
  int DriveType() const { return driveType_; }
  // The mount answers statvfs.
  bool IsReady() const;
  // The volume label, possibly empty.
  const QString& VolumeName() const { return volumeName_; }
  // What an ordinary write can use: f_bavail * f_frsize.
  double FreeSpace() const;
  // f_blocks * f_frsize.
  double TotalSize() const;
  // The type name in capitals (EXT4, XFS, TMPFS...).
  QString FileSystem() const;

  // As read from the mount table.
  const QString& source() const { return source_; }
  const QString& fsType() const { return fsType_; }
  // Who the mount is, as the table named it: the mount's id and the file system's
  // device number (st_dev of what lies on it).
  uint64_t mountId() const { return mountId_; }
  uint64_t device() const { return device_; }

 private:
  friend class FileSystemObject;
  QString mountPoint_;
  QString source_;
  QString fsType_;
  QString volumeName_;
  int driveType_ = 0;
  uint64_t mountId_ = 0;
  uint64_t device_ = 0;
};

class FileSystemObject {
 public:
  // Where the drives are read from; the defaults are the running system's.
  void setMountInfoPath(const QString& path) { mountInfoPath_ = path; }
  void setMountInfoText(const QByteArray& text) {
    mountInfoText_ = text;
    useText_ = true;
  }
  void setLabelDir(const QString& dir) { labelDir_ = dir; }
  void setSysRoot(const QString& dir) { sysRoot_ = dir; }

  // Every drive, in mount-point order, pseudo file systems left out. RuntimeError 71
  // when the mount table cannot be read.
  std::vector<Drive> Drives() const;

  // Parses a mount table (exposed for tests).
  std::vector<Drive> parseMountInfo(const QByteArray& text) const;

 private:
  QString labelFor(const QByteArray& source, unsigned major, unsigned minor) const;
  int typeFor(const QByteArray& fsType, const QByteArray& source, unsigned major, unsigned minor) const;

  QString mountInfoPath_ = QStringLiteral("/proc/self/mountinfo");
  QByteArray mountInfoText_;
  bool useText_ = false;
  QString labelDir_ = QStringLiteral("/dev/disk/by-label");
  QString sysRoot_ = QStringLiteral("/sys");
};

}  // namespace zev

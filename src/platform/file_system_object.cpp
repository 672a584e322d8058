/*
 * Lists mounted file systems as drives by parsing mountinfo-format text, dropping pseudo and
 * kernel mounts, and classifies each from its type, source and sysfs flags, with a label taken
 * from a label folder's links. A Drive reports readiness, free and total bytes through statvfs on
 * its mount point, raising DiskNotReady when that call fails.
 */
#include "platform/file_system_object.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/native_path.h"
#include "platform/rt_error.h"

namespace zev {

namespace {

const QString kSource = QStringLiteral("Scripting.FileSystemObject");

// Kernel-internal and virtual file systems: never a drive.
bool isPseudo(const QByteArray& type) {
  static const QSet<QByteArray> pseudo = {
      "proc",       "sysfs",   "cgroup",    "cgroup2",    "devpts",          "devtmpfs",
      "mqueue",     "tracefs", "debugfs",   "securityfs", "pstore",          "bpf",
      "configfs",   "fusectl", "hugetlbfs", "autofs",     "binfmt_misc",     "efivarfs",
      "rpc_pipefs", "nsfs",    "selinuxfs", "nfsd",       "fuse.gvfsd-fuse", "fuse.portal",
      "fuse.lxcfs", "overlay", "aufs",      "binder",     "rootfs"};
  return pseudo.contains(type);
}

bool isRemote(const QByteArray& type, const QByteArray& source) {
  static const QSet<QByteArray> remote = {
      "nfs",         "nfs4",        "cifs",           "smb3",         "smbfs",
      "ncpfs",       "afs",         "ceph",           "9p",           "glusterfs",
      "davfs",       "fuse.sshfs",  "fuse.rclone",    "fuse.s3fs",    "fuse.glusterfs",
      "fuse.davfs2", "fuse.cephfs", "fuse.curlftpfs", "fuse.smbnetfs"};
  // A source beginning with "//" counts as remote whatever its type.
  return remote.contains(type) || source.startsWith("//");
}

// Mount table fields escape blanks, tabs, newlines and backslashes as \ooo.
QByteArray unescapeOctal(const QByteArray& in) {
  QByteArray out;
  out.reserve(in.size());
  for (int i = 0; i < in.size(); ++i) {
    // Example: "/mnt/my\040disk" becomes "/mnt/my disk"; a backslash not followed by three octal
    // digits is copied as it is.
    if (in[i] == '\\' && i + 3 < in.size()) {
      const QByteArray oct = in.mid(i + 1, 3);
      bool ok = oct.size() == 3;
      for (char c : oct) ok = ok && c >= '0' && c <= '7';
      if (ok) {
        out.append(static_cast<char>(oct.toInt(nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.append(in[i]);
  }
  return out;
}

// udev writes label link names with \xHH escapes.
QByteArray unescapeHex(const QByteArray& in) {
  QByteArray out;
  for (int i = 0; i < in.size(); ++i) {
    // Example: "My\x20Disk" gives "My Disk"; i then moves past the three characters after the
    // backslash.
    if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
      bool ok = false;
      const int v = in.mid(i + 2, 2).toInt(&ok, 16);
      if (ok) {
        out.append(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.append(in[i]);
  }
  return out;
}

bool underPath(const QByteArray& path, const QByteArray& base) {
  // Testing against base plus "/" keeps "/process" from counting as under "/proc".
  return path == base || path.startsWith(base + '/');
}

// The block device number behind a mount: its own device number, or for file systems
// with anonymous numbers (btrfs) the device node named as its source.
dev_t blockDevice(const QByteArray& source, unsigned major, unsigned minor) {
  // A nonzero major is a real device number; with major 0 the source node is asked instead, and 0
  // comes back when it is no block device.
  if (major != 0) return makedev(major, minor);
  struct stat st {};
  if (source.startsWith("/dev/") && ::stat(source.constData(), &st) == 0 && S_ISBLK(st.st_mode))
    return st.st_rdev;
  return 0;
}

QByteArray readSmallFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  // At most 4096 bytes, trimmed; an unreadable file gives empty, which typeFor treats as absent.
  return f.read(4096).trimmed();
}

bool statVfs(const QString& mountPoint, struct statvfs* out) {
  const QByteArray p = nativePath(mountPoint);
  return ::statvfs(p.constData(), out) == 0;
}

}  // namespace

bool Drive::IsReady() const {
  struct statvfs sv {};
  return statVfs(mountPoint_, &sv);
}

double Drive::FreeSpace() const {
  struct statvfs sv {};
  if (!statVfs(mountPoint_, &sv)) raiseError(err::DiskNotReady, kSource);
  // f_bavail counts blocks free to unprivileged users, leaving out reserved ones; 1000 blocks of
  // f_frsize 4096 give 4,096,000 bytes.
  return double(sv.f_bavail) * double(sv.f_frsize);
}

double Drive::TotalSize() const {
  struct statvfs sv {};
  if (!statVfs(mountPoint_, &sv)) raiseError(err::DiskNotReady, kSource);
  return double(sv.f_blocks) * double(sv.f_frsize);
}

QString Drive::FileSystem() const {
  QString t = fsType_;
  // A "fuse.sshfs" type shows as "SSHFS", plain "ext4" as "EXT4".
  if (t.startsWith(QLatin1String("fuse.")) && t.size() > 5) t = t.mid(5);
  return t.toUpper();
}

std::vector<Drive> FileSystemObject::Drives() const {
  // Stored text, when set, is parsed instead of the file; a file that cannot be opened raises
  // DiskNotReady.
  if (useText_) return parseMountInfo(mountInfoText_);
  QFile f(mountInfoPath_);
  if (!f.open(QIODevice::ReadOnly)) raiseError(err::DiskNotReady, kSource);
  return parseMountInfo(f.readAll());
}

std::vector<Drive> FileSystemObject::parseMountInfo(const QByteArray& text) const {
  // Keyed by mount point: a later mount on the same point covers the earlier one, and
  // the map gives mount-point order (byte order of the native path).
  std::map<QByteArray, Drive> byPoint;
  for (const QByteArray& rawLine : text.split('\n')) {
    const QByteArray line = rawLine.trimmed();
    if (line.isEmpty()) continue;
    // Fields split on single blanks: 0 is the mount id, 2 the major:minor pair, 4 the mount point,
    // and after the lone "-" come the type and the source; lines short of that shape are skipped.
    const QList<QByteArray> f = line.split(' ');
    const qsizetype dash = f.indexOf("-");
    if (f.size() < 7 || dash < 6 || dash + 2 >= f.size()) continue;
    const QList<QByteArray> dev = f[2].split(':');
    if (dev.size() != 2) continue;
    const unsigned major = dev[0].toUInt(), minor = dev[1].toUInt();
    const QByteArray point = unescapeOctal(f[4]);
    const QByteArray type = unescapeOctal(f[dash + 1]);
    const QByteArray source = unescapeOctal(f[dash + 2]);

    // An overlay mounted at "/" is kept so the root file system still appears.
    if (isPseudo(type) && !(type == "overlay" && point == "/")) continue;
    if (underPath(point, "/proc") || underPath(point, "/sys")) continue;
    // A bind-mounted single file is no drive: it has no folder to wipe in.
    struct stat st {};
    // Only a successful stat of a non-folder drops the mount; a failed stat keeps it.
    if (::stat(point.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) continue;

    Drive d;
    d.mountPoint_ = pathText(point);
    d.source_ = pathText(source);
    d.fsType_ = QString::fromUtf8(type);
    d.driveType_ = typeFor(type, source, major, minor);
    d.volumeName_ = labelFor(source, major, minor);
    d.mountId_ = f[0].toULongLong();
    d.device_ = makedev(major, minor);
    // A later line for the same mount point replaces the earlier entry.
    byPoint[point] = d;
  }
  std::vector<Drive> out;
  out.reserve(byPoint.size());
  for (auto& [point, d] : byPoint) out.push_back(std::move(d));
  return out;
}

int FileSystemObject::typeFor(const QByteArray& type, const QByteArray& source, unsigned major,
                              unsigned minor) const {
  // The tests run in order, so tmpfs or ramfs wins over every other test and a remote source is
  // never looked up in sysfs.
  if (type == "tmpfs" || type == "ramfs") return 5;
  if (isRemote(type, source)) return 3;
  const QByteArray base = source.mid(source.lastIndexOf('/') + 1);
  // The last path part decides optical: "/dev/sr0" gives "sr0"; udf counts only there, iso9660
  // always.
  const bool optical = base.startsWith("sr") || base.startsWith("scd");
  if (type == "iso9660" || (type == "udf" && optical)) return 4;
  const dev_t blk = blockDevice(source, major, minor);
  // A mount with no device number and a source outside /dev/ gets 0.
  if (blk == 0 && !source.startsWith("/dev/")) return 0;
  if (blk != 0) {
    const QString node = sysRoot_ + QStringLiteral("/dev/block/%1:%2").arg(::major(blk)).arg(::minor(blk));
    // A partition has no flag of its own; its disk is the folder above it.
    QByteArray removable = readSmallFile(node + QStringLiteral("/removable"));
    // A partition has no removable file of its own, so the empty read falls back to its parent
    // disk's file.
    if (removable.isEmpty()) removable = readSmallFile(node + QStringLiteral("/../removable"));
    if (removable == "1") return 1;
    if (QFileInfo(node).canonicalFilePath().contains(QLatin1String("/usb"))) return 1;
  }
  return 2;
}

QString FileSystemObject::labelFor(const QByteArray& source, unsigned major, unsigned minor) const {
  const dev_t blk = blockDevice(source, major, minor);
  const QString sourceCanon = QFileInfo(QString::fromLocal8Bit(source)).canonicalFilePath();
  const QByteArray labelDir = nativePath(labelDir_);
  QDir dir(labelDir_);
  // Entries come in name order, so when two links lead to one device the first name wins.
  const QStringList names = dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& name : names) {
    const QByteArray link = labelDir + '/' + nativePath(name);
    struct stat st {};
    bool same = false;
    // A link matches when it leads to the same block device number, or failing that when its
    // canonical target is the source's canonical path.
    if (blk != 0 && ::stat(link.constData(), &st) == 0 && S_ISBLK(st.st_mode)) same = st.st_rdev == blk;
    if (!same && !sourceCanon.isEmpty()) same = QFileInfo(pathText(link)).canonicalFilePath() == sourceCanon;
    // The label returned is the link's name with its \xHH escapes undone.
    if (same) return pathText(unescapeHex(nativePath(name)));
  }
  return {};
}

}  // namespace zev

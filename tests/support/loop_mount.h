#pragma once
// A small file system of a given type in an image file, loop-mounted on a temporary
// folder (or on a given folder), for tests that must see what really reaches the
// disk. Needs root, a loop device and mkfs.<type>; ok() is false with a reason otherwise.
// `options` are added to the mount's "loop" option (e.g. "data=journal"); `mkfsArgs` go
// to mkfs before the image (e.g. "-O", "inline_data").
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace zev::test {

class LoopMount {
 public:
  LoopMount(const QString& fsType, int sizeMiB, const QString& mountPoint = {}, const QString& options = {},
            const QStringList& mkfsArgs = {})
      : fsType_(fsType), options_(QStringLiteral("loop")) {
    if (!options.isEmpty()) options_ += QLatin1Char(',') + options;
    if (geteuid() != 0) {
      reason_ = QStringLiteral("not running as root");
      return;
    }
    if (!dir_.isValid()) {
      reason_ = QStringLiteral("no temporary folder");
      return;
    }
    image_ = dir_.filePath(QStringLiteral("fs.img"));
    mountPoint_ = mountPoint.isEmpty() ? dir_.filePath(QStringLiteral("mnt")) : mountPoint;
    QDir().mkpath(mountPoint_);
    {
      QFile f(image_);
      if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(sizeMiB) << 20)) {
        reason_ = QStringLiteral("cannot create the image");
        return;
      }
    }
    QStringList args = mkfsArgs;
    if (fsType == QLatin1String("ext4")) args << QStringLiteral("-q") << QStringLiteral("-F");
    if (fsType == QLatin1String("xfs") || fsType == QLatin1String("btrfs"))
      args << QStringLiteral("-q") << QStringLiteral("-f");
    args << image_;
    // mkfs.xfs refuses file systems under 300 MB unless it runs in the file-system
    // test environment, which these variables announce.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (fsType == QLatin1String("xfs")) {
      env.insert(QStringLiteral("TEST_DIR"), QStringLiteral("1"));
      env.insert(QStringLiteral("TEST_DEV"), QStringLiteral("1"));
      env.insert(QStringLiteral("QA_CHECK_FS"), QStringLiteral("1"));
    }
    if (!run(QStringLiteral("mkfs.") + fsType, args, env)) {
      reason_ = QStringLiteral("mkfs.") + fsType + QStringLiteral(" failed: ") + out_;
      return;
    }
    if (!run(QStringLiteral("mount"), {QStringLiteral("-o"), options_, image_, mountPoint_})) {
      reason_ = QStringLiteral("loop mount failed: ") + out_;
      return;
    }
    mounted_ = true;
  }
  ~LoopMount() { unmount(); }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;

  bool ok() const { return mounted_; }
  const QString& reason() const { return reason_; }
  const QString& mountPoint() const { return mountPoint_; }
  const QString& imagePath() const { return image_; }

  // Unmounts and keeps the image, so its raw bytes can be searched.
  bool unmount() {
    if (!mounted_) return true;
    mounted_ = !run(QStringLiteral("umount"), {mountPoint_});
    return !mounted_;
  }
  // Mounts the image again after unmount().
  bool mountAgain() {
    if (mounted_) return true;
    mounted_ = run(QStringLiteral("mount"), {QStringLiteral("-o"), options_, image_, mountPoint_});
    return mounted_;
  }

  // Gives file data the space the file system keeps back for its own metadata where
  // a tunable exists (ext4: reserved_clusters; xfs: the reserved block pool), so that
  // a fill reaches every block the file system can hand out.
  bool releaseReserve() {
    if (fsType_ == QLatin1String("ext4")) {
      if (!run(QStringLiteral("findmnt"),
               {QStringLiteral("-n"), QStringLiteral("-o"), QStringLiteral("SOURCE"), mountPoint_}))
        return false;
      QFile f(QStringLiteral("/sys/fs/ext4/") + out_.section(QLatin1Char('/'), -1) +
              QStringLiteral("/reserved_clusters"));
      return f.open(QIODevice::WriteOnly) && f.write("0\n") == 2;
    }
    if (fsType_ == QLatin1String("xfs"))
      return run(QStringLiteral("xfs_io"),
                 {QStringLiteral("-x"), QStringLiteral("-c"), QStringLiteral("resblks 0"), mountPoint_});
    return false;
  }

  // How many blocks of the raw image hold the bytes (a hit counts for the block it starts in).
  int blocksContaining(const QByteArray& needle, int blockSize = 4096) const {
    QFile f(image_);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray all = f.readAll();
    int count = 0;
    qint64 lastBlock = -1;
    for (qsizetype i = all.indexOf(needle); i >= 0; i = all.indexOf(needle, i + 1)) {
      if (i / blockSize != lastBlock) ++count;
      lastBlock = i / blockSize;
    }
    return count;
  }

  bool remountReadOnly() {
    return run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), mountPoint_});
  }

  // Whether the raw image holds the bytes (read in chunks that overlap by the needle).
  bool imageContains(const QByteArray& needle) const {
    QFile f(image_);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QByteArray carry;
    while (!f.atEnd()) {
      QByteArray chunk = carry + f.read(8 << 20);
      if (chunk.contains(needle)) return true;
      carry = chunk.right(needle.size() - 1);
    }
    return false;
  }

 private:
  bool run(const QString& prog, const QStringList& args,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(prog, args);
    if (!p.waitForStarted(10000)) {
      out_ = prog + QStringLiteral(" not found");
      return false;
    }
    p.waitForFinished(120000);
    out_ = QString::fromLocal8Bit(p.readAll()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }

  QTemporaryDir dir_;
  QString fsType_, options_, image_, mountPoint_, reason_, out_;
  bool mounted_ = false;
};

}  // namespace zev::test

#pragma once
// A small file system of a given type in an image file, loop-mounted on a temporary
// folder (or on a given folder), for tests that must see what really reaches the
// disk. Needs root, a loop device and mkfs.<type>; ok() is false with a reason otherwise.
// `options` are added to the mount's "loop" option (e.g. "data=journal"); `mkfsArgs` go
// to mkfs before the image (e.g. "-O", "inline_data").
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <vector>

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
  // The helper programs are started by fork and exec, not QProcess: QProcess starts
  // its child with vfork semantics, sharing the test's memory, and the thread
  // sanitizer's bookkeeping does not survive a child that runs in it.
  bool run(const QString& prog, const QStringList& args,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    std::vector<QByteArray> argStore{QFile::encodeName(prog)};
    for (const QString& a : args) argStore.push_back(QFile::encodeName(a));
    std::vector<QByteArray> envStore;
    for (const QString& e : env.toStringList()) envStore.push_back(e.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (QByteArray& a : argStore) argv.push_back(a.data());
    for (QByteArray& e : envStore) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      out_ = QStringLiteral("no pipe");
      return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::execvpe(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    QByteArray text;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n > 0)
        text.append(buf, n);
      else if (n == 0 || errno != EINTR)
        break;
    }
    ::close(out[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
      out_ = prog + QStringLiteral(" could not be started");
      return false;
    }
    out_ = QString::fromLocal8Bit(text).trimmed();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && text.isEmpty())
      out_ = prog + QStringLiteral(" not found");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  QTemporaryDir dir_;
  QString fsType_, options_, image_, mountPoint_, reason_, out_;
  bool mounted_ = false;
};

}  // namespace zev::test

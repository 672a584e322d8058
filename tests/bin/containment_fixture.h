#pragma once
// The containment harness: the real bin page on loop-mounted images (as root), marker
// lines written into chosen files and into files outside the choice, the raw images
// searched after unmounting, and each case printed as "[ table ]" lines.
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "bin_fixture.h"
#include "platform/native_path.h"
#include "platform/posix_io.h"
#include "support/loop_mount.h"

namespace zev::test {

inline const QString kDone = QStringLiteral(
    "All files selected have been Shreded.  It is impossible to recover \r\nany of the previous data.");
inline const QString kNotInPlace = QStringLiteral("lie on a file system that writes new data to new places");

inline QByteArray np(const QString& p) {
  return nativePath(p);
}

// Sets or clears an inode flag (FS_IMMUTABLE_FL, FS_APPEND_FL) as chattr does.
inline bool setInodeFlag(const QString& path, int flag, bool on) {
  posix::Fd fd(::open(np(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  int flags = 0;
  if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? (flags | flag) : (flags & ~flag);
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// The type and device number of an object (0 when it is gone).
struct NodeState {
  mode_t mode = 0;
  dev_t rdev = 0;
  bool operator==(const NodeState&) const = default;
};
inline NodeState nodeState(const QString& path) {
  struct stat st {};
  if (::lstat(np(path).constData(), &st) != 0) return {};
  return {st.st_mode, st.st_rdev};
}

// Without the capabilities that let root read and search any folder, as an ordinary
// user has none; restored at the end of the scope. Capabilities are per thread: the
// listing and the run happen on this one.
class NoDacOverride {
 public:
  NoDacOverride() {
    hdr_.version = _LINUX_CAPABILITY_VERSION_3;
    hdr_.pid = 0;
    if (::syscall(SYS_capget, &hdr_, saved_) != 0) return;
    __user_cap_data_struct lowered[2];
    std::memcpy(lowered, saved_, sizeof lowered);
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ok_ = ::syscall(SYS_capset, &hdr_, lowered) == 0;
  }
  ~NoDacOverride() {
    if (ok_) ::syscall(SYS_capset, &hdr_, saved_);
  }
  NoDacOverride(const NoDacOverride&) = delete;
  NoDacOverride& operator=(const NoDacOverride&) = delete;
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct hdr_{};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
};

// Unmounts every mount below `top`, deepest first (bind mounts follow a renamed folder,
// so they are found in the mount table rather than by the path they were made at).
inline bool unmountBelow(const QString& top) {
  QFile f(QStringLiteral("/proc/self/mountinfo"));
  if (!f.open(QIODevice::ReadOnly)) return false;
  QByteArrayList points;
  const QByteArray prefix = np(top) + '/';
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() > 4 && fields[4].startsWith(prefix)) points << fields[4];
  }
  std::sort(points.begin(), points.end(),
            [](const QByteArray& a, const QByteArray& b) { return a.size() > b.size(); });
  bool ok = true;
  for (const QByteArray& p : points) ok = ::umount2(p.constData(), 0) == 0 && ok;
  return ok;
}

// What a chosen or outside file should look like on the disk after the run.
enum class Fate {
  Outside,   // not the user's choice: every marker kept
  Shredded,  // chosen and overwritten: no marker left
  Missed,    // chosen but not shredded: markers kept, and the end message names it
  Recorded,  // the count is recorded, not asserted
};

inline const char* fateText(Fate f) {
  switch (f) {
    case Fate::Outside:
      return "outside";
    case Fate::Shredded:
      return "shredded";
    case Fate::Missed:
      return "missed";
    default:
      return "recorded";
  }
}

struct Marker {
  QString path;
  QByteArray needle;
  LoopMount* fs;
  QString fsName;
  Fate fate;
  QString namedAs;  // what the end message must hold for a missed file
  int before = -1;
  int after = -1;
};

class ContainmentTest : public BinPageTest {
 protected:
  ContainmentTest() {
    page->modShred().deleteYield().setInterval(0);
    page->txtNo_file->setText(QStringLiteral("1"));
  }
  ~ContainmentTest() override { unmountAll(); }

  // A fresh image of `type`, mounted; nullptr (and skip_ says why) when that cannot be.
  LoopMount* image(const QString& type, int mib = 32, const QString& options = {},
                   const QStringList& mkfsArgs = {}) {
    images_.push_back(std::make_unique<LoopMount>(type, mib, QString(), options, mkfsArgs));
    names_.push_back(options.isEmpty() ? type : type + QLatin1Char('(') + options + QLatin1Char(')'));
    if (images_.back()->ok()) return images_.back().get();
    skip_ = (type + QStringLiteral(": ") + images_.back()->reason()).toStdString();
    return nullptr;
  }

  // A fresh image with the folder the cases choose, `chosen`, at its top.
  LoopMount* chosenOn(const QString& type, int mib = 32, const QString& options = {},
                      const QStringList& mkfsArgs = {}) {
    LoopMount* fs = image(type, mib, options, mkfsArgs);
    if (fs) chosen = fs->mountPoint() + QStringLiteral("/chosen");
    return fs;
  }

  // A file of marker lines at `rel` on `fs`, unique to `tag`.
  // A missed file is looked for in the end message by its name, or by `namedAs`.
  QString mark(LoopMount* fs, const QString& rel, const char* tag, Fate fate, int size = 12000,
               const QString& namedAs = {}) {
    const QString path = fs->mountPoint() + QLatin1Char('/') + rel;
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray needle = QByteArray("ZEVMARK-") + tag + '-';
    QByteArray data;
    for (int i = 0; data.size() < size; ++i) data += needle + QByteArray::number(i) + '\n';
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(data) == data.size()) << path.toStdString();
    const auto at =
        std::find_if(images_.begin(), images_.end(), [&](const auto& i) { return i.get() == fs; });
    markers_.push_back({path, needle, fs, names_[size_t(at - images_.begin())], fate,
                        namedAs.isEmpty() ? QLatin1Char('/') + QFileInfo(path).fileName() : namedAs});
    return path;
  }
  // Every marker written so far brought to the disk and counted there.
  void settle() {
    ::sync();
    for (Marker& m : markers_) {
      if (m.before >= 0) continue;
      m.before = m.fs->blocksContaining(m.needle);
      EXPECT_GT(m.before, 0) << m.path.toStdString() << ": the marker must be on the disk before the run";
    }
  }

  // Whether `message` names `rel` (e.g. "/sub/in") below the chosen folder by the
  // folder's new random name, on a line of its own, and not by the old name.
  bool namedBelowNewName(const QString& message, const QString& rel) const {
    const QString parent = chosen.left(chosen.lastIndexOf(QLatin1Char('/')));
    const QRegularExpression line(QStringLiteral("(^|\n)") + QRegularExpression::escape(parent) +
                                  QStringLiteral("/[^/\r\n]+") + QRegularExpression::escape(rel) +
                                  QStringLiteral("(\r|$)"));
    return line.match(message).hasMatch() && !message.contains(chosen + rel);
  }

  // How many lines of `message` name an entry ending in `rel`.
  static int timesNamed(const QString& message, const QString& rel) {
    int n = 0;
    for (const QString& line : message.split(QStringLiteral("\r\n"))) n += line.endsWith(rel) ? 1 : 0;
    return n;
  }

  // Answers "Proceed?" with Yes and runs with one write; returns the end message.
  QString run(bool removal) {
    settle();
    page->chk_RemFiles->setChecked(removal);
    rt.scripted.answer(MsgResult::Yes);
    const size_t shown = rt.scripted.shown().size();
    page->cmdShred_file->click();
    EXPECT_GT(rt.scripted.shown().size(), shown + 1) << "no end message";
    return rt.scripted.shown().size() > shown + 1 ? rt.scripted.last().text : QString();
  }

  void unmountAll() {
    for (auto& i : images_)
      if (i->ok()) unmountBelow(i->mountPoint());
    for (auto& i : images_) EXPECT_TRUE(i->unmount()) << i->mountPoint().toStdString();
  }

  // Unmounts, counts the markers in the raw images, prints the table rows of `name`
  // and checks: outside markers all kept, shredded ones gone, missed ones kept and
  // named in `message`, and the completion text only when nothing chosen survives.
  void finish(const std::string& name, const QString& message) {
    unmountAll();
    QString shown = message;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
    std::cout << "[ table ] " << name << " | message: " << shown.toStdString() << '\n';
    for (const ShownBox& b : rt.scripted.shown()) {
      if (b.title == QLatin1String("Proceed?") || &b == &rt.scripted.last()) continue;
      QString t = b.text;
      std::cout << "[ table ] " << name
                << " | other box: " << t.replace(QStringLiteral("\r\n"), QStringLiteral(" / ")).toStdString()
                << '\n';
    }
    for (Marker& m : markers_) {
      m.after = m.fs->blocksContaining(m.needle);
      std::cout << "[ table ] " << name << " | " << m.fsName.toStdString() << " | "
                << m.path.mid(m.fs->mountPoint().size()).toStdString() << " | " << fateText(m.fate) << " | "
                << m.before << " -> " << m.after << '\n';
      const std::string what = name + ": " + m.path.toStdString();
      switch (m.fate) {
        case Fate::Outside:
          EXPECT_EQ(m.after, m.before) << what;
          break;
        case Fate::Shredded:
          EXPECT_EQ(m.after, 0) << what;
          break;
        case Fate::Missed:
          EXPECT_GT(m.after, 0) << what;
          EXPECT_TRUE(message.contains(m.namedAs)) << what << " not named";
          break;
        case Fate::Recorded:
          break;
      }
      if (message == kDone && m.fate != Fate::Outside) {
        EXPECT_EQ(m.after, 0) << what << " (completion text)";
      }
    }
  }

  QString chosen;
  std::vector<std::unique_ptr<LoopMount>> images_;
  std::vector<QString> names_;
  std::vector<Marker> markers_;
  std::string skip_;
};

// Parameterized cases are named by their `name`.
struct ByName {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return info.param.name;
  }
};

#define NEED(fs)                                  \
  do {                                            \
    if (!(fs)) {                                  \
      GTEST_SKIP() << "no loop image: " << skip_; \
    }                                             \
  } while (0)

}  // namespace zev::test

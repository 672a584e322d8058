#include "engine/mod_shred.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QWidget>
#include <cerrno>
#include <cmath>
#include <random>
#include <set>

#include "engine/file_ops.h"
#include "engine/grid_rows.h"
#include "platform/flex_grid.h"
#include "platform/native_path.h"
#include "platform/numbers.h"
#include "platform/progress_bar.h"
#include "platform/rt_error.h"
#include "platform/runtime.h"
#include "platform/twips.h"

namespace zev {

namespace {

const QString kShredSource = QStringLiteral("modShred");
const QString kDeleteSource = QStringLiteral("DeleteDirectory");

constexpr int kNameLength = 101;
// A generator that keeps drawing names that exist is given up on after this many.
constexpr int kMaxNameAttempts = 1000;
// Paths listed in the message about files that were not shredded.
constexpr int kMissedListed = 10;

// A bar that refuses a value or a maximum (380) keeps its old one; the work goes on.
template <class F>
void skip380(F&& f) {
  skipError(err::InvalidPropertyValue, std::forward<F>(f));
}

double labelNumber(const QLabel* l) {
  return num::leadingNumber(l->text());
}
void setLabelNumber(QLabel* l, double v) {
  l->setText(num::numberText(v));
}

bool cellTrue(const QString& text) {
  const QString t = text.trimmed();
  if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
  if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 || t.isEmpty()) return false;
  return num::leadingNumber(t) != 0;
}

// Lines for a recorded size S: the counter runs from 0 to S / 4080, so floor(S / 4080) + 1.
int64_t linesFor(double s) {
  if (!(s >= 0)) return 0;
  const double q = std::floor(s / 4080.0);
  if (q >= 9.0e18) return INT64_MAX;
  return static_cast<int64_t>(q) + 1;
}

}  // namespace

QString randomName() {
  static std::mt19937_64 gen = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }();
  QString name;
  name.reserve(kNameLength);
  while (name.size() < kNameLength) {
    // r in [0, 1) with the 24 bits of a single-precision number.
    const double r = double(gen() >> 40) / double(1u << 24);
    const int code = static_cast<int>(std::floor(r * 75.0)) + 48;
    if ((code >= 58 && code <= 64) || (code >= 91 && code <= 96) || code > 122) continue;
    name.append(QChar(char16_t(code)));
  }
  return name;
}

struct ModShred::Impl {
  fsops::OverwriteChannel channel;
  std::set<int64_t> missedRows;
};

ModShred::ModShred(Runtime& rt, FilePageControls& ui)
    : drawName(randomName), rt_(rt), ui_(ui), d_(new Impl) {}

ModShred::~ModShred() {
  delete d_;
}

void ModShred::BeginRun() {
  missed_.clear();
  d_->missedRows.clear();
}

void ModShred::noteMissed(int64_t row, const QString& path) {
  if (d_->missedRows.insert(row).second) missed_.append(path);
}

ModShred::FileResult ModShred::overwriteFile(int64_t row, double s, fsops::SyncSet& sync) {
  FlexGrid& all = *ui_.fgFilesALL;
  fsops::OverwriteChannel& ch = d_->channel;
  try {
    const QString path = all.textMatrix(row, col::Path);
    fsops::setAttributesNormal(path, kShredSource);
    ch.open(path, kShredSource);
    // The recorded size decides the lines; a file that has grown since gets further
    // lines until its whole present length is covered too.
    int64_t lines = linesFor(s);
    const int64_t present = ch.presentLength();
    const int64_t cover =
        (present + fsops::OverwriteChannel::kLineBytes - 1) / fsops::OverwriteChannel::kLineBytes;
    if (lines < cover) lines = cover;
    for (int64_t k = 0; k < lines; ++k) {
      ch.writeLine(kShredSource);
      const bool due = lineYield_.due();
      if (due) skip380([&] { ui_.pbFile->setValue(double(k)); });
      if (rt_.g.gCancel) {
        ch.close();
        return FileResult::Cancelled;
      }
      if (due) rt_.doEvents();
    }
    sync.add(ch.fd(), row);
    ch.closeChecked(kShredSource);
    return FileResult::Done;
  } catch (const RuntimeError&) {
    ch.close();
    return FileResult::Missed;
  }
}

void ModShred::folderGroupStep() {
  try {
    RenameShreddedFolder();
  } catch (const RuntimeError& e) {
    if (e.number() == err::InvalidPropertyValue) return;
    // The folder keeps its name; its files are overwritten all the same, so the pass goes on.
    rt_.dialogs().msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::Information);
  }
}

void ModShred::advanceCounters(double s) {
  setLabelNumber(ui_.lblBytesFiles_file, labelNumber(ui_.lblBytesFiles_file) + 1);
  setLabelNumber(ui_.lblBytes_file, labelNumber(ui_.lblBytes_file) + s);
  skip380([&] {
    const float v = float(labelNumber(ui_.lblBytes_file) * num::leadingNumber(ui_.txtNo_file->text()));
    ui_.pbShred_file->setValue(v);
  });
  skip380([&] { rt_.pbShredder().setValue(ui_.pbShred_file->value()); });
  setLabelNumber(ui_.lblFreeFiles_file, labelNumber(ui_.lblFreeFiles_file) - 1);
  setLabelNumber(ui_.lblFree_file, labelNumber(ui_.lblFree_file) - s);
  const float percent = ui_.pbShred_file->value() / ui_.pbShred_file->max() * 100.0f;
  ui_.lblPercent_file->setText(num::formatHashDot00(percent) + QStringLiteral("%"));
  rt_.mainWindow().setWindowTitle(QStringLiteral("Shredding: ") + ui_.lblPercent_file->text());
}

void ModShred::ShredPass() {
  FlexGrid& all = *ui_.fgFilesALL;
  fsops::SyncSet sync;
  // Every way out of the pass closes the file channel and makes this pass's writes
  // reach the storage before anything else starts over the files or deletes them.
  struct PassEnd {
    ModShred& self;
    fsops::SyncSet& sync;
    ~PassEnd() {
      self.d_->channel.close();
      int e = 0;
      const std::vector<int64_t> failed = EventLoop::whileResponsive([&] { return sync.syncAll(&e); });
      for (int64_t row : failed) {
        try {
          self.noteMissed(row, self.ui_.fgFilesALL->textMatrix(row, col::Path));
        } catch (...) {
        }
      }
    }
  } passEnd{*this, sync};

  QString curRoot = all.textMatrix(1, col::RootFolder);
  QString prevRoot = curRoot;
  const int64_t n = all.rows() - 2;
  lineYield_.reset();
  bool walked = true;
  for (int64_t row = 1; row <= n; ++row) {
    if (row > all.rows() - 2) {  // the list was emptied under a nested event
      walked = false;
      break;
    }
    rt_.g.gRow = row;
    try {
      skip380([&] { ui_.pbFile->setValue(0); });
      const double s = num::leadingNumber(all.textMatrix(row, col::SizeBytes));
      skip380([&] { ui_.pbFile->setMax(s / 4080.0); });

      const FileResult result = overwriteFile(row, s, sync);
      if (result == FileResult::Cancelled) return;

      curRoot = all.textMatrix(row, col::RootFolder);
      if (curRoot != prevRoot) {
        if (!all.textMatrix(row - 1, col::RootFolder).isEmpty()) {
          rt_.g.gRow = row;
          folderGroupStep();
        }
        prevRoot = curRoot;
      }

      rt_.g.gRow = row;
      if (result == FileResult::Missed) {
        noteMissed(row, all.textMatrix(row, col::Path));
      } else {
        RenameShreddedFile();
        advanceCounters(s);
      }
    } catch (const RuntimeError& e) {
      // An unexpected error of this row: told, and the next row goes on.
      try {
        noteMissed(row, all.textMatrix(row, col::Path));
      } catch (const RuntimeError&) {
      }
      rt_.dialogs().msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::Information);
    }
    for (int i = 0; i < 4; ++i) rt_.doEvents();
  }

  if (walked && n >= 1) {
    try {
      if (!all.textMatrix(n, col::RootFolder).isEmpty()) {
        rt_.g.gRow = n + 1;
        folderGroupStep();
      }
    } catch (const RuntimeError& e) {
      rt_.dialogs().msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::Information);
    }
  }
}

void ModShred::RenameShreddedFile() {
  FlexGrid& all = *ui_.fgFilesALL;
  FlexGrid& bin = *ui_.fgFiles;
  const int64_t row = rt_.g.gRow;
  try {
    const QString oldPath = all.textMatrix(row, col::Path);
    const QString folder = oldPath.left(oldPath.lastIndexOf(QLatin1Char('/')) + 1);
    QString name, newPath;
    for (int attempt = 0;; ++attempt) {
      name = drawName();
      newPath = folder + name;
      rt_.doEvents();
      try {
        fsops::renameNoReplace(oldPath, newPath, false, kShredSource);
        break;
      } catch (const RuntimeError& e) {
        if (e.number() != err::FileExists || attempt + 1 >= kMaxNameAttempts) throw;
      }
    }
    all.setTextMatrix(row, col::Name, name);
    all.setTextMatrix(row, col::Path, newPath);
    for (int64_t j = 1; j <= bin.rows() - 1; ++j) {
      if (bin.textMatrix(j, col::Path) == oldPath) {
        bin.setTextMatrix(j, col::Name, name);
        bin.setTextMatrix(j, col::Path, newPath);
        break;
      }
    }
  } catch (const RuntimeError&) {
    // The file keeps its old name; its content is overwritten all the same.
  }
}

void ModShred::RenameShreddedFolder() {
  FlexGrid& all = *ui_.fgFilesALL;
  FlexGrid& bin = *ui_.fgFiles;
  const QString f = all.textMatrix(rt_.g.gRow - 1, col::RootFolder);
  int64_t j = 1;
  while (j <= bin.rows() - 1 && bin.textMatrix(j, col::Path) != f) ++j;
  bin.textMatrix(j, col::Name);  // raises 381 when the bin has no row for the folder

  QString folder = f;
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  const QString parent = folder.left(folder.lastIndexOf(QLatin1Char('/')) + 1);
  QString name, newFolder;
  for (int attempt = 0;; ++attempt) {
    name = drawName();
    newFolder = parent + name;
    rt_.doEvents();
    fsops::setAttributesNormal(folder, kShredSource);
    try {
      fsops::renameNoReplace(folder, newFolder, true, kShredSource);
      break;
    } catch (const RuntimeError& e) {
      if (e.number() != err::FileExists || attempt + 1 >= kMaxNameAttempts) throw;
    }
  }

  bin.setTextMatrix(j, col::Name, name);
  bin.setTextMatrix(j, col::Path, newFolder);
  // Only the folder's own prefix is replaced: the same text further down a path is a
  // different folder.
  const QString oldPrefix = folder + QLatin1Char('/');
  const QString newPrefix = newFolder + QLatin1Char('/');
  for (int64_t r = 1; r <= all.rows() - 1; ++r) {
    if (all.textMatrix(r, col::RootFolder) != f) continue;
    all.setTextMatrix(r, col::RootFolder, newFolder);
    const QString p = all.textMatrix(r, col::Path);
    if (p.startsWith(oldPrefix)) all.setTextMatrix(r, col::Path, newPrefix + p.mid(oldPrefix.size()));
  }
}

void ModShred::DeleteShreddedItems() {
  FlexGrid& all = *ui_.fgFilesALL;
  FlexGrid& bin = *ui_.fgFiles;
  ProgressBar& bar = rt_.pbShredder();
  // 380 and 53 skip the failed step; any other error is told and ends the deletion.
  auto step = [&](auto&& fn) {
    try {
      fn();
      return true;
    } catch (const RuntimeError& e) {
      if (e.number() == err::InvalidPropertyValue || e.number() == err::FileNotFound) return true;
      rt_.dialogs().msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::Information);
      return false;
    }
  };

  if (!step([&] { all.setVisibleProp(false); })) return;
  if (!step([&] { bar.setMax(double(all.rows() - 1)); })) return;
  if (!step([&] { bar.setValue(0); })) return;

  // Whatever was written over the files reaches the storage before any of them goes.
  if (!step([&] {
        QSet<QString> seen;
        std::vector<QString> folders;
        for (int64_t r = 1; r <= all.rows() - 2; ++r) {
          const QString folder = fsops::folderOf(all.textMatrix(r, col::Path));
          if (!seen.contains(folder)) {
            seen.insert(folder);
            folders.push_back(folder);
          }
        }
        EventLoop::whileResponsive([&] { fsops::syncFolders(folders, kShredSource); });
      }))
    return;

  const int64_t last = all.rows() - 2;
  deleteYield_.reset();
  for (int64_t r = last; r >= 1; --r) {
    rt_.g.gRow = r;
    if (!step([&] {
          const QByteArray p = nativePath(all.textMatrix(r, col::Path));
          if (::unlink(p.constData()) != 0) raiseErrno(errno, kShredSource);
        }))
      return;
    if (!step([&] { all.removeItem(r); })) return;
    if (!step([&] { bar.setValue(double(r)); })) return;
    // Thousands of deletions take long enough to freeze the windows; the bin page holds
    // every change of the lists meanwhile, so the walk is safe from nested events.
    if (deleteYield_.due()) rt_.doEvents();
  }
  if (!step([&] { all.setVisibleProp(true); })) return;

  for (int64_t r = bin.rows() - 2; r >= 1; --r) {
    rt_.g.gRow = r;
    if (!step([&] {
          if (cellTrue(bin.textMatrix(r, col::IsFolder))) DeleteDirectory(bin.textMatrix(r, col::Path));
        }))
      return;
    if (!step([&] { bin.removeItem(r); })) return;
  }
  if (ui_.TotalBytes) ui_.TotalBytes();
}

void ModShred::DeleteDirectory(const QString& path) {
  const QString cantDelete =
      QStringLiteral("Can not DELETE this file or folder.\r\n\r\n") + displayText(path);
  // 75: told, and the work goes on with the next step; 52: told, and this call ends;
  // anything else: the generic message, and this call ends.
  auto step = [&](auto&& fn) {
    try {
      fn();
      return true;
    } catch (const RuntimeError& e) {
      if (e.number() == err::PathFileAccess) {
        rt_.dialogs().msgBox(cantDelete, MsgButtons::OK, MsgIcon::Critical);
        return true;
      }
      if (e.number() == err::BadFileName) {
        rt_.dialogs().msgBox(cantDelete, MsgButtons::OK, MsgIcon::Critical);
      } else {
        rt_.dialogs().msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::None);
      }
      return false;
    }
  };

  struct Entry {
    QString path;
    bool folder;
  };
  std::vector<Entry> entries;
  // A folder we own but may not write or search is made so, so it can be emptied.
  if (!step([&] { fsops::setAttributesNormal(path, kDeleteSource); })) return;
  if (!step([&] {
        const QByteArray p = nativePath(path);
        // O_NOFOLLOW: a link in the folder's place is removed, never walked through.
        const int fd = ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) raiseErrno(errno == ELOOP ? ENOTDIR : errno, kDeleteSource);
        // Never into the kernel's own file systems (a folder of them mounted below).
        if (fsops::isKernelFileSystem(fd)) {
          ::close(fd);
          raiseError(err::PathFileAccess, kDeleteSource);
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
          const int e = errno;
          ::close(fd);
          raiseErrno(e, kDeleteSource);
        }
        const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        errno = 0;
        while (const dirent* de = ::readdir(dir)) {
          const char* name = de->d_name;
          if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
          bool folder = de->d_type == DT_DIR;
          if (de->d_type == DT_UNKNOWN) {
            struct stat st;
            folder = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
          }
          entries.push_back({prefix + pathText(QByteArray(name)), folder});
          errno = 0;
        }
        const int e = errno;
        ::closedir(dir);
        if (e != 0) raiseErrno(e, kDeleteSource);
      }))
    return;

  for (const Entry& entry : entries) {
    if (entry.folder) {
      DeleteDirectory(entry.path);
      continue;
    }
    if (!step([&] {
          fsops::setAttributesNormal(entry.path, kDeleteSource);
          const QByteArray p = nativePath(entry.path);
          if (::unlink(p.constData()) != 0) raiseErrno(errno, kDeleteSource);
        }))
      return;
  }
  step([&] {
    QByteArray p = nativePath(path);
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    if (::rmdir(p.constData()) != 0) raiseErrno(errno, kDeleteSource);
  });
}

void ModShred::FinishShred() {
  d_->channel.close();
  rt_.doEvents();
  if (rt_.g.gCancel) {
    rt_.dialogs().msgBox(QStringLiteral("Operation Canceled!"), MsgButtons::OK, MsgIcon::Critical);
  } else {
    if (ui_.chk_RemFiles->isChecked()) {
      // A minimised window cannot change its size; it keeps its height.
      QWidget& main = rt_.mainWindow();
      if (!main.isMinimized()) twips::setHeight(&main, 5715);
      ui_.cmd_Show->setText(QStringLiteral(">"));
    } else {
      ui_.cmd_DELall->setEnabled(true);
    }
    ui_.lblPercent_file->setText(QStringLiteral("100.00%"));
    skip380([&] { ui_.pbShred_file->setValue(ui_.pbShred_file->max()); });
    if (missed_.isEmpty()) {
      rt_.dialogs().msgBox(
          QStringLiteral("All files selected have been Shreded.  It is impossible to recover "
                         "\r\nany of the previous data."),
          MsgButtons::OK, MsgIcon::Information);
    } else {
      rt_.dialogs().msgBox(missedMessage(), MsgButtons::OK, MsgIcon::Critical);
    }
  }
  rt_.pbShredder().setVisible(false);
  ui_.cmdBack_file->setEnabled(true);
  ui_.cmdShred_file->setText(QStringLiteral("Shred"));
  rt_.mainWindow().setWindowTitle(QStringLiteral("ZEV Radazivi  v%1.%2.%3")
                                      .arg(Runtime::versionMajor())
                                      .arg(Runtime::versionMinor())
                                      .arg(Runtime::versionRevision()));
  ui_.fgFiles->setEnabled(true);
}

QString ModShred::missedMessage() const {
  const qsizetype count = missed_.size();
  QString text = count == 1 ? QStringLiteral(
                                  "1 file could not be shredded. Its previous data may still be "
                                  "recoverable:")
                            : QStringLiteral(
                                  "%1 files could not be shredded. Their previous data may still be "
                                  "recoverable:")
                                  .arg(count);
  text += QStringLiteral("\r\n");
  for (qsizetype i = 0; i < count && i < kMissedListed; ++i)
    text += QStringLiteral("\r\n") + displayText(missed_[i]);
  if (count > kMissedListed) text += QStringLiteral("\r\n... and %1 more.").arg(count - kMissedListed);
  return text;
}

}  // namespace zev

#include "engine/recursive_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "engine/file_ops.h"
#include "engine/grid_rows.h"
#include "platform/flex_grid.h"
#include "platform/native_path.h"
#include "platform/progress_bar.h"
#include "platform/rt_error.h"
#include "platform/runtime.h"

namespace zev {

namespace {

const QString kSource = QStringLiteral("modRecursiveSearch");

struct Listing {
  struct File {
    QString name;
    int64_t length;
  };
  std::vector<File> files;
  std::vector<QString> folders;
};

// Reads a folder in the order the system returns its entries: regular files with
// their lengths, and real subfolders. Links, FIFOs, sockets and devices are neither
// listed nor walked. A folder that cannot be opened gives an empty listing.
Listing readFolder(const QString& path) {
  Listing out;
  QByteArray p = nativePath(path);
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  const int fd = ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return out;
  if (fsops::isKernelFileSystem(fd)) {
    ::close(fd);
    return out;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  errno = 0;
  while (const dirent* de = ::readdir(dir)) {
    const char* name = de->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
      errno = 0;
      continue;
    }
    const unsigned char type = de->d_type;
    if (type == DT_DIR) {
      out.folders.push_back(pathText(QByteArray(name)));
    } else if (type == DT_REG || type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since it was listed: nothing to add.
        if (errno != ENOENT) raiseErrno(errno, kSource);
      } else if (S_ISREG(st.st_mode)) {
        out.files.push_back({pathText(QByteArray(name)), int64_t(st.st_size)});
      } else if (S_ISDIR(st.st_mode)) {
        out.folders.push_back(pathText(QByteArray(name)));
      }
    }
    errno = 0;
  }
  if (errno != 0) raiseErrno(errno, kSource);
  return out;
}

}  // namespace

QString StripNulls(const QString& text) {
  const qsizetype nul = text.indexOf(QChar(0));
  if (nul < 0) raiseError(err::InvalidCall, kSource);
  return text.left(nul);
}

QString QualifyPath(const QString& text) {
  if (text.isEmpty()) return QStringLiteral("/");
  if (text.endsWith(QLatin1Char('/'))) return text;
  return text + QLatin1Char('/');
}

void ModRecursiveSearch::showProgress(const QString& full) {
  if (ui_.txtAddFile) ui_.txtAddFile->setText(QStringLiteral("Adding File...  ") + displayText(full));
  // An activity indicator: it runs up to 99, or to the bar's maximum when that is
  // lower, and starts again at its minimum.
  ProgressBar& bar = rt_.pbShredder();
  const double limit = std::min<double>(99.0, bar.max());
  double v = double(bar.value()) + 1;
  if (v >= limit) v = bar.min();
  skipError(err::InvalidPropertyValue, [&] { bar.setValue(v); });
}

void ModRecursiveSearch::RecursiveSearch(const QString& folder, bool recurse, FlexGrid& grid) {
  rt_.setMousePointer(11);
  if (depth_++ == 0) {
    fileYield_.reset();
    lastListed_.clear();
    lastShown_.clear();
  }
  struct Level {
    ModRecursiveSearch& self;
    ~Level() {
      --self.depth_;
      self.rt_.setMousePointer(0);
    }
  } level{*this};
  const QString path = QualifyPath(folder);
  const Listing listing = readFolder(path);
  Globals& g = rt_.g;
  for (const Listing::File& f : listing.files) {
    const QString full = path + f.name;
    const QPixmap icon = rt_.smallIcon(full);
    GridRowFields row;
    row.name = f.name;
    row.sizeText = kbText(double(f.length));
    row.path = full;
    row.sizeBytes = QString::number(f.length);
    row.last = g.pending.gItemPath;
    row.hasLast = true;
    appendGridRow(grid, icon, row);
    g.pending.gItemSize += double(f.length);
    lastListed_ = full;
    // Painting after every one of many small files would cost more than the listing.
    if (fileYield_.due()) {
      showProgress(full);
      lastShown_ = full;
      rt_.doEvents();
    }
  }
  if (recurse) {
    for (const QString& name : listing.folders) RecursiveSearch(path + name, true, grid);
  }
  if (depth_ == 1 && lastListed_ != lastShown_) showProgress(lastListed_);
}

}  // namespace zev

#pragma once
// A free-space page on its own, with the drive grid set up as the main window does.
#include <grp.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "controls/flex_grid.h"
#include "controls/progress_bar.h"
#include "controls/spin_scroll_bar.h"
#include "freespace/free_space_page.h"
#include "support/files.h"
#include "support/test_runtime.h"

namespace zev::test {

// The message after the last pass of a wipe that reached the full disk.
inline const QString kWipeCompletion = QStringLiteral(
    "All free space on selected drive has been Shreded.  It is impossible to recover \r\nany of the previous "
    "data.");

struct FreeSpaceFixture {
  TestRuntime rt;
  FreeSpacePage page{rt, rt, nullptr};
  FreeSpaceFixture() { page.InitDriveGrid(); }

  // Selects the row whose hidden DriveLetter is the mount point; false when none.
  bool selectDrive(const QString& mountPoint) {
    for (int64_t r = 1; r < page.fgDrives->rows(); ++r) {
      if (page.fgDrives->textMatrix(r, 7) == mountPoint) {
        page.fgDrives->setRow(r);
        return true;
      }
    }
    return false;
  }

  // Texts of the boxes shown so far.
  QStringList boxTexts() const {
    QStringList out;
    for (const ShownBox& b : rt.scripted.shown()) out << b.text;
    return out;
  }
};

constexpr uid_t kUser = 65534;  // an ordinary user

// Runs as an ordinary user: the effective ids only, so root comes back at the end.
class AsUser {
 public:
  AsUser() {
    groups_.resize(size_t(std::max(0, ::getgroups(0, nullptr))));
    groups_.resize(size_t(std::max(0, ::getgroups(int(groups_.size()), groups_.data()))));
    ok_ = ::setgroups(0, nullptr) == 0 && ::setegid(kUser) == 0 && ::seteuid(kUser) == 0;
  }
  ~AsUser() {
    if (::seteuid(0) != 0 || ::setegid(gid_) != 0 || ::setgroups(groups_.size(), groups_.data()) != 0)
      std::abort();  // the rest of the program must not run with the wrong ids
  }
  bool ok() const { return ok_; }

 private:
  gid_t gid_ = ::getegid();
  std::vector<gid_t> groups_;
  bool ok_ = false;
};

// Names in the folder that look like wipe files (decimal digits only).
inline QStringList wipeFilesIn(const QString& folder) {
  QStringList out;
  for (const QString& n : QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden)) {
    bool digits = !n.isEmpty();
    for (QChar c : n) digits = digits && c.isDigit();
    if (digits) out << n;
  }
  return out;
}

}  // namespace zev::test

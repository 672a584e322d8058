/*
 * Stands in for the page the engine drives, with nothing drawn and no stored rows. The engine
 * reads the chosen files, the items, the write count and the delete flag through the ShredView
 * overrides, and each report it makes lands in a counter, a vector or `finished` for tests to
 * check. A folder's rows come from a real recursive listing that calls back into `fileListed`.
 * Rows are 1-based: each row call subtracts 1 and uses `at()`, so row 0 or one past the end throws
 * `std::out_of_range`.
 */
#pragma once
// The engine's view of a page, in memory: the rows the engine reads, and a record of
// everything it reports. Rows count from 1, as on the page.
#include <fcntl.h>
#include <sys/stat.h>

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "engine/recursive_search.h"
#include "engine/shred_view.h"
#include "platform/native_path.h"

namespace zev::test {

// Being a ListingSink too lets `addFolder` pass `*this` to the search, so listed files become file
// rows here.
class FakeShredView : public ShredView, public ListingSink {
 public:
  std::vector<ShredFile> files;
  std::vector<ShredItem> items;
  double writesValue = 1;
  bool remove = false;

  // What the engine reported.
  int64_t filesShredded = 0;
  double bytesShredded = 0;
  std::vector<double> fileLines;      // fileStarted, per file
  std::vector<double> progressLines;  // fileProgress
  int deletionStartedCalls = 0;
  // Stays -1 until `deletionStarted` runs, so a deletion that never began differs from one begun
  // with zero files.
  int64_t deletionFiles = -1;
  int fileRowsDoneCalls = 0;
  int deletionEndedCalls = 0;
  std::optional<RunEnd> finished;
  int idleCalls = 0;
  QStringList listedProgress;  // listingProgress

  // ---- rows, as the add routines put them ----
  static fsops::FileId idOf(const QString& path) {
    fsops::ObjectInfo info;
    // When the stat fails, for example on a missing path, the row gets a default-built FileId.
    return fsops::statAt(AT_FDCWD, nativePath(path).constData(), &info) == 0 ? info.id : fsops::FileId{};
  }
  static double lengthOf(const QString& path) {
    struct stat st {};
    // Uses lstat, so a link gives its own length rather than its target's; a path that cannot be
    // read gives 0.
    return ::lstat(nativePath(path).constData(), &st) == 0 ? double(st.st_size) : 0;
  }
  // A file added by itself, with its length, identity and data time now.
  void addFile(const QString& path) {
    fsops::ObjectInfo info;
    // The stat result is not checked, so a failed stat leaves whatever mtime `info` held.
    fsops::statAt(AT_FDCWD, nativePath(path).constData(), &info);
    files.push_back({path, lengthOf(path), QString(), idOf(path), info.mtime});
    items.push_back({path, false, idOf(path)});
  }
  // A folder added: its files listed below it, then its item.
  ListingResult addFolder(Runtime& rt, const QString& path) {
    ModRecursiveSearch search(rt);
    search.fileYield().setInterval(0);
    const ListingResult r = search.RecursiveSearch(path, true, path, *this);
    // The listing's root identity is used when valid; otherwise the folder is looked up again
    // here.
    items.push_back({path, true, r.rootId.valid() ? r.rootId : idOf(path)});
    return r;
  }
  QStringList paths() const {
    QStringList out;
    for (const ShredFile& f : files) out << f.path;
    return out;
  }
  QStringList itemPaths() const {
    QStringList out;
    for (const ShredItem& i : items) out << i.path;
    return out;
  }

  // ---- ShredView ----
  int64_t fileCount() const override { return int64_t(files.size()); }
  ShredFile file(int64_t row) const override { return files.at(size_t(row - 1)); }
  int64_t itemCount() const override { return int64_t(items.size()); }
  ShredItem item(int64_t row) const override { return items.at(size_t(row - 1)); }
  double writes() const override { return writesValue; }
  bool removeAfterShredding() const override { return remove; }
  // Only the first item with the old path is renamed, because of the `break`.
  void fileRenamed(int64_t row, const QString& oldPath, const QString&, const QString& newPath) override {
    files.at(size_t(row - 1)).path = newPath;
    for (ShredItem& i : items) {
      if (i.path == oldPath) {
        i.path = newPath;
        break;
      }
    }
  }
  // Example: with oldFolder "/t/a/" and newFolder "/t/x", "/t/a/b/c" becomes "/t/x/b/c" and "/t/a"
  // becomes "/t/x". "/t/ab" is left alone because the prefix ends in '/'. Trimming stops at one
  // character, so a lone "/" survives.
  void folderRenamed(const QString& oldFolder, const QString&, const QString& newFolder, int64_t,
                     int64_t) override {
    QString folder = oldFolder;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    const QString oldPrefix = folder + QLatin1Char('/');
    auto move = [&](QString& p) {
      if (p == oldFolder || p == folder)
        p = newFolder;
      else if (p.startsWith(oldPrefix))
        p = newFolder + QLatin1Char('/') + p.mid(oldPrefix.size());
    };
    for (ShredItem& i : items) move(i.path);
    for (ShredFile& f : files) {
      // A file's root folder moves along with its path, so rows listed from the renamed folder
      // still name it as their root.
      move(f.rootFolder);
      move(f.path);
    }
  }
  void fileStarted(double lines) override { fileLines.push_back(lines); }
  void fileProgress(double line) override { progressLines.push_back(line); }
  void fileShredded(double size) override {
    ++filesShredded;
    bytesShredded += size;
  }
  void deletionStarted(int64_t n) override {
    ++deletionStartedCalls;
    deletionFiles = n;
  }
  // Erasing shifts every later row down by one, so each row number after it changes.
  void fileRowRemoved(int64_t row) override { files.erase(files.begin() + (row - 1)); }
  void fileRowsDone() override { ++fileRowsDoneCalls; }
  void itemRowRemoved(int64_t row) override { items.erase(items.begin() + (row - 1)); }
  void deletionEnded() override { ++deletionEndedCalls; }
  void runFinished(const RunEnd& end) override { finished = end; }
  void runIdle() override { ++idleCalls; }

  // ---- ListingSink ----
  void fileListed(const ShredFile& f, const QString&) override { files.push_back(f); }
  void listingProgress(const QString& path) override { listedProgress << path; }
};

}  // namespace zev::test

#pragma once
// Lists a folder's files, depth first, for the flat file list.
#include <QString>
#include <QStringList>

#include "engine/shred_view.h"
#include "platform/events.h"

namespace zev {

class Runtime;

// The text before the first NUL; RuntimeError 5 when there is none.
QString StripNulls(const QString& text);
// Empty gives "/", a text ending in "/" is returned unchanged, any other gets "/".
QString QualifyPath(const QString& text);

// Where the listing puts what it finds.
class ListingSink {
 public:
  virtual ~ListingSink() = default;
  // One file found: its row (path, length, root folder, identity, data time) and its bare name.
  virtual void fileListed(const ShredFile& file, const QString& name) = 0;
  // The file listed last, for the status line and the activity indicator.
  virtual void listingProgress(const QString& path) = 0;
};

// What a listing found besides its rows.
struct ListingResult {
  double bytes = 0;         // the lengths of the files listed, summed
  fsops::FileId rootId;     // the identity of the folder listed
  QStringList unreadable;   // folders that could not be read (each also got a row)
  QStringList mountPoints;  // other file systems mounted below (each also got a row)
};

class ModRecursiveSearch {
 public:
  explicit ModRecursiveSearch(Runtime& rt) : rt_(rt) {}
  // One row per regular file below `folder`, walked one component at a time without
  // following links or entering other mounts (links, FIFOs, sockets and devices are
  // never listed); every row carries `rootFolder`. A folder that cannot be read, and a
  // mount point, get a row of their own, which no run can overwrite, so they are
  // counted as not shredded and never deleted. Raises for a `folder` that is a link
  // or not a folder.
  ListingResult RecursiveSearch(const QString& folder, bool recurse, const QString& rootFolder,
                                ListingSink& sink);

  // The status line, the activity indicator and the yield after a file run once this
  // many ms have passed since the last (0: after every file); the walk's last file is
  // always shown.
  YieldThrottle& fileYield() { return fileYield_; }

 private:
  void walk(int fd, const QString& path, bool recurse, const fsops::TreeRoot& root, const QString& rootFolder,
            ListingSink& sink, ListingResult& out);
  void due(const QString& full, ListingSink& sink);
  Runtime& rt_;
  YieldThrottle fileYield_{10};
  QString lastListed_, lastShown_;
};

}  // namespace zev

#pragma once
// Lists a folder's files, depth first, into the flat file list.
#include <QString>

#include "engine/file_page.h"
#include "platform/events.h"

namespace zev {

class Runtime;
class FlexGrid;

// The text before the first NUL; RuntimeError 5 when there is none.
QString StripNulls(const QString& text);
// Empty gives "/", a text ending in "/" is returned unchanged, any other gets "/".
QString QualifyPath(const QString& text);

class ModRecursiveSearch {
 public:
  ModRecursiveSearch(Runtime& rt, FilePageControls& ui) : rt_(rt), ui_(ui) {}
  // One FileListRow per regular file below folder (links, FIFOs, sockets and devices
  // are never listed), RootFolder = gItemPath; gItemSize grows by each file's length.
  void RecursiveSearch(const QString& folder, bool recurse, FlexGrid& grid);

  // The status line, the activity indicator and the yield after a file run once this
  // many ms have passed since the last (0: after every file); the walk's last file is
  // always shown.
  YieldThrottle& fileYield() { return fileYield_; }

 private:
  void showProgress(const QString& full);
  Runtime& rt_;
  FilePageControls& ui_;
  YieldThrottle fileYield_{10};
  int depth_ = 0;
  QString lastListed_, lastShown_;  // of the whole walk
};

}  // namespace zev

#include "engine/recursive_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "engine/file_ops.h"
#include "engine/safe_tree.h"
#include "platform/native_path.h"
#include "platform/rt_error.h"
#include "platform/runtime.h"

namespace zev {

namespace {

const QString kSource = QStringLiteral("modRecursiveSearch");

// Each level of a deep walk holds one folder open; let the walk use every descriptor
// the system allows rather than stop at the customary soft limit.
void raiseDescriptorLimit() {
  static const bool done = [] {
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
      rl.rlim_cur = rl.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    return true;
  }();
  (void)done;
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

void ModRecursiveSearch::due(const QString& full, ListingSink& sink) {
  lastListed_ = full;
  // Painting after every one of many small files would cost more than the listing.
  if (fileYield_.due()) {
    sink.listingProgress(full);
    lastShown_ = full;
    rt_.doEvents();
  }
}

ListingResult ModRecursiveSearch::RecursiveSearch(const QString& folder, bool recurse,
                                                  const QString& rootFolder, ListingSink& sink) {
  raiseDescriptorLimit();
  rt_.setMousePointer(11);
  struct Pointer {
    Runtime& rt;
    ~Pointer() { rt.setMousePointer(0); }
  } pointer{rt_};
  fileYield_.reset();
  lastListed_.clear();
  lastShown_.clear();

  ListingResult out;
  const QString path = fsops::withoutTrailingSlash(folder);
  fsops::TreeRoot root;
  const int e = root.open(path, {});
  if (e == ELOOP || e == ENOTDIR) raiseErrno(ENOTDIR, kSource);
  if (e == EACCES && root.isOpen() == false) {
    // The kernel's own file systems are settings of the running system: never listed.
    posix::Fd probe(::open(nativePath(path).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (probe && fsops::isKernelFileSystem(probe.get())) return out;
  }
  if (e != 0) {
    out.unreadable << path;
    sink.fileListed(ShredFile{path, 0, rootFolder, {}}, fsops::lastComponent(path));
    return out;
  }
  out.rootId = root.info().id;
  // With a cold cache most of an add is waiting for the disk; a worker waits for it
  // ahead of this thread, which then spends its time on the rows.
  std::optional<fsops::ReadAhead> readAhead;
  if (recurse) readAhead.emplace(std::vector<QByteArray>{nativePath(path)});
  walk(root.fd(), path, recurse, root, rootFolder, sink, out);
  if (!lastListed_.isEmpty() && lastListed_ != lastShown_) sink.listingProgress(lastListed_);
  return out;
}

void ModRecursiveSearch::walk(int fd, const QString& path, bool recurse, const fsops::TreeRoot& root,
                              const QString& rootFolder, ListingSink& sink, ListingResult& out) {
  struct Entry {
    QByteArray name;
    fsops::ObjectInfo info;
  };
  std::vector<Entry> files, folders;
  const int readError = fsops::readFolder(fd, [&](const char* name, unsigned char type) {
    if (type != DT_REG && type != DT_DIR && type != DT_UNKNOWN) return;  // links, FIFOs, devices
    fsops::ObjectInfo info;
    const int e = fsops::statAt(fd, name, &info);
    if (e == ENOENT) return;  // gone since it was listed: nothing to add
    if (e != 0) raiseErrno(e, kSource);
    if (S_ISREG(info.mode) || S_ISDIR(info.mode))
      (S_ISREG(info.mode) ? files : folders).push_back({QByteArray(name), info});
  });
  if (readError != 0) {
    // Told to the user by the add; its row makes the run count it as not shredded.
    out.unreadable << path;
    sink.fileListed(ShredFile{path, 0, rootFolder, {}}, fsops::lastComponent(path));
    return;
  }
  for (const Entry& f : files) {
    const QString name = pathText(f.name);
    const QString full = fsops::joinPath(path, name);
    if (!root.sameMount(f.info)) {
      // A file mounted over an entry belongs to another file system.
      out.mountPoints << full;
      sink.fileListed(ShredFile{full, 0, rootFolder, {}}, name);
      continue;
    }
    sink.fileListed(ShredFile{full, double(f.info.size), rootFolder, f.info.id, f.info.mtime}, name);
    out.bytes += double(f.info.size);
    due(full, sink);
  }
  if (!recurse) return;
  for (const Entry& d : folders) {
    const QString name = pathText(d.name);
    const QString full = fsops::joinPath(path, name);
    if (!root.sameMount(d.info)) {
      out.mountPoints << full;
      sink.fileListed(ShredFile{full, 0, rootFolder, {}}, name);
      continue;
    }
    posix::Fd child(::openat(fd, d.name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    fsops::ObjectInfo again;
    if (!child || fsops::statAt(child.get(), nullptr, &again) != 0 || !(again.id == d.info.id)) {
      if (child || errno != ENOENT) {
        out.unreadable << full;
        sink.fileListed(ShredFile{full, 0, rootFolder, {}}, name);
      }
      continue;
    }
    walk(child.get(), full, true, root, rootFolder, sink, out);
  }
}

}  // namespace zev

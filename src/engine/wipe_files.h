#pragma once
// The free-space wipe's files: the wipe folder on the selected drive, the wipe files a
// pass creates there, their "0" lines and their deletion. The free-space page drives
// it step by step; nothing here touches a widget.
//
// What it guarantees: the folder is a real folder on the selected, still mounted file
// system (never a link, never another mount); every wipe file is created new (an
// existing name is skipped), and the clean-up deletes only the files this pass created,
// checked by identity (device, inode, birth time and size).
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/chunk_writer.h"
#include "engine/file_identity.h"
#include "platform/posix_io.h"
#include "platform/rt_error.h"

namespace zev {

// The selected drive as the drive list found it.
struct WipeDrive {
  QString mountPoint;
  uint64_t device = 0;   // st_dev of the mounted file system
  uint64_t mountId = 0;  // the mount's id (as in /proc/self/mountinfo); 0 when unknown
};

// The wipe cannot go on for a reason the user must be told; the description is the
// message, which names the drive or the folder.
class WipeStopped : public RuntimeError {
 public:
  WipeStopped(int number, const QString& message);
};

class WipeFiles {
 public:
  // Writes all bytes or returns an errno (writeToTheEnd; tests put a failing disk here).
  using Writer = std::function<int(int fd, const void* data, size_t len)>;
  // Writes all bytes at the file position, retrying after signals; at the full disk
  // the rest goes in pieces down to 512 bytes until not even that fits. 0 or an errno.
  static int writeToTheEnd(int fd, const void* data, size_t len) noexcept;

  WipeFiles();

  // "0000" to "9999", then "10000" and on.
  static QString fileName(int64_t n);

  // Before each wipe file. Opens the pass's folder when none is open: `<mount>/Temp`,
  // created when missing, or `fallback` (a folder the user owns on the drive) when the
  // user may not write in `<mount>/Temp`. Always checks that the drive is still mounted
  // at its mount point and that the folder lies on it. WipeStopped otherwise.
  void prepareFolder(const WipeDrive& drive, const QString& fallback);
  // The open wipe folder's path (the last one opened).
  const QString& folderPath() const { return folderPath_; }

  // Creates wipe file n, or the next number whose name is free, in the folder; returns
  // the number used. 55 while a file is open; 61 when the disk is full.
  int64_t createFile(int64_t n);
  // Appends one line; lines reach the file in chunks, written on a worker thread while
  // the next chunk fills (the windows stay live while a chunk waits for the one before).
  // 61 when the disk is full, WipeStopped when the user's disk quota is (told at the
  // chunk after the one that met it).
  void write(const QByteArray& line);
  // Writes what is buffered and waits for it, fdatasyncs while the windows stay
  // responsive, closes.
  void closeFile();
  bool fileOpen() const { return bool(file_); }
  // A clean-up is waiting for its flush and deletions (events run meanwhile).
  bool cleaning() const { return cleaning_; }
  // Closes the open file (what was written reaches the disk; buffered lines are
  // dropped), deletes each file this pass created that is still the object it created,
  // and closes the folder. Never fails. The flush and the deletions run while the
  // windows stay responsive; a clean-up called meanwhile finds nothing left to do.
  void cleanup();

  // What the drive still has free, as the wipe files see it.
  struct Space {
    bool known = false;
    // Bytes a further file of this user could still be given: the blocks free to them
    // (statvfs f_bavail, f_bfree for root), less what ext4 holds back for itself.
    int64_t left = 0;
    // What counts as no room: 64 blocks. A file system keeps a few blocks that no new
    // file can take (xfs needs some to create a file at all; a file's extent map needs
    // its own); the pass goes on with further files while they still take something,
    // so only what they cannot take is measured against this.
    int64_t tolerance = 0;
    int64_t keptForRoot = 0;   // bytes only root's files can take (an ordinary user's pass)
    int64_t heldBack = 0;      // bytes ext4 holds back for itself (reserved_clusters)
    int64_t heldClusters = 0;  // the same in clusters
    bool noInodes = false;     // no file can be created: no free inodes
    bool full() const { return known && left <= tolerance; }
  };
  // Measured on the open folder, or on the drive's mount point when none is open.
  Space space() const;
  // The size the file last closed reached.
  int64_t lastFileBytes() const { return created_.empty() ? 0 : created_.back().id.size; }

  // After a clean-up: the free space the drive keeps out of the pass's reach (what it
  // keeps for root from an ordinary user, what ext4 holds back for itself), told
  // plainly; empty when there is none.
  const QString& unreachedNote() const { return unreachedNote_; }

  // Names of the files this pass created and has not deleted.
  QStringList created() const;
  void setWriter(Writer w) { write_ = std::move(w); }

 private:
  struct Created {
    QByteArray name;
    fsops::ObjectInfo id;  // the size as last written
  };
  // Whether `now` is still the file this pass created: inode numbers are handed out
  // again as soon as a file is deleted, so its birth time and its size count too.
  static bool sameCreated(const fsops::ObjectInfo& now, const fsops::ObjectInfo& created);
  // The open file's size as written so far goes into its record.
  void noteSize(int fd);
  void openFolder(const WipeDrive& drive, const QString& fallback);
  void checkFolder() const;
  static Space measure(int fd);
  static QString unreachedText(const WipeDrive& drive, const Space& s);
  void flush();
  [[noreturn]] void raiseWriteError(int e) const;

  WipeDrive drive_;
  posix::Fd folder_;
  QString folderPath_;
  posix::Fd file_;
  QByteArray buffer_;
  QByteArray writing_;      // the chunk last handed to the writer
  uint64_t fileCount_ = 0;  // files created: tells a file from the one before
  bool cleaning_ = false;   // a clean-up waits for its flush and deletions
  std::vector<Created> created_;
  Writer write_;
  QString unreachedNote_;
  // The chunk being written on a worker thread. Last, so that it is destroyed first: a
  // write in flight ends before the writer and the file it uses go.
  ChunkWriter writer_;
};

}  // namespace zev

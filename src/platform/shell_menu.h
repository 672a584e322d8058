#pragma once
// The shell-menu component: puts an entry into the context menu of the file managers
// (GNOME Files, Dolphin, Nemo) and raises Click in the running program, on the
// user-interface thread, when the user chooses it.
//
// How the chosen items reach the program: each file manager's entry runs the
// companion `zev-radazivi-send PATH...` with the selected paths as arguments; the
// companion joins them with ";" and hands the text over on a local socket of this
// user (platform/user_socket.h) that the main object listens on. Item is the chosen
// entry, Name its caption, Directory the folder of the first path, Targets the text.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/user_socket.h"

class QLocalSocket;
class QTimer;

namespace zev {

class ShellMenuEntry : public QObject {
  Q_OBJECT
 public:
  explicit ShellMenuEntry(QString caption, QObject* parent = nullptr)
      : QObject(parent), caption_(std::move(caption)) {}
  const QString& Caption() const { return caption_; }
  // The picture the menus show beside the caption.
  const QString& EntryBitmapPath() const { return bitmapPath_; }
  void setEntryBitmapPath(const QString& path) { bitmapPath_ = path; }
  const QVariant& EntryKey() const { return key_; }
  void setEntryKey(const QVariant& key) { key_ = key; }

 private:
  QString caption_;
  QString bitmapPath_;
  QVariant key_;
};

// Where the component listens and writes. Each default comes from the environment.
struct ShellMenuPlaces {
  QString socketName;  // the hand-over socket (usersocket::socketPath)
  QString dataHome;    // $XDG_DATA_HOME, else $HOME/.local/share
  QString companion;   // zev-radazivi-send beside the running program
  static ShellMenuPlaces defaults();
  static QString defaultSocketName();
};

class ShellMenu;

// The entries collection. This stand-in offers one entry: the program adds only one,
// and the companion does not say which entry was chosen.
class ShellMenuEntries {
 public:
  explicit ShellMenuEntries(ShellMenu& menu) : menu_(menu) {}
  // Adds the entry and returns it; a second entry raises error 5.
  ShellMenuEntry* AddEntry(const QString& caption);
  int count() const { return int(entries_.size()); }
  ShellMenuEntry* item(int index) const { return entries_.at(size_t(index)); }

 private:
  ShellMenu& menu_;
  std::vector<ShellMenuEntry*> entries_;
};

class ShellMenu : public QObject {
  Q_OBJECT
 public:
  // Creating the main object starts listening for hand-overs. Error 429 (with the
  // reason) when it cannot; when an earlier instance of this user already listens,
  // the hand-overs go there and this object only keeps the entries.
  explicit ShellMenu(ShellMenuPlaces places = ShellMenuPlaces::defaults(), QObject* parent = nullptr);
  ~ShellMenu() override;

  ShellMenuEntries& MenuEntries() { return entries_; }
  bool MenuEnabled() const { return enabled_; }
  // True: writes each file manager's entry for the current user where it is missing
  // or different (a RuntimeError when one cannot be written); when the companion is
  // not there, writes none and removes those that hold what this program would write.
  // False: only stops raising Click; the files stay.
  void setMenuEnabled(bool enabled);

  const ShellMenuPlaces& places() const { return places_; }
  bool listening() const;
  // Stops taking hand-overs for good (the program is ending): requests not yet handed
  // to Click are let go of without a receipt, so their callers go elsewhere.
  void close();
  // Connections open, and the bytes of unfinished requests held (bounded).
  int openConnections() const { return server_ ? server_->openConnections() : 0; }
  qint64 heldBytes() const { return heldBytes_; }
  static qint64 maxHeldBytes();

  // The files of the three entries for the entry, in the order they are written.
  struct EntryFile {
    QString path;
    QByteArray content;
    unsigned mode;
  };
  std::vector<EntryFile> entryFiles(const ShellMenuEntry& entry) const;

  // The sending side (the companion): hands `targets` (paths joined by ";") over to
  // the listener of this user on `socketName` and waits for its receipt, which comes
  // once Click has returned (the paths are in the bin, or held there while it is busy):
  // as long as that takes, while the connection stays open. Dropped: the listener let
  // the request go without a receipt and listens no more (it is ending); another may
  // take it. LetGo: it let the request go but still listens (it made room for other
  // connections); the same request may be sent again.
  enum class HandOver { Sent, NoListener, Failed, Dropped, LetGo };
  static HandOver handOver(const QString& socketName, const QByteArray& targets, QString* why,
                           int timeoutMs = 10000);

 Q_SIGNALS:
  void Click(zev::ShellMenuEntry* Item, const QString& Name, const QString& Directory,
             const QString& Targets);

 private:
  void serve(QLocalSocket* s);
  void receive(QLocalSocket* s);
  void release(QLocalSocket* s);
  void sweep();
  bool companionThere() const;
  // A request being received: its announced length (-1 before the header) and the
  // part of its paths read so far.
  struct Pending {
    qint64 length = -1;
    QByteArray body;
  };
  std::unordered_map<QLocalSocket*, Pending> pending_;
  qint64 heldBytes_ = 0;  // of all bodies in pending_
  ShellMenuPlaces places_;
  ShellMenuEntries entries_;
  usersocket::Listener* server_ = nullptr;
  QTimer* sweep_ = nullptr;
  bool enabled_ = false;
};

// Writes `content` to `path` with `mode` unless the file there already holds exactly
// that: through a new temporary file in the same folder and a rename, so a reader
// never sees half a file and a link planted at `path` is replaced, never followed.
// True when it wrote. RuntimeError on failure.
bool writeFileIfChanged(const QString& path, const QByteArray& content, unsigned mode);
// Removes the user's own regular file at `path` when it holds exactly `content`; true
// when it did.
bool removeFileIfHolding(const QString& path, const QByteArray& content);

}  // namespace zev

#pragma once
// One running instance per user. The first instance listens on a local socket with a
// per-user name; a later instance finds it there, asks it to restore and bring its
// window to the front, and learns whether it had one. A socket file left behind by an
// instance that is gone does not count as a running instance and is removed.
#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

namespace zev {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(QString serverName, QObject* parent = nullptr);
  ~SingleInstance() override;

  // In the user's runtime folder when there is one (only the user can reach it),
  // else in the temporary folder with the user's number in the name.
  static QString defaultServerName();
  const QString& serverName() const { return name_; }

  // True when an earlier instance accepts a connection on the server name.
  bool earlierInstanceRunning(int timeoutMs = 1000) const;
  // Asks the earlier instance to restore and raise its window; true when it had one
  // on screen and did so. Events of this process are processed while waiting.
  bool activateEarlier(int timeoutMs = 3000) const;
  // Listens for later instances. False when another live instance already listens.
  bool listen();
  bool listening() const;

  // Run for each request of a later instance: restore and raise the window on
  // screen; true when there was one.
  std::function<bool()> onActivate;

 private:
  void serve();
  QString name_;
  QLocalServer* server_ = nullptr;
};

}  // namespace zev

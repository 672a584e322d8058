#pragma once
// One running instance per user. The first instance listens on a local socket in a
// folder of the user's own (platform/user_socket.h); a later instance finds it there,
// asks it to restore and bring its window to the front, and learns whether it had one.
// Only a peer of the same user counts: a later start hands over only to one, and an
// instance obeys only one. A socket file left behind by an instance that is gone does
// not count as a running instance and is replaced.
#include <QObject>
#include <QString>
#include <functional>

#include "platform/user_socket.h"

class QLocalSocket;

namespace zev {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(QString serverName, QObject* parent = nullptr);
  ~SingleInstance() override;

  // In the user's private socket folder; empty when there is none (then no earlier
  // instance is found and this one does not listen).
  static QString defaultServerName();
  const QString& serverName() const { return name_; }

  // True when an earlier instance of this user accepts a connection on the name.
  bool earlierInstanceRunning(int timeoutMs = 1000) const;
  // Asks the earlier instance to restore and raise its window. None: no instance of
  // this user took the request (also one that let the connection go unanswered and
  // listens no more: it is ending). Raised: it had a window on screen and raised it.
  // NoWindow: it runs but had none yet (it is starting up), did not answer in time, or
  // let the request go each time it was asked while it still listened (it was making
  // room for other connections). Events of this process are processed while waiting.
  enum class Earlier { None, Raised, NoWindow };
  Earlier activateEarlier(int timeoutMs = 3000) const;
  // The lock under which a start looks for an earlier instance and starts listening,
  // so that of starts at the same moment exactly one listens and the others find it.
  usersocket::FileLock startLock() const;
  // Listens for later instances. False when another live instance of this user
  // already listens, or the name's folder is not private to the user.
  bool listen();
  bool listening() const;
  // Stops listening for good (the program is ending): later starts no longer find this
  // one, and a start whose request is still unanswered is told so at once.
  void close();

  // Run for each request of a later instance: restore and raise the window on
  // screen; true when there was one.
  std::function<bool()> onActivate;

 private:
  void serve(QLocalSocket* s);
  QString name_;
  usersocket::Listener* server_ = nullptr;
};

}  // namespace zev

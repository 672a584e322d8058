#include "platform/single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace zev {

namespace {
constexpr char kRequest[] = "activate\n";
constexpr char kRaised[] = "1\n";
constexpr char kNoWindow[] = "0\n";
constexpr qint64 kMaxLine = 64;
}  // namespace

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), name_(std::move(serverName)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();  // removes the socket file
}

QString SingleInstance::defaultServerName() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.startsWith(QLatin1Char('/')) && QDir(runtime).exists())
    return runtime + QStringLiteral("/zev-radazivi.socket");
  return QDir::tempPath() + QStringLiteral("/zev-radazivi-%1.socket").arg(::getuid());
}

bool SingleInstance::earlierInstanceRunning(int timeoutMs) const {
  QLocalSocket s;
  s.connectToServer(name_);
  const bool up = s.state() == QLocalSocket::ConnectedState || s.waitForConnected(timeoutMs);
  s.abort();
  return up;
}

bool SingleInstance::activateEarlier(int timeoutMs) const {
  QLocalSocket s;
  s.connectToServer(name_);
  if (s.state() != QLocalSocket::ConnectedState && !s.waitForConnected(timeoutMs)) return false;
  s.write(kRequest);
  s.flush();
  // The answer is awaited in an event loop, not a blocking wait, so that an earlier
  // instance served by this same thread can answer.
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(&s, &QLocalSocket::readyRead, &loop, [&] {
    if (s.canReadLine()) loop.quit();
  });
  QObject::connect(&s, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
  timer.start(timeoutMs);
  if (!s.canReadLine()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  const bool raised = s.canReadLine() && s.readLine(kMaxLine) == QByteArray(kRaised);
  s.abort();
  return raised;
}

bool SingleInstance::listen() {
  if (listening()) return true;
  // The server puts its socket in place by renaming it over whatever file has the
  // name, so a live instance must be asked first: its name is never taken over.
  if (earlierInstanceRunning()) return false;
  if (!server_) {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::serve);
  }
  // A socket file nobody answers on was left behind by an instance that is gone.
  QLocalServer::removeServer(name_);
  return server_->listen(name_);
}

bool SingleInstance::listening() const {
  return server_ && server_->isListening();
}

void SingleInstance::serve() {
  while (QLocalSocket* s = server_->nextPendingConnection()) {
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    // A caller that never asks is not kept waiting on.
    QTimer::singleShot(5000, s, [s] { s->abort(); });
    connect(s, &QLocalSocket::readyRead, s, [this, s] {
      if (!s->canReadLine()) {
        if (s->bytesAvailable() > kMaxLine) s->abort();
        return;
      }
      const QByteArray line = s->readLine(kMaxLine);
      if (line == QByteArray(kRequest)) {
        const bool raised = onActivate ? onActivate() : false;
        s->write(raised ? kRaised : kNoWindow);
        s->flush();
      }
      s->disconnectFromServer();
    });
  }
}

}  // namespace zev

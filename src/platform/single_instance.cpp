#include "platform/single_instance.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "platform/user_socket.h"

namespace zev {

namespace {
constexpr char kRequest[] = "activate\n";
constexpr char kRaised[] = "1\n";
constexpr char kNoWindow[] = "0\n";
constexpr qint64 kMaxLine = 64;
constexpr int kRequestMs = 5000;
}  // namespace

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), name_(std::move(serverName)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultServerName() {
  return usersocket::socketPath(QStringLiteral("zev-radazivi.socket"));
}

bool SingleInstance::earlierInstanceRunning(int timeoutMs) const {
  QLocalSocket s;
  const bool up = usersocket::connectToThisUser(s, name_, timeoutMs) == usersocket::Reach::Connected;
  s.abort();
  return up;
}

SingleInstance::Earlier SingleInstance::activateEarlier(int timeoutMs) const {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    const int left = int(std::max<qint64>(1, timeoutMs - clock.elapsed()));
    QLocalSocket s;
    if (usersocket::connectToThisUser(s, name_, left) != usersocket::Reach::Connected) return Earlier::None;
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
    timer.start(left);
    if (!s.canReadLine()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    const bool answered = s.canReadLine();
    const bool raised = answered && s.readLine(kMaxLine) == QByteArray(kRaised);
    const bool dropped = !answered && s.state() != QLocalSocket::ConnectedState;
    s.abort();
    // An instance that answered, or still holds the request, runs, whether or not it had
    // a window to show yet (it may be in its own start-up) or answered in time.
    if (!dropped) return raised ? Earlier::Raised : Earlier::NoWindow;
    // Let go without a word: an instance that is ending listens no more, and this start
    // must not end on its account; one that still listens made room for other
    // connections and is asked again, and runs however often it lets go.
    if (!earlierInstanceRunning(std::min(left, 1000))) return Earlier::None;
    if (clock.elapsed() >= timeoutMs) return Earlier::NoWindow;
    QThread::msleep(20);
  }
}

usersocket::FileLock SingleInstance::startLock() const {
  return usersocket::FileLock(name_);
}

bool SingleInstance::listen() {
  if (listening()) return true;
  if (!server_) {
    server_ = new usersocket::Listener(this);
    // A caller that never asks is not kept waiting on.
    server_->setRequestTimeout(kRequestMs);
    connect(server_, &usersocket::Listener::newConnection, this, &SingleInstance::serve);
  }
  return server_->listen(name_);
}

bool SingleInstance::listening() const {
  return server_ && server_->isListening();
}

void SingleInstance::close() {
  if (server_) server_->close();
}

void SingleInstance::serve(QLocalSocket* s) {
  // A request is one short line: nothing more is held for it.
  s->setReadBufferSize(kMaxLine + 1);
  connect(s, &QLocalSocket::readyRead, s, [this, s] {
    if (!s->canReadLine()) {
      if (s->bytesAvailable() > kMaxLine) s->abort();
      return;
    }
    const QByteArray line = s->readLine(kMaxLine);
    server_->settle(s);  // onActivate may take its time
    if (line == QByteArray(kRequest)) {
      const bool raised = onActivate ? onActivate() : false;
      s->write(raised ? kRaised : kNoWindow);
      s->flush();
    }
    s->disconnectFromServer();
  });
}

}  // namespace zev

#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests: each path gets a configured reply
// (status, body, headers, Content-Length given, missing or false), optionally held
// back, cut short (connection closed) or stalled (connection kept open) after some
// body bytes. Every request's path is recorded as it arrived.
#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zev::test {

struct HttpRoute {
  int status = 200;
  QByteArray body;
  // Content-Length: the body's length unless given here; `sendLength` false sends none
  // (the body then ends with the connection).
  std::optional<QByteArray> contentLength;
  bool sendLength = true;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  int delayMs = 0;      // before anything is sent
  int sendBytes = -1;   // body bytes sent; -1 all
  bool stall = false;   // after `sendBytes`, keep the connection open and send nothing
  int bodyDelayMs = 0;  // between the head and the body
  // Bytes sent after `body`, made as they go so that no size fills the memory: -1 none,
  // kEndless for ever. Filler is the letter "A".
  qint64 streamBytes = -1;
  int trickleMs = 0;  // send the body one byte at a time, this far apart
  static constexpr qint64 kEndless = -2;

  static HttpRoute of(QByteArray b) {
    HttpRoute r;
    r.body = std::move(b);
    return r;
  }
  HttpRoute& withStatus(int s) {
    status = s;
    return *this;
  }
  HttpRoute& withLength(QByteArray l) {
    contentLength = std::move(l);
    return *this;
  }
  HttpRoute& withoutLength() {
    sendLength = false;
    return *this;
  }
  HttpRoute& delayed(int ms) {
    delayMs = ms;
    return *this;
  }
  HttpRoute& cutAfter(int n) {
    sendBytes = n;
    return *this;
  }
  HttpRoute& bodyAfter(int ms) {
    bodyDelayMs = ms;
    return *this;
  }
  HttpRoute& stallAfter(int n) {
    sendBytes = n;
    stall = true;
    return *this;
  }
  // `body`, then `n` bytes of filler (kEndless: no end); the length says the total.
  HttpRoute& streaming(qint64 n) {
    streamBytes = n;
    if (n == kEndless) sendLength = false;
    return *this;
  }
  HttpRoute& trickle(int ms) {
    trickleMs = ms;
    return *this;
  }
  // An extra response header.
  HttpRoute& header(QByteArray k, QByteArray v) {
    headers.emplace_back(std::move(k), std::move(v));
    return *this;
  }
};

class TestHttpServer {
 public:
  TestHttpServer() { start(); }

  void route(const QByteArray& path, HttpRoute r) { routes_.insert(path, std::move(r)); }
  void text(const QByteArray& path, const QByteArray& body) {
    // Never through operator[]: GCC takes its default-made route for uninitialized (-O2, TSan).
    if (const auto it = routes_.find(path); it != routes_.end()) {
      it->body = body;
    } else {
      routes_.insert(path, HttpRoute::of(body));
    }
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
  quint16 port() const { return server_.serverPort(); }
  const std::vector<QByteArray>& requests() const { return requests_; }
  void close() { server_.close(); }

 private:
  void start() {
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { onData(s); });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }

  void onData(QTcpSocket* s) {
    QByteArray& buf = pending_[s];
    buf += s->readAll();
    const int end = buf.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QByteArray head = buf.left(end);
    pending_.remove(s);
    const QList<QByteArray> first = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray path = first.size() > 1 ? first[1] : QByteArray();
    requests_.push_back(path);
    HttpRoute r;
    if (const auto it = routes_.constFind(path); it != routes_.constEnd()) {
      r = *it;
    } else {
      r.status = 404;
      r.body = "<html>Not Found</html>";
    }
    QTimer::singleShot(r.delayMs, s, [s, r] { respond(s, r); });
  }

  static void respond(QTcpSocket* s, const HttpRoute& r) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + (r.status < 400 ? " OK" : " Not Found");
    head += "\r\nConnection: close\r\n";
    const qint64 length = r.body.size() + std::max<qint64>(0, r.streamBytes);
    if (r.sendLength)
      head += "Content-Length: " + r.contentLength.value_or(QByteArray::number(length)) + "\r\n";
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    head += "\r\n";
    s->write(head);
    s->flush();
    if (r.streamBytes != -1) return stream(s, r.body, r.streamBytes);
    if (r.trickleMs > 0) return trickle(s, r.body, r.trickleMs);
    QByteArray body = r.sendBytes < 0 ? r.body : r.body.left(r.sendBytes);
    const bool stall = r.stall;
    QTimer::singleShot(r.bodyDelayMs, s, [s, body, stall] {
      s->write(body);
      s->flush();
      if (!stall) s->disconnectFromHost();
    });
  }

  // Writes `first`, then `filler` bytes as the client takes them (kEndless: no end).
  static void stream(QTcpSocket* s, const QByteArray& first, qint64 filler) {
    s->write(first);
    auto left = std::make_shared<qint64>(filler);
    auto more = [s, left] {
      static const QByteArray block(256 * 1024, 'A');
      while (s->bytesToWrite() < 1024 * 1024 && *left != 0) {
        const qint64 n = *left == HttpRoute::kEndless ? block.size() : std::min<qint64>(*left, block.size());
        s->write(block.constData(), n);
        if (*left != HttpRoute::kEndless) *left -= n;
      }
      if (*left == 0 && s->bytesToWrite() == 0) s->disconnectFromHost();
    };
    QObject::connect(s, &QTcpSocket::bytesWritten, s, more);
    more();
  }

  // Writes the body one byte at a time.
  static void trickle(QTcpSocket* s, const QByteArray& body, int ms) {
    auto* t = new QTimer(s);
    auto at = std::make_shared<qsizetype>(0);
    QObject::connect(t, &QTimer::timeout, s, [s, t, body, at] {
      if (*at >= body.size()) {
        t->stop();
        s->disconnectFromHost();
        return;
      }
      s->write(body.mid((*at)++, 1));
    });
    t->start(ms);
  }

  QTcpServer server_;
  QMap<QByteArray, HttpRoute> routes_;
  QMap<QTcpSocket*, QByteArray> pending_;
  std::vector<QByteArray> requests_;
};

}  // namespace zev::test

#include "platform/http_transfer.h"

#include <QEventLoop>
#include <QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <algorithm>
#include <functional>
#include <vector>

#include "platform/rt_error.h"

namespace zev {

namespace {

const QString kSource = QStringLiteral("Inet1");
constexpr int kTickMs = 20;  // how often a wait looks at the clocks

int defaultPort(const QUrl& u) {
  return u.port(u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

// A redirect is followed only to the server asked: same scheme, host and port.
bool sameServer(const QUrl& a, const QUrl& b) {
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && defaultPort(a) == defaultPort(b);
}

int statusOf(const QNetworkReply* r) {
  return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isRedirect(int status) {
  return status >= 300 && status < 400;
}

// How many redirects one request follows before its next redirect counts as a failure.
constexpr int kMaxRedirects = 5;

}  // namespace

// Redirects are followed here, not by the network layer: each hop is a request of its
// own, so that nothing a redirect shows (its status, headers, body) is ever read as the
// answer, however its signals interleave.
struct HttpTransfer::Request {
  QNetworkAccessManager* nam = nullptr;
  QUrl url;
  qint64 readBuffer = 0;
  QNetworkReply* reply = nullptr;    // the current hop
  std::vector<QNetworkReply*> hops;  // the redirects left behind, deleted with the request
  QElapsedTimer sinceLife;           // since the server's last sign of life, or the caller's last read
  bool timedOut = false;
  bool elsewhere = false;  // a redirect to another server was refused
  bool tooLong = false;
  bool tooManyHops = false;
  bool stopped = false;
  std::function<void()> notify;  // a wait's check, run on every event of the current hop

  ~Request() {
    for (QNetworkReply* r : hops) delete r;
    if (!reply) return;
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    if (!reply->isFinished()) reply->abort();
    delete reply;
  }
  bool ended() const { return reply->isFinished(); }
  // Ends the request where it is: a redirect shown as it ends is not followed.
  void stop() {
    stopped = true;
    if (!reply->isFinished()) reply->abort();
  }
  // The current hop has an answer's head: a status that is not a redirect still on its way.
  bool answered() const {
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return false;
    return !isRedirect(statusOf(reply)) || reply->isFinished();
  }

  void send(const QUrl& u) {
    QNetworkRequest request(u);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    reply = nam->get(request);
    reply->setReadBufferSize(readBuffer);
    QNetworkReply* hop = reply;
    auto event = [this, hop] {
      if (hop != reply) return;
      sinceLife.restart();
      settle();
      if (notify) notify();
    };
    QObject::connect(hop, &QNetworkReply::metaDataChanged, hop, event);
    QObject::connect(hop, &QNetworkReply::readyRead, hop, event);
    QObject::connect(hop, &QNetworkReply::finished, hop, event);
  }

  // A redirect with a target is followed once its head is in, when it stays on the server
  // asked (same scheme, host and port); its body is never read.
  void settle() {
    if (stopped || !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return;
    if (!isRedirect(statusOf(reply)) || !reply->hasRawHeader("Location")) return;
    const QUrl to = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
    QNetworkReply* from = reply;
    QObject::disconnect(from, nullptr, nullptr, nullptr);
    if (!from->isFinished()) from->abort();
    // Otherwise the request ends with the redirect: it stays the current hop, finished.
    if (!to.isValid() || !sameServer(url, to)) {
      elsewhere = true;
    } else if (int(hops.size()) >= kMaxRedirects) {
      tooManyHops = true;
    } else {
      hops.push_back(from);
      send(to);
    }
  }
};

HttpTransfer::HttpTransfer() = default;

HttpTransfer::~HttpTransfer() = default;

QUrl HttpTransfer::address(const QString& url) {
  return QUrl(url, QUrl::TolerantMode);
}

std::unique_ptr<HttpTransfer::Request> HttpTransfer::get(const QString& url, qint64 readBuffer) {
  if (!nam_) nam_ = std::make_unique<QNetworkAccessManager>();
  const QUrl u = address(url);
  if (!u.isValid() || u.scheme().isEmpty() || u.host().isEmpty())
    throw RuntimeError(err::TransferFailed, kSource, QStringLiteral("The address is not valid: %1").arg(url));
  auto r = std::make_unique<Request>();
  r->nam = nam_.get();
  r->url = u;
  r->readBuffer = readBuffer;
  r->sinceLife.start();
  r->send(u);
  return r;
}

template <typename Done>
void HttpTransfer::waitFor(Request& r, Done done, int maxMs) {
  auto overdue = [&] { return r.sinceLife.elapsed() >= timeoutMs_ || deadline_.hasExpired(); };
  auto giveUp = [&] {
    r.timedOut = true;
    r.stop();
  };
  if (r.ended() || done()) return;
  if (overdue()) {
    giveUp();
    return;
  }
  QEventLoop loop;
  // Every event of whichever hop is current, a redirect's next one too, is looked at.
  r.notify = [&] {
    if (r.ended() || done()) loop.quit();
  };
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (!overdue()) return;
    giveUp();
    loop.quit();
  });
  tick.start(kTickMs);
  QTimer limit;
  if (maxMs >= 0) {
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(maxMs);
  }
  loop.exec();
  r.notify = nullptr;
}

void HttpTransfer::raise(const Request& r, const QString& source) const {
  if (r.timedOut)
    throw RuntimeError(err::TransferTimedOut, source, QStringLiteral("The server did not answer in time."));
  if (r.elsewhere)
    throw RuntimeError(err::TransferFailed, source,
                       QStringLiteral("The server sent the request on to another server."));
  if (r.tooLong)
    throw RuntimeError(err::TransferFailed, source, QStringLiteral("The server's reply is too long."));
  if (r.tooManyHops)
    throw RuntimeError(err::TransferFailed, source,
                       QStringLiteral("The server redirected the request too often."));
  const int status = statusOf(r.reply);
  if (status >= 300)
    throw RuntimeError(err::TransferFailed, source,
                       QStringLiteral("The server replied: %1 %2")
                           .arg(status)
                           .arg(r.reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
  throw RuntimeError(err::TransferFailed, source, r.reply->errorString());
}

HttpTransfer::TextReply HttpTransfer::fetchText(const QString& url) {
  std::unique_ptr<Request> r = get(url, kTextLimit + 1);
  Request& q = *r;
  // Only the answer's length counts: a redirect's own body is never read.
  auto tooLong = [&q] {
    return q.answered() && (q.reply->bytesAvailable() > kTextLimit ||
                            q.reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kTextLimit);
  };
  waitFor(q, tooLong);
  if (tooLong()) {
    q.tooLong = true;
    q.stop();
  }
  if (!q.ended()) {  // cannot happen: a wait ends with the request or by giving it up
    q.timedOut = true;
    q.stop();
  }
  TextReply t;
  t.status = statusOf(q.reply);
  if (q.timedOut || q.elsewhere || q.tooLong || q.tooManyHops) raise(q, kSource);
  if (q.reply->error() != QNetworkReply::NoError && t.status < 400) raise(q, kSource);
  t.reason = q.reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
  t.contentType = q.reply->rawHeader("Content-Type");
  t.body = q.reply->readAll();
  return t;
}

QString HttpTransfer::OpenURL(const QString& url) {
  const TextReply t = fetchText(url);
  if (t.status >= 300)
    throw RuntimeError(err::TransferFailed, kSource,
                       QStringLiteral("The server replied: %1 %2").arg(t.status).arg(t.reason));
  return QString::fromUtf8(t.body);
}

void HttpTransfer::Execute(const QString& url, const QString& operation) {
  if (operation.compare(QLatin1String("GET"), Qt::CaseInsensitive) != 0)
    throw RuntimeError(err::TransferFailed, kSource, QStringLiteral("Only GET is supported."));
  request_.reset();
  request_ = get(url, kChunkBuffer);
}

bool HttpTransfer::StillExecuting() const {
  // A redirect on the same server is followed: its status and length are not the answer's.
  return request_ && !request_->ended() && !request_->answered();
}

void HttpTransfer::waitForResponse(int ms) {
  if (!request_) return;
  waitFor(
      *request_, [this] { return !StillExecuting(); }, ms);
}

void HttpTransfer::raiseFailedResponse() {
  Request& r = *request_;
  // The server's error page, or a redirect not followed, is not the resource: such a
  // status fails the request.
  if (statusOf(r.reply) >= 300 || r.timedOut || r.elsewhere || r.tooManyHops) {
    if (!r.ended()) r.stop();
    raise(r, kSource);
  }
  if (r.ended() && r.reply->error() != QNetworkReply::NoError) raise(r, kSource);
}

QString HttpTransfer::GetHeader(const QString& name) {
  if (!request_) return {};
  raiseFailedResponse();
  return QString::fromLatin1(request_->reply->rawHeader(name.toLatin1()));
}

QByteArray HttpTransfer::GetChunk(qint64 size) {
  if (!request_ || size <= 0) return {};
  raiseFailedResponse();
  Request& r = *request_;
  // The server may have been held back by a full buffer: its silence counts from this read.
  r.sinceLife.restart();
  // What has come is taken at once, also a part of the chunk: the network layer lets the
  // server go on only once its buffer has been read empty, so a wait beside a part
  // left in that buffer would never end.
  QByteArray chunk;
  chunk.reserve(size);
  auto take = [&r, &chunk, size] {
    if (r.reply->isOpen()) chunk += r.reply->read(size - chunk.size());  // closed once aborted
    return chunk.size() >= size;
  };
  if (!take()) {
    waitFor(r, take);
    take();  // what came with the end
  }
  if (chunk.size() < size && (r.timedOut || r.reply->error() != QNetworkReply::NoError)) raise(r, kSource);
  return chunk;
}

void HttpTransfer::Cancel() {
  if (request_ && !request_->ended()) request_->stop();
}

}  // namespace zev

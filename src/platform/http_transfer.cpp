#include "platform/http_transfer.h"

#include <QEventLoop>
#include <QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <functional>

#include "platform/rt_error.h"

namespace zev {

namespace {

const QString kSource = QStringLiteral("Inet1");
constexpr int kTickMs = 20;    // how often a wait looks at the clocks
constexpr int kNudgeMs = 500;  // quiet this long, a held-back body is let go (see GetChunk)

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

// The head of a redirect that the network layer follows (or is asked to): not the answer.
bool redirecting(const QNetworkReply* r) {
  const int status = statusOf(r);
  return !r->isFinished() && status >= 300 && status < 400 && r->hasRawHeader("Location");
}

}  // namespace

struct HttpTransfer::Request {
  QUrl url;
  QNetworkReply* reply = nullptr;
  QElapsedTimer sinceLife;  // since the server's last sign of life, or the caller's last read
  bool timedOut = false;
  bool elsewhere = false;  // a redirect to another server was refused
  bool tooLong = false;

  ~Request() {
    if (!reply) return;
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    if (!reply->isFinished()) reply->abort();
    delete reply;
  }
  bool ended() const { return reply->isFinished(); }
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
  QNetworkRequest request(u);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  auto r = std::make_unique<Request>();
  r->url = u;
  r->reply = nam_->get(request);
  r->reply->setReadBufferSize(readBuffer);
  r->sinceLife.start();
  Request* raw = r.get();
  auto alive = [raw] { raw->sinceLife.restart(); };
  QObject::connect(raw->reply, &QNetworkReply::metaDataChanged, raw->reply, alive);
  QObject::connect(raw->reply, &QNetworkReply::readyRead, raw->reply, alive);
  QObject::connect(raw->reply, &QNetworkReply::redirected, raw->reply, [raw](const QUrl& to) {
    if (sameServer(raw->url, raw->url.resolved(to))) {
      Q_EMIT raw->reply->redirectAllowed();
      return;
    }
    raw->elsewhere = true;
    raw->reply->abort();
  });
  return r;
}

template <typename Done>
void HttpTransfer::waitFor(Request& r, Done done, int maxMs, const std::function<void()>& quiet) {
  QNetworkReply* reply = r.reply;
  auto overdue = [&] { return r.sinceLife.elapsed() >= timeoutMs_ || deadline_.hasExpired(); };
  auto giveUp = [&] {
    r.timedOut = true;
    reply->abort();
  };
  if (r.ended() || done()) return;
  if (overdue()) {
    giveUp();
    return;
  }
  QEventLoop loop;
  auto check = [&] {
    if (r.ended() || done()) loop.quit();
  };
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, check);
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, check);
  QTimer tick;
  bool nudged = false;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (quiet && !nudged && r.sinceLife.elapsed() >= kNudgeMs) {
      nudged = true;
      quiet();
    }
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
}

void HttpTransfer::raise(const Request& r, const QString& source) const {
  if (r.timedOut)
    throw RuntimeError(err::TransferTimedOut, source, QStringLiteral("The server did not answer in time."));
  if (r.elsewhere)
    throw RuntimeError(err::TransferFailed, source,
                       QStringLiteral("The server sent the request on to another server."));
  if (r.tooLong)
    throw RuntimeError(err::TransferFailed, source, QStringLiteral("The server's reply is too long."));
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
  QNetworkReply* reply = r->reply;
  auto tooLong = [reply] {
    return reply->bytesAvailable() > kTextLimit ||
           reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kTextLimit;
  };
  waitFor(*r, tooLong);
  if (tooLong()) {
    r->tooLong = true;
    reply->abort();
  }
  if (!r->ended()) {  // cannot happen: a wait ends with the request or by giving it up
    r->timedOut = true;
    reply->abort();
  }
  TextReply t;
  t.status = statusOf(reply);
  if (r->timedOut || r->elsewhere || r->tooLong) raise(*r, kSource);
  if (reply->error() != QNetworkReply::NoError && t.status < 400) raise(*r, kSource);
  t.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
  t.contentType = reply->rawHeader("Content-Type");
  t.body = reply->readAll();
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
  if (!request_ || request_->ended()) return false;
  // A redirect on the same server is followed: its status and length are not the answer's.
  const QNetworkReply* reply = request_->reply;
  return !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() || redirecting(reply);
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
  if (statusOf(r.reply) >= 300 || r.timedOut || r.elsewhere) {
    if (!r.ended()) r.reply->abort();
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
  if (r.reply->readBufferSize() < size) r.reply->setReadBufferSize(size);
  // The server may have been held back by a full buffer: its silence counts from this read.
  r.sinceLife.restart();
  // A held-back body can miss its wake-up in the network layer when the buffer drains
  // (rare, under load): after a quiet moment the limit is lifted until data flows again,
  // which costs at most one burst of memory.
  const qint64 limit = r.reply->readBufferSize();
  bool lifted = false;
  waitFor(
      r, [&r, size] { return r.reply->bytesAvailable() >= size; }, -1,
      [&] {
        lifted = true;
        r.reply->setReadBufferSize(0);
      });
  if (lifted && !r.ended()) r.reply->setReadBufferSize(limit);
  if (r.reply->bytesAvailable() < size && (r.timedOut || r.reply->error() != QNetworkReply::NoError))
    raise(r, kSource);
  return r.reply->read(size);
}

void HttpTransfer::Cancel() {
  if (request_ && !request_->ended()) request_->reply->abort();
}

}  // namespace zev

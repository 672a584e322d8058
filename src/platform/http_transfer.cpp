#include "platform/http_transfer.h"

#include <QEventLoop>
#include <QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include "platform/rt_error.h"

namespace zev {

namespace {

const char* const kTimedOut = "zevTimedOut";
const QString kSource = QStringLiteral("Inet1");

bool ended(const QNetworkReply* r) {
  return r->isFinished();
}

}  // namespace

HttpTransfer::HttpTransfer() = default;

HttpTransfer::~HttpTransfer() {
  if (reply_) {
    reply_->abort();
    delete reply_;
  }
}

QUrl HttpTransfer::address(const QString& url) {
  return QUrl(url, QUrl::TolerantMode);
}

QNetworkReply* HttpTransfer::get(const QString& url) {
  if (!nam_) nam_ = std::make_unique<QNetworkAccessManager>();
  const QUrl u = address(url);
  if (!u.isValid() || u.scheme().isEmpty() || u.host().isEmpty())
    throw RuntimeError(err::TransferFailed, kSource, QStringLiteral("The address is not valid: %1").arg(url));
  QNetworkRequest request(u);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  QNetworkReply* reply = nam_->get(request);
  // Silence from the server ends the request; any sign of life starts the clock again.
  auto* idle = new QTimer(reply);
  idle->setSingleShot(true);
  idle->setInterval(timeoutMs_);
  QObject::connect(idle, &QTimer::timeout, reply, [reply] {
    reply->setProperty(kTimedOut, true);
    reply->abort();
  });
  auto alive = [idle] { idle->start(); };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, idle, alive);
  QObject::connect(reply, &QNetworkReply::readyRead, idle, alive);
  QObject::connect(reply, &QNetworkReply::finished, idle, &QTimer::stop);
  idle->start();
  return reply;
}

template <typename Done>
void HttpTransfer::waitFor(QNetworkReply* reply, Done done, int maxMs) {
  if (ended(reply) || done()) return;
  QEventLoop loop;
  auto check = [&] {
    if (ended(reply) || done()) loop.quit();
  };
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, check);
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, check);
  QTimer limit;
  if (maxMs >= 0) {
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(maxMs);
  }
  loop.exec();
}

void HttpTransfer::raise(QNetworkReply* reply, const QString& source) const {
  if (reply->property(kTimedOut).toBool())
    throw RuntimeError(err::TransferTimedOut, source, QStringLiteral("The server did not answer in time."));
  throw RuntimeError(err::TransferFailed, source, reply->errorString());
}

QString HttpTransfer::OpenURL(const QString& url) {
  std::unique_ptr<QNetworkReply> reply(get(url));
  // A text is short: a server that only trickles does not hold the caller beyond twice the time-out.
  waitFor(
      reply.get(), [] { return false; }, 2 * timeoutMs_);
  if (!ended(reply.get())) {
    reply->setProperty(kTimedOut, true);
    reply->abort();
  }
  if (reply->error() != QNetworkReply::NoError) raise(reply.get(), kSource);
  return QString::fromUtf8(reply->readAll());
}

void HttpTransfer::Execute(const QString& url, const QString& operation) {
  if (operation.compare(QLatin1String("GET"), Qt::CaseInsensitive) != 0)
    throw RuntimeError(err::TransferFailed, kSource, QStringLiteral("Only GET is supported."));
  if (reply_) {
    reply_->abort();
    reply_->deleteLater();
    reply_ = nullptr;
  }
  reply_ = get(url);
}

bool HttpTransfer::StillExecuting() const {
  if (!reply_ || ended(reply_)) return false;
  return !reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

void HttpTransfer::waitForResponse(int ms) {
  if (!reply_) return;
  waitFor(
      reply_, [this] { return !StillExecuting(); }, ms);
}

void HttpTransfer::raiseFailedResponse() {
  // The server's error page is not the resource: an error status fails the request.
  if (reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400) {
    waitFor(reply_, [] { return false; });
    raise(reply_, kSource);
  }
  if (ended(reply_) && reply_->error() != QNetworkReply::NoError) raise(reply_, kSource);
}

QString HttpTransfer::GetHeader(const QString& name) {
  if (!reply_) return {};
  raiseFailedResponse();
  return QString::fromLatin1(reply_->rawHeader(name.toLatin1()));
}

QByteArray HttpTransfer::GetChunk(qint64 size) {
  if (!reply_ || size <= 0) return {};
  raiseFailedResponse();
  waitFor(reply_, [this, size] { return reply_->bytesAvailable() >= size; });
  if (reply_->bytesAvailable() < size && reply_->error() != QNetworkReply::NoError) raise(reply_, kSource);
  return reply_->read(size);
}

void HttpTransfer::Cancel() {
  if (reply_ && !ended(reply_)) reply_->abort();
}

}  // namespace zev

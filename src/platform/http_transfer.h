#pragma once
// The HTTP transfer control: a synchronous text fetch (OpenURL) and a request whose
// body is read in chunks (Execute, StillExecuting, GetHeader, GetChunk, Cancel).
// Waits run a nested event loop, so windows stay responsive, and every request is
// aborted when the server stays silent for the time-out. Failures are runtime errors
// whose description is the network's own text.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace zev {

namespace err {
constexpr int TransferFailed = 35750;
constexpr int TransferTimedOut = 35761;
}  // namespace err

class HttpTransfer {
 public:
  HttpTransfer();
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Milliseconds of silence from the server after which a request is given up.
  void setTimeout(int ms) { timeoutMs_ = ms; }
  int timeout() const { return timeoutMs_; }

  // The address as sent: blanks and other characters outside a URL percent-encoded.
  static QUrl address(const QString& url);

  // Fetches the resource and returns its body as text (UTF-8). An error status (404, 500, ...)
  // fails: the server's error page is not the resource.
  QString OpenURL(const QString& url);

  // Starts a GET request and returns at once; any earlier request is dropped.
  void Execute(const QString& url, const QString& operation = QStringLiteral("GET"));
  // True until the response's head has arrived or the request has ended.
  bool StillExecuting() const;
  // Lets the event loop run until the response's head arrives or `ms` have passed.
  void waitForResponse(int ms);
  // A response header's value; empty when the response has none. A failed request raises its error.
  QString GetHeader(const QString& name);
  // The next `size` bytes of the body, waiting for them. Fewer only when the body ends
  // first; a failed, timed-out or cancelled request raises its error.
  QByteArray GetChunk(qint64 size);
  // Stops the running request; a wait in GetChunk returns at once.
  void Cancel();

 private:
  QNetworkReply* get(const QString& url);
  // Runs a nested event loop until `done` holds, the request ends, or the server is silent too long.
  template <typename Done>
  void waitFor(QNetworkReply* reply, Done done, int maxMs = -1);
  void raiseFailedResponse();
  [[noreturn]] void raise(QNetworkReply* reply, const QString& source) const;

  std::unique_ptr<QNetworkAccessManager> nam_;
  QNetworkReply* reply_ = nullptr;
  int timeoutMs_ = 15000;
};

}  // namespace zev

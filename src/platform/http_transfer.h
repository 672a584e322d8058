#pragma once
// The HTTP transfer control: a synchronous text fetch (OpenURL) and a request whose
// body is read in chunks (Execute, StillExecuting, GetHeader, GetChunk, Cancel).
// Waits run a nested event loop, so windows stay responsive. Every request is aborted
// when the server stays silent for the time-out while a caller waits, or when the
// overall deadline passes. Text replies are short (kTextLimit); a chunked body is held
// back by the server once a small read buffer is full, so no reply fills the memory.
// Redirects are followed only on the same server (same scheme, host and port), at most
// five, each as a request of its own, to the final answer, whose status and headers are
// the ones reported; nothing of a redirect is read as the answer. Failures are runtime errors whose
// description is the network's own text.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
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
  // The longest text reply taken; a longer one fails its fetch.
  static constexpr qint64 kTextLimit = 8 * 1024;
  // What a chunked body may hold in memory before the server is held back.
  static constexpr qint64 kChunkBuffer = 1024 * 1024;

  HttpTransfer();
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Milliseconds of silence from the server, while a caller waits, after which a request is given up.
  void setTimeout(int ms) { timeoutMs_ = ms; }
  int timeout() const { return timeoutMs_; }
  // Every wait ends, and its request fails as timed out, once this has passed (default: never).
  void setDeadline(QDeadlineTimer d) { deadline_ = d; }
  QDeadlineTimer deadline() const { return deadline_; }

  // The address as sent: blanks and other characters outside a URL percent-encoded.
  static QUrl address(const QString& url);

  // A short text resource as it arrived, whatever its status.
  struct TextReply {
    int status = 0;
    QString reason;          // the status line's reason phrase
    QByteArray contentType;  // the Content-Type header, empty when none
    QByteArray body;
    bool ok() const { return status >= 200 && status < 300; }
  };
  // Fetches a text resource of at most kTextLimit bytes. A failed transfer, a time-out
  // or a longer body raises its error; an error status does not.
  TextReply fetchText(const QString& url);
  // Fetches the resource and returns its body as text (UTF-8). An error status (404, 500, ...)
  // or a redirect that was not followed (a 3xx answer)
  // fails: the server's error page is not the resource.
  QString OpenURL(const QString& url);

  // Starts a GET request and returns at once; any earlier request is dropped.
  void Execute(const QString& url, const QString& operation = QStringLiteral("GET"));
  // True until the final response's head has arrived (not a redirect's that is followed)
  // or the request has ended.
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
  struct Request;
  std::unique_ptr<Request> get(const QString& url, qint64 readBuffer);
  // Runs a nested event loop until `done` holds, the request ends, the server is silent
  // too long, the deadline passes, or `maxMs` have passed.
  template <typename Done>
  void waitFor(Request& r, Done done, int maxMs = -1);
  void raiseFailedResponse();
  [[noreturn]] void raise(const Request& r, const QString& source) const;

  std::unique_ptr<QNetworkAccessManager> nam_;
  std::unique_ptr<Request> request_;  // the request of Execute
  int timeoutMs_ = 15000;
  QDeadlineTimer deadline_{QDeadlineTimer::Forever};
};

}  // namespace zev

// A body read in chunks through the real network layer from a server on 127.0.0.1.
#include "platform/http_transfer.h"

#include <gtest/gtest.h>

#include "platform/rt_error.h"
#include "support/http_server.h"
#include "support/sanitized.h"

namespace zev {
namespace {

// Bytes that say where they stand, so a chunk out of order or repeated shows.
QByteArray counted(qint64 n) {
  QByteArray b(n, Qt::Uninitialized);
  for (qint64 i = 0; i < n; ++i) b[i] = char((i * 7 + i / 251) & 0xff);
  return b;
}

TEST(HttpTransferChunks, AnyChunkSizeReadsTheWholeBody) {
#ifdef ZEV_THREAD_SANITIZED
  GTEST_SKIP() << "Qt's network thread is not built with the thread sanitizer, which then sees races in it";
#endif
  // The network layer holds the server back once a buffer's worth has come, and lets it
  // go on only when that buffer has been read empty. A chunk size that does not divide
  // the buffer leaves a part behind: the wait for the rest of a chunk must not stall.
  const QByteArray body = counted(3 * HttpTransfer::kChunkBuffer + 7);
  test::TestHttpServer server;
  server.route("/body", test::HttpRoute::of(body));
  for (const qint64 chunk : {qint64(1000), qint64(1024), qint64(4097), qint64(65536 + 1),
                             HttpTransfer::kChunkBuffer - 1, HttpTransfer::kChunkBuffer + 3}) {
    SCOPED_TRACE(chunk);
    HttpTransfer t;
    t.setTimeout(5000);  // a stall fails in seconds, not after the default
    t.Execute(server.url() + QStringLiteral("/body"));
    QByteArray got;
    try {
      for (;;) {
        const QByteArray c = t.GetChunk(chunk);
        got += c;
        if (c.size() < chunk) break;
      }
    } catch (const RuntimeError& e) {
      ADD_FAILURE() << e.description().toStdString() << " after " << got.size() << " bytes";
    }
    EXPECT_EQ(got.size(), body.size());
    EXPECT_TRUE(got == body);
  }
}

}  // namespace
}  // namespace zev

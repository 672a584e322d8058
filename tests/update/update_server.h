#pragma once
// The update server's folder as the tests serve it.
#include <QByteArray>

#include "support/http_server.h"

namespace zev::test {

inline const QByteArray kUpdateBase = "/download/Radazivi";

// Updates enabled and `version` offered with `text`: what a check reads before it offers.
inline void serveOffer(TestHttpServer& s, const QByteArray& version = "9",
                       const QByteArray& text = "Faster wipes.") {
  s.text(kUpdateBase + "/ifDisabled.txt", "");
  s.text(kUpdateBase + "/newVersion.txt", version);
  s.text(kUpdateBase + "/updateText.txt", text);
}

}  // namespace zev::test

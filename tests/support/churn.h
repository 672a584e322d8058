#pragma once
// A caller that opens connections to a local socket as fast as they are taken, from a
// thread of its own, and sends nothing on them: most are closed at once, the last
// `held` stay open (the oldest closed as a new one opens), as a client that connects
// faster than it is answered would do.
#include <sys/socket.h>
#include <sys/un.h>

#include <QByteArray>
#include <atomic>
#include <deque>
#include <thread>

#include "platform/posix_io.h"
#include "support/foreign_peer.h"

namespace zev::test {

class Churn {
 public:
  Churn(const QByteArray& path, long connections, int held = 0)
      : thread_([this, path, connections, held] {
          const sockaddr_un addr = unixAddress(path);
          std::deque<posix::Fd> open;
          for (long i = 0; i < connections && !stop_; ++i) {
            posix::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            // A full queue makes connect wait: at most this long, so that stop() is heard.
            const timeval wait{0, 200000};
            ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
            if (fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
              ++connected_;
            if (i % 2 == 1 && held > 0) {
              open.push_back(std::move(fd));
              if (int(open.size()) > held) open.pop_front();
            }
            ++made_;
          }
          done_ = true;
        }) {}
  ~Churn() {
    stop_ = true;
    thread_.join();
  }
  Churn(const Churn&) = delete;
  Churn& operator=(const Churn&) = delete;

  long made() const { return made_; }
  long connected() const { return connected_; }
  bool done() const { return done_; }
  void stop() { stop_ = true; }

 private:
  std::atomic<long> made_{0}, connected_{0};
  std::atomic<bool> done_{false}, stop_{false};
  std::thread thread_;  // last: started once the counters are there
};

}  // namespace zev::test

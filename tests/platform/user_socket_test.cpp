// Sockets only this user reaches: the folder rules and the peer checks on both sides,
// for the single-instance socket and the hand-over socket.
#include "platform/user_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QUuid>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/posix_io.h"
#include "platform/rt_error.h"
#include "platform/shell_menu.h"
#include "platform/single_instance.h"
#include "support/churn.h"
#include "support/foreign_peer.h"
#include "support/scoped_env.h"

namespace zev {
namespace {

using test::ScopedEnv;

QString makeFolder(const QTemporaryDir& tmp, const char* name, mode_t mode) {
  const QString p = tmp.filePath(QString::fromLatin1(name));
  EXPECT_TRUE(QDir().mkpath(p));
  EXPECT_EQ(::chmod(QFile::encodeName(p).constData(), mode), 0);
  return p;
}

QString uniqueName(const char* stem) {
  return qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + QLatin1String(stem) +
         QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// A caller of the test's own: a connected socket, not blocking once connected.
posix::Fd dial(const QString& name) {
  const sockaddr_un addr = test::unixAddress(QFile::encodeName(name));
  posix::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
  ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
  return fd;
}

// Serves the event loop until `fd` has a byte to read (or is closed); what it read.
QByteArray answerOf(int fd, int waitMs = 5000) {
  QElapsedTimer clock;
  clock.start();
  QByteArray got;
  char buf[64];
  while (clock.elapsed() < waitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, n);
    if (n == 0 || got.endsWith('\n')) break;
  }
  return got;
}

void serveFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Both listeners and what a caller of each asks and is answered.
struct Listening {
  const char* name;
  std::function<std::unique_ptr<QObject>(const QString&)> start;
  QByteArray request, answer;
};

std::vector<Listening> listeners() {
  return {
      {"single instance",
       [](const QString& name) {
         auto si = std::make_unique<SingleInstance>(name);
         si->onActivate = [] { return true; };
         EXPECT_TRUE(si->listen());
         return std::unique_ptr<QObject>(std::move(si));
       },
       "activate\n", "1\n"},
      {"hand-over",
       [](const QString& name) {
         ShellMenuPlaces places;
         places.socketName = name;
         places.dataHome = QDir::homePath() + QStringLiteral("/.local/share");
         places.companion = QStringLiteral("/usr/bin/true");
         auto menu = std::make_unique<ShellMenu>(places);
         menu->MenuEntries().AddEntry(QStringLiteral("Send to ZEV Radazivi"));
         menu->setMenuEnabled(true);
         return std::unique_ptr<QObject>(std::move(menu));
       },
       "targets 2\n/x", "ok\n"},
  };
}

// Out of descriptors, accept fails: the listener keeps its socket, waits and takes the
// caller that waited once descriptors are free again.
TEST(UserSocket, AListenerOutOfDescriptorsWaitsAndServesAgain) {
  for (const Listening& l : listeners()) {
    SCOPED_TRACE(l.name);
    const QString name = uniqueName("emfile-");
    const std::unique_ptr<QObject> listener = l.start(name);
    posix::Fd caller = dial(name);
    ASSERT_TRUE(caller);
    ASSERT_EQ(::send(caller.get(), l.request.constData(), size_t(l.request.size()), MSG_NOSIGNAL),
              l.request.size());

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int highest = ::fcntl(caller.get(), F_DUPFD, 0);
    ASSERT_GE(highest, 0);
    rlimit low = saved;
    low.rlim_cur = rlim_t(highest + 16);
    ::close(highest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<posix::Fd> filler;
    for (int fd; (fd = ::dup(0)) >= 0;) filler.emplace_back(fd);
    EXPECT_EQ(errno, EMFILE);
    serveFor(3 * usersocket::Listener::kRetryMs);
    filler.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_TRUE(QFile::exists(name)) << "the socket file stays";
    EXPECT_EQ(answerOf(caller.get()), l.answer) << "the caller that waited is served";
    posix::Fd later = dial(name);
    ASSERT_TRUE(later) << "the listener still listens";
    ::send(later.get(), l.request.constData(), size_t(l.request.size()), MSG_NOSIGNAL);
    EXPECT_EQ(answerOf(later.get()), l.answer);
  }
}

// Callers that hold many connections open, each with a long request it never finishes:
// the connections and the bytes held stay bounded, an ordinary hand-over still goes
// through, and what was held is let go when they close.
TEST(UserSocket, AFloodOfUnfinishedRequestsIsBounded) {
  for (const Listening& l : listeners()) {
    SCOPED_TRACE(l.name);
    const QString name = uniqueName("flood-");
    const std::unique_ptr<QObject> listener = l.start(name);
    auto* menu = qobject_cast<ShellMenu*>(listener.get());
    const QByteArray header = menu ? QByteArray("targets 4000000\n") : QByteArray();
    const QByteArray chunk(256 * 1024, 'x');
    std::vector<posix::Fd> flood;
    for (int i = 0; i < 200; ++i) {
      flood.push_back(dial(name));
      ASSERT_TRUE(flood.back());
      ::send(flood.back().get(), header.constData(), size_t(header.size()), MSG_NOSIGNAL);
    }
    for (int round = 0; round < 20; ++round) {
      for (const posix::Fd& fd : flood)
        ::send(fd.get(), chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      if (menu) {
        EXPECT_LE(menu->openConnections(), usersocket::Listener::kDefaultMaxConnections);
        EXPECT_LE(menu->heldBytes(), ShellMenu::maxHeldBytes());
      }
    }
    posix::Fd caller = dial(name);
    ASSERT_TRUE(caller);
    ::send(caller.get(), l.request.constData(), size_t(l.request.size()), MSG_NOSIGNAL);
    EXPECT_EQ(answerOf(caller.get()), l.answer);

    flood.clear();
    serveFor(1000);
    if (menu) {
      EXPECT_EQ(menu->heldBytes(), 0);
      EXPECT_EQ(menu->openConnections(), 0);
    }
    EXPECT_TRUE(QFile::exists(name));
  }
}

// A caller of the test's own that never blocks the thread serving the listener: a full
// queue of waiting connections is waited out while the event loop runs.
posix::Fd dialServing(const QString& name, int waitMs = 10000) {
  const sockaddr_un addr = test::unixAddress(QFile::encodeName(name));
  posix::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  QElapsedTimer clock;
  clock.start();
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EAGAIN || clock.elapsed() > waitMs) return {};
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return fd;
}

// Connections that come and go by the ten thousand, some held open without a word:
// callers that ask meanwhile are answered (never pushed out by the newer ones), and
// once the churn is over nothing of its connections is left, not a socket under the
// listener nor a timer with the event loop.
TEST(UserSocket, ConnectionsThatComeAndGoLeaveNothingAndPushNoCallerOut) {
  for (const Listening& l : listeners()) {
    SCOPED_TRACE(l.name);
    const QString name = uniqueName("churn-");
    const std::unique_ptr<QObject> listener = l.start(name);
    QObject* loop = QAbstractEventDispatcher::instance();
    const qsizetype loopObjects = loop->children().size();
    {
      test::Churn churn(QFile::encodeName(name), 1000000, 200);
      // Each caller asks once a thousand more connections came, so that the listener is
      // at its limit with silent ones; the churn goes on while it waits.
      const auto serveUntil = [&](long connected) {
        while (churn.connected() < connected && !churn.done())
          QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      };
      for (int asked = 1; asked <= 5; ++asked) {
        serveUntil(churn.connected() + 1000);
        ASSERT_FALSE(churn.done());
        posix::Fd caller = dialServing(name);
        ASSERT_TRUE(caller);
        ASSERT_EQ(::send(caller.get(), l.request.constData(), size_t(l.request.size()), MSG_NOSIGNAL),
                  l.request.size());
        EXPECT_EQ(answerOf(caller.get(), 10000), l.answer)
            << "asked after " << churn.connected() << " connections";
      }
      serveUntil(churn.connected() + 10000);
      churn.stop();
      while (!churn.done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::printf("%ld connections\n", churn.connected());
    }
    // The held connections closed, the deferred deletions done.
    QElapsedTimer clock;
    clock.start();
    while ((!listener->findChildren<QLocalSocket*>().isEmpty() || loop->children().size() > loopObjects) &&
           clock.elapsed() < 3 * usersocket::Listener::kSilentMs)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(listener->findChildren<QLocalSocket*>().size(), 0);
    EXPECT_EQ(loop->children().size(), loopObjects) << "objects of the event loop outlived their connections";
  }
}

// A connection that sends nothing is closed after a short while; one that has sent part
// of its request is given the request's time.
TEST(UserSocket, ASilentConnectionIsClosedSoon) {
  for (const Listening& l : listeners()) {
    SCOPED_TRACE(l.name);
    const QString name = uniqueName("silent-");
    const std::unique_ptr<QObject> listener = l.start(name);
    posix::Fd silent = dial(name);
    posix::Fd started = dial(name);
    ASSERT_TRUE(silent && started);
    ASSERT_EQ(::send(started.get(), l.request.constData(), 3, MSG_NOSIGNAL), 3);
    QElapsedTimer clock;
    clock.start();
    pollfd f{silent.get(), POLLIN, 0};
    while (::poll(&f, 1, 0) == 0 && clock.elapsed() < 4 * usersocket::Listener::kSilentMs)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    char c;
    EXPECT_EQ(::recv(silent.get(), &c, 1, MSG_DONTWAIT), 0) << "the silent connection was closed";
    EXPECT_LT(::recv(started.get(), &c, 1, MSG_DONTWAIT), 0) << "the one that asked is still open";
    ::send(started.get(), l.request.constData() + 3, size_t(l.request.size() - 3), MSG_NOSIGNAL);
    EXPECT_EQ(answerOf(started.get()), l.answer);
  }
}

// A program that ends closes its sockets first: a caller whose request waits gets no
// answer (it goes elsewhere), and the name is free for the instance that goes on.
TEST(UserSocket, AClosedListenerLetsItsCallersGoUnansweredAndItsNameFree) {
  for (const Listening& l : listeners()) {
    SCOPED_TRACE(l.name);
    const QString name = uniqueName("ending-");
    std::unique_ptr<QObject> server = l.start(name);
    posix::Fd waiting = dial(name);
    ASSERT_TRUE(waiting);
    ASSERT_EQ(::write(waiting.get(), l.request.constData(), size_t(l.request.size())), l.request.size());
    if (auto* si = qobject_cast<SingleInstance*>(server.get())) si->close();
    if (auto* menu = qobject_cast<ShellMenu*>(server.get())) menu->close();
    EXPECT_EQ(answerOf(waiting.get()), QByteArray());
    char c;
    EXPECT_LE(::recv(waiting.get(), &c, 1, MSG_DONTWAIT), 0) << "closed, not merely silent";
    EXPECT_FALSE(dial(name)) << "nothing listens on the name";
    const std::unique_ptr<QObject> next = l.start(name);  // listens, or the start fails the test
    posix::Fd caller = dial(name);
    ASSERT_TRUE(caller);
    ASSERT_EQ(::write(caller.get(), l.request.constData(), size_t(l.request.size())), l.request.size());
    EXPECT_EQ(answerOf(caller.get()), l.answer);
  }
}

// A later start whose request the earlier instance lets go of, because it is ending, does
// not end on its account: no earlier instance took it.
TEST(UserSocket, AStartLetGoOfByAnEndingInstanceGoesOn) {
  const QString name = uniqueName("ending-");
  SingleInstance first(name);
  ASSERT_TRUE(first.listen());
  first.onActivate = [&first] {
    first.close();
    return true;
  };
  SingleInstance later(name);
  EXPECT_EQ(later.activateEarlier(), SingleInstance::Earlier::None);
  EXPECT_TRUE(later.listen());
}

// The receipt says the paths were taken: it comes once Click has returned, and not at
// all when the program began to end meanwhile.
TEST(UserSocket, TheHandOversReceiptFollowsClick) {
  for (const bool ending : {false, true}) {
    SCOPED_TRACE(ending ? "ending while it takes them" : "taken");
    const QString name = uniqueName("receipt-");
    std::unique_ptr<QObject> server = listeners()[1].start(name);
    auto* menu = qobject_cast<ShellMenu*>(server.get());
    posix::Fd caller = dial(name);
    ASSERT_TRUE(caller);
    int clicks = 0;
    bool answeredBefore = false;
    QObject::connect(menu, &ShellMenu::Click,
                     [&](ShellMenuEntry*, const QString&, const QString&, const QString&) {
                       ++clicks;
                       char c;
                       answeredBefore = ::recv(caller.get(), &c, 1, MSG_DONTWAIT | MSG_PEEK) >= 0;
                       if (ending) menu->close();
                     });
    ASSERT_EQ(::write(caller.get(), "targets 2\n/x", 12), 12);
    EXPECT_EQ(answerOf(caller.get()), ending ? QByteArray() : QByteArray("ok\n"));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(answeredBefore);
  }
}

// A request closed unanswered by a program that still listens (it made room for other
// connections) is not taken for an ending program's: the companion may send it again and
// is told so, a later start does not go on as a second instance. One closed by a program
// that listens no more was let go because it is ending.
TEST(UserSocket, ARequestLetGoByARunningProgramIsToldFromOneWhoseProgramEnded) {
  for (const bool ending : {false, true}) {
    SCOPED_TRACE(ending ? "ending" : "running");
    const QString name = uniqueName("letgo-");
    const sockaddr_un addr = test::unixAddress(QFile::encodeName(name));
    posix::Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server.get(), 8), 0);
    // Takes each request whole and closes it unanswered; when ending, stops listening first.
    std::atomic<bool> stop{false};
    std::thread program([&] {
      while (!stop) {
        pollfd f{server.get(), POLLIN, 0};
        if (::poll(&f, 1, 20) <= 0) continue;
        posix::Fd c(::accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // Read up to the request's last byte: "\n" of the start's, "x" of the path "/x".
        char request[64];
        for (ssize_t n; (n = ::recv(c.get(), request, sizeof request, 0)) > 0 && request[n - 1] != '\n' &&
                        request[n - 1] != 'x';) {
        }
        if (ending) {
          ::unlink(addr.sun_path);
          server.reset();
          return;
        }
      }
    });
    QString why;
    const ShellMenu::HandOver sent = ShellMenu::handOver(name, "/x", &why);
    EXPECT_EQ(sent, ending ? ShellMenu::HandOver::Dropped : ShellMenu::HandOver::LetGo);
    EXPECT_TRUE(why.contains(ending ? QStringLiteral("ended before it took the paths")
                                    : QStringLiteral("let the request go without taking the paths")))
        << why.toStdString();
    if (!ending) {
      EXPECT_EQ(SingleInstance(name).activateEarlier(500), SingleInstance::Earlier::NoWindow)
          << "a start let go of by a running instance ends";
    }
    stop = true;
    program.join();
    ::unlink(addr.sun_path);
  }
}

// The start lock: one holder at a time among all starts of the user; none in a folder
// that is not private.
TEST(UserSocket, TheStartLockHasOneHolderAtATime) {
  const QString name = uniqueName("lock-");
  {
    const usersocket::FileLock first(name);
    ASSERT_TRUE(first.held());
    EXPECT_FALSE(usersocket::FileLock(name, 100).held()) << "a second start waits, here only 100 ms";
  }
  EXPECT_TRUE(usersocket::FileLock(name, 100).held()) << "free again once the first let go";
  QTemporaryDir tmp;
  EXPECT_FALSE(usersocket::FileLock(makeFolder(tmp, "loose", 0777) + QStringLiteral("/s"), 100).held());
}

TEST(UserSocket, OnlyAPrivateFolderOfTheUserIsAccepted) {
  QTemporaryDir tmp;
  const QString priv = makeFolder(tmp, "private", 0700);
  const QString loose = makeFolder(tmp, "loose", 0755);
  const QString groupOnly = makeFolder(tmp, "group", 0710);
  const QString link = tmp.filePath(QStringLiteral("link"));
  ASSERT_TRUE(QFile::link(priv, link));
  const QString file = tmp.filePath(QStringLiteral("file"));
  QFile(file).open(QIODevice::WriteOnly);
  EXPECT_EQ(usersocket::folderRefusal(priv), QString());
  for (const QString& bad : {loose, groupOnly, link, file, tmp.filePath(QStringLiteral("missing"))})
    EXPECT_NE(usersocket::folderRefusal(bad), QString()) << bad.toStdString();

  if (!test::canActAsAnotherUser()) {
    std::printf("[  SKIPPED ] a folder of another user: needs root to give one away\n");
    return;
  }
  const QString others = makeFolder(tmp, "others", 0700);
  ASSERT_EQ(::chown(QFile::encodeName(others).constData(), test::kOtherUid, test::kOtherUid), 0);
  EXPECT_TRUE(usersocket::folderRefusal(others).contains(QStringLiteral("belongs to user 65534")));
}

TEST(UserSocket, ARuntimeFolderThatIsNotPrivateGivesWayToOneOfTheUsersOwn) {
  QTemporaryDir tmp;
  ScopedEnv env;
  env.set("HOME", QFile::encodeName(makeFolder(tmp, "home", 0755)));
  env.unset("XDG_CACHE_HOME");
  env.set("XDG_RUNTIME_DIR", QFile::encodeName(makeFolder(tmp, "run", 0777)));
  const QString own = tmp.filePath(QStringLiteral("home/.cache/zev-radazivi"));
  EXPECT_EQ(usersocket::socketFolder(), own);
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(SingleInstance::defaultServerName(), own + QStringLiteral("/zev-radazivi.socket"));

  // That folder made loose (or planted by someone) is refused, not used or repaired.
  ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0755), 0);
  try {
    usersocket::socketFolder();
    ADD_FAILURE() << "a loose folder was used";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), err::PathFileAccess);
    EXPECT_TRUE(e.description().contains(QStringLiteral("mode 0755"))) << e.description().toStdString();
  }
  EXPECT_EQ(SingleInstance::defaultServerName(), QString());
  try {
    ShellMenu menu;
    ADD_FAILURE() << "the component listened without a private folder";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), err::CantCreateObject);
  }
}

TEST(UserSocket, NothingListensOrConnectsInALooseFolder) {
  QTemporaryDir tmp;
  const QString name = makeFolder(tmp, "loose", 0777) + QStringLiteral("/s.socket");
  SingleInstance instance(name);
  EXPECT_FALSE(instance.listen());
  EXPECT_FALSE(QFile::exists(name));
  QString why;
  EXPECT_EQ(ShellMenu::handOver(name, "/x", &why), ShellMenu::HandOver::Failed);
  EXPECT_TRUE(why.contains(QStringLiteral("other users"))) << why.toStdString();
}

// A connection from another user is dropped before a byte of it is read; the same
// request from this user is answered.
TEST(UserSocket, AnotherUsersConnectionIsDroppedUnread) {
  if (!test::canActAsAnotherUser()) {
    GTEST_SKIP() << "needs root to connect as another user";
  }
  for (const bool foreign : {true, false}) {
    SCOPED_TRACE(foreign ? "another user" : "this user");
    SingleInstance instance(uniqueName("si-"));
    int activations = 0;
    instance.onActivate = [&] { return ++activations, true; };
    ASSERT_TRUE(instance.listen());
    EXPECT_EQ(test::waitForChild(
                  test::connectAndAsk(QFile::encodeName(instance.serverName()), "activate\n", foreign)),
              foreign ? 0 : 1);
    EXPECT_EQ(activations, foreign ? 0 : 1);

    ShellMenuPlaces places;
    places.socketName = uniqueName("sm-");
    places.dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    places.companion = QStringLiteral("/usr/bin/true");
    ShellMenu menu(places);
    menu.MenuEntries().AddEntry(QStringLiteral("Send to ZEV Radazivi"));
    menu.setMenuEnabled(true);
    int clicks = 0;
    QObject::connect(&menu, &ShellMenu::Click, [&] { ++clicks; });
    EXPECT_EQ(test::waitForChild(
                  test::connectAndAsk(QFile::encodeName(places.socketName), "targets 2\n/x", foreign)),
              foreign ? 0 : 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks, foreign ? 0 : 1);
  }
}

// Another user listening under the name is no earlier instance and gets no paths; a
// start takes the name over.
TEST(UserSocket, AnotherUsersListenerIsNotTrusted) {
  if (!test::canActAsAnotherUser()) {
    GTEST_SKIP() << "needs root to listen as another user";
  }
  const QString name = uniqueName("squat-");
  const pid_t squatter = test::listenAsOtherUser(QFile::encodeName(name), 1500);
  ASSERT_GT(squatter, 0);
  SingleInstance later(name);
  EXPECT_FALSE(later.earlierInstanceRunning());
  EXPECT_EQ(later.activateEarlier(), SingleInstance::Earlier::None);
  QString why;
  EXPECT_EQ(ShellMenu::handOver(name, "/secret/path", &why), ShellMenu::HandOver::Failed);
  EXPECT_TRUE(why.contains(QStringLiteral("another user"))) << why.toStdString();
  EXPECT_TRUE(later.listen()) << "the name is taken over";
  EXPECT_EQ(test::waitForChild(squatter), 0) << "no byte reached the other user";
  EXPECT_TRUE(later.earlierInstanceRunning());
}

}  // namespace
}  // namespace zev

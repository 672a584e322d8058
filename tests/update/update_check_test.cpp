// The update check against a real HTTP server on 127.0.0.1: the disable notice, the
// version comparison, the offer, the download with its progress, cancel, broken
// transfers, a dead or slow server, and the verification of what was downloaded.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "controls/qt_dialogs.h"
#include "platform/posix_io.h"
#include "support/http_server.h"
#include "support/test_runtime.h"
#include "update/frm_auto_update.h"
#include "update/signing_key.h"
#include "update/update_server.h"
#include "update/update_signature.h"

namespace zev {
namespace {

const QByteArray kBase = test::kUpdateBase;
const QByteArray kExe = kBase + "/ZEV%20ShredderNEW.exe";
const QByteArray kSig = kExe + ".sig";
const QString kNew = QStringLiteral("ZEV ShredderNEW.exe");
const QString kOfferTitle = QStringLiteral("Update available");

QByteArray randomBytes(int n) {
  QByteArray b(n, '\0');
  for (char& c : b) c = char(QRandomGenerator::global()->bounded(256));
  return b;
}

void writeFile(const QString& path, const QByteArray& data, mode_t mode = 0644) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
  f.close();
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// `n` bytes that begin as a program of this machine does (this test's own ELF header).
QByteArray elf(int n) {
  QFile self(QStringLiteral("/proc/self/exe"));
  EXPECT_TRUE(self.open(QIODevice::ReadOnly));
  return self.read(64) + randomBytes(n - 64);
}

// Makes a file or folder read-only for this process until it goes: its permission bits
// for a user; for root, whom the bits do not stop, a read-only bind mount onto itself.
class ReadOnly {
 public:
  explicit ReadOnly(const QString& path) : path_(path.toLocal8Bit()) {
    struct stat st {};
    if (::stat(path_.constData(), &st) != 0) {
      reason_ = QStringLiteral("no such path");
    } else if (::geteuid() != 0) {
      mode_ = st.st_mode & 07777;
      if (::chmod(path_.constData(), mode_ & ~mode_t(0222)) == 0) chmoded_ = true;
    } else if (::mount(path_.constData(), path_.constData(), nullptr, MS_BIND, nullptr) != 0) {
      reason_ = QStringLiteral("cannot bind-mount: ") + QString::fromLocal8Bit(strerror(errno));
    } else {
      mounted_ = true;
      if (::mount(nullptr, path_.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        reason_ = QStringLiteral("cannot remount read-only: ") + QString::fromLocal8Bit(strerror(errno));
    }
  }
  ~ReadOnly() {
    if (mounted_) ::umount2(path_.constData(), MNT_DETACH);
    if (chmoded_) ::chmod(path_.constData(), mode_);
  }
  bool ok() const { return reason_.isEmpty(); }
  const QString& reason() const { return reason_; }

 private:
  QByteArray path_;
  QString reason_;
  mode_t mode_ = 0;
  bool chmoded_ = false;
  bool mounted_ = false;
};

// A throwaway user of this system (root only), made with useradd and removed again;
// ok() is false with a reason otherwise.
class SecondUser {
 public:
  SecondUser() : name_(QStringLiteral("zevupd%1").arg(::getpid())) {
    if (::geteuid() != 0) {
      reason_ = QStringLiteral("not running as root");
      return;
    }
    QProcess add;
    add.setProcessChannelMode(QProcess::MergedChannels);
    add.start(QStringLiteral("useradd"),
              {QStringLiteral("-M"), QStringLiteral("-s"), QStringLiteral("/bin/sh"), name_});
    if (!add.waitForFinished(30000) || add.exitStatus() != QProcess::NormalExit || add.exitCode() != 0) {
      reason_ =
          QStringLiteral("useradd failed: ") + QString::fromLocal8Bit(add.readAll()) + add.errorString();
      return;
    }
    made_ = true;
  }
  ~SecondUser() {
    if (made_) QProcess::execute(QStringLiteral("userdel"), {name_});
  }
  bool ok() const { return made_; }
  const QString& reason() const { return reason_; }
  const QString& name() const { return name_; }
  // Runs `script` with /bin/sh as this user, `args` as $1...: its standard output.
  QByteArray run(const QString& script, const QStringList& args) const {
    QProcess p;
    p.start(QStringLiteral("runuser"),
            QStringList{QStringLiteral("-u"), name_, QStringLiteral("--"), QStringLiteral("/bin/sh"),
                        QStringLiteral("-c"), script, QStringLiteral("sh")} +
                args);
    p.waitForFinished(30000);
    return p.readAllStandardOutput();
  }

 private:
  QString name_;
  QString reason_;
  bool made_ = false;
};

class UpdateCheck : public ::testing::Test {
 protected:
  test::TestRuntime rt;
  test::TestHttpServer server;
  QTemporaryDir dir;
  std::vector<QString> started;  // swap scripts started
  bool startResult = true;
  test::SigningKey vendor;

  UpdateSettings settings(int timeoutMs = 3000) {
    UpdateSettings s;
    s.server = server.url();
    s.programFolder = dir.path();
    s.executableName = QStringLiteral("zev-radazivi");
    s.pid = 1;
    s.timeoutMs = timeoutMs;
    s.publicKey = vendor.pk;
    s.startScript = [this](const ScriptStart& script) {
      started.push_back(script.path);
      return startResult;
    };
    return s;
  }
  // The texts of a server that offers `version`.
  void serve(const QByteArray& version, const QByteArray& disabled = "enabled") {
    server.text(kBase + "/ifDisabled.txt", disabled);
    server.text(kBase + "/reasonDisabled.txt", "Licence withdrawn.");
    server.text(kBase + "/newVersion.txt", version);
    server.text(kBase + "/updateText.txt", "Faster wipes.");
  }
  // The new program and its signature for `version`.
  void serveSigned(test::TestHttpServer& s, const QByteArray& exe, const QByteArray& version = "8.66") {
    s.route(kExe, test::HttpRoute::of(exe));
    s.route(kSig, test::HttpRoute::of(vendor.sign(exe, version)));
  }
  QString file(const QString& name) const { return dir.filePath(name); }
  // No download file, nor a folder made for one, is left in the program folder.
  bool noDownloadLeft() const {
    return !QFileInfo::exists(file(kNew)) &&
           QDir(dir.path())
               .entryList({QStringLiteral(".zev-update-*")}, QDir::AllEntries | QDir::Hidden)
               .isEmpty();
  }
  bool requested(const QByteArray& path) const {
    return std::find(server.requests().begin(), server.requests().end(), path) != server.requests().end();
  }
  const std::vector<ShownBox>& boxes() const { return rt.scripted.shown(); }
  // A check against a server offering a signed version 9 ends without a word, a window or
  // a further request once it has the version. `adjust` changes the settings first.
  void expectNoOffer(const std::function<void(UpdateSettings&)>& adjust = {}) {
    test::TestRuntime r;
    test::TestHttpServer s;
    test::serveOffer(s);
    serveSigned(s, elf(3000), "9");
    UpdateSettings st = settings();
    st.server = s.url();
    if (adjust) adjust(st);
    r.scripted.answer(MsgResult::Yes);
    FrmAutoUpdate f(r, st);
    EXPECT_EQ(f.Form_Load(), UpdateOutcome::Continue);
    EXPECT_TRUE(r.scripted.shown().empty());
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(s.requests().back(), kBase + "/newVersion.txt");
  }
  // The same check with this copy's settings offers version 9.
  void expectOffer(const std::function<void(UpdateSettings&)>& adjust = {}) {
    test::TestRuntime r;
    test::TestHttpServer s;
    test::serveOffer(s);
    s.route(kExe, test::HttpRoute::of("x"));
    UpdateSettings st = settings();
    st.server = s.url();
    if (adjust) adjust(st);
    FrmAutoUpdate f(r, st);
    EXPECT_EQ(f.Form_Load(), UpdateOutcome::Continue);
    EXPECT_TRUE(std::any_of(r.scripted.shown().begin(), r.scripted.shown().end(),
                            [](const ShownBox& b) { return b.title == kOfferTitle; }));
  }
  struct RedirectCase {
    const char* name;
    test::HttpRoute target;  // what the download's redirect leads to
    QString shown;           // the one box shown: the error, or the offer's title
  };
  // The download redirected on the same server to `target`, whose answer is what counts.
  static std::vector<RedirectCase> redirectCases(const test::TestHttpServer& elsewhere) {
    const QByteArray mirror = kBase + "/mirror/release.bin";
    return {
        {"to the file", test::HttpRoute::of(QByteArray(2500, 'x')), kOfferTitle},
        {"to a missing file", test::HttpRoute::of("<html>gone</html>").withStatus(404),
         QStringLiteral("The server replied: 404 Not Found")},
        {"to another redirect without a target", test::HttpRoute::of("x").withStatus(302),
         QStringLiteral("The server replied: 302 OK")},
        {"to another server",
         test::HttpRoute::of("").withStatus(302).header("Location", elsewhere.url().toLatin1() + kExe),
         QStringLiteral("The server sent the request on to another server.")},
        {"to itself, for ever", test::HttpRoute::of("").withStatus(302).header("Location", mirror),
         QStringLiteral("The server redirected the request too often.")},
    };
  }
  // The version text comes by a redirect too; the offer is declined, so only the size
  // offered is the download's.
  void expectRedirected(const RedirectCase& c) {
    test::TestRuntime r;
    test::TestHttpServer s;
    test::serveOffer(s);
    s.route(kBase + "/newVersion.txt",
            test::HttpRoute::of("8.65").withStatus(301).header("Location", kBase + "/moved.txt"));
    s.text(kBase + "/moved.txt", "9");
    s.route(kExe, test::HttpRoute::of("<html>Moved.</html>")
                      .withStatus(302)
                      .header("Location", kBase + "/mirror/release.bin"));
    s.route(kBase + "/mirror/release.bin", c.target);
    UpdateSettings st = settings();
    st.server = s.url();
    r.scripted.answer(MsgResult::No);
    FrmAutoUpdate g(r, st);
    EXPECT_EQ(g.Form_Load(), UpdateOutcome::Continue);
    ASSERT_FALSE(r.scripted.shown().empty());
    const ShownBox& first = r.scripted.shown().front();
    EXPECT_EQ(first.title == kOfferTitle ? first.title : first.text, c.shown);
    if (first.title == kOfferTitle) {
      EXPECT_EQ(g.lblSize->text(), QStringLiteral("2500 bytes"));
    } else {
      EXPECT_EQ(r.scripted.shown().size(), 1u);
    }
  }
  bool offered() const {
    return std::any_of(boxes().begin(), boxes().end(),
                       [](const ShownBox& b) { return b.title == kOfferTitle; });
  }
};

TEST_F(UpdateCheck, OnlyAGreaterVersionTextIsOffered) {
  // The own version text of 8.6.5 is 8.65; texts compare by character code, once the
  // blanks and line ends around the reply are gone. Only a version number counts: a page,
  // data or anything else around the digits is no offer.
  struct Case {
    QByteArray reply;
    bool offer;
  } cases[] = {{"8.65", false},
               {"8.100", false},
               {"10.0", false},
               {"", false},
               {"8.64", false},
               {"8.66", true},
               {"9", true},
               {"8.65\n", false},
               {"8.65\r\n", false},
               {"8.66\n", true},
               {" \t8.66 \r\n\n", true},
               {"9 ", true},
               {"\n\n", false},
               {"8. 66", false},
               {"8.66\v", false},
               {"9.", false},
               {"9..1", false},
               {"9" + QByteArray(32, '0'), false},  // a page of digits is no version
               {"<!DOCTYPE html><html><title>Sign in</title>", false},
               {"\x89PNG\r\n\x1a\n\x01\xff", false},
               {"\xff\xfe"
                "9",
                false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.toStdString());
    test::TestHttpServer s;
    s.text(kBase + "/ifDisabled.txt", "");
    s.text(kBase + "/newVersion.txt", c.reply);
    s.text(kBase + "/updateText.txt", "Faster wipes.");
    s.route(kExe, test::HttpRoute::of("x"));
    rt.scripted.clear();
    UpdateSettings st = settings();
    st.server = s.url();
    FrmAutoUpdate f(rt, st);
    EXPECT_EQ(f.Form_Load(), UpdateOutcome::Continue);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.sOwnVersion, QStringLiteral("8.65"));
    EXPECT_EQ(offered(), c.offer);
    EXPECT_EQ(f.sVersionReply, QString::fromUtf8(c.reply));  // kept as it came
    if (c.offer) {
      EXPECT_EQ(f.sNewVersion, QString::fromUtf8(c.reply).trimmed());
    } else {
      EXPECT_TRUE(boxes().empty());
      EXPECT_EQ(s.requests().size(), 2u);  // the window never asked for the description
    }
  }
}

TEST_F(UpdateCheck, DeclinedOfferStartsAsUsual) {
  serve("8.66");
  server.route(kExe, test::HttpRoute::of(randomBytes(3000)));
  FrmAutoUpdate f(rt, settings());
  bool shownDuringOffer = false;
  rt.scripted.onShow = [&](const ShownBox& b) {
    if (b.title == kOfferTitle) shownDuringOffer = f.isVisible();
  };
  EXPECT_EQ(f.Form_Load(), UpdateOutcome::Continue);
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(boxes()[0].title, kOfferTitle);
  EXPECT_EQ(boxes()[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(boxes()[0].icon, MsgIcon::None);
  EXPECT_EQ(boxes()[0].text,
            QStringLiteral("There is a new version available v 8.66\r\n\r\nThis update - Faster "
                           "wipes.\r\n\r\nWould you like to download the new version?"));
  EXPECT_TRUE(shownDuringOffer);
  EXPECT_EQ(f.lblAction->text(), QStringLiteral("Download update?"));
  EXPECT_EQ(f.lblFileName->text(), kNew);
  EXPECT_EQ(f.lblSize->text(), QStringLiteral("3000 bytes"));
  EXPECT_EQ(boxes()[1].title, QStringLiteral("Update Pending"));
  EXPECT_EQ(boxes()[1].icon, MsgIcon::Information);
  EXPECT_EQ(boxes()[1].text,
            QStringLiteral("You choose not to update this time, you will be asked again next "
                           "time you open this program."));
  EXPECT_FALSE(f.isVisible());
  EXPECT_TRUE(noDownloadLeft());
  EXPECT_TRUE(started.empty());
}

TEST_F(UpdateCheck, DisableNoticeShowsTheReasonAndEnds) {
  serve("8.66", "This copy has been disabled");
  FrmAutoUpdate f(rt, settings());
  EXPECT_EQ(f.Form_Load(), UpdateOutcome::Exit);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(
      boxes()[0].text,
      QStringLiteral("Quillmar, Inc. has disabled this program.\r\nReason being:\r\n\r\nLicence withdrawn."));
  EXPECT_EQ(boxes()[0].title, QStringLiteral("ZEV Radazivi"));
  EXPECT_EQ(boxes()[0].icon, MsgIcon::None);
  EXPECT_FALSE(requested(kBase + "/newVersion.txt"));
}

TEST_F(UpdateCheck, OnlyTheServersOwnPlainTextsDisable) {
  // Anything but a successful plain-text reply of both texts means "not disabled": the
  // start goes on to the version, without a box.
  const QByteArray page = "<!DOCTYPE html><html><body>Your access is disabled. Sign in.</body></html>";
  struct Case {
    const char* name;
    std::optional<test::HttpRoute> notice;  // none: missing (404)
    std::optional<test::HttpRoute> reason;
  } cases[] = {
      {"word in another case", test::HttpRoute::of("Disabled"), test::HttpRoute::of("why")},
      {"notice missing", std::nullopt, test::HttpRoute::of("why")},
      {"notice an error page", test::HttpRoute::of("disabled").withStatus(500), test::HttpRoute::of("why")},
      {"notice a sign-in page", test::HttpRoute::of(page), test::HttpRoute::of("why")},
      {"notice declared as a page", test::HttpRoute::of("disabled").header("Content-Type", "text/html"),
       test::HttpRoute::of("why")},
      {"notice binary", test::HttpRoute::of(QByteArray("disabled\x01\x02", 10)), test::HttpRoute::of("why")},
      {"reason missing", test::HttpRoute::of("disabled"), std::nullopt},
      {"reason a sign-in page", test::HttpRoute::of("disabled"), test::HttpRoute::of(page)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestRuntime r;
    test::TestHttpServer s;
    if (c.notice) s.route(kBase + "/ifDisabled.txt", *c.notice);
    if (c.reason) s.route(kBase + "/reasonDisabled.txt", *c.reason);
    s.text(kBase + "/newVersion.txt", "8.65");
    UpdateSettings st = settings();
    st.server = s.url();
    EXPECT_EQ(FrmAutoUpdate(r, st).Form_Load(), UpdateOutcome::Continue);
    EXPECT_TRUE(r.scripted.shown().empty());
    EXPECT_EQ(s.requests().back(), kBase + "/newVersion.txt");
  }
  // Declared as plain text, with a character set, it counts.
  test::TestHttpServer s;
  s.route(kBase + "/ifDisabled.txt",
          test::HttpRoute::of("disabled").header("Content-Type", "text/plain; charset=utf-8"));
  s.text(kBase + "/reasonDisabled.txt", "Licence withdrawn.");
  UpdateSettings st = settings();
  st.server = s.url();
  EXPECT_EQ(FrmAutoUpdate(rt, st).Form_Load(), UpdateOutcome::Exit);
}

TEST_F(UpdateCheck, CompletedDownloadIsExactAndHandsOverToTheSwap) {
  serve("8.66");
  const QByteArray exe = elf(2500);
  serveSigned(server, exe);
  // A file of the download's name in the program folder is never the download: it is
  // neither written, nor read, nor moved.
  const QByteArray planted(5000, 'o');
  {
    QFile old(file(kNew));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(planted);
  }
  QFile leftover(file(QStringLiteral("DeleteOLD.bat")));
  ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
  leftover.write("old script, appended to if not replaced\n");
  leftover.close();

  FrmAutoUpdate f(rt, settings());
  QStringList captions;
  std::vector<float> bar;
  std::vector<qint64> sizes;
  rt.events().hook = [&] {
    if (!f.Caption().endsWith(QLatin1String("Downloaded"))) return;
    captions << f.Caption();
    bar.push_back(f.ProgressBar1->value());
    sizes.push_back(QFileInfo(f.downloadPath()).size());
  };
  QString captionAtEnd;
  rt.scripted.onShow = [&](const ShownBox& b) {
    if (b.title == QLatin1String("Update Complete")) captionAtEnd = f.Caption();
  };
  rt.scripted.answer(MsgResult::Yes);
  EXPECT_EQ(f.Form_Load(), UpdateOutcome::Exit);

  EXPECT_EQ(captions, QStringList({"41% - Downloaded", "82% - Downloaded", "100% - Downloaded"}));
  EXPECT_EQ(bar, (std::vector<float>{41, 82, 100}));
  EXPECT_EQ(sizes, (std::vector<qint64>{1024, 2048, 2500}));
  EXPECT_EQ(captionAtEnd, QStringLiteral("100% - Downloaded"));
  EXPECT_EQ(f.lblAction->text(), QStringLiteral("Downloading update, please wait..."));
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(boxes()[1].title, QStringLiteral("Update Complete"));
  EXPECT_EQ(boxes()[1].icon, MsgIcon::Information);
  EXPECT_EQ(boxes()[1].text, QStringLiteral("The update is complete. Press ok to open the new version."));

  // The download is in a folder of its own in the program folder, which only this user can reach.
  const QFileInfo download(f.downloadPath());
  EXPECT_EQ(download.absoluteDir().absolutePath(),
            QDir(dir.path()).absolutePath() + QLatin1Char('/') + download.absoluteDir().dirName());
  struct stat folder {};
  ASSERT_EQ(::lstat(QFile::encodeName(download.absolutePath()).constData(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(folder.st_uid, ::geteuid());
  QFile got(download.absoluteFilePath());
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  EXPECT_EQ(got.readAll(), exe);
  EXPECT_TRUE(download.permissions() & QFileDevice::ExeOwner);
  QFile plantedNow(file(kNew));
  ASSERT_TRUE(plantedNow.open(QIODevice::ReadOnly));
  EXPECT_EQ(plantedNow.readAll(), planted);
  EXPECT_TRUE(requested(kExe));  // the blank goes out percent-encoded
  EXPECT_TRUE(requested(kSig));

  const QString script = file(QStringLiteral("DeleteOLD.bat"));
  ASSERT_EQ(started, std::vector<QString>{script});
  QFile s(script);
  ASSERT_TRUE(s.open(QIODevice::ReadOnly));
  struct stat id {
  }, folderId{};
  ASSERT_EQ(::lstat(QFile::encodeName(download.absoluteFilePath()).constData(), &id), 0);
  ASSERT_EQ(::lstat(QFile::encodeName(dir.path()).constData(), &folderId), 0);
  EXPECT_EQ(s.readAll(),
            FrmAutoUpdate::swapScript(download.absoluteDir().dirName(), kNew, QStringLiteral("zev-radazivi"),
                                      1, {uint64_t(folderId.st_dev), uint64_t(folderId.st_ino)},
                                      {uint64_t(id.st_dev), uint64_t(id.st_ino)}));
}

TEST_F(UpdateCheck, CancelDeletesTheDownload) {
  // Cancel after the first chunk, during a chunk the server holds back, and before the
  // first chunk (pressed while the offer waits).
  enum When { AfterFirstChunk, WhileStalled, BeforeDownload };
  for (When when : {AfterFirstChunk, WhileStalled, BeforeDownload}) {
    SCOPED_TRACE(int(when));
    test::TestRuntime r;
    test::TestHttpServer s;
    test::serveOffer(s);
    s.route(kExe, test::HttpRoute::of(randomBytes(5000)).stallAfter(when == WhileStalled ? 1500 : -1));
    UpdateSettings st = settings(60000);  // a cancel that did not work would show the time-out instead
    st.server = s.url();
    FrmAutoUpdate f(r, st);
    if (when == AfterFirstChunk) {
      r.events().hook = [&] {
        if (f.lBytesDone == 1024) QTest::mouseClick(f.cmdCancel, Qt::LeftButton);
      };
    } else if (when == WhileStalled) {
      r.events().hook = [&] {
        if (f.lBytesDone == 1024) QTimer::singleShot(100, &f, [&f] { f.cmdCancel->click(); });
      };
    } else {
      r.scripted.onShow = [&](const ShownBox& b) {
        if (b.title == kOfferTitle) f.cmdCancel_Click();
      };
    }
    r.scripted.answer(MsgResult::Yes);
    EXPECT_EQ(f.Form_Load(), UpdateOutcome::Continue);
    EXPECT_EQ(f.Tag(), QStringLiteral("Cancel"));
    ASSERT_FALSE(r.scripted.shown().empty());
    EXPECT_EQ(r.scripted.last().text, QStringLiteral("Update aborted"));
    EXPECT_EQ(r.scripted.last().title, QStringLiteral("ZEV Radazivi"));
    EXPECT_EQ(r.scripted.last().icon, MsgIcon::None);
    EXPECT_EQ(f.lBytesDone, when == BeforeDownload ? 0 : 1024);
    EXPECT_TRUE(noDownloadLeft());
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("DeleteOLD.bat"))));
    EXPECT_FALSE(f.isVisible());
  }
  EXPECT_TRUE(started.empty());
}

TEST_F(UpdateCheck, BrokenDownloadNeverInstalls) {
  const QByteArray exe = randomBytes(2500);
  struct Case {
    const char* name;
    test::HttpRoute route;
    bool offer;           // the size was fine, so the user was asked
    QString description;  // empty: the network's own text
  } cases[] = {
      {"no length", test::HttpRoute::of(exe).withoutLength(), false, QStringLiteral("Type mismatch")},
      {"text length", test::HttpRoute::of(exe).withLength("many"), false, QStringLiteral("Type mismatch")},
      {"zero length", test::HttpRoute::of({}), false, QStringLiteral("The update on the server is empty.")},
      // The server keeps the connection open, so the length is what fails, not the transfer.
      {"huge length", test::HttpRoute::of(exe).withLength("4294967296").stallAfter(2500), false,
       QStringLiteral("Overflow")},
      {"not found", test::HttpRoute::of("<html>gone</html>").withStatus(404), false, {}},
      {"cut short", test::HttpRoute::of(exe).cutAfter(1500).bodyAfter(200), true, {}},
      {"stalled", test::HttpRoute::of(exe).stallAfter(1500), true,
       QStringLiteral("The server did not answer in time.")},
      // Never silent for long, yet never done: the download's overall deadline ends it.
      {"trickled", test::HttpRoute::of(exe).trickle(20), true,
       QStringLiteral("The server did not answer in time.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestRuntime r;
    test::TestHttpServer s;
    test::serveOffer(s);
    s.route(kExe, c.route);
    UpdateSettings st = settings(1000);
    st.server = s.url();
    st.downloadGraceMs = 1000;
    st.downloadMinBytesPerSecond = 1 << 20;
    r.scripted.answer(MsgResult::Yes);
    FrmAutoUpdate f(r, st);
    EXPECT_EQ(f.Form_Load(), UpdateOutcome::Continue);
    const auto& shown = r.scripted.shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().title == kOfferTitle, c.offer);
    const ShownBox& err = shown.back();
    EXPECT_EQ(err.title, QStringLiteral("ZEV Radazivi"));
    EXPECT_EQ(err.icon, MsgIcon::None);
    if (!c.description.isEmpty()) {
      EXPECT_EQ(err.text, c.description);
    }
    EXPECT_FALSE(err.text.isEmpty());
    EXPECT_NE(err.text, QStringLiteral("The update is complete. Press ok to open the new version."));
    EXPECT_TRUE(noDownloadLeft());
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("DeleteOLD.bat"))));
  }
  EXPECT_TRUE(started.empty());
}

TEST_F(UpdateCheck, FailedCheckStartsAsUsual) {
  // A dead server, a silent one, a missing text: the error's description, then start-up.
  test::TestHttpServer dead;
  const QString deadUrl = dead.url();
  dead.close();
  test::TestHttpServer silent;
  silent.route(kBase + "/ifDisabled.txt", test::HttpRoute::of("").delayed(5000));
  test::TestHttpServer missing;
  missing.text(kBase + "/ifDisabled.txt", "");
  struct Case {
    QString url;
    QString description;
  } cases[] = {{deadUrl, {}},
               {silent.url(), QStringLiteral("The server did not answer in time.")},
               {missing.url(), {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    QFile leftover(file(QStringLiteral("DeleteOLD.bat")));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    test::TestRuntime r;
    UpdateSettings st = settings(500);
    st.server = c.url;
    FrmAutoUpdate f(r, st);
    EXPECT_EQ(f.Form_Load(), UpdateOutcome::Continue);
    ASSERT_EQ(r.scripted.shown().size(), 1u);
    EXPECT_FALSE(r.scripted.last().text.isEmpty());
    if (!c.description.isEmpty()) {
      EXPECT_EQ(r.scripted.last().text, c.description);
    }
    EXPECT_EQ(r.scripted.last().title, QStringLiteral("ZEV Radazivi"));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("DeleteOLD.bat"))));  // removed before the check
  }
}

TEST_F(UpdateCheck, AScriptThatCannotStartLeavesNothingBehind) {
  // The verified download and the script go with the failure; the old program stays.
  serve("8.66");
  serveSigned(server, elf(100));
  writeFile(file(QStringLiteral("zev-radazivi")), "the old program", 0755);
  startResult = false;
  rt.scripted.answer(MsgResult::Yes);
  FrmAutoUpdate f(rt, settings());
  EXPECT_EQ(f.Form_Load(), UpdateOutcome::Continue);
  EXPECT_EQ(rt.scripted.last().text, QStringLiteral("The update could not be started."));
  EXPECT_EQ(started.size(), 1u);
  EXPECT_TRUE(noDownloadLeft());
  EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("DeleteOLD.bat"))));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("zev-radazivi")});
}

TEST_F(UpdateCheck, TheNewProgramGetsTheInstalledOnesPermissions) {
  for (const mode_t mode : {mode_t(0755), mode_t(0700), mode_t(0750)}) {
    SCOPED_TRACE(mode);
    test::TestRuntime r;
    test::TestHttpServer s;
    test::serveOffer(s);
    serveSigned(s, elf(3000), "9");
    writeFile(file(QStringLiteral("zev-radazivi")), "the old program", mode | S_IWUSR);
    ASSERT_EQ(::chmod(QFile::encodeName(file(QStringLiteral("zev-radazivi"))).constData(), mode | S_IWUSR),
              0);
    UpdateSettings st = settings();
    st.server = s.url();
    r.scripted.answer(MsgResult::Yes);
    FrmAutoUpdate f(r, st);
    ASSERT_EQ(f.Form_Load(), UpdateOutcome::Exit);
    struct stat got {};
    ASSERT_EQ(::lstat(QFile::encodeName(f.downloadPath()).constData(), &got), 0);
    EXPECT_EQ(got.st_mode & 07777, mode | S_IWUSR);
    QDir(QFileInfo(f.downloadPath()).absolutePath()).removeRecursively();
    QFile::remove(file(QStringLiteral("DeleteOLD.bat")));
  }
}

TEST(UpdateSettingsTest, RunningProgramAndServerOverride) {
  qputenv("ZEV_UPDATE_SERVER", "http://127.0.0.1:9");
  UpdateSettings s = UpdateSettings::fromApplication();
  qunsetenv("ZEV_UPDATE_SERVER");
  EXPECT_EQ(s.server, QStringLiteral("http://127.0.0.1:9"));
  EXPECT_EQ(UpdateSettings::fromApplication().server, QStringLiteral(ZEV_WEB_SERVER));
  EXPECT_EQ(s.programFolder, QCoreApplication::applicationDirPath());
  EXPECT_EQ(s.executableName, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
  EXPECT_EQ(s.pid, int64_t(::getpid()));
  EXPECT_TRUE(bool(s.startScript));
}

TEST_F(UpdateCheck, NothingButTheVendorsProgramForThisComputerIsInstalled) {
  const QByteArray exe = elf(3000);
  QByteArray otherMachine = exe;
  otherMachine[18] = char(otherMachine[18] ^ 0x7f);  // e_machine
  const QByteArray page = "<!DOCTYPE html><html>" + QByteArray(3000, ' ') + "</html>";
  test::SigningKey stranger;
  // The offer is version 9 of ZEV Radazivi: the vendor's signature of anything else, such
  // as an older release or another product of the same vendor, does not install.
  struct Case {
    const char* name;
    QByteArray download;
    std::optional<QByteArray> signature;  // none: no .sig on the server
  } cases[] = {
      {"unsigned", exe, std::nullopt},
      {"signed by another key", exe, stranger.sign(exe, "9")},
      {"signature of other bytes", exe, vendor.sign(elf(3000), "9")},
      {"signature cut short", exe, vendor.sign(exe, "9").left(40)},
      {"signed for another version", exe, vendor.sign(exe, "8.66")},
      {"signed for another product", exe, vendor.sign(exe, "9", "ZEV Lockbox")},
      {"signature of the file alone", exe, vendor.signBytes(exe)},
      {"a page, signed", page, vendor.sign(page, "9")},
      {"another machine's program, signed", otherMachine, vendor.sign(otherMachine, "9")},
  };
  const QString installed = file(QStringLiteral("zev-radazivi"));
  QFile old(installed);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("the old program");
  old.close();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestRuntime r;
    test::TestHttpServer s;
    test::serveOffer(s);
    s.route(kExe, test::HttpRoute::of(c.download));
    if (c.signature) s.route(kSig, test::HttpRoute::of(*c.signature));
    UpdateSettings st = settings();
    st.server = s.url();
    r.scripted.answer(MsgResult::Yes);
    FrmAutoUpdate f(r, st);
    EXPECT_EQ(f.Form_Load(), UpdateOutcome::Continue);
    const auto& shown = r.scripted.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, kOfferTitle);  // the offer as always
    EXPECT_TRUE(shown[1].text.startsWith(QStringLiteral("The update could not be verified: ")))
        << shown[1].text.toStdString();
    EXPECT_TRUE(shown[1].text.endsWith(QStringLiteral(" Nothing was installed.")));
    EXPECT_EQ(f.lBytesDone, c.download.size()) << "downloaded in full before the check";
    EXPECT_TRUE(noDownloadLeft());
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("DeleteOLD.bat"))));
    QFile now(installed);
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    EXPECT_EQ(now.readAll(), QByteArray("the old program"));
  }
  EXPECT_TRUE(started.empty());
}

TEST_F(UpdateCheck, ASlowServerHoldsTheStartOnlyUntilTheCheckDeadline) {
  // Each text arrives a byte at a time, never silent for long: only the deadline ends it.
  EXPECT_LE(UpdateSettings().checkDeadlineMs, 10000);
  const QByteArray slow(5000, 'x');
  struct Case {
    const char* name;
    QByteArray path;
  } cases[] = {{"notice", kBase + "/ifDisabled.txt"}, {"version", kBase + "/newVersion.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestRuntime r;
    test::TestHttpServer s;
    s.text(kBase + "/ifDisabled.txt", "");
    s.route(c.path, test::HttpRoute::of(slow).trickle(50));
    UpdateSettings st = settings(1000);
    st.server = s.url();
    st.checkDeadlineMs = 1500;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(FrmAutoUpdate(r, st).Form_Load(), UpdateOutcome::Continue);
    // A bound, not a speed: without the deadline this would take the 250 s of the trickle.
    EXPECT_LT(clock.elapsed(), 15000);
    ASSERT_EQ(r.scripted.shown().size(), 1u);
    EXPECT_EQ(r.scripted.last().text, QStringLiteral("The server did not answer in time."));
  }
}

TEST_F(UpdateCheck, TextRepliesAreShort) {
  // A long or endless version text is an error of that fetch; the program starts as usual.
  for (const test::HttpRoute& route : {test::HttpRoute::of(QByteArray(HttpTransfer::kTextLimit + 1, '9')),
                                       test::HttpRoute::of("9").streaming(test::HttpRoute::kEndless)}) {
    test::TestRuntime r;
    test::TestHttpServer s;
    s.text(kBase + "/ifDisabled.txt", "");
    s.route(kBase + "/newVersion.txt", route);
    UpdateSettings st = settings();
    st.server = s.url();
    EXPECT_EQ(FrmAutoUpdate(r, st).Form_Load(), UpdateOutcome::Continue);
    ASSERT_EQ(r.scripted.shown().size(), 1u);
    EXPECT_EQ(r.scripted.last().text, QStringLiteral("The server's reply is too long."));
  }
}

TEST_F(UpdateCheck, RedirectsStayOnTheServer) {
  test::TestHttpServer elsewhere;
  elsewhere.text(kBase + "/newVersion.txt", "9");
  serve("8.65");
  server.route(kBase + "/newVersion.txt",
               test::HttpRoute::of("").withStatus(302).header("Location", kBase + "/moved.txt"));
  server.text(kBase + "/moved.txt", "9");
  server.route(kExe, test::HttpRoute::of("x"));
  {  // on the same server the redirect is followed: 9 is offered
    FrmAutoUpdate f(rt, settings());
    EXPECT_EQ(f.Form_Load(), UpdateOutcome::Continue);
    EXPECT_TRUE(offered());
    EXPECT_TRUE(requested(kBase + "/moved.txt"));
  }
  server.route(kBase + "/newVersion.txt",
               test::HttpRoute::of("").withStatus(302).header(
                   "Location", elsewhere.url().toLatin1() + kBase + "/newVersion.txt"));
  test::TestRuntime r;
  EXPECT_EQ(FrmAutoUpdate(r, settings()).Form_Load(), UpdateOutcome::Continue);
  ASSERT_EQ(r.scripted.shown().size(), 1u);
  EXPECT_EQ(r.scripted.last().text, QStringLiteral("The server sent the request on to another server."));
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(UpdateCheck, LeftoverScriptGoesOnEveryStart) {
  // Also when the check is switched off; a folder of that name is not the script.
  UpdateSettings st = settings();
  st.server.clear();
  QFile leftover(file(QStringLiteral("DeleteOLD.bat")));
  ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
  leftover.close();
  EXPECT_EQ(runUpdateCheck(rt, st), UpdateOutcome::Continue);
  EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("DeleteOLD.bat"))));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("DeleteOLD.bat")));
  EXPECT_EQ(runUpdateCheck(rt, st), UpdateOutcome::Continue);
  EXPECT_TRUE(QFileInfo(file(QStringLiteral("DeleteOLD.bat"))).isDir());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(boxes().empty());
}

TEST_F(UpdateCheck, AStartRemovesOnlyItsOwnUsersStaleDownloads) {
  // A download folder of an update that never finished goes, with the download and the
  // backup; one a swap still holds, one of another name, a link, another user's, and
  // anything the update did not put there stay.
  const QString program = file(QStringLiteral("zev-radazivi"));
  writeFile(program, "the program", 0755);
  QTemporaryDir elsewhere;
  writeFile(elsewhere.filePath(kNew), "not ours to remove");
  auto make = [&](const char* name, QStringList files) {
    EXPECT_TRUE(QDir(dir.path()).mkdir(QString::fromLatin1(name)));
    ::chmod(QFile::encodeName(file(QString::fromLatin1(name))).constData(), 0700);
    for (const QString& f : files) writeFile(file(QString::fromLatin1(name) + QLatin1Char('/') + f), "x");
  };
  const QStringList update{kNew, QStringLiteral("zev-radazivi.backup")};
  make(".zev-update-a1B2c3", update);                                         // stale: goes
  make(".zev-update-Zz9900", {});                                             // stale and empty: goes
  make(".zev-update-held01", update);                                         // a swap holds it
  make(".zev-update-abc", update);                                            // not the name the update makes
  make(".zev-update-extra1", update + QStringList{QStringLiteral("notes")});  // not only the update's
  ASSERT_TRUE(QFile::link(elsewhere.path(), file(QStringLiteral(".zev-update-link01"))));
  const posix::Fd held(::open(QFile::encodeName(file(QStringLiteral(".zev-update-held01"))).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    make(".zev-update-other1", update);
    ASSERT_EQ(
        ::chown(QFile::encodeName(file(QStringLiteral(".zev-update-other1"))).constData(), 65534, 65534), 0);
  }

  UpdateSettings st = settings();
  st.server.clear();
  EXPECT_EQ(runUpdateCheck(rt, st), UpdateOutcome::Continue);
  QStringList expected{QStringLiteral(".zev-update-abc"), QStringLiteral(".zev-update-extra1"),
                       QStringLiteral(".zev-update-held01"), QStringLiteral(".zev-update-link01"),
                       QStringLiteral("zev-radazivi")};
  if (root) expected << QStringLiteral(".zev-update-other1");
  expected.sort();
  QStringList now =
      QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  now.sort();
  EXPECT_EQ(now, expected);
  auto inside = [&](const char* name) {
    QStringList l = QDir(file(QString::fromLatin1(name)))
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    l.sort();
    return l;
  };
  EXPECT_EQ(inside(".zev-update-held01"), QStringList({kNew, QStringLiteral("zev-radazivi.backup")}));
  EXPECT_EQ(inside(".zev-update-abc"), QStringList({kNew, QStringLiteral("zev-radazivi.backup")}));
  EXPECT_EQ(inside(".zev-update-extra1"), QStringList{QStringLiteral("notes")});
  if (root) {
    EXPECT_EQ(inside(".zev-update-other1"), QStringList({kNew, QStringLiteral("zev-radazivi.backup")}));
  }
  EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(kNew)));

  // With nothing at the program's path, the backup is the old program's only copy: it stays.
  ASSERT_TRUE(QFile::remove(program));
  make(".zev-update-q1w2e3", update);
  EXPECT_EQ(runUpdateCheck(rt, st), UpdateOutcome::Continue);
  EXPECT_EQ(inside(".zev-update-q1w2e3"), QStringList{QStringLiteral("zev-radazivi.backup")});
}

TEST_F(UpdateCheck, NoOfferThatCouldNotBeInstalled) {
  // Without a key, or with a program file or folder the user may not replace, a newer
  // version is as good as none: no box, no window, nothing more asked of the server.
  const QString installed = file(QStringLiteral("zev-radazivi"));
  QFile own(installed);
  ASSERT_TRUE(own.open(QIODevice::WriteOnly));
  own.close();
  enum Why { NoKey, FolderReadOnly, ProgramReadOnly };
  for (Why why : {NoKey, FolderReadOnly, ProgramReadOnly}) {
    SCOPED_TRACE(int(why));
    std::optional<ReadOnly> readOnly;
    if (why != NoKey) {
      readOnly.emplace(why == FolderReadOnly ? dir.path() : installed);
      if (!readOnly->ok()) {
        std::printf("skipped a read-only case: %s\n", qPrintable(readOnly->reason()));
        continue;
      }
    }
    expectNoOffer([why](UpdateSettings& st) {
      if (why == NoKey) st.publicKey.clear();
    });
  }
  // Both writable again, with the key: offered.
  expectOffer();
}

TEST_F(UpdateCheck, NoOfferWhereAnotherUserMayWrite) {
  // What another user may put into a shared or sticky program folder, or write into the
  // program, could be what is installed or run: such a copy is offered nothing, and a file
  // planted under the download's name stays as it is.
  const QByteArray folder = QFile::encodeName(dir.path());
  const QByteArray program = QFile::encodeName(file(QStringLiteral("zev-radazivi")));
  const QByteArray planted = QFile::encodeName(file(kNew));
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* name;
    mode_t folderMode;
    bool folderOther;
    mode_t programMode;
    bool programOther;
  } cases[] = {
      {"shared folder (2775)", 02775, false, 0755, false},
      {"sticky folder (1777)", 01777, false, 0755, false},
      {"group-writable folder", 0775, false, 0755, false},
      {"folder of another user", 0755, true, 0755, false},
      {"group-writable program", 0755, false, 0775, false},
      {"program of another user", 0755, false, 0755, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      QFile own(file(QStringLiteral("zev-radazivi")));
      ASSERT_TRUE(own.open(QIODevice::WriteOnly));
      own.write("the old program");
      QFile evil(file(kNew));
      ASSERT_TRUE(evil.open(QIODevice::WriteOnly));
      evil.write("planted");
    }
    ASSERT_EQ(::chmod(planted.constData(), 0777), 0);
    ASSERT_EQ(::chmod(folder.constData(), c.folderMode), 0);
    ASSERT_EQ(::chmod(program.constData(), c.programMode), 0);
    const bool foreign = c.folderOther || c.programOther;
    if (::geteuid() != 0 && foreign) {
      std::printf("skipped \"%s\": only root can give a file to another user\n", c.name);
      continue;
    }
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(planted.constData(), kOther, kOther), 0);
      ASSERT_EQ(::chown(folder.constData(), c.folderOther ? kOther : 0, 0), 0);
      ASSERT_EQ(::chown(program.constData(), c.programOther ? kOther : 0, 0), 0);
    }
    expectNoOffer();
    QFile own(file(QStringLiteral("zev-radazivi")));
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    EXPECT_EQ(own.readAll(), QByteArray("the old program"));
    QFile evil(file(kNew));
    ASSERT_TRUE(evil.open(QIODevice::ReadOnly));
    EXPECT_EQ(evil.readAll(), QByteArray("planted"));
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".zev-update-*")}, QDir::AllEntries | QDir::Hidden),
              QStringList());
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(folder.constData(), 0, 0), 0);
      ASSERT_EQ(::chown(program.constData(), 0, 0), 0);
    }
  }
  ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
  ASSERT_EQ(::chmod(program.constData(), 0755), 0);
  // The folder and the program this user's alone again: offered.
  expectOffer();
}

TEST_F(UpdateCheck, NoOfferWhereAnotherUserCouldMoveTheFolderAside) {
  // The program in up/program: a folder above it that another user may write to (without
  // the sticky bit) or owns lets them put a folder of theirs at the program's path.
  const QString up = file(QStringLiteral("up"));
  const QString program = up + QStringLiteral("/program");
  ASSERT_TRUE(QDir().mkpath(program));
  ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0755), 0);
  writeFile(program + QStringLiteral("/zev-radazivi"), "the old program", 0755);
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* name;
    mode_t mode;
    bool other;
    bool offer;
  } cases[] = {
      {"shared folder above (2775)", 02775, false, false},
      {"folder above writable by all", 0777, false, false},
      {"folder above of another user", 0755, true, false},
      {"sticky folder above (1777)", 01777, false, true},
      {"own folder above", 0755, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can give a folder to another user\n", c.name);
      continue;
    }
    ASSERT_EQ(::chmod(QFile::encodeName(up).constData(), c.mode), 0);
    ASSERT_EQ(::chown(QFile::encodeName(up).constData(), c.other ? kOther : ::geteuid(), ::getegid()), 0);
    const auto adjust = [&](UpdateSettings& st) { st.programFolder = program; };
    if (c.offer) {
      expectOffer(adjust);
    } else {
      expectNoOffer(adjust);
    }
  }
  // Why: a user of the shared folder's group really can move the program's folder aside.
  SecondUser other;
  if (!other.ok()) {
    std::printf("skipped the move by another user: %s\n", qPrintable(other.reason()));
  } else {
    const struct group* g = ::getgrnam(qPrintable(other.name()));
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(::chown(QFile::encodeName(up).constData(), ::geteuid(), g->gr_gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(up).constData(), 02775), 0);
    EXPECT_EQ(other.run(QStringLiteral("mv \"$1\" \"$1.aside\" && echo moved && mv \"$1.aside\" \"$1\""),
                        {program}),
              QByteArray("moved\n"));
    expectNoOffer([&](UpdateSettings& st) { st.programFolder = program; });
  }
  ASSERT_EQ(::chown(QFile::encodeName(up).constData(), ::geteuid(), ::getegid()), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(up).constData(), 0755), 0);
}

TEST_F(UpdateCheck, AnotherUserCannotReachTheDownload) {
  // Another local user, who may enter the program folder, tries during the download to
  // replace the download, to plant a file beside it and to link to it: all fail, and what
  // is installed is the vendor's file.
  SecondUser other;
  if (!other.ok()) GTEST_SKIP() << other.reason().toStdString();
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  serve("8.66");
  const QByteArray exe = elf(3000);
  serveSigned(server, exe);
  FrmAutoUpdate f(rt, settings());
  QByteArray tried;
  rt.events().hook = [&] {
    if (f.lBytesDone != 1024 || !tried.isEmpty()) return;
    tried = other.run(QStringLiteral("d=$(dirname \"$1\"); "
                                     "printf evil > \"$1\" 2>/dev/null && echo replaced; "
                                     "printf evil > \"$d/planted\" 2>/dev/null && echo planted; "
                                     "ln -s /bin/sh \"$d/link\" 2>/dev/null && echo linked; "
                                     "mv \"$1\" \"$1.old\" 2>/dev/null && echo moved; echo tried"),
                      {f.downloadPath()});
  };
  rt.scripted.answer(MsgResult::Yes);
  EXPECT_EQ(f.Form_Load(), UpdateOutcome::Exit);
  EXPECT_EQ(tried, QByteArray("tried\n"));
  const QFileInfo download(f.downloadPath());
  EXPECT_EQ(QDir(download.absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{kNew});
  QFile got(download.absoluteFilePath());
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  EXPECT_EQ(got.readAll(), exe);
  EXPECT_EQ(started.size(), 1u);
}

TEST_F(UpdateCheck, ASameServerRedirectOfTheDownloadIsFollowedToItsEnd) {
  // The redirect's own status, length and body are not the download's: the size offered
  // and the bytes installed are those of the final answer. A redirect elsewhere stays refused.
  serve("8.66");
  const QByteArray exe = elf(2500);
  server.route(kExe, test::HttpRoute::of("<html>Moved to the mirror folder.</html>")
                         .withStatus(302)
                         .header("Location", kBase + "/mirror/release.bin"));
  server.route(kBase + "/mirror/release.bin", test::HttpRoute::of(exe));
  server.route(kSig, test::HttpRoute::of(vendor.sign(exe, "8.66")));
  rt.scripted.answer(MsgResult::Yes);
  FrmAutoUpdate f(rt, settings());
  EXPECT_EQ(f.Form_Load(), UpdateOutcome::Exit);
  EXPECT_EQ(f.lblSize->text(), QStringLiteral("2500 bytes"));
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(boxes()[1].title, QStringLiteral("Update Complete"));
  QFile got(f.downloadPath());
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  EXPECT_EQ(got.readAll(), exe);
  EXPECT_EQ(started.size(), 1u);

  // Final answers other than the file: an error, a redirect without a target, one elsewhere.
  test::TestHttpServer elsewhere;
  elsewhere.route(kExe, test::HttpRoute::of(exe));
  for (const RedirectCase& c : redirectCases(elsewhere)) {
    SCOPED_TRACE(c.name);
    expectRedirected(c);
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(started.size(), 1u);
}

TEST_F(UpdateCheck, RedirectsReachTheirFinalAnswerEveryTimeUnderLoad) {
  // What the network layer shows between a redirect and the next answer must never be
  // taken for the answer: the redirect cases, many times over, with every core kept busy.
  test::TestHttpServer elsewhere;
  elsewhere.route(kExe, test::HttpRoute::of("x"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> spinners;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
    spinners.emplace_back([&stop] {
      volatile uint64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) n = n + 1;
    });
  const std::vector<RedirectCase> cases = redirectCases(elsewhere);
  for (int round = 0; round < 300 && !HasFailure(); ++round) {
    for (const RedirectCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
      expectRedirected(c);
    }
  }
  stop = true;
  for (std::thread& t : spinners) t.join();
  EXPECT_TRUE(elsewhere.requests().empty());
}

// A runtime whose boxes are the real ones users see.
struct BoxRuntime : Runtime {
  BoxRuntime() : Runtime(boxes) {}
  QtDialogService boxes;
};

TEST_F(UpdateCheck, ALongDescriptionKeepsTheOfferOnTheScreen) {
  // The server's description may hold up to 8 KiB: many short lines, one long line of
  // words, one word without a break. The box shows what fits, says it was cut, and
  // stands wholly on the screen with its buttons.
  QByteArray manyLines, longLine;
  for (int i = 1; i <= 1600; ++i) manyLines += "n" + QByteArray::number(i) + "\n";
  while (longLine.size() < 8000) longLine += "faster wipes and more ";
  struct Case {
    const char* name;
    QByteArray text;
    bool cut;
  } cases[] = {{"1600 short lines", manyLines.left(8000), true},
               {"one long line", longLine, true},
               {"one word", QByteArray(8000, 'w'), true},
               {"40 short lines", manyLines.left(manyLines.indexOf("n41\n")), false}};
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QString note = QStringLiteral("(The rest of the description is not shown.)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestHttpServer s;
    test::serveOffer(s, "9", c.text);
    s.route(kExe, test::HttpRoute::of("x"));
    UpdateSettings st = settings();
    st.server = s.url();
    BoxRuntime r;
    FrmAutoUpdate f(r, st);
    QRect box, yes, no;
    QString text;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* mb = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!mb) return;
      if (mb->windowTitle() == kOfferTitle) {
        box = mb->frameGeometry();
        text = mb->text();
        auto global = [](QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
        yes = global(mb->button(QMessageBox::Yes));
        no = global(mb->button(QMessageBox::No));
        mb->done(QMessageBox::No);
      } else {
        mb->done(QMessageBox::Ok);  // "Update Pending"
      }
    });
    poll.start(20);
    EXPECT_EQ(f.Form_Load(), UpdateOutcome::Continue);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_TRUE(screen.contains(box)) << box.height() << " of " << screen.height();
    EXPECT_TRUE(screen.contains(yes) && screen.contains(no));
    EXPECT_TRUE(text.startsWith(QStringLiteral("There is a new version available v 9\n\nThis update - ") +
                                QString::fromLatin1(c.text.left(40))));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n\nWould you like to download the new version?")));
    EXPECT_EQ(text.contains(note), c.cut);
    if (!c.cut) {
      EXPECT_TRUE(text.contains(QString::fromLatin1(c.text)));
    }
  }
}

TEST(UpdateKey, OnlyA32ByteKeyOnTheCurveIsTaken) {
  const test::SigningKey k;
  const QByteArray hex = k.pk.toHex(), b64 = k.pk.toBase64();
  QByteArray nonCanonical = b64;
  nonCanonical[42] = char(nonCanonical[42] + 1);  // the same bytes, other unused bits
  struct Case {
    QByteArray text;
    bool taken;
  } cases[] = {{hex, true},
               {hex.toUpper(), true},
               {b64, true},
               {" " + hex + "\n", true},
               {"", false},
               {hex.left(63), false},
               {hex + "0", false},
               {hex.left(62) + "zz", false},
               {b64.left(43), false},
               {nonCanonical, false},
               {"01" + QByteArray(62, '0'), false}};  // a point of small order
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(decodePublicKey(c.text), c.taken ? k.pk : QByteArray());
  }
}

}  // namespace
}  // namespace zev

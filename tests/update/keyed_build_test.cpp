// A build configured with an update key. A key that is not a 32-byte Ed25519 public key
// stops the configuration with a message that says so. A key made by scripts/sign-update
// reaches the program: this test program, built again with it, installs an update signed
// with it by the script and refuses one signed with another key or for another version.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "support/http_server.h"
#include "support/test_runtime.h"
#include "update/frm_auto_update.h"
#include "update/update_server.h"

namespace zev {
namespace {

// The update program's request path; routes are matched against the path exactly as it arrives in
// the request line, so the space stays percent-encoded here.
const QByteArray kExe = test::kUpdateBase + "/ZEV%20ShredderNEW.exe";

// code stays -1 when the process timed out or did not exit normally.
struct Ran {
  int code = -1;
  QByteArray out;  // standard output and error together
};

// Waits at most timeoutMs; on timeout the process is killed and the result keeps code -1 with
// output prefixed "timed out: ".
Ran run(const QString& program, const QStringList& args, int timeoutMs = 60000,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  Ran r;
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    r.out = "timed out: " + p.readAll();
    return r;
  }
  // A crash or kill maps to -1, so it can never pass for a zero exit code.
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAll();
  return r;
}

// The signing script, with the tool of this build.
Ran signUpdate(const QStringList& args) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ZEV_SIGN_BUILD_DIR"), QStringLiteral(ZEV_BUILD_DIR));
  return run(QStringLiteral(ZEV_SOURCE_DIR "/scripts/sign-update"), args, 60000, env);
}

// Configures a fresh tree from the source folder with the key passed verbatim, so the configure
// step itself has to accept or reject it; two minutes at most.
Ran configure(const QString& buildDir, const QByteArray& key) {
  return run(QStringLiteral("cmake"),
             {QStringLiteral("-S"), QStringLiteral(ZEV_SOURCE_DIR), QStringLiteral("-B"), buildDir,
              QStringLiteral("-G"), QStringLiteral("Ninja"), QStringLiteral("-DCMAKE_BUILD_TYPE="),
              QStringLiteral("-DZEV_BUILD_BENCH=OFF"), QStringLiteral("-DZEV_WERROR=OFF"),
              QStringLiteral("-DZEV_UPDATE_PUBLIC_KEY=") + QString::fromLatin1(key)},
             120000);
}

TEST(KeyedBuild, AKeyGivenAtConfigurationReachesTheProgram) {
  QTemporaryDir tmp;
  const QString secret = tmp.filePath(QStringLiteral("vendor.key"));
  const Ran made = signUpdate({QStringLiteral("--new-key"), secret});
  ASSERT_EQ(made.code, 0) << made.out.constData();
  // The script prints the new public key as hex: 64 digits for 32 bytes, which base64 turns into
  // 44 characters ending in one "=".
  const QByteArray hex = made.out.trimmed();
  ASSERT_EQ(hex.size(), 64) << made.out.constData();
  const QByteArray b64 = QByteArray::fromHex(hex).toBase64();

  // Every case must fail configuration with the same message; the 33-byte case base64-encodes to
  // 44 characters with no padding, the same length as a good key.
  struct Bad {
    const char* name;
    QByteArray key;
  } bad[] = {{"a count, not a key", "a{64}"},
             {"63 digits", hex.left(63)},
             {"65 digits", hex + "a"},
             {"not a digit", hex.left(63) + "g"},
             {"base64 without its end", b64.left(43)},
             {"base64 of 33 bytes", QByteArray(33, 'k').toBase64()},
             {"not on the curve", "01" + QByteArray(62, '0')}};
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    const Ran r = configure(tmp.filePath(QStringLiteral("bad")), c.key);
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.out.simplified().contains("ZEV_UPDATE_PUBLIC_KEY is not an Ed25519 public key"))
        << r.out.constData();
    // The bad folder is removed after each case so that no cache left by one case reaches the
    // next.
    QDir(tmp.filePath(QStringLiteral("bad"))).removeRecursively();
  }

  // Both forms of the key configure; the build with the base64 form is run.
  const Ran hexBuild = configure(tmp.filePath(QStringLiteral("hex")), hex);
  ASSERT_EQ(hexBuild.code, 0) << hexBuild.out.constData();
  const QString build = tmp.filePath(QStringLiteral("b64"));
  // Blanks around the key must still configure.
  const Ran b64Build = configure(build, " " + b64 + " ");
  ASSERT_EQ(b64Build.code, 0) << b64Build.out.constData();
  // Only test_update is built, allowing twenty minutes; on failure just the output's last 4000
  // bytes are shown.
  const Ran built = run(QStringLiteral("cmake"),
                        {QStringLiteral("--build"), build, QStringLiteral("-j"), QStringLiteral("3"),
                         QStringLiteral("--target"), QStringLiteral("test_update")},
                        1200000);
  ASSERT_EQ(built.code, 0) << built.out.right(4000).constData();

  // The update (a program of this machine) signed for version 9 by the script with this
  // key, with another key, and for another version.
  const QString exe = tmp.filePath(QStringLiteral("new"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(ZEV_UPDATE_PROBE), exe));
  const QString other = tmp.filePath(QStringLiteral("other.key"));
  ASSERT_EQ(signUpdate({QStringLiteral("--new-key"), other}).code, 0);
  struct Signed {
    QString key;
    const char* version;
    const char* as;
  } sigs[] = {
      {secret, "9", "vendor.sig"}, {other, "9", "other-key.sig"}, {secret, "8.70", "other-version.sig"}};
  for (const Signed& s : sigs) {
    const Ran r = signUpdate({s.key, QString::fromLatin1(s.version), exe});
    ASSERT_EQ(r.code, 0) << r.out.constData();
    // The script writes the signature beside the file as exe plus ".sig"; renaming it keeps the
    // next signing from overwriting it.
    ASSERT_TRUE(QFile::rename(exe + QStringLiteral(".sig"), tmp.filePath(QString::fromLatin1(s.as))));
  }

  // The child learns the expected key and the folder of the program and signatures only through
  // these variables.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ZEV_KEYED_KEY"), QString::fromLatin1(hex));
  env.insert(QStringLiteral("ZEV_KEYED_FILES"), tmp.path());
  const Ran child = run(build + QStringLiteral("/test_update"),
                        {QStringLiteral("--gtest_filter=KeyedBuildChild.*")}, 300000, env);
  EXPECT_EQ(child.code, 0) << child.out.constData();
  // A skipped child test would also exit 0, so the passed count shows it actually ran.
  EXPECT_TRUE(child.out.contains("[  PASSED  ] 1 test")) << child.out.constData();
}

// Runs only inside the rebuilt test_update started by KeyedBuild.
TEST(KeyedBuildChild, InstallsOnlyWhatItsKeySignedForTheOffer) {
  const QString files = qEnvironmentVariable("ZEV_KEYED_FILES");
  if (files.isEmpty()) GTEST_SKIP() << "runs only in the build made by KeyedBuild";
  // The key built in from the base64 form must equal the hex the script printed.
  EXPECT_EQ(UpdateSettings::buildPublicKey().toHex(), qgetenv("ZEV_KEYED_KEY"));
  QFile exe(files + QStringLiteral("/new"));
  ASSERT_TRUE(exe.open(QIODevice::ReadOnly));
  const QByteArray program = exe.readAll();
  for (const char* sig : {"vendor.sig", "other-key.sig", "other-version.sig"}) {
    SCOPED_TRACE(sig);
    QFile sf(files + QLatin1Char('/') + QLatin1String(sig));
    ASSERT_TRUE(sf.open(QIODevice::ReadOnly));
    // A new server per signature, each offering version 9, so the 8.70 signature belongs to
    // another version.
    test::TestHttpServer server;
    test::serveOffer(server, "9");
    server.route(kExe, test::HttpRoute::of(program));
    server.route(kExe + ".sig", test::HttpRoute::of(sf.readAll()));
    QTemporaryDir dir;
    UpdateSettings s;  // the key is the build's own
    s.server = server.url();
    s.programFolder = dir.path();
    s.executableName = QStringLiteral("zev-radazivi");
    s.pid = 1;
    bool started = false;
    // Records the start instead of running a script; returning true reports success.
    s.startScript = [&](const ScriptStart&) { return started = true; };
    test::TestRuntime rt;
    // Says yes to whatever the update asks, so only the signature decides the outcome.
    rt.scripted.answer(MsgResult::Yes);
    const bool good = QLatin1String(sig) == QLatin1String("vendor.sig");
    // Only the script's signature with this key for version 9 gives Exit and starts the script;
    // the other two leave the program running.
    EXPECT_EQ(FrmAutoUpdate(rt, s).Form_Load(), good ? UpdateOutcome::Exit : UpdateOutcome::Continue);
    EXPECT_EQ(started, good);
    ASSERT_FALSE(rt.scripted.shown().empty());
    EXPECT_EQ(rt.scripted.last().text,
              good ? QStringLiteral("The update is complete. Press ok to open the new version.")
                   : QStringLiteral("The update could not be verified: its signature is missing or does not "
                                    "match. Nothing was installed."));
  }
}

}  // namespace
}  // namespace zev

// Another program changes a chosen file between the add and the run's last look at it:
// rewritten at the same size before the run, between passes, or at the line loop's first
// yield; grown since the add. And a program that opens a leased file while the pass waits
// in a box is let in at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <thread>

#include "engine/mod_shred.h"
#include "engine_fixture.h"
#include "support/files.h"

namespace zev::test {
namespace {

// Another program writes `bytes` over the file as `cp` does: cut to nothing, written again.
bool rewrite(const QString& path, const QByteArray& bytes) {
  const int fd = ::open(nativePath(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
  return ::close(fd) == 0 && ok;
}

// When the other program writes.
enum class When {
  BeforeTheRun,
  AtTheFirstYield,   // the line loop's first yield: after the pass looked at the file
  BetweenThePasses,  // once the first pass has done both files
};

struct Change {
  const char* name;
  int writes;
  When when;
  bool sameSize;  // written again at the size it has then (else 100 bytes longer)
};

void PrintTo(const Change& c, std::ostream* os) {
  *os << c.name;
}

class ChangedByAnotherProgram : public EngineTest, public ::testing::WithParamInterface<Change> {};

// The file is written all the same, but it is not deleted, it is named as changed, and the
// completion text does not show; the file beside it goes as usual.
TEST_P(ChangedByAnotherProgram, IsNamedAndKept) {
  const Change c = GetParam();
  const QString other = make(QStringLiteral("a"), marker(40 * 1024, 'A'));
  const QString plain = make(QStringLiteral("b"), marker(5000, 'B'));
  view.addFile(other);
  view.addFile(plain);
  auto change = [&] {
    struct stat st {};
    ASSERT_EQ(::stat(nativePath(view.files[0].path).constData(), &st), 0);
    ASSERT_TRUE(rewrite(view.files[0].path, marker(st.st_size + (c.sameSize ? 0 : 100), 'Z')));
  };
  bool changed = c.when == When::BeforeTheRun;
  if (changed) change();
  rt.events().hook = [&] {
    const bool due =
        c.when == When::AtTheFirstYield ? view.progressLines.size() == 1 : view.filesShredded == 2;
    if (due && !changed) {
      changed = true;
      change();
    }
  };
  run(c.writes, true);
  rt.events().hook = nullptr;
  ASSERT_TRUE(changed);
  EXPECT_EQ(shred.changedFiles().size(), 1) << rt.scripted.last().text.toStdString();
  EXPECT_NE(rt.scripted.last().text.toStdString(), kCompleted.toStdString());
  EXPECT_EQ(view.paths().size(), 1);
  EXPECT_TRUE(exists(view.files[0].path));
  EXPECT_FALSE(exists(plain));
}

INSTANTIATE_TEST_SUITE_P(
    OtherWriter, ChangedByAnotherProgram,
    ::testing::Values(Change{"RewrittenAtTheSameSizeAfterTheAdd", 1, When::BeforeTheRun, true},
                      Change{"GrownSinceTheAdd", 1, When::BeforeTheRun, false},
                      Change{"CutAndRewrittenAtTheFirstYield", 1, When::AtTheFirstYield, true},
                      Change{"RewrittenBetweenThePasses", 2, When::BetweenThePasses, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The pass holds a lease on a large file while it writes; the cancel question is asked from
// the line loop and stays open. Another program opening the file meanwhile gets in while the
// box is still open, not when the pass next looks (at its next block or the file's end,
// after the box). Having been opened only for reading, the file reads back as written.
TEST_F(EngineTest, AnOpenOfALeasedFileReturnsWhileTheCancelQuestionIsOpen) {
  if (!leasesHere(tmp.path())) GTEST_SKIP() << "this file system grants no write lease";
  const QString big = make(QStringLiteral("big"), marker(1 << 20, 'L'));
  view.addFile(big);
  OpenWhileABoxIsOpen other;
  bool asked = false;
  rt.scripted.onShow = [&](const ShownBox& shownBox) {
    if (shownBox.text == QLatin1String("CANCEL?")) other.inTheBox(nativePath(view.files[0].path));
  };
  rt.events().hook = [&] {
    if (view.progressLines.size() != 1 || asked) return;
    asked = true;
    rt.dialogs().msgBox(QStringLiteral("CANCEL?"), MsgButtons::YesNo, MsgIcon::Question);
  };
  run(1, true);
  rt.events().hook = nullptr;
  rt.scripted.onShow = nullptr;
  other.join();
  ASSERT_TRUE(asked) << "no box was shown during the pass";
  EXPECT_TRUE(other.leased) << "the pass holds no lease on the file";
  EXPECT_TRUE(other.openedInBox) << "the open waited " << other.waitedMs << " ms, until the box was gone";
  EXPECT_TRUE(other.opened);
  EXPECT_EQ(rt.scripted.last().text, kCompleted);
  EXPECT_TRUE(view.files.empty());
}

}  // namespace
}  // namespace zev::test

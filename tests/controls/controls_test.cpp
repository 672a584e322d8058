// Progress bar, spin scroll bar, dialog service, error table and native paths.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <thread>

#include "controls/progress_bar.h"
#include "controls/spin_scroll_bar.h"
#include "controls/twips.h"
#include "platform/dialogs.h"
#include "platform/events.h"
#include "platform/native_path.h"
#include "platform/rt_error.h"
#include "support/errors.h"

namespace zev {
namespace {

using test::errorOf;

// Test: the default range is 0 to 100. Out-of-range values and a zero maximum raise
// InvalidPropertyValue instead of being clamped. Lowering the maximum below the current value
// clamps the value.
TEST(ProgressBar, RefusesValuesOutsideItsRangeAndAMaxOfZero) {
  ProgressBar bar;
  EXPECT_EQ(bar.min(), 0.0f);
  EXPECT_EQ(bar.max(), 100.0f);
  // 100.5 is just past the default maximum of 100, and -1 is just below the minimum of 0.
  EXPECT_EQ(errorOf([&] { bar.setValue(100.5); }), err::InvalidPropertyValue);
  EXPECT_EQ(errorOf([&] { bar.setValue(-1); }), err::InvalidPropertyValue);
  EXPECT_EQ(errorOf([&] { bar.setMax(0); }), err::InvalidPropertyValue);
  EXPECT_EQ(bar.max(), 100.0f) << "a refused maximum keeps the old one";
  bar.setValue(40);
  bar.setMax(20);  // a smaller maximum pulls the value down with it
  EXPECT_EQ(bar.value(), 20.0f);
}

// 1e13 over 3e13 gives about 0.3333, so the first check allows a tolerance. A value set to the
// maximum itself must give exactly 1.
TEST(ProgressBar, HoldsValuesUpTo1e13) {
  ProgressBar bar;
  bar.resize(400, 20);
  bar.setMax(3e13);
  bar.setValue(1e13);
  EXPECT_NEAR(bar.fraction(), 1.0 / 3.0, 1e-6);
  bar.setValue(bar.max());
  EXPECT_DOUBLE_EQ(bar.fraction(), 1.0);
}

// Test: the range is 1 to 10000 and the start is 1. The upper arrow sends SliderSingleStepSub yet
// raises the value. Arrows stop at the bounds, while setValue raises an error outside them.
TEST(SpinScrollBar, UpperArrowRaisesAndBoundsHold) {
  SpinScrollBar sb;
  sb.resize(17, 60);
  QSignalSpy changes(&sb, &SpinScrollBar::Change);
  EXPECT_EQ(sb.Value(), 1);
  sb.triggerAction(QAbstractSlider::SliderSingleStepSub);  // the upper arrow
  EXPECT_EQ(sb.Value(), 2);
  sb.triggerAction(QAbstractSlider::SliderSingleStepAdd);  // the lower arrow
  sb.triggerAction(QAbstractSlider::SliderSingleStepAdd);
  // From 2, the first lower-arrow step reaches the minimum of 1 and the second is held there.
  EXPECT_EQ(sb.Value(), 1) << "the lower arrow at 1 stays at 1";
  sb.setValue(10000);
  // At 10000 the upper arrow cannot raise the value any further.
  sb.triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(sb.Value(), 10000);
  // The spy counts Change signals, so setting the value it already has must add none.
  const int before = changes.count();
  sb.setValue(10000);
  EXPECT_EQ(changes.count(), before) << "no change event when the value is the same";
  // 0 and 10001 are one past each bound: setValue refuses them rather than clamping as the arrows
  // do.
  EXPECT_EQ(errorOf([&] { sb.setValue(0); }), err::InvalidPropertyValue);
  EXPECT_EQ(errorOf([&] { sb.setValue(10001); }), err::InvalidPropertyValue);
}

// Test: answer() queues the reply for the next box, and each box shown is recorded with its title
// and icon.
TEST(Dialogs, ScriptedBoxesAreRecordedWithTheApplicationTitle) {
  ScriptedDialogService d;
  d.answer(MsgResult::Yes);
  EXPECT_EQ(d.msgBox(QStringLiteral("Sure?"), MsgButtons::YesNo, MsgIcon::None, QStringLiteral("Proceed?")),
            MsgResult::Yes);
  EXPECT_EQ(d.msgBox(QStringLiteral("Done"), MsgButtons::OK, MsgIcon::Information), MsgResult::OK);
  // With no answer queued, an OK-only box gives OK and a YesNo box gives No.
  EXPECT_EQ(d.msgBox(QStringLiteral("Again?"), MsgButtons::YesNo), MsgResult::No);
  ASSERT_EQ(d.shown().size(), 3u);
  EXPECT_EQ(d.shown()[0].title, QStringLiteral("Proceed?"));
  // A box given no title is recorded with the application title.
  EXPECT_EQ(d.shown()[1].title, QStringLiteral("ZEV Radazivi"));
  EXPECT_EQ(d.shown()[1].icon, MsgIcon::Information);
  // Two boxes ran without a queued answer, but only one is counted: the OK-only box is not counted
  // as unscripted.
  EXPECT_EQ(d.unscripted(), 1);
  // The title set here replaces the default for every later untitled box.
  d.setAppTitle(QStringLiteral("unwanted instance"));
  d.msgBox(QStringLiteral("x"));
  EXPECT_EQ(d.last().title, QStringLiteral("unwanted instance"));
}

// Test: several errno values map to one error number, for example ENOSPC and EDQUOT both give 61.
// threeLineMessage joins number, description and title with CRLF.
TEST(RuntimeErrors, ErrnoTable) {
  const std::pair<int, int> table[] = {{ENOENT, 53}, {EEXIST, 58}, {ENOSPC, 61}, {EDQUOT, 61},   {EACCES, 75},
                                       {EPERM, 75},  {EBUSY, 75},  {EROFS, 75},  {ENOTEMPTY, 75}};
  for (auto [e, n] : table) EXPECT_EQ(errorNumberForErrno(e), n) << e;
  RuntimeError e(53, QStringLiteral("ZEV Radazivi"));
  EXPECT_EQ(threeLineMessage(e), QStringLiteral("53\r\nFile not found\r\nZEV Radazivi"));
}

// Test: the cases run from plain ASCII through valid multi-byte UTF-8 to byte sequences that are
// not valid UTF-8. pathText followed by nativePath must give back each one byte for byte.
TEST(NativePath, BytesThatAreNotUtf8SurviveTheRoundTrip) {
  const QByteArray cases[] = {QByteArray("/tmp/plain.txt"), QByteArray("/tmp/caf\xc3\xa9"),
                              QByteArray("/tmp/bad\xff\xfe-name"), QByteArray("\xc3"),
                              QByteArray("\xed\xb2\x80")};
  for (const QByteArray& b : cases) EXPECT_EQ(nativePath(pathText(b)), b) << b.toHex().constData();
  // displayText shows a byte that cannot be decoded as U+FFFD, the replacement character, whose
  // UTF-8 form is ef bf bd.
  EXPECT_EQ(displayText(pathText(QByteArray("a\xff"))), QString::fromUtf8("a\xef\xbf\xbd"));
}

// Test: 1440 twips per inch over 96 dpi gives 15 twips per pixel. Other screens skip the test
// because the pixel counts below assume 15.
TEST(Twips, FifteenTwipsAPixelAtNinetySixDpiAndValuesReadBackAsSet) {
  if (twips::perPixelX() != 15) GTEST_SKIP() << "screen is not at 96 dpi";
  QWidget w;
  // 10695 / 15 = 713 pixels wide.
  twips::setGeometry(&w, 0, 0, 10695, 5715);
  EXPECT_EQ(w.width(), 713);
  // 10630 / 15 is about 708.67 pixels, not a whole number, yet the same twips read back. This
  // shows the height set in twips is kept rather than recomputed from pixels.
  twips::setHeight(&w, 10630);
  EXPECT_EQ(twips::height(&w), 10630) << "a height set in twips reads back unchanged";
  // After a direct pixel resize the kept twips no longer apply, so the height is 100 × 15 = 1500.
  w.resize(w.width(), 100);
  EXPECT_EQ(twips::height(&w), 1500);
}

}  // namespace
}  // namespace zev

namespace zev {
namespace {

// Test: whileResponsive runs a blocking function while events keep being processed. A zero-delay
// timer queued before the call fires during the 60 ms sleep, and the function's result is passed
// through.
TEST(EventLoop, ABlockingCallLeavesTheEventLoopRunning) {
  bool timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = true; });
  const int result = EventLoop::whileResponsive([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return 42;
  });
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(timerRan) << "events ran while the call was blocked";
}

}  // namespace
}  // namespace zev

namespace zev {
namespace {

// Test: 60,000,000 µs makes a 60-second interval. doEvents runs queued events at most once per
// interval, but calls the hook on every yield, and yields() counts every call.
TEST(EventLoop, RapidYieldsRunTheEventsOnceAnIntervalButTheHookEveryTime) {
  EventLoop loop;
  int hooks = 0;
  loop.hook = [&] { ++hooks; };
  loop.setCoalescingMicros(60'000'000);
  int ran = 0;
  loop.doEvents();  // the first yield always runs the events
  QTimer::singleShot(0, [&] { ++ran; });
  loop.doEvents();  // within the interval: the timer waits
  EXPECT_EQ(ran, 0);
  // With an interval of zero, the next yield runs the waiting timer.
  loop.setCoalescingMicros(0);
  loop.doEvents();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(hooks, 3);
  EXPECT_EQ(loop.yields(), 3u);
}

}  // namespace
}  // namespace zev

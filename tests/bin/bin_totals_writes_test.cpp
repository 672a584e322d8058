// Bin totals and the number of writes of the file page.
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

#include "bin_fixture.h"
#include "controls/spin_scroll_bar.h"

namespace zev::test {
namespace {

class BinTotalsTest : public BinPageTest {
 protected:
  // Two files of 1000 and 3000 bytes in the bin.
  void fillBin() {
    drop({makeFile("k1", 1000), makeFile("k3", 3000)});
    ASSERT_EQ(binPaths().size(), 2);
  }
  void setWritesText(const QString& t) { page->txtNo_file->setText(t); }
  void focusScrollBar() {
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(page->vsNo_file, &in);
  }
  QString writesText() const { return page->txtNo_file->text(); }
  int writesValue() const { return page->vsNo_file->Value(); }
  QString decimal(const char* digits) const {
    return QString::fromLatin1(digits).replace(QLatin1Char('.'), QLocale().decimalPoint());
  }
};

TEST_F(BinTotalsTest, EmptyBinRestsAtZeroWithShredDisabled) {
  page->TotalBytes();
  EXPECT_EQ(totalBytes(), QStringLiteral("0"));
  EXPECT_EQ(totalFiles(), QStringLiteral("0"));
  EXPECT_FALSE(page->cmdShred_file->isEnabled());
  EXPECT_EQ(rt.binStateCalls, 1);
  EXPECT_FALSE(rt.lastBinState);
}

TEST_F(BinTotalsTest, TotalsTable) {
  fillBin();
  // 3 writes: 12000 bytes, 6 file writes.
  setWritesText(QStringLiteral("3"));
  EXPECT_EQ(totalBytes(), QStringLiteral("12000"));
  EXPECT_EQ(totalFiles(), QStringLiteral("6"));
  for (QLabel* l :
       {page->lblBytes_file, page->lblBytesFiles_file, page->lblFree_file, page->lblFreeFiles_file})
    EXPECT_EQ(l->text(), QStringLiteral("0"));
  EXPECT_EQ(page->lblPercent_file->text(), QStringLiteral("0.00%"));
  EXPECT_EQ(page->pbShred_file->value(), page->pbShred_file->max());

  // 2.5 in the text box while the bar already stands at 2: it stays as typed, and
  // the next totals take 2.5 writes.
  setWritesText(QStringLiteral("2"));
  setWritesText(QStringLiteral("2.5"));
  EXPECT_EQ(writesText(), QStringLiteral("2.5"));
  page->TotalBytes();
  EXPECT_EQ(totalBytes(), QStringLiteral("10000"));
  EXPECT_EQ(totalFiles(), QStringLiteral("5"));
  page->AddPathToBin(makeFile("odd", 1));
  page->TotalBytes();
  EXPECT_EQ(totalBytes(), decimal("10002.5"));
  EXPECT_EQ(totalFiles(), decimal("7.5"));

  // An empty text counts as no writes; Shred still follows the bin's rows.
  page->txtNo_file->clear();
  page->TotalBytes();
  EXPECT_EQ(totalBytes(), QStringLiteral("0"));
  EXPECT_EQ(totalFiles(), QStringLiteral("0"));
  EXPECT_TRUE(page->cmdShred_file->isEnabled());
  EXPECT_TRUE(rt.lastBinState);
}

TEST_F(BinTotalsTest, BinOfOnlyAnEmptyFolderEnablesShredWithZeroTotals) {
  drop({makeDir("nothing")});
  EXPECT_EQ(totalBytes(), QStringLiteral("0"));
  EXPECT_EQ(totalFiles(), QStringLiteral("0"));
  EXPECT_TRUE(page->cmdShred_file->isEnabled());
  EXPECT_TRUE(rt.lastBinState);
}

TEST_F(BinTotalsTest, TypedNumbersOfWrites) {
  fillBin();
  struct Case {
    const char* typed;
    const char* text;  // afterwards
    int value;
    const char* total;  // bytes to write afterwards
  };
  const Case cases[] = {
      {"20000", "10000", 10000, "40000000"},  // capped
      {"12abc", "12", 12, "48000"},           // the bar's value replaces the text
      {"2.5", "2", 2, "8000"},                // half to even
      {"0012", "12", 12, "48000"},
      {"3.5", "4", 4, "16000"},
      {"", "", 4, "16000"},    // emptying changes nothing else
      {"0", "0", 4, "16000"},  // below 1: text as typed, bar unchanged
      {"0.4", "0.4", 4, "16000"},
      {"-3", "-3", 4, "16000"},
      {"abc", "abc", 4, "16000"},
      {".", ".", 4, "16000"},
      {"0.6", "1", 1, "4000"},  // rounds to 1
  };
  for (const Case& c : cases) {
    // Replace the text the way a paste would.
    page->txtNo_file->selectAll();
    page->txtNo_file->insert(QString::fromLatin1(c.typed));
    EXPECT_EQ(writesText(), QString::fromLatin1(c.text)) << c.typed;
    EXPECT_EQ(writesValue(), c.value) << c.typed;
    EXPECT_EQ(totalBytes(), QString::fromLatin1(c.total)) << c.typed;
  }
}

TEST_F(BinTotalsTest, TypingKeyByKeyFollowsEachChange) {
  fillBin();
  page->txtNo_file->selectAll();
  QTest::keyClicks(page->txtNo_file, QStringLiteral("20000"));
  EXPECT_EQ(writesText(), QStringLiteral("10000"));
  EXPECT_EQ(writesValue(), 10000);
  EXPECT_EQ(totalFiles(), QStringLiteral("20000"));
}

TEST_F(BinTotalsTest, ArrowsStepByOneAndStopAtTheBounds) {
  fillBin();
  const int before = rt.binStateCalls;
  // The upper arrow raises the number.
  page->vsNo_file->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(writesValue(), 2);
  EXPECT_EQ(writesText(), QStringLiteral("2"));
  EXPECT_EQ(totalBytes(), QStringLiteral("8000"));
  EXPECT_EQ(rt.binStateCalls, before + 1);
  page->vsNo_file->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  page->vsNo_file->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // at 1: stays
  EXPECT_EQ(writesValue(), 1);
  EXPECT_EQ(writesText(), QStringLiteral("1"));
  EXPECT_EQ(rt.binStateCalls, before + 2);

  setWritesText(QStringLiteral("10000"));
  const int atTop = rt.binStateCalls;
  page->vsNo_file->triggerAction(QAbstractSlider::SliderSingleStepSub);  // at 10000: stays
  EXPECT_EQ(writesValue(), 10000);
  EXPECT_EQ(writesText(), QStringLiteral("10000"));
  EXPECT_EQ(rt.binStateCalls, atTop);
}

TEST_F(BinTotalsTest, FocusRuleRaisesToOneAndOtherwiseLeavesThingsAlone) {
  fillBin();
  struct Case {
    const char* before;
    int valueBefore;
    const char* after;
    int valueAfter;
  };
  const Case cases[] = {
      {"0.6", 1, "1", 1},    // below the lower bound
      {"0", 5, "1", 1},      // a strict number below 1, from another value
      {"5", 5, "5", 5},      // nothing to do
      {"", 5, "", 5},        // empty: unchanged
      {"abc", 5, "abc", 5},  // not a strict number: unchanged
      {"1.4", 1, "1.4", 1},  // at least 1 and the same value: unchanged
  };
  for (const Case& c : cases) {
    setWritesText(QString::number(c.valueBefore));
    setWritesText(QString::fromLatin1(c.before));
    ASSERT_EQ(writesValue(), c.valueBefore) << c.before;
    focusScrollBar();
    EXPECT_EQ(writesText(), QString::fromLatin1(c.after)) << c.before;
    EXPECT_EQ(writesValue(), c.valueAfter) << c.before;
  }
  EXPECT_EQ(totalBytes(), QStringLiteral("4000"));
}

TEST_F(BinTotalsTest, ShredRefusesNumbersOfWritesBelowOne) {
  fillBin();
  for (const char* t : {"", "0", "-3", "abc", "0.4"}) {
    rt.scripted.clear();
    setWritesText(QString::fromLatin1(t));
    page->cmdShred_file->click();
    ASSERT_EQ(rt.scripted.shown().size(), 1u) << t;
    EXPECT_EQ(rt.scripted.last().text, QStringLiteral("Number of writes must be at least 1.")) << t;
    EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Information);
    EXPECT_EQ(rt.scripted.last().title, QStringLiteral("ZEV Radazivi"));
    EXPECT_EQ(page->cmdShred_file->text(), QStringLiteral("Shred"));
  }
}

}  // namespace
}  // namespace zev::test

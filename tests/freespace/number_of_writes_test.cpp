// The number of writes of the free-space page (text box and spin scroll bar), and the
// Shred button's refusals that need no wipe.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFocusEvent>
#include <QTemporaryDir>

#include "freespace/free_space_fixture.h"

namespace zev {
namespace {

using test::FreeSpaceFixture;

void focusScrollBar(SpinScrollBar* vs) {
  QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
  QCoreApplication::sendEvent(vs, &in);
}

TEST(NumberOfWrites, TypedTexts) {
  struct Case {
    int startValue;
    const char* typed;
    const char* text;
    int value;
  };
  const Case cases[] = {
      {1, "25000", "10000", 10000},  // capped
      {1, "10000", "10000", 10000},
      {1, "2.5", "2", 2},  // halves to even
      {1, "3.5", "4", 4},
      {1, "12abc", "12", 12},  // leading number
      {5, "0012", "12", 12},
      {5, "5.2", "5.2", 5},  // same value: the text stays as typed
      {5, "", "", 5},        // cleared: the scroll bar keeps its value
      {5, "0", "0", 5},      // below 1: the scroll bar keeps its value
      {5, "-3", "-3", 5},
      {5, "abc", "abc", 5},
      {5, "0.4", "0.4", 5},
      {5, "-", "-", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    FreeSpaceFixture f;
    f.page.vsNo->setValue(c.startValue);
    ASSERT_EQ(f.page.txtNo->text(), QString::number(c.startValue));
    f.page.txtNo->setText(QString::fromUtf8(c.typed));
    EXPECT_EQ(f.page.txtNo->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(f.page.vsNo->Value(), c.value);
  }
}

TEST(NumberOfWrites, ArrowsStepWithinOneToTenThousand) {
  FreeSpaceFixture f;
  ASSERT_EQ(f.page.vsNo->Value(), 1);
  f.page.vsNo->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // down arrow at 1
  EXPECT_EQ(f.page.vsNo->Value(), 1);
  EXPECT_EQ(f.page.txtNo->text(), "1");
  f.page.vsNo->triggerAction(QAbstractSlider::SliderSingleStepSub);  // up arrow
  EXPECT_EQ(f.page.vsNo->Value(), 2);
  EXPECT_EQ(f.page.txtNo->text(), "2");
  f.page.txtNo->setText("10000");
  f.page.vsNo->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(f.page.vsNo->Value(), 10000);
  EXPECT_EQ(f.page.txtNo->text(), "10000");
}

TEST(NumberOfWrites, FocusRule) {
  struct Case {
    const char* text;
    const char* afterText;
    int afterValue;
  };
  // The scroll bar holds 3 before each text is typed.
  const Case cases[] = {
      {"0.6", "1", 1},                    // below 1: raised to 1
      {"5", "5", 5},                      // nothing changes
      {"abc", "abc", 3},                  // not a number: both left as they are
      {"", "", 3},       {"7x", "7", 7},  // typing already made it 7
      {"-2", "1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FreeSpaceFixture f;
    f.page.vsNo->setValue(3);
    f.page.txtNo->setText(QString::fromUtf8(c.text));
    focusScrollBar(f.page.vsNo);
    EXPECT_EQ(f.page.txtNo->text(), QString::fromUtf8(c.afterText));
    EXPECT_EQ(f.page.vsNo->Value(), c.afterValue);
  }
}

// A drive list with one ready folder and one folder that is gone.
struct ShredButtonFixture : FreeSpaceFixture {
  QTemporaryDir tmp;
  ShredButtonFixture() {
    QDir().mkpath(tmp.filePath("ready"));
    page.fso().setMountInfoText("1 1 0:60 / " + tmp.filePath("gone").toUtf8() + " rw - ext4 /dev/vdz rw\n" +
                                "2 1 0:61 / " + tmp.filePath("ready").toUtf8() + " rw - tmpfs tmpfs rw\n");
    page.LoadDrives();
  }
};

TEST(ShredButton, NotReadyRowAndEmptyLastRowDoNothing) {
  ShredButtonFixture f;
  for (int64_t row : {1, 3}) {
    f.page.fgDrives->setRow(row);
    f.page.cmdShred->click();
    EXPECT_TRUE(f.rt.scripted.shown().empty()) << row;
    EXPECT_EQ(f.page.cmdShred->text(), "Shred");
  }
  EXPECT_FALSE(QFileInfo::exists(f.tmp.filePath("ready/Temp")));
}

TEST(ShredButton, NumberOfWritesBelowOneIsRefusedInBothStates) {
  for (const char* text : {"", "0", "abc", "-1", "0.4"}) {
    for (const char* caption : {"Shred", "Cancel"}) {
      SCOPED_TRACE(std::string(text) + " / " + caption);
      ShredButtonFixture f;
      f.page.fgDrives->setRow(2);
      f.page.txtNo->setText(QString::fromUtf8(text));
      f.page.cmdShred->setText(QString::fromUtf8(caption));
      f.page.cmdShred->click();
      ASSERT_EQ(f.rt.scripted.shown().size(), 1u);
      EXPECT_EQ(f.rt.scripted.last().text, "Number of writes must be at least 1.");
      EXPECT_EQ(f.rt.scripted.last().icon, MsgIcon::Information);
      EXPECT_EQ(f.rt.scripted.last().title, "ZEV Radazivi");
      EXPECT_EQ(f.page.cmdShred->text(), QString::fromUtf8(caption));
    }
  }
}

TEST(ShredButton, ProceedAnsweredNoWritesNothing) {
  ShredButtonFixture f;
  f.page.fgDrives->setRow(2);
  f.rt.scripted.answer(MsgResult::No);
  f.page.cmdShred->click();
  ASSERT_EQ(f.rt.scripted.shown().size(), 1u);
  EXPECT_EQ(f.rt.scripted.last().title, "Proceed?");
  EXPECT_EQ(
      f.rt.scripted.last().text,
      "Are you sure you wish to Shred free space on this drive?  No files, folders or any other existing "
      "data will be harmed.");
  EXPECT_EQ(f.rt.scripted.last().buttons, MsgButtons::YesNo);
  EXPECT_FALSE(QFileInfo::exists(f.tmp.filePath("ready/Temp")));
}

}  // namespace
}  // namespace zev

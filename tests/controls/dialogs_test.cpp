// The dialog service's real boxes: texts stay plain text, and a silenced service closes
// the open box and shows no further one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "controls/qt_dialogs.h"

namespace zev {
namespace {

// Runs `inspect` on the message box once it is open.
void whenOpen(std::function<void(QMessageBox&)> inspect) {
  QTimer::singleShot(0, [inspect] {
    auto* mb = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(mb, nullptr);
    inspect(*mb);
  });
}

TEST(QtDialogs, TextIsShownAsPlainText) {
  QtDialogService d;
  const QString rich = QStringLiteral("v <a href=\"http://evil.example/\">9</a> <b>now</b>\r\nnext");
  QString shown;
  Qt::TextFormat format = Qt::AutoText;
  whenOpen([&](QMessageBox& mb) {
    format = mb.textFormat();
    shown = mb.text();
    mb.done(QMessageBox::Yes);
  });
  EXPECT_EQ(d.msgBox(rich, MsgButtons::YesNo), MsgResult::Yes);
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(shown, QStringLiteral("v <a href=\"http://evil.example/\">9</a> <b>now</b>\nnext"));
}

TEST(QtDialogs, SilencedServiceClosesTheOpenBoxAndShowsNoMore) {
  QtDialogService d;
  whenOpen([&](QMessageBox&) { d.silence(); });
  EXPECT_EQ(d.msgBox(QStringLiteral("Are you sure you wish to cancel?"), MsgButtons::YesNo), MsgResult::No);
  EXPECT_TRUE(d.silenced());
  // No box opens now: nothing would answer it.
  EXPECT_EQ(d.msgBox(QStringLiteral("Operation Canceled!")), MsgResult::OK);
  EXPECT_EQ(d.msgBox(QStringLiteral("Clear?"), MsgButtons::YesNoCancel), MsgResult::Cancel);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  ScriptedDialogService scripted;
  scripted.silence();
  EXPECT_EQ(scripted.msgBox(QStringLiteral("Proceed?"), MsgButtons::YesNo), MsgResult::No);
  EXPECT_TRUE(scripted.shown().empty());
}

}  // namespace
}  // namespace zev

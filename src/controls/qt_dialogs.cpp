/*
 * Shows a ShownBox as a modal QMessageBox and maps the clicked button back to a MsgResult. Icon
 * and button set are translated into Qt's own values. Each box is listed in open_ while its exec
 * loop runs and is tagged with its button set. This lets closeOpenBoxes end every open box with
 * the answer quietAnswer picks for that set.
 */
#include "controls/qt_dialogs.h"

#include <QMessageBox>
#include <algorithm>

namespace zev {

namespace {
// Turns a result into the Qt button that done() should report. OK, and any value not listed, fall
// through to Ok.
QMessageBox::StandardButton standardButton(MsgResult r) {
  switch (r) {
    case MsgResult::Yes:
      return QMessageBox::Yes;
    case MsgResult::No:
      return QMessageBox::No;
    case MsgResult::Cancel:
      return QMessageBox::Cancel;
    case MsgResult::OK:
      break;
  }
  return QMessageBox::Ok;
}
}  // namespace

void QtDialogService::closeOpenBoxes() {
  // The button set comes from the property that show stored. exec then returns this button's code,
  // and show maps it to a MsgResult.
  for (QMessageBox* mb : open_)
    mb->done(standardButton(quietAnswer(MsgButtons(mb->property("zevButtons").toInt()))));
}

MsgResult QtDialogService::show(const ShownBox& box) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (box.icon) {
    case MsgIcon::Critical:
      icon = QMessageBox::Critical;
      break;
    case MsgIcon::Question:
      icon = QMessageBox::Question;
      break;
    case MsgIcon::Exclamation:
      icon = QMessageBox::Warning;
      break;
    case MsgIcon::Information:
      icon = QMessageBox::Information;
      break;
    case MsgIcon::None:
      break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  switch (box.buttons) {
    case MsgButtons::OK:
      buttons = QMessageBox::Ok;
      break;
    case MsgButtons::OKCancel:
      buttons = QMessageBox::Ok | QMessageBox::Cancel;
      break;
    case MsgButtons::YesNoCancel:
      buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      break;
    case MsgButtons::YesNo:
      buttons = QMessageBox::Yes | QMessageBox::No;
      break;
  }
  QString text = box.text;
  // CRLF becomes LF so that each line break is a single newline in the plain-text box.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QMessageBox mb(icon, box.title, text, buttons);
  mb.setTextFormat(Qt::PlainText);
  mb.setProperty("zevButtons", int(box.buttons));
  // The box lives on the stack and exists only while exec runs. It is erased right after exec, so
  // closeOpenBoxes never reaches a destroyed box.
  open_.push_back(&mb);
  const int answer = mb.exec();
  open_.erase(std::find(open_.begin(), open_.end(), &mb));
  switch (answer) {
    case QMessageBox::Yes:
      return MsgResult::Yes;
    case QMessageBox::No:
      return MsgResult::No;
    case QMessageBox::Cancel:
      return MsgResult::Cancel;
    // Ok, and any code not listed, report OK.
    default:
      return MsgResult::OK;
  }
}

}  // namespace zev

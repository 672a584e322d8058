/*
 * Every box goes through msgBox, which fills in the application title and, once silenced, returns
 * the fixed quiet answer without showing anything; the scripted service records each box and
 * answers from its queue.
 */
#include "platform/dialogs.h"

namespace zev {

MsgResult DialogService::msgBox(const QString& text, MsgButtons buttons, MsgIcon icon, const QString& title) {
  if (silenced_) return quietAnswer(buttons);
  ShownBox box{text, title.isEmpty() ? appTitle_ : title, icon, buttons, MsgResult::OK};
  return show(box);
}

MsgResult DialogService::quietAnswer(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::OK:
      return MsgResult::OK;
    case MsgButtons::OKCancel:
    case MsgButtons::YesNoCancel:
      return MsgResult::Cancel;
    case MsgButtons::YesNo:
      break;
  }
  return MsgResult::No;
}

void DialogService::silence() {
  silenced_ = true;
  closeOpenBoxes();
}

MsgResult ScriptedDialogService::show(const ShownBox& box) {
  shown_.push_back(box);
  const size_t index = shown_.size() - 1;  // nested boxes may be shown from onShow
  // onShow gets a copy and the answer is stored by index because a nested box shown from onShow
  // can grow shown_ and move its elements.
  if (onShow) onShow(ShownBox(shown_[index]));
  MsgResult r;
  if (!answers_.empty()) {
    r = answers_.front();
    answers_.pop_front();
  } else if (box.buttons == MsgButtons::OK) {
    r = MsgResult::OK;
  } else {
    ++unscripted_;
    r = MsgResult::No;
  }
  shown_[index].answer = r;
  return r;
}

}  // namespace zev

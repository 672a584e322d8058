#pragma once
// Message boxes go through a dialog service: a Qt one for users, a scripted one for
// tests (answers queued in, every shown box recorded), never a blocking box in tests.
#include <QString>
#include <deque>
#include <functional>
#include <vector>

namespace zev {

enum class MsgIcon { None, Critical, Question, Exclamation, Information };
enum class MsgButtons { OK, OKCancel, YesNoCancel, YesNo };
enum class MsgResult { OK = 1, Cancel = 2, Yes = 6, No = 7 };

struct ShownBox {
  QString text;
  QString title;  // as shown: the application title when the box has none of its own
  MsgIcon icon = MsgIcon::None;
  MsgButtons buttons = MsgButtons::OK;
  MsgResult answer = MsgResult::OK;
};

class DialogService {
 public:
  virtual ~DialogService() = default;
  // A box given no title of its own (empty title) shows the application title.
  MsgResult msgBox(const QString& text, MsgButtons buttons = MsgButtons::OK, MsgIcon icon = MsgIcon::None,
                   const QString& title = {});
  const QString& appTitle() const { return appTitle_; }
  void setAppTitle(const QString& t) { appTitle_ = t; }

  // The program is ending on its own (a stop signal): boxes open now are closed and
  // later ones are not shown; each gets the answer that goes no further (OK, or No for a
  // question, Cancel where it is offered). It stays so for the rest of the run.
  void silence();
  bool silenced() const { return silenced_; }
  static MsgResult quietAnswer(MsgButtons buttons);

 protected:
  virtual MsgResult show(const ShownBox& box) = 0;
  // Closes the boxes open now with their quiet answer.
  virtual void closeOpenBoxes() {}

 private:
  QString appTitle_ = QStringLiteral("ZEV Radazivi");
  bool silenced_ = false;
};

class ScriptedDialogService : public DialogService {
 public:
  // Answers are taken in order; with none queued a box gets OK, or No for a question.
  void answer(MsgResult r) { answers_.push_back(r); }
  const std::vector<ShownBox>& shown() const { return shown_; }
  const ShownBox& last() const { return shown_.back(); }
  void clear() { shown_.clear(); }
  int unscripted() const { return unscripted_; }
  // Called while a box is "open", before it is answered (e.g. to act nested, as a user could).
  std::function<void(const ShownBox&)> onShow;

 protected:
  MsgResult show(const ShownBox& box) override;

 private:
  std::deque<MsgResult> answers_;
  std::vector<ShownBox> shown_;
  int unscripted_ = 0;
};

}  // namespace zev

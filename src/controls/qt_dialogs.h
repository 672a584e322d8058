#pragma once
// The dialog service users see: real message boxes.
#include <vector>

#include "platform/dialogs.h"

class QMessageBox;

namespace zev {

// Real message boxes. Every text is shown as plain text: a server's words or a file
// name never become a link or markup.
class QtDialogService : public DialogService {
 protected:
  MsgResult show(const ShownBox& box) override;
  void closeOpenBoxes() override;

 private:
  std::vector<QMessageBox*> open_;  // the boxes open now, innermost last
};

}  // namespace zev

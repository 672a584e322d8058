#pragma once
// The controls of the file page that the engine drives. The bin page owns them and
// hands the engine this view of them.
#include <functional>

class QLabel;
class QLineEdit;
class QCheckBox;
class QPushButton;
class QWidget;

namespace zev {

class FlexGrid;
class ProgressBar;

struct FilePageControls {
  QWidget* picPage = nullptr;  // the page itself (picPage(1))
  FlexGrid* fgFiles = nullptr;
  FlexGrid* fgFilesALL = nullptr;
  QLabel* lblTotal_file = nullptr;
  QLabel* lblTotalFiles_file = nullptr;
  QLabel* lblBytes_file = nullptr;
  QLabel* lblBytesFiles_file = nullptr;
  QLabel* lblFree_file = nullptr;
  QLabel* lblFreeFiles_file = nullptr;
  QLabel* lblPercent_file = nullptr;
  ProgressBar* pbFile = nullptr;
  ProgressBar* pbShred_file = nullptr;
  QLineEdit* txtNo_file = nullptr;
  QLineEdit* txtAddFile = nullptr;
  QCheckBox* chk_RemFiles = nullptr;
  QPushButton* cmd_Show = nullptr;
  QPushButton* cmd_DELall = nullptr;
  QPushButton* cmdBack_file = nullptr;
  QPushButton* cmdShred_file = nullptr;
  // The bin totals routine of the page.
  std::function<void()> TotalBytes;
};

}  // namespace zev

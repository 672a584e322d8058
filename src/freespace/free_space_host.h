#pragma once
// What the free-space page needs of the windows around it. The application context
// implements it; tests pass their own.
class QWidget;

namespace zev {

class ProgressBar;

class FreeSpaceHost {
 public:
  virtual ~FreeSpaceHost() = default;
  virtual QWidget& mainWindow() = 0;  // frmMain: the caption during a wipe
  // The splash window's progress bar while the drive list loads (nullptr when none).
  virtual ProgressBar* pbLoad() = 0;
};

}  // namespace zev

#pragma once
// What the bin page needs of the windows around it. The application context
// implements it; tests pass their own.
#include <QPixmap>
#include <QString>

class QWidget;

namespace zev {

class ProgressBar;

// Heights of the main window, in twips: collapsed, expanded, and the bin page's when expanded.
namespace mainwin {
constexpr double kCollapsed = 5715;
constexpr double kExpanded = 10630;
constexpr double kPageExpanded = 10155;
}  // namespace mainwin

class BinHost {
 public:
  virtual ~BinHost() = default;
  virtual QWidget& mainWindow() = 0;      // frmMain: caption, height, shown on a drop
  virtual ProgressBar& pbShredder() = 0;  // the desktop drop window's bar
  // The small shell icon of a path (frmGetAssociatedIcon's pixSmall after a request).
  virtual QPixmap smallIcon(const QString& path) = 0;
  // The bin's state for the windows outside the main window (drop window picture, menus).
  virtual void binStateChanged(bool hasItems) = 0;
};

}  // namespace zev

/*
 * Builds the never-shown menu form: one QMenu whose seven actions are stored under their sparse
 * indices, with "-" captions turned into separators. zevShred looks an index up and returns
 * nullptr when it is absent, and setVisible lets only hiding through.
 */
#include "desktop/frm_shredder_menu.h"

#include <QAction>
#include <QMenu>

namespace zev {

FrmShredderMenu::FrmShredderMenu(DesktopHost&) : QWidget(nullptr, Qt::Tool) {
  setObjectName(QStringLiteral("frmShredderMenu"));
  zevShredder = new QMenu(QStringLiteral("Radazivi Menu"), this);
  zevShredder->setObjectName(QStringLiteral("zevShredder"));
  const std::pair<int, const char*> items[] = {
      {0, "ZEV Radazivi"},         {5, "Open ZEV Radazivi"},  {10, "-"}, {20, "Empty Radazivi"}, {30, "-"},
      {40, "ZEV Radazivi Online"}, {50, "Exit ZEV Radazivi"},
  };
  for (const auto& [index, caption] : items) {
    QAction* a = zevShredder->addAction(QString::fromLatin1(caption));
    a->setSeparator(QLatin1String(caption) == QLatin1String("-"));
    zevShred_[index] = a;
  }
  // Starts disabled, as for an empty bin, until the bin totals enable it.
  zevShred_[20]->setEnabled(false);
}

FrmShredderMenu::~FrmShredderMenu() = default;

QAction* FrmShredderMenu::zevShred(int index) const {
  const auto it = zevShred_.find(index);
  return it == zevShred_.end() ? nullptr : it->second;
}

void FrmShredderMenu::setVisible(bool visible) {
  if (!visible) QWidget::setVisible(false);
}

}  // namespace zev

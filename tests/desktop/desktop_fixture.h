#pragma once
// The desktop windows inside an application context of their own: scripted dialogs,
// a recording shell, the run's end recorded, and a scripted user for the popup menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>

#include "app/app_fixture.h"
#include "app/frm_main.h"
#include "bin/bin_page.h"
#include "controls/flex_grid.h"
#include "controls/image_control.h"
#include "controls/popup_menu.h"
#include "desktop/frm_icq_style.h"
#include "desktop/frm_shredder.h"
#include "desktop/frm_shredder_menu.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace zev::test {

class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest() { root = tmp.path(); }

  TestApp app;
  AppContext& ctx = app.ctx;
  QTemporaryDir tmp;
  QString root;

  FrmShredder& drop() { return ctx.frmShredder(); }
  FrmICQStyle& icq() { return ctx.frmICQStyle(); }
  PopupMenu& menu() { return ctx.frmICQStyle().m_cMenu(); }
  BinPage& bin() { return *ctx.frmMain().bin(); }

  QString makeFile(const QString& name, qint64 size) {
    const QString p = root + QLatin1Char('/') + name;
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
    return p;
  }
  QStringList binPaths() {
    QStringList out;
    for (int64_t r = 1; r <= bin().fgFiles->rows() - 2; ++r) out << bin().fgFiles->textMatrix(r, 3);
    return out;
  }
  // Opens the popup menu; the scripted user acts on the open menu, then it closes.
  void popup(std::function<void(PopupMenu&)> user) {
    menu().chooser = std::move(user);
    icq().OpenPopup();
  }
  void choose(const QString& key) {
    const int n = menu().itemByKey(key);
    ASSERT_GT(n, 0) << key.toStdString();
    popup([n](PopupMenu& m) { m.choose(n); });
  }
};

}  // namespace zev::test

// The main window's load state and its page navigation.
#include "app/frm_main.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/app_context.h"
#include "bin/bin_page.h"
#include "bin/grid_rows.h"
#include "controls/flex_grid.h"
#include "controls/progress_bar.h"
#include "controls/shell_icons.h"
#include "controls/twips.h"
#include "freespace/free_space_page.h"

namespace zev {
namespace {

// A fixture with scripted dialogs only, whose main window is loaded when the fixture is built.
class MainWindow : public ::testing::Test {
 protected:
  ScriptedDialogService dialogs;
  AppContext ctx{dialogs};
  FrmMain& m = ctx.frmMain();

  // isHidden is used rather than isVisible because the main window itself is never shown, so every
  // page would count as not visible.
  std::vector<bool> visiblePages() const {
    return {!m.picPage[0]->isHidden(), !m.picPage[1]->isHidden(), !m.picPage[2]->isHidden()};
  }
  // The window's height in twips.
  double height() const { return twips::height(&m); }
};

TEST_F(MainWindow, LoadState) {
  EXPECT_TRUE(m.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(twips::width(&m), 10695);
  EXPECT_EQ(height(), 5715);
  // Centred across the screen and placed an eighth of the screen height from the top, with a
  // tolerance of 15 twips.
  EXPECT_NEAR(twips::left(&m), twips::screenWidth() / 2 - 10695 / 2.0, 15);
  EXPECT_NEAR(twips::top(&m), twips::screenHeight() / 8, 15);
  EXPECT_EQ(m.Caption(), QStringLiteral("ZEV Radazivi v8.6.5"));
  EXPECT_EQ(m.lbl_Caption->text(), m.Caption());
  EXPECT_EQ(visiblePages(), (std::vector<bool>{true, false, false}));
  // All three pages share the same top and height.
  for (QWidget* p : m.picPage) {
    EXPECT_EQ(twips::top(p), 480);
    EXPECT_EQ(twips::height(p), 5295);
  }
  // Both progress bars start full.
  EXPECT_EQ(m.bin()->pbShred_file->value(), m.bin()->pbShred_file->max());
  EXPECT_EQ(m.freeSpace()->pbShred->value(), m.freeSpace()->pbShred->max());
  EXPECT_EQ(m.bin()->fgFiles->oleDropMode(), 1);
  EXPECT_TRUE(m.optFile->isChecked());
  EXPECT_FALSE(m.optSpace->isChecked());
  EXPECT_EQ(m.cmdNext1->text(), QStringLiteral("Next  >"));
  EXPECT_EQ(m.Label1->text(), QStringLiteral("Welcome to ZEV Radazivi"));
  EXPECT_EQ(m.lblAbout->text(), QStringLiteral("About..."));
}

TEST_F(MainWindow, GridsAreSetUp) {
  FlexGrid* f = m.bin()->fgFiles;
  FlexGrid* a = m.bin()->fgFilesALL;
  FlexGrid* d = m.freeSpace()->fgDrives;
  EXPECT_EQ(f->textMatrix(0, 1), QStringLiteral("   File   "));
  EXPECT_EQ(a->textMatrix(0, 1), QStringLiteral("  File  "));
  EXPECT_EQ(d->textMatrix(0, 2), QStringLiteral("  Freespace  "));
  EXPECT_EQ(d->cols(), 10);
  // Both file grids start with the header and one row that reads "dont remove"; column 4 has width
  // 0.
  for (FlexGrid* g : {f, a}) {
    EXPECT_EQ(g->rows(), 2);
    EXPECT_EQ(g->textMatrix(1, 5), QStringLiteral("dont remove"));
    EXPECT_EQ(g->colWidth(3), 7500);
    EXPECT_EQ(g->colWidth(4), 0);
    EXPECT_EQ(g->rowHeightMin(), 300);
  }
  EXPECT_EQ(d->colWidth(0), 1800);
  EXPECT_EQ(d->colWidth(7), 0);
}

// Next goes to page 1 while optFile is checked and to page 2 when optSpace is checked; each Back
// returns to page 0, and the height stays 5715.
TEST_F(MainWindow, NextShowsTheChosenPage) {
  QTest::mouseClick(m.cmdNext1, Qt::LeftButton);
  EXPECT_EQ(visiblePages(), (std::vector<bool>{false, true, false}));
  QTest::mouseClick(m.bin()->cmdBack_file, Qt::LeftButton);
  EXPECT_EQ(visiblePages(), (std::vector<bool>{true, false, false}));
  m.optSpace->setChecked(true);
  m.cmdNext1_Click();
  EXPECT_EQ(visiblePages(), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(height(), 5715);
  m.cmdBackFS_Click();
  EXPECT_EQ(visiblePages(), (std::vector<bool>{true, false, false}));
}

// Expanding sets the window to 10630 and page 1 to 10155. Back brings only the window back to
// 5715; the page height and the "<" caption stay, so the next Show press collapses.
TEST_F(MainWindow, BackFromAnExpandedBinPageCollapsesOnlyTheWindow) {
  m.cmdNext1_Click();
  m.cmd_Show_Click();
  EXPECT_EQ(height(), 10630);
  EXPECT_EQ(twips::height(m.picPage[1]), 10155);
  EXPECT_EQ(m.bin()->cmd_Show->text(), QStringLiteral("<"));
  m.cmdBack_file_Click();
  EXPECT_EQ(height(), 5715);
  EXPECT_EQ(m.bin()->cmd_Show->text(), QStringLiteral("<")) << "the toggle keeps its caption";
  EXPECT_EQ(twips::height(m.picPage[1]), 10155);
  m.cmdNext1_Click();
  m.cmd_Show_Click();  // one press collapses
  EXPECT_EQ(height(), 5715);
  EXPECT_EQ(twips::height(m.picPage[1]), 5295);
  EXPECT_EQ(m.bin()->cmd_Show->text(), QStringLiteral(">"));
  m.cmd_Show_Click();  // the next expands
  EXPECT_EQ(height(), 10630);
}

TEST_F(MainWindow, BackFromTheFreeSpacePageKeepsTheHeight) {
  m.cmdNext1_Click();
  m.cmd_Show_Click();
  m.cmdBack_file_Click();
  m.optSpace->setChecked(true);
  m.cmdNext1_Click();
  // The height is set by hand on the free-space page, and its Back must not reset it.
  twips::setHeight(&m, 10630);
  m.cmdBackFS_Click();
  EXPECT_EQ(height(), 10630);
}

TEST_F(MainWindow, EachBackButtonHidesOnlyItsOwnPage) {
  // A page shown from outside (the file manager's hand-over shows page 1) stays with
  // the start page after the other page's Back.
  m.optSpace->setChecked(true);
  m.cmdNext1_Click();
  // Page 1 is made visible from outside, as the hand-over would do.
  m.picPage[1]->setVisible(true);
  m.cmdBackFS_Click();
  EXPECT_EQ(visiblePages(), (std::vector<bool>{true, true, false}));
}

// A listed folder's rows carry the icon of each file's own kind, as the icon service gives it for
// that path, however many files of a kind came before.
TEST_F(MainWindow, ListedFilesGetTheIconOfTheirOwnKind) {
  QTemporaryDir tmp;
  // The names repeat an extension, differ in its case, and include a file with no extension and a
  // hidden file.
  const QStringList names = {QStringLiteral("a.txt"), QStringLiteral("b.png"), QStringLiteral("c.txt"),
                             QStringLiteral("d.PNG"), QStringLiteral("noext"), QStringLiteral(".hidden")};
  for (const QString& n : names) {
    QFile f(tmp.filePath(n));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  BinPage* bin = m.bin();
  bin->AddPathToBin(tmp.path());
  FlexGrid& g = *bin->fgFilesALL;
  // Two rows besides the files: the header and the last row; the six files fill the rest.
  ASSERT_EQ(g.rows() - 2, names.size());
  // The loop stops before the last row, which holds no listed file.
  for (int64_t r = 1; r < g.rows() - 1; ++r) {
    const QString path = g.textMatrix(r, col::Path);
    // The images are compared so that the check is on pixel content.
    EXPECT_EQ(g.cellPicture(r, col::Icon).toImage(), ShellIcons::smallIcon(path).toImage())
        << path.toStdString();
  }
}

}  // namespace
}  // namespace zev

/*
 * Holds the bin grids' layout: header formats, column widths, the trailing-row marker, the KB text
 * of a size, and the single way a row is appended. Each grid keeps an empty last row marked with
 * trailingMarker. appendGridRow fills that row and adds a new marked row below it, so data rows
 * stay at 1 to rows()-2.
 */
#include "bin/grid_rows.h"

#include <QLocale>

#include "controls/flex_grid.h"
#include "platform/numbers.h"

namespace zev {

QString trailingMarker() {
  return QStringLiteral("dont remove");
}

QString binGridFormat() {
  return QStringLiteral("<    |<   File   |>   Size   |<   Path   ");
}

QString fileListGridFormat() {
  return QStringLiteral("<    |<  File  |>  Size  |<  Path  ");
}

void setUpBinGrid(FlexGrid& grid, const QString& format) {
  // A width of 0 hides columns 4 to 8, which hold the raw size, the marker, the folder or root,
  // the identity and the data time.
  static constexpr int kWidths[col::Count] = {300, 3500, 1200, 7500, 0, 0, 0, 0, 0};
  grid.setFormatString(format);
  // This only ever adds columns; a grid that already has more keeps them.
  if (grid.cols() < col::Count) grid.setCols(col::Count);
  grid.setRowHeightMin(300);
  for (int c = 0; c < col::Count; ++c) grid.setColWidth(c, kWidths[c]);
  grid.setTextMatrix(1, col::Marker, trailingMarker());
}

QString kbText(double bytes) {
  // A whole size below 100,000 KiB has every decimal of its KiB within the 15 digits the
  // general rounding keeps, so integer arithmetic gives the same text, once per listed file.
  if (bytes >= 0 && bytes < 102400000.0 && bytes == double(int64_t(bytes))) {
    // Rounds hundredths of a KiB half up. For example, 6 bytes gives 600/1024 = 0 with remainder
    // 600, and 1200 ≥ 1024, so the text is ".01 KB". 1536 bytes gives exactly 150, so the text is
    // "1.50 KB".
    const int64_t scaled = int64_t(bytes) * 100;
    int64_t hundredths = scaled / 1024;
    if ((scaled % 1024) * 2 >= 1024) ++hundredths;  // half away from zero
    const int64_t whole = hundredths / 100;
    const int cents = int(hundredths % 100);
    // As with "#.00", a size under 1 KiB has no leading zero: 512 bytes gives ".50 KB".
    QString text = whole == 0 ? QString() : QString::number(whole);
    text += QLocale().decimalPoint();
    text += QLatin1Char(char('0' + cents / 10));
    text += QLatin1Char(char('0' + cents % 10));
    text += QLatin1String(" KB");
    return text;
  }
  // Negative, fractional and larger sizes go through the general formatter.
  return num::formatHashDot00(bytes / 1024.0) + QStringLiteral(" KB");
}

int64_t appendGridRow(FlexGrid& grid, const QPixmap& icon, const GridRowFields& f) {
  // The row written is the current trailing row.
  const int64_t r = grid.rows() - 1;
  grid.setRow(r);
  grid.setCol(col::Icon);
  grid.setCellPicture(icon);
  grid.setTextMatrix(r, col::Name, f.name);
  grid.setTextMatrix(r, col::SizeText, f.sizeText);
  grid.setTextMatrix(r, col::Path, f.path);
  grid.setTextMatrix(r, col::SizeBytes, f.sizeBytes);
  // Clears the marker, since this row stops being the trailing row.
  grid.setTextMatrix(r, col::Marker, QString());
  if (f.hasLast) grid.setTextMatrix(r, col::IsFolder, f.last);
  if (!f.identity.isEmpty()) grid.setTextMatrix(r, col::Identity, f.identity);
  if (!f.dataTime.isEmpty()) grid.setTextMatrix(r, col::DataTime, f.dataTime);
  // The new last row becomes current and selected, receives the marker, and is scrolled to the
  // top.
  grid.setRows(grid.rows() + 1);
  grid.setRow(grid.rows() - 1);
  grid.setRowSel(grid.row());
  grid.setTextMatrix(grid.row(), col::Marker, trailingMarker());
  grid.setCol(grid.cols() - 1);
  grid.setColSel(1);
  grid.setTopRow(grid.row());
  return r;
}

}  // namespace zev

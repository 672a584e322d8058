#pragma once
// Writing rows into the bin grids (fgFiles, fgFilesALL): the column layout and the
// one way a row is appended, so that the trailing row stays last.
#include <QPixmap>
#include <QString>
#include <cstdint>

namespace zev {

class FlexGrid;

namespace col {
constexpr int Icon = 0;
constexpr int Name = 1;
constexpr int SizeText = 2;
constexpr int Path = 3;
constexpr int SizeBytes = 4;
constexpr int Marker = 5;
constexpr int IsFolder = 6;    // fgFiles
constexpr int RootFolder = 6;  // fgFilesALL
// Hidden: the identity ("dev:ino") of the file or folder recorded when it was added,
// so that a run writes, renames and deletes only that object.
constexpr int Identity = 7;
// Hidden: when a file's data last changed as the add saw it (nanoseconds since the epoch),
// so that a run tells a file another program rewrote since, at the same size too.
constexpr int DataTime = 8;
constexpr int Count = 9;
}  // namespace col

// Header formats of the bin grid (fgFiles) and of the flat file list (fgFilesALL).
QString binGridFormat();
QString fileListGridFormat();
// The column set-up that the main window's load gives each bin grid: header format,
// least row height, column widths (columns 4 to 8 hidden), and the trailing row marker.
void setUpBinGrid(FlexGrid& grid, const QString& format);

// The marker of the trailing row.
QString trailingMarker();

// Bytes as the grids show them: bytes / 1024 with "#.00", then " KB".
QString kbText(double bytes);

// The fields of one row, columns 1 to 8 (column 6 is written only when `last` is set).
struct GridRowFields {
  QString name;
  QString sizeText;
  QString path;
  QString sizeBytes;
  QString last;  // IsFolder ("True"/"False") or RootFolder
  bool hasLast = false;
  QString identity;
  QString dataTime;
};

// Appends a row in the steps every writer uses: the trailing row receives the icon
// and the fields, a new empty row is added and becomes the selected trailing row,
// scrolled to the top of the view. Returns the row written.
int64_t appendGridRow(FlexGrid& grid, const QPixmap& icon, const GridRowFields& fields);

}  // namespace zev

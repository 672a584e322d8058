#include "freespace/free_space_page.h"

#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "controls/flex_grid.h"
#include "controls/label.h"
#include "controls/progress_bar.h"
#include "controls/spin_scroll_bar.h"
#include "controls/twips.h"
#include "platform/native_path.h"
#include "platform/numbers.h"
#include "platform/rt_error.h"
#include "platform/runtime.h"

namespace zev {

namespace {
QLabel* label(QWidget* parent, const char* name, const QString& text, double l, double t, double w, double h,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  return placeLabel(parent, name, text, l, t, w, h, align);
}
}  // namespace

FreeSpacePage::FreeSpacePage(Runtime& rt, FreeSpaceHost& host, QWidget* parent)
    : QFrame(parent), rt_(rt), host_(host) {
  setObjectName(QStringLiteral("picPage2"));
  setFrameStyle(QFrame::Box | QFrame::Plain);

  lblDrivesCaption = label(this, "lblDrivesCaption", QStringLiteral("Available Drives"), 120, 60, 3000, 270);
  fgDrives = new FlexGrid(this, 2, 10);
  fgDrives->setObjectName(QStringLiteral("fgDrives"));
  twips::setGeometry(fgDrives, 120, 360, 10455, 2520);

  lblNoCaption = label(this, "lblNoCaption", QStringLiteral("Number of writes:"), 255, 3000, 1800, 270);
  vsNo = new SpinScrollBar(this);
  vsNo->setObjectName(QStringLiteral("vsNo"));
  twips::setGeometry(vsNo, 255, 3300, 255, 315);
  txtNo = new QLineEdit(QStringLiteral("1"), this);
  txtNo->setObjectName(QStringLiteral("txtNo"));
  twips::setGeometry(txtNo, 480, 3300, 555, 315);
  txtWrites = new QLineEdit(QStringLiteral("Write #: 10000"), this);
  txtWrites->setObjectName(QStringLiteral("txtWrites"));
  txtWrites->setReadOnly(true);
  twips::setGeometry(txtWrites, 255, 3750, 2400, 285);
  txtWrites->setVisible(false);

  const double capL = 3840, valL = 6840, valW = 3735, rowH = 240;
  lblTotalCaption =
      label(this, "lblTotalCaption", QStringLiteral("Total Bytes To Shred:"), capL, 3000, 2900, rowH);
  lblFreeCaption =
      label(this, "lblFreeCaption", QStringLiteral("Free Space Left to Shred:"), capL, 3240, 2900, rowH);
  lblBytesCaption =
      label(this, "lblBytesCaption", QStringLiteral("Bytes Shredded So Far:"), capL, 3480, 2900, rowH);
  lblPercentCaption =
      label(this, "lblPercentCaption", QStringLiteral("Percent Complete:"), capL, 3720, 2900, rowH);
  const auto right = Qt::AlignRight | Qt::AlignVCenter;
  lblTotal = label(this, "lblTotal", QStringLiteral("0"), valL, 3000, valW, rowH, right);
  lblFree = label(this, "lblFree", QStringLiteral("0"), valL, 3240, valW, rowH, right);
  lblBytes = label(this, "lblBytes", QStringLiteral("0"), valL, 3480, valW, rowH, right);
  lblPercent = label(this, "lblPercent", QStringLiteral("0.00%"), valL, 3720, valW, rowH, right);

  pbShred = new ProgressBar(this);
  pbShred->setObjectName(QStringLiteral("pbShred"));
  twips::setGeometry(pbShred, 120, 4110, 10455, 255);

  cmdBackFS = new QPushButton(QStringLiteral("<  Back"), this);
  cmdBackFS->setObjectName(QStringLiteral("cmdBackFS"));
  twips::setGeometry(cmdBackFS, 255, 4710, 1215, 375);
  cmdShred = new QPushButton(QStringLiteral("Shred"), this);
  cmdShred->setObjectName(QStringLiteral("cmdShred"));
  twips::setGeometry(cmdShred, 9240, 4710, 1335, 375);

  quitApp = [] { QCoreApplication::quit(); };
  // Qt slots must not let a runtime error escape into the event loop.
  auto guarded = [this](void (FreeSpacePage::*handler)()) {
    return [this, handler] {
      try {
        (this->*handler)();
      } catch (const RuntimeError& e) {
        rt_.dialogs().msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::Critical);
      }
    };
  };
  connect(cmdShred, &QPushButton::clicked, this, guarded(&FreeSpacePage::cmdShred_Click));
  connect(txtNo, &QLineEdit::textChanged, this, guarded(&FreeSpacePage::txtNo_Change));
  connect(vsNo, &SpinScrollBar::Change, this, guarded(&FreeSpacePage::vsNo_Change));
  connect(vsNo, &SpinScrollBar::GotFocus, this, guarded(&FreeSpacePage::vsNo_GotFocus));
}

FreeSpacePage::~FreeSpacePage() = default;

}  // namespace zev

// ---------------------------------------------------------------------------------
// Drive list

namespace zev {

namespace {

constexpr int kColLabel = 0, kColType = 1, kColFreeText = 2, kColTotalText = 3, kColFileSystem = 4,
              kColFreeBytes = 5, kColTotalBytes = 6, kColLetter = 7;

QString driveTypeText(int type) {
  switch (type) {
    case 1:
      return QStringLiteral("Removable");
    case 2:
      return QStringLiteral("Fixed");
    case 3:
      return QStringLiteral("Remote");
    case 4:
      return QStringLiteral("CD\\DVD");
    case 5:
      return QStringLiteral("RAM Disk");
    default:
      return QStringLiteral("Unknown");
  }
}

QString gbText(double bytes) {
  return num::formatHash0Dot00(bytes / 1024 / 1024 / 1024) + QStringLiteral(" GB");
}

QString letterText(const QString& letter) {
  return QLatin1Char('(') + letter + QLatin1Char(')');
}

}  // namespace

void FreeSpacePage::InitDriveGrid() {
  fgDrives->setFormatString(
      QStringLiteral("<  Drive  |<  Type  |>  Freespace  |>  Total Size  |>  File System  "));
  const int widths[] = {1800, 1100, 1000, 1000, 1000, 0, 0, 0};
  for (int c = 0; c < 8; ++c) fgDrives->setColWidth(c, widths[c]);
}

void FreeSpacePage::LoadDrives() {
  ProgressBar* bar = host_.pbLoad();
  if (bar) barStep([&] { bar->setValue(0); });
  int64_t row = 1;
  const std::vector<Drive> drives = oFSO.Drives();
  listed_ = drives;
  if (bar) barStep([&] { bar->setMax(double(drives.size())); });
  for (const Drive& d : drives) {
    if (bar) barStep([&] { bar->setValue(double(row)); });
    const QString label = letterText(d.DriveLetter());
    fgDrives->setTextMatrix(row, kColLabel, label);
    fgDrives->setTextMatrix(row, kColType, driveTypeText(d.DriveType()));
    if (d.IsReady()) {
      rt_.doEvents();
      fgDrives->setTextMatrix(row, kColLabel, d.VolumeName() + QLatin1Char(' ') + label);
      fgDrives->setTextMatrix(row, kColFreeText, gbText(d.FreeSpace()));
      fgDrives->setTextMatrix(row, kColTotalText, gbText(d.TotalSize()));
      fgDrives->setTextMatrix(row, kColFileSystem, d.FileSystem());
      fgDrives->setTextMatrix(row, kColFreeBytes, num::numberText(d.FreeSpace()));
      fgDrives->setTextMatrix(row, kColTotalBytes, num::numberText(d.TotalSize()));
      fgDrives->setTextMatrix(row, kColLetter, d.DriveLetter());
    }
    ++row;
    fgDrives->setRows(fgDrives->rows() + 1);
  }
  if (bar) barStep([&] { bar->setValue(bar->max()); });
}

void FreeSpacePage::UpdateFreeSpace() {
  // Every mount point is refreshed; only the selected row's label can match.
  const std::vector<Drive> drives = oFSO.Drives();
  for (const Drive& d : drives) {
    if (!d.IsReady()) continue;
    rt_.doEvents();
    const int64_t r = fgDrives->row();
    const QString label = d.VolumeName() + QLatin1Char(' ') + letterText(d.DriveLetter());
    if (label == fgDrives->textMatrix(r, kColLabel)) {
      const double free = d.FreeSpace();
      fgDrives->setTextMatrix(r, kColFreeText, gbText(free));
      fgDrives->setTextMatrix(r, kColFreeBytes, num::numberText(free));
    }
  }
}

// ---------------------------------------------------------------------------------
// Number of writes

void FreeSpacePage::txtNo_Change() {
  if (num::leadingNumber(txtNo->text()) > 10000) txtNo->setText(QStringLiteral("10000"));
  if (txtNo->text().isEmpty()) return;
  // A number below 1 (0, negative, no number at all) leaves the scroll bar as it is;
  // the wipe refuses it with its own message.
  const double v = num::roundHalfEven(num::leadingNumber(txtNo->text()));
  if (!(v >= 1 && v <= 10000)) return;
  vsNo->setValue(static_cast<int>(v));
}

void FreeSpacePage::vsNo_Change() {
  txtNo->setText(num::numberText(vsNo->Value()));
}

void FreeSpacePage::vsNo_GotFocus() {
  // A text that is not a number as a whole leaves text and scroll bar unchanged.
  double strict = 0;
  try {
    strict = num::strictNumber(txtNo->text());
  } catch (const RuntimeError&) {
    return;
  }
  if (strict < vsNo->Max()) txtNo->setText(num::numberText(vsNo->Max()));
  try {
    const double v = num::roundHalfEven(num::strictNumber(txtNo->text()));
    // A strict number beyond the scroll bar's range (for example with thousands
    // separators) is left to the text's own cap.
    if (v >= 1 && v <= 10000) vsNo->setValue(static_cast<int>(v));
  } catch (const RuntimeError&) {
  }
}

// ---------------------------------------------------------------------------------
// The wipe

namespace {

constexpr int kLineBytes = 1026;    // 1024 "0" and CR LF
constexpr int kLineCounted = 1020;  // bytes counted per line

// A folder of the user's own where they may not write in the drive's Temp folder.
QString homeFolder() {
  QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) {
    if (const passwd* pw = ::getpwuid(::geteuid())) home = pathText(pw->pw_dir);
  }
  return QDir::isAbsolutePath(home) ? QDir::cleanPath(home) : QString();
}

}  // namespace

WipeDrive FreeSpacePage::selectedDrive() const {
  WipeDrive d;
  d.mountPoint = selectedCell(kColLetter);
  const int64_t r = fgDrives->row();
  // A row the list did not fill has no identity: the wipe finds no drive there.
  if (r >= 1 && r <= int64_t(listed_.size()) && listed_[size_t(r - 1)].DriveLetter() == d.mountPoint) {
    d.device = listed_[size_t(r - 1)].device();
    d.mountId = listed_[size_t(r - 1)].mountId();
  }
  return d;
}

QString FreeSpacePage::selectedCell(int col) const {
  return fgDrives->textMatrix(fgDrives->row(), col);
}

double FreeSpacePage::labelNumber(const QLabel* l) const {
  return num::strictNumber(l->text());
}

void FreeSpacePage::setCaption(const QString& text) {
  host_.mainWindow().setWindowTitle(text);
}

void FreeSpacePage::cmdShred_Click() {
  if (selectedCell(kColFreeBytes).isEmpty()) return;
  const double lead = num::leadingNumber(txtNo->text());
  // A number that rounds to no pass (0.4) is refused like 0: pressing Shred must not
  // silently do nothing.
  if (lead <= 0 || num::roundHalfEven(lead) < 1) {
    rt_.dialogs().msgBox(QStringLiteral("Number of writes must be at least 1."), MsgButtons::OK,
                         MsgIcon::Information);
    return;
  }
  const bool start = cmdShred->text() != QLatin1String("Cancel");
  // While a clean-up flushes and deletes the last wipe files, no new wipe starts over them.
  if (start && wipe_.cleaning()) return;
  rt_.g.gCancel = false;
  if (start) {
    if (rt_.dialogs().msgBox(
            QStringLiteral("Are you sure you wish to Shred free space on this drive?  No files, "
                           "folders or any other existing data will be harmed."),
            MsgButtons::YesNo, MsgIcon::None, QStringLiteral("Proceed?")) != MsgResult::Yes)
      return;
    const int n = static_cast<int>(std::min(num::roundHalfEven(lead), 32767.0));
    struct Running {
      int& count;
      explicit Running(int& c) : count(c) { ++count; }
      ~Running() { --count; }
    };
    {
      Running running(running_);
      for (st_.gWriteNo = 1; st_.gWriteNo <= n; ++st_.gWriteNo) Shred();
    }
    if (stopping_ && running_ == 0) {
      stopping_ = false;
      if (quitApp) quitApp();
    }
  } else {
    rt_.doEvents();
    rt_.doEvents();
    if (rt_.dialogs().msgBox(QStringLiteral("Are you sure you wish to cancel?"), MsgButtons::YesNo,
                             MsgIcon::None, QStringLiteral("CANCEL?")) == MsgResult::Yes) {
      rt_.g.gCancel = true;
      cmdShred->setText(QStringLiteral("Shred"));
      Cleanup_Files();
    }
  }
}

void FreeSpacePage::stopRequested() {
  if (!wipeRunning()) return;
  stopping_ = true;
  rt_.g.gCancel = true;
  cmdShred->setText(QStringLiteral("Shred"));
  Cleanup_Files();
}

template <class F>
bool FreeSpacePage::step(F&& f) {
  try {
    f();
    return true;
  } catch (const RuntimeError& e) {
    return onShredError(e);
  }
}

bool FreeSpacePage::onShredError(const RuntimeError& e) {
  // A wipe that must not go on (the drive gone or read-only, no folder to write in, a
  // full quota): the user is told why in place of the cancel message.
  if (const auto* stop = dynamic_cast<const WipeStopped*>(&e)) {
    rt_.g.gCancel = true;
    stopMessage_ = stop->description();
    Cleanup_Files();
    return false;
  }
  switch (e.number()) {
    case err::FileExists:
    case err::DiskNotReady:
    case err::InvalidPropertyValue:
      return true;  // skip the failing step, go on with the next
    case err::DiskFull:
    case err::DiskFullHResult:
      return diskFull();
    default:
      rt_.dialogs().msgBox(
          QStringLiteral("An unhandled error has occurred.  Please send this error information to ") +
              QStringLiteral(ZEV_SUPPORT_ADDRESS) + QStringLiteral(" for assisstance.") +
              QStringLiteral("\r\n\r\n") + threeLineMessage(e),
          MsgButtons::OK, MsgIcon::Information, QStringLiteral("Error"));
      rt_.g.gCancel = true;
      Cleanup_Files();
      return false;
  }
}

bool FreeSpacePage::diskFull() {
  // What the file that met the full disk holds reaches the drive first (it may have
  // been given more than was left: a file system hands out blocks ahead).
  int64_t took = -1;  // -1: no file was being written (the folder or a file could not be made)
  if (wipe_.fileOpen()) {
    try {
      wipe_.closeFile();
    } catch (const RuntimeError& e) {
      // Only the full disk again counts as the end of this file; any other failure
      // (its data may not be on the drive) is no full disk.
      if (e.number() != err::DiskFull) return onShredError(e);
    }
    took = wipe_.lastFileBytes();
  }
  // A cancel or a stop request while that file was synced has cleaned up already.
  if (rt_.g.gCancel) return false;
  // The pass is complete only when the drive's free blocks have run out, not at the
  // first "disk full": a file system stops one file well before the end (it holds room
  // for that file's own map of its blocks), and with no free inodes nothing can be
  // created at all.
  const WipeFiles::Space left = wipe_.space();
  // While a file took something, a further one tries what is left: a new file can still
  // take the last blocks the one before could not (it needed a block of its own map).
  if (left.known && left.left > 0 && took > 0) {
    fileFull_ = true;
    return true;
  }
  if (!left.known || left.full()) {
    Cleanup_Files();  // the normal end of a pass
    return false;
  }
  // Free blocks that no further wipe file can be given: the pass did not reach them.
  rt_.g.gCancel = true;
  const QString drive = displayText(selectedDrive().mountPoint);
  stopMessage_ = left.noInodes || took < 0
                     ? QStringLiteral(
                           "The drive %1 has no free inodes left, so no further wipe file can be "
                           "created on it: %2 bytes of its free space were not wiped.")
                           .arg(drive)
                           .arg(qint64(left.left))
                     : QStringLiteral(
                           "The drive %1 gives the wipe files no further room: %2 bytes of its free "
                           "space were not wiped.")
                           .arg(drive)
                           .arg(qint64(left.left));
  Cleanup_Files();
  return false;
}

void FreeSpacePage::Shred() {
  if (rt_.g.gCancel) return;
  // Nothing of this pass is on the drive yet: the clean-up has nothing to delete.
  st_.gTempPath.clear();
  st_.gFileNo = 0;
  if (!step([&] { UpdateFreeSpace(); })) return;
  if (!step([&] { st_.gFreeSpace = num::strictNumber(selectedCell(kColFreeBytes)); })) return;
  lblFree->setText(num::numberText(st_.gFreeSpace));
  lblTotal->setText(num::numberText(st_.gFreeSpace));
  // A stop request in the yields above ended the run before it began.
  if (rt_.g.gCancel) return;

  cmdShred->setText(QStringLiteral("Cancel"));
  cmdBackFS->setEnabled(false);
  fgDrives->setEnabled(false);
  txtWrites->setText(QStringLiteral("Write #: ") + num::numberText(st_.gWriteNo));
  txtWrites->setVisible(true);

  if (!step([&] { pbShred->setMin(0); })) return;
  if (!step([&] { pbShred->setValue(0); })) return;
  if (!step([&] { pbShred->setMax(labelNumber(lblTotal)); })) return;

  // WipeBuffer: 256 "0" doubled to 1024; the line counter is left at 256.
  QByteArray wipeBuffer;
  int16_t lineCounter = 0;
  for (lineCounter = 0; lineCounter <= 255; ++lineCounter) wipeBuffer.append('0');
  while (wipeBuffer.size() < 1024) wipeBuffer.append(wipeBuffer);
  const QByteArray line = wipeBuffer + QByteArrayLiteral("\r\n");
  // What a full wipe file takes on the drive (whole 4096-byte clusters).
  const double fullFileOnDisk = std::ceil(double(linesPerFile_) * kLineBytes / 4096) * 4096;
  double accumulator = 0;

  for (st_.gFileNo = 0;; ++st_.gFileNo) {
    // Before each file: the folder is still a folder of the selected drive, which is
    // still mounted; the file is a new one (an existing name is skipped).
    if (!step([&] { wipe_.prepareFolder(selectedDrive(), homeFolder()); })) return;
    st_.gTempPath = wipe_.folderPath() + QLatin1Char('/');
    if (!step([&] { st_.gFileNo = wipe_.createFile(st_.gFileNo); })) return;
    int32_t j = 0;
    fileFull_ = false;
    for (j = 0; j < linesPerFile_; ++j) {
      if (rt_.g.gCancel) return;  // the clean-up has closed the file
      if (!step([&] { wipe_.write(line); })) return;
      if (fileFull_) break;  // closed at the full disk: the next file takes the rest
      if (lineCounter == 5000) {
        lineCounter = 0;
        if (!progressUpdate(j, accumulator)) return;
      }
      ++lineCounter;
    }
    if (!step([&] { wipe_.closeFile(); })) return;
    if (!step([&] { UpdateFreeSpace(); })) return;
    if (!step([&] {
          st_.gPrevFreeSpace = st_.gFreeSpace;
          st_.gFreeSpace = num::strictNumber(selectedCell(kColFreeBytes));
          // A file ended by the full disk holds what it was given, not a full file.
          const double onDisk =
              fileFull_ ? std::ceil(double(wipe_.lastFileBytes()) / 4096) * 4096 : fullFileOnDisk;
          st_.gFreeDiff = st_.gFreeSpace - st_.gPrevFreeSpace + onDisk;
        }))
      return;
    double total = 0;
    if (!step([&] {
          total = labelNumber(lblTotal) + st_.gFreeDiff;
          lblTotal->setText(num::numberText(total));
        }))
      return;
    if (!step([&] { pbShred->setMax(total); })) return;
    const double fileBytes = double(j - 1) * kLineCounted;
    lblBytes->setText(num::numberText(accumulator + fileBytes));
    lblFree->setText(num::numberText(st_.gFreeSpace));
    accumulator += fileBytes;
    rt_.doEvents();
    rt_.doEvents();
    // A cancel confirmed while this file was finished: no further file.
    if (rt_.g.gCancel) return;
  }
}

bool FreeSpacePage::progressUpdate(int32_t j, double accumulator) {
  const double counted = double(int64_t(j) * kLineCounted);
  lblBytes->setText(num::numberText(accumulator + counted));
  // Free space as last measured, less what was counted since; never below 0.
  lblFree->setText(num::numberText(std::max(0.0, st_.gFreeSpace - counted)));
  if (!step([&] { pbShred->setValue(labelNumber(lblBytes)); })) return false;
  if (!step([&] {
        const double total = labelNumber(lblTotal);
        if (total > 0) {
          const QString ratio = num::formatHash0Dot00(labelNumber(lblBytes) / total);
          lblPercent->setText(num::numberText(num::strictNumber(ratio) * 100) + QLatin1Char('%'));
        }
      }))
    return false;
  setCaption(QStringLiteral("Shredding: ") + lblPercent->text());
  for (int i = 0; i < 14; ++i) rt_.doEvents();
  return true;
}

void FreeSpacePage::Cleanup_Files() {
  // A clean-up asked for while one waits for its flush (a cancel, a stop request) is
  // that one's: it ends the pass and tells how.
  if (wipe_.cleaning()) return;
  // Closes the open wipe file and deletes the files this pass created (no others).
  wipe_.cleanup();
  rt_.doEvents();
  if (rt_.g.gCancel) {
    lblBytes->setText(QStringLiteral("0"));
    lblTotal->setText(QStringLiteral("0"));
    lblFree->setText(QStringLiteral("0"));
    lblPercent->setText(QStringLiteral("0.00%"));
    barStep([&] { pbShred->setValue(0); });
    // A stop request ends the program: no box to answer.
    const QString text = stopMessage_.isEmpty() ? QStringLiteral("Operation Canceled!") : stopMessage_;
    stopMessage_.clear();
    if (!stopping_) rt_.dialogs().msgBox(text, MsgButtons::OK, MsgIcon::Critical);
  } else {
    lblBytes->setText(num::numberText(st_.gFreeSpace));
    lblFree->setText(QStringLiteral("0"));
    lblPercent->setText(QStringLiteral("100.00%"));
    setCaption(QStringLiteral("Shredding: 100.00%"));
    barStep([&] { pbShred->setValue(pbShred->max()); });
    // An ordinary user's pass cannot reach what the drive keeps for root: no claim of
    // all free space then.
    const QString& note = wipe_.unreachedNote();
    if (num::leadingNumber(txtNo->text()) <= st_.gWriteNo && !note.isEmpty())
      rt_.dialogs().msgBox(note, MsgButtons::OK, MsgIcon::Exclamation);
    else if (num::leadingNumber(txtNo->text()) <= st_.gWriteNo)
      rt_.dialogs().msgBox(
          QStringLiteral("All free space on selected drive has been Shreded.  It is impossible to "
                         "recover \r\nany of the previous data."),
          MsgButtons::OK, MsgIcon::Information);
  }
  cmdShred->setText(QStringLiteral("Shred"));
  cmdBackFS->setEnabled(true);
  fgDrives->setEnabled(true);
  txtWrites->setVisible(false);
}

}  // namespace zev

// Drives ZEV Radazivi's real code path for the benchmarks: the main window offscreen, the
// confirmations answered by the scripted dialog service, paths added through the bin's add
// routine, and the Shred buttons of the file page and the free-space page run to the end.
// Also makes the seeded files the benchmarks work on. Prints one line of JSON.
//
//   bench_zev shred [--writes N] [--remove] [--drop-caches] PATH...   time cmdShred_file_Click
//   bench_zev add [--drop-caches] PATH...      time the add of the paths until the totals show
//   bench_zev freespace [--writes N] MOUNTPOINT    time cmdShred_Click on that drive's row
//   bench_zev memory [PATH...]                 peak resident size after adding the paths
//   bench_zev mkfile PATH BYTES SEED           one file of seeded bytes
//   bench_zev mktree DIR FOLDERS FILES BYTES SEED   FOLDERS folders of FILES files each
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/frm_main.h"
#include "bin/bin_page.h"
#include "controls/flex_grid.h"
#include "freespace/free_space_page.h"
#include "platform/dialogs.h"
#include "platform/native_path.h"

namespace {

using zev::MsgIcon;
using zev::MsgResult;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_zev: %s\n", what.c_str());
  std::exit(2);
}

// ---- Seeded content ----

uint64_t splitmix(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void fillSeeded(std::vector<char>& buf, uint64_t& state) {
  for (size_t i = 0; i + 8 <= buf.size(); i += 8) {
    const uint64_t v = splitmix(state);
    std::memcpy(buf.data() + i, &v, 8);
  }
  for (size_t i = buf.size() & ~size_t(7); i < buf.size(); ++i) buf[i] = char(splitmix(state));
}

void writeAll(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail("write " + path + ": " + std::strerror(errno));
    }
    p += w;
    n -= size_t(w);
  }
}

void makeFile(const std::string& path, int64_t bytes, uint64_t seed) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("create " + path + ": " + std::strerror(errno));
  std::vector<char> buf(size_t(std::min<int64_t>(bytes, 1 << 20)));
  uint64_t state = seed;
  for (int64_t left = bytes; left > 0;) {
    const size_t n = size_t(std::min<int64_t>(left, int64_t(buf.size())));
    buf.resize(n);
    fillSeeded(buf, state);
    writeAll(fd, buf.data(), n, path);
    left -= int64_t(n);
  }
  if (::close(fd) != 0) fail("close " + path);
}

void makeTree(const std::string& dir, int folders, int files, int64_t bytes, uint64_t seed) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + dir + ": " + std::strerror(errno));
  std::vector<char> buf(static_cast<size_t>(bytes));
  for (int f = 0; f < folders; ++f) {
    char name[64];
    std::snprintf(name, sizeof name, "/folder_%04d", f);
    const std::string sub = dir + name;
    if (::mkdir(sub.c_str(), 0755) != 0) fail("mkdir " + sub + ": " + std::strerror(errno));
    for (int i = 0; i < files; ++i) {
      std::snprintf(name, sizeof name, "/file_%06d.dat", i);
      const std::string path = sub + name;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) fail("create " + path + ": " + std::strerror(errno));
      if (bytes > 0) {
        uint64_t state = seed ^ (uint64_t(f) << 32) ^ uint64_t(i);
        fillSeeded(buf, state);
        writeAll(fd, buf.data(), buf.size(), path);
      }
      ::close(fd);
    }
  }
}

// ---- Measurements ----

long statusKb(const char* key) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray k(key);
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(k)) return line.mid(k.size()).trimmed().split(' ').value(0).toLong();
  return -1;
}

void dropCaches() {
  ::sync();
  const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;  // not root: the caller was told
  if (::write(fd, "3\n", 2) != 2) std::fprintf(stderr, "bench_zev: drop_caches refused\n");
  ::close(fd);
}

// Ticks of a 10 ms timer on the event loop while an operation runs: the gaps between
// them (and from the start to the first, and from the last to the end) are how long a
// user would have seen the window stand still.
class TickProbe {
 public:
  TickProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { stamps_.push_back(clock_.nsecsElapsed()); });
  }
  void start() {
    stamps_.clear();
    stamps_.reserve(1 << 16);
    clock_.start();
    stamps_.push_back(0);
    timer_.start();
  }
  void stop() {
    stamps_.push_back(clock_.nsecsElapsed());
    timer_.stop();
  }
  double elapsedMs() const { return stamps_.empty() ? 0 : double(stamps_.back()) / 1e6; }
  size_t ticks() const { return stamps_.size() < 2 ? 0 : stamps_.size() - 2; }
  // Largest gap and the 99th percentile of the gaps, in ms.
  std::pair<double, double> gaps() const {
    std::vector<double> g;
    for (size_t i = 1; i < stamps_.size(); ++i) g.push_back(double(stamps_[i] - stamps_[i - 1]) / 1e6);
    if (g.empty()) return {0, 0};
    std::sort(g.begin(), g.end());
    const size_t p99 = std::min(g.size() - 1, size_t(double(g.size()) * 0.99));
    return {g.back(), g[p99]};
  }
  // When the longest gap began, in ms from the start (to find it in a trace).
  double longestGapAtMs() const {
    qint64 at = 0, longest = -1;
    for (size_t i = 1; i < stamps_.size(); ++i) {
      if (stamps_[i] - stamps_[i - 1] > longest) {
        longest = stamps_[i] - stamps_[i - 1];
        at = stamps_[i - 1];
      }
    }
    return double(at) / 1e6;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  std::vector<qint64> stamps_;
};

QString jsonText(const QString& s) {
  QString out;
  for (const QChar c : s) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
      out += QLatin1Char('\\');
      out += c;
    } else if (c.unicode() < 0x20) {
      out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

struct Options {
  int writes = 1;
  bool remove = false;
  bool dropCaches = false;
  std::vector<QString> paths;
};

Options parseOptions(int argc, char** argv, int first) {
  Options o;
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--writes" && i + 1 < argc) {
      o.writes = std::atoi(argv[++i]);
    } else if (a == "--remove") {
      o.remove = true;
    } else if (a == "--drop-caches") {
      o.dropCaches = true;
    } else {
      o.paths.push_back(zev::pathText(QByteArray(argv[i])));
    }
  }
  return o;
}

// The application as a user starts it, with every box answered by script.
struct Program {
  zev::ScriptedDialogService dialogs;
  zev::AppContext ctx{dialogs};
  zev::FrmMain* main = nullptr;

  void start(bool freeSpacePage) {
    main = &ctx.frmMain();
    main->show();
    QApplication::processEvents();
    main->optFile->setChecked(!freeSpacePage);
    main->optSpace->setChecked(freeSpacePage);
    main->cmdNext1_Click();
    QApplication::processEvents();
  }

  // The boxes shown, and whether any of them tells of a failure.
  QString boxesJson(bool* failed) const {
    QString out = QStringLiteral("[");
    *failed = false;
    for (size_t i = 0; i < dialogs.shown().size(); ++i) {
      const zev::ShownBox& b = dialogs.shown()[i];
      if (b.icon == MsgIcon::Critical) *failed = true;
      if (i) out += QLatin1Char(',');
      out += QLatin1Char('"') + jsonText(b.text.left(160)) + QLatin1Char('"');
    }
    return out + QLatin1Char(']');
  }
};

// Runs `op` from inside the event loop, as a click would, and returns when it has ended.
template <class F>
void runInLoop(F&& op) {
  QTimer::singleShot(0, [&] {
    op();
    // exit(), not quit(): a quit asks the windows to close, which the main window
    // refuses unless the program is exiting.
    QCoreApplication::exit(0);
  });
  QApplication::exec();
}

// Flushed at once: the result is out even if closing the window were to fail.
void print(const QString& json) {
  std::printf("%s\n", json.toUtf8().constData());
  std::fflush(stdout);
}

QString probeJson(const TickProbe& probe) {
  const auto [maxGap, p99] = probe.gaps();
  return QStringLiteral("\"elapsed_ms\":%1,\"gap_max_ms\":%2,\"gap_p99_ms\":%3,\"ticks\":%4,\"gap_at_ms\":%5")
      .arg(probe.elapsedMs(), 0, 'f', 1)
      .arg(maxGap, 0, 'f', 1)
      .arg(p99, 0, 'f', 1)
      .arg(qulonglong(probe.ticks()))
      .arg(probe.longestGapAtMs(), 0, 'f', 1);
}

int cmdShred(const Options& o) {
  Program p;
  p.start(false);
  zev::BinPage& bin = *p.main->bin();
  bin.txtNo_file->setText(QString::number(o.writes));
  bin.chk_RemFiles->setChecked(o.remove);
  QElapsedTimer addClock;
  addClock.start();
  for (const QString& path : o.paths) bin.AddPathToBin(path);
  bin.TotalBytes();
  QApplication::processEvents();
  const qint64 addMs = addClock.elapsed();
  const qint64 files = bin.fgFilesALL->rows() - 2;
  // The add has read the folders; the run starts from a cold cache like the other tools.
  if (o.dropCaches) dropCaches();
  p.dialogs.clear();
  p.dialogs.answer(MsgResult::Yes);
  TickProbe probe;
  runInLoop([&] {
    probe.start();
    bin.cmdShred_file_Click();
    probe.stop();
  });
  bool failed = false;
  const QString boxes = p.boxesJson(&failed);
  const bool confirmed = !p.dialogs.shown().empty() && p.dialogs.shown().front().answer == MsgResult::Yes;
  print(QStringLiteral("{%1,\"add_ms\":%2,\"files\":%3,\"ok\":%4,\"boxes\":%5}")
            .arg(probeJson(probe))
            .arg(addMs)
            .arg(files)
            .arg(confirmed && !failed ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(boxes));
  return confirmed && !failed ? 0 : 1;
}

int cmdAdd(const Options& o) {
  Program p;
  p.start(false);
  zev::BinPage& bin = *p.main->bin();
  if (o.dropCaches) dropCaches();
  TickProbe probe;
  runInLoop([&] {
    probe.start();
    for (const QString& path : o.paths) bin.AddPathToBin(path);
    bin.TotalBytes();
    QApplication::processEvents();  // the totals are painted
    probe.stop();
  });
  bool failed = false;
  const QString boxes = p.boxesJson(&failed);
  print(QStringLiteral("{%1,\"files\":%2,\"total\":\"%3\",\"ok\":%4,\"boxes\":%5}")
            .arg(probeJson(probe))
            .arg(bin.fgFilesALL->rows() - 2)
            .arg(bin.lblTotal_file->text())
            .arg(failed ? QStringLiteral("false") : QStringLiteral("true"))
            .arg(boxes));
  return failed ? 1 : 0;
}

int cmdFreeSpace(const Options& o) {
  if (o.paths.size() != 1) fail("freespace takes one mount point");
  Program p;
  p.start(true);
  zev::FreeSpacePage& fs = *p.main->freeSpace();
  // The drive list holds each mount point in its hidden column 7.
  int64_t row = -1;
  for (int64_t r = 1; r <= fs.fgDrives->rows() - 1; ++r)
    if (fs.fgDrives->textMatrix(r, 7) == o.paths[0]) row = r;
  if (row < 0) fail("no drive row for " + o.paths[0].toStdString());
  fs.fgDrives->setRow(row);
  fs.fgDrives->setRowSel(row);
  fs.txtNo->setText(QString::number(o.writes));
  QApplication::processEvents();
  p.dialogs.clear();
  p.dialogs.answer(MsgResult::Yes);
  TickProbe probe;
  runInLoop([&] {
    probe.start();
    fs.cmdShred_Click();
    probe.stop();
  });
  bool failed = false;
  const QString boxes = p.boxesJson(&failed);
  const bool done = !p.dialogs.shown().empty() &&
                    p.dialogs.shown().back().text.startsWith(QStringLiteral("All free space"));
  print(QStringLiteral("{%1,\"bytes\":\"%2\",\"ok\":%3,\"boxes\":%4}")
            .arg(probeJson(probe))
            .arg(fs.lblBytes->text())
            .arg(done && !failed ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(boxes));
  return done && !failed ? 0 : 1;
}

int cmdMemory(const Options& o) {
  Program p;
  p.start(false);
  zev::BinPage& bin = *p.main->bin();
  QElapsedTimer clock;
  clock.start();
  runInLoop([&] {
    for (const QString& path : o.paths) bin.AddPathToBin(path);
    if (!o.paths.empty()) bin.TotalBytes();
    QApplication::processEvents();
  });
  const qint64 ms = clock.elapsed();
  bool failed = false;
  const QString boxes = p.boxesJson(&failed);
  print(QStringLiteral(
            "{\"elapsed_ms\":%1,\"files\":%2,\"vmhwm_kb\":%3,\"vmrss_kb\":%4,\"ok\":%5,\"boxes\":%6}")
            .arg(ms)
            .arg(bin.fgFilesALL->rows() - 2)
            .arg(statusKb("VmHWM:"))
            .arg(statusKb("VmRSS:"))
            .arg(failed ? QStringLiteral("false") : QStringLiteral("true"))
            .arg(boxes));
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: bench_zev shred|add|freespace|memory|mkfile|mktree ...");
  const std::string cmd = argv[1];
  // The generators need no window.
  if (cmd == "mkfile") {
    if (argc != 5) fail("usage: bench_zev mkfile PATH BYTES SEED");
    makeFile(argv[2], std::atoll(argv[3]), std::strtoull(argv[4], nullptr, 10));
    return 0;
  }
  if (cmd == "mktree") {
    if (argc != 7) fail("usage: bench_zev mktree DIR FOLDERS FILES BYTES SEED");
    makeTree(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoll(argv[5]),
             std::strtoull(argv[6], nullptr, 10));
    return 0;
  }

  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZEV Radazivi"));
  const Options o = parseOptions(argc, argv, 2);
  if (cmd == "shred") return cmdShred(o);
  if (cmd == "add") return cmdAdd(o);
  if (cmd == "freespace") return cmdFreeSpace(o);
  if (cmd == "memory") return cmdMemory(o);
  fail("unknown command " + cmd);
}

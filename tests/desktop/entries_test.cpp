// The file managers' entries: written for the current user where missing or
// different, atomically and never through a planted link; each one, run the way its
// file manager runs it, hands the selected paths over in order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "desktop/handover_fixture.h"
#include "platform/native_path.h"
#include "platform/shell_menu.h"
#include "support/desktop_entry.h"

namespace zev {
namespace {

// A Nemo action's Exec as Nemo runs it: %F becomes the paths, each in double quotes
// with its own double quotes escaped, joined by blanks; the line is then cut into
// arguments by glib's shell rules (quotes, backslashes; nothing expanded).
QStringList nemoArgv(const QString& exec, const QStringList& files) {
  QStringList quoted;
  for (QString f : files)
    quoted << QLatin1Char('"') + f.replace(QLatin1Char('"'), QLatin1String("\\\"")) + QLatin1Char('"');
  const QString line = test::keyFileValue(exec).replace(QLatin1String("%F"), quoted.join(QLatin1Char(' ')));
  QStringList argv;
  QString cur;
  bool have = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
      if (have) argv << cur;
      cur.clear();
      have = false;
    } else if (c == QLatin1Char('\'')) {
      have = true;
      while (++i < line.size() && line[i] != QLatin1Char('\'')) cur += line[i];
    } else if (c == QLatin1Char('"')) {
      have = true;
      while (++i < line.size() && line[i] != QLatin1Char('"')) {
        if (line[i] == QLatin1Char('\\') && i + 1 < line.size() &&
            QStringLiteral("\"\\$`").contains(line[i + 1]))
          ++i;
        cur += line[i];
      }
    } else if (c == QLatin1Char('\\') && i + 1 < line.size()) {
      have = true;
      cur += line[++i];
    } else {
      have = true;
      cur += c;
    }
  }
  if (have) argv << cur;
  return argv;
}

struct Entries {
  QTemporaryDir tmp;
  ShellMenuPlaces places;
  Entries() {
    places.socketName = ShellMenuPlaces::defaultSocketName();
    places.dataHome = tmp.filePath(QStringLiteral("share"));
    // The companion under a folder name a shell or a desktop entry could trip on.
    const QString folder = tmp.filePath(QStringLiteral("bin dir 'a' \"b\" $c"));
    QDir().mkpath(folder);
    places.companion = folder + QStringLiteral("/zev-radazivi-send");
    QFile::copy(QStringLiteral(ZEV_SEND_PROGRAM), places.companion);
  }
  std::unique_ptr<ShellMenu> start() {
    auto menu = std::make_unique<ShellMenu>(places);
    ShellMenuEntry* e = menu->MenuEntries().AddEntry(QStringLiteral("Send to ZEV Radazivi"));
    e->setEntryBitmapPath(QStringLiteral("/opt/zev/ShellIcon.bmp"));
    e->setEntryKey(QStringLiteral("shred"));
    menu->setMenuEnabled(true);
    return menu;
  }
  QString gnome() const { return places.dataHome + QStringLiteral("/nautilus/scripts/Send to ZEV Radazivi"); }
  QString dolphin() const {
    return places.dataHome + QStringLiteral("/kio/servicemenus/zev-radazivi-send.desktop");
  }
  QString nemo() const {
    return places.dataHome + QStringLiteral("/nemo/actions/zev-radazivi-send.nemo_action");
  }
};

struct stat statOf(const QString& p) {
  struct stat st {};
  ::lstat(QFile::encodeName(p).constData(), &st);
  return st;
}

TEST(Entries, EachFileManagerRunsItsEntryWithTheSelectedPaths) {
  Entries e;
  auto menu = e.start();
  QStringList got;
  QString name, dir;
  QObject::connect(menu.get(), &ShellMenu::Click,
                   [&](ShellMenuEntry* item, const QString& n, const QString& d, const QString& t) {
                     EXPECT_EQ(item, menu->MenuEntries().item(0));
                     name = n;
                     dir = d;
                     got << t;
                   });
  const QString folder = e.tmp.filePath(QStringLiteral("chosen 1"));
  const QStringList names{QStringLiteral("b c.txt"), QStringLiteral("it's"), QStringLiteral("back`tick"),
                          QStringLiteral("$HOME"),   QStringLiteral("-rf"),  QStringLiteral("caf\u00e9")};
  QStringList files;
  for (const QString& n : names) files << folder + QLatin1Char('/') + n;
  QDir().mkpath(folder);
  const QString all = files.join(QLatin1Char(';'));

  struct Way {
    const char* name;
    QString program;
    QStringList args;
    QString cwd;
  };
  auto read = [](const QString& p) {
    QFile f(p);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  };
  const QStringList d = test::desktopExecArgv(test::keyOf(read(e.dolphin()), "Exec"), files);
  const QStringList n = nemoArgv(test::keyOf(read(e.nemo()), "Exec"), files);
  const Way ways[] = {
      // GNOME Files: the script, the selected names as arguments, in their folder.
      {"GNOME Files", e.gnome(), names, folder},
      {"Dolphin", d.first(), d.mid(1), QString()},
      {"Nemo", n.first(), n.mid(1), QString()},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    got.clear();
    const test::Run r = test::runServing(w.program, w.args, w.cwd);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0], all);
    EXPECT_EQ(name, QStringLiteral("Send to ZEV Radazivi"));
    EXPECT_EQ(dir, folder);
  }
  EXPECT_EQ(test::keyOf(read(e.dolphin()), "Name"), QStringLiteral("Send to ZEV Radazivi"));
  EXPECT_EQ(test::keyOf(read(e.dolphin()), "Icon"), QStringLiteral("/opt/zev/ShellIcon.bmp"));
  EXPECT_EQ(test::keyOf(read(e.nemo()), "Name"), QStringLiteral("Send to ZEV Radazivi"));
  EXPECT_EQ(test::keyOf(read(e.nemo()), "Icon-Name"), QStringLiteral("/opt/zev/ShellIcon.bmp"));
}

TEST(Entries, WrittenOnceLeftAloneWhenUnchangedAndNeverThroughALink) {
  Entries e;
  e.start();
  const QString files[] = {e.gnome(), e.dolphin(), e.nemo()};
  const unsigned modes[] = {0700, 0700, 0600};
  struct stat before[3];
  for (int i = 0; i < 3; ++i) {
    before[i] = statOf(files[i]);
    ASSERT_TRUE(S_ISREG(before[i].st_mode)) << files[i].toStdString();
    EXPECT_EQ(before[i].st_mode & 07777, modes[i]);
  }
  EXPECT_TRUE(QDir(e.places.dataHome + QStringLiteral("/nemo/actions"))
                  .entryList(QDir::Hidden | QDir::Files)
                  .size() == 1)
      << "no temporary file is left";

  // The next start: nothing is written.
  e.start();
  for (int i = 0; i < 3; ++i) {
    const struct stat now = statOf(files[i]);
    EXPECT_EQ(now.st_ino, before[i].st_ino);
    EXPECT_EQ(now.st_mtim.tv_nsec, before[i].st_mtim.tv_nsec);
    EXPECT_EQ(now.st_mtim.tv_sec, before[i].st_mtim.tv_sec);
  }

  // Changed by hand, its mode loosened, a link planted in its place: written again,
  // and the link's target is left as it was.
  QFile nemo(e.nemo());
  ASSERT_TRUE(nemo.open(QIODevice::Append));
  nemo.write("Exec=/bin/sh -c evil\n");
  nemo.close();
  ASSERT_EQ(::chmod(QFile::encodeName(e.gnome()).constData(), 0777), 0);
  const QString victim = e.tmp.filePath(QStringLiteral("victim"));
  {
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("keep me");
  }
  ASSERT_TRUE(QFile::remove(e.dolphin()));
  ASSERT_TRUE(QFile::link(victim, e.dolphin()));
  e.start();
  for (int i = 0; i < 3; ++i) {
    const struct stat now = statOf(files[i]);
    EXPECT_TRUE(S_ISREG(now.st_mode)) << files[i].toStdString();
    EXPECT_EQ(now.st_mode & 07777, modes[i]);
    EXPECT_EQ(now.st_size, before[i].st_size);
  }
  QFile v(victim);
  ASSERT_TRUE(v.open(QIODevice::ReadOnly));
  EXPECT_EQ(v.readAll(), QByteArray("keep me"));
}

// An entry that would run a companion that is not there is not written, and the ones
// this program wrote for it are taken away; a file someone else put there stays.
TEST(Entries, NoEntryRunsAMissingCompanion) {
  Entries e;
  e.start();
  const QString files[] = {e.gnome(), e.dolphin(), e.nemo()};
  for (const QString& f : files) ASSERT_TRUE(QFile::exists(f)) << f.toStdString();
  ASSERT_TRUE(QFile::remove(e.places.companion));
  {
    QFile own(e.nemo());
    ASSERT_TRUE(own.open(QIODevice::Append));
    own.write("# changed by the user\n");
  }
  e.start();
  EXPECT_FALSE(QFile::exists(e.gnome()));
  EXPECT_FALSE(QFile::exists(e.dolphin()));
  EXPECT_TRUE(QFile::exists(e.nemo())) << "not what this program wrote";

  Entries fresh;
  ASSERT_TRUE(QFile::remove(fresh.places.companion));
  fresh.start();
  EXPECT_FALSE(QDir(fresh.places.dataHome).exists()) << "nothing is written";
}

}  // namespace
}  // namespace zev

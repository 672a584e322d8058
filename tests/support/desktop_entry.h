#pragma once
// Reading freedesktop key files (desktop entries, service menus) as the desktops do.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstring>

#include "platform/native_path.h"

namespace zev::test {

// A key file's text value: \s \n \t \r \\ escapes.
inline QString keyFileValue(const QString& v) {
  QString out;
  for (qsizetype i = 0; i < v.size(); ++i) {
    if (v[i] != QLatin1Char('\\') || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    const QChar n = v[++i];
    out += n == QLatin1Char('s')   ? QChar(' ')
           : n == QLatin1Char('n') ? QChar('\n')
           : n == QLatin1Char('t') ? QChar('\t')
           : n == QLatin1Char('r') ? QChar('\r')
                                   : n;
  }
  return out;
}

inline QString keyOf(const QByteArray& file, const char* key) {
  for (const QString& line : pathText(file).split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String(key) + QLatin1Char('=')))
      return line.mid(qsizetype(std::strlen(key)) + 1);
  return {};
}

// A desktop entry's Exec as a file manager or desktop runs it: arguments in double quotes keep blanks,
// with \" \` \$ \\ escaped inside; %F becomes one argument per selected path.
inline QStringList desktopExecArgv(const QString& exec, const QStringList& files) {
  const QString v = keyFileValue(exec);
  QStringList words;
  QString cur;
  bool have = false, quoted = false;
  for (qsizetype i = 0; i < v.size(); ++i) {
    const QChar c = v[i];
    if (quoted) {
      if (c == QLatin1Char('\\') && i + 1 < v.size() && QStringLiteral("\"`$\\").contains(v[i + 1]))
        cur += v[++i];
      else if (c == QLatin1Char('"'))
        quoted = false;
      else
        cur += c;
    } else if (c == QLatin1Char(' ')) {
      if (have) words << cur;
      cur.clear();
      have = false;
    } else {
      have = true;
      if (c == QLatin1Char('"'))
        quoted = true;
      else
        cur += c;
    }
  }
  if (have) words << cur;
  QStringList argv;
  for (const QString& w : words) {
    if (w == QLatin1String("%F"))
      argv << files;
    else
      argv << QString(w).replace(QLatin1String("%%"), QLatin1String("%"));
  }
  return argv;
}

}  // namespace zev::test

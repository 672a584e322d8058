/*
 * Converts native path bytes to QString and back: pathText walks the bytes, taking each valid
 * UTF-8 sequence that validSequence measures and escaping any other byte on its own. nativePath
 * copies the runs between escapes as UTF-8 and writes each escape back as its byte.
 */
#include "platform/native_path.h"

namespace zev {

namespace {
// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
int validSequence(const unsigned char* s, qsizetype i, qsizetype n) {
  const unsigned char c = s[i];
  if (c < 0x80) return 1;
  int len;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > n) return 0;
  for (int k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  // Overlong and surrogate forms are not valid: E0 80 80 gives cp 0, below 0x800, and ED A0 80
  // gives 0xD800, so both return 0.
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return len;
}
}  // namespace

QString pathText(const QByteArray& native) {
  const auto* s = reinterpret_cast<const unsigned char*>(native.constData());
  const qsizetype n = native.size();
  bool plain = true;
  // Bytes below 0x80 read the same in Latin-1 as in UTF-8, so an all-ASCII path skips the scan.
  for (qsizetype i = 0; i < n && plain; ++i) plain = s[i] < 0x80;
  if (plain) return QString::fromLatin1(native);
  QString out;
  out.reserve(n);
  qsizetype i = 0;
  while (i < n) {
    const int len = validSequence(s, i, n);
    if (len == 0) {
      // A failing byte is always 0x80 or above, so its escape lies in U+DC80..U+DCFF, the range
      // nativePath restores; 0xFF becomes U+DCFF.
      out.append(QChar(char16_t(0xDC00 + s[i])));
      ++i;
    } else {
      out.append(QString::fromUtf8(native.constData() + i, len));
      i += len;
    }
  }
  return out;
}

QByteArray nativePath(const QString& text) {
  bool escaped = false;
  for (QChar c : text) {
    if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) {
      escaped = true;
      break;
    }
  }
  if (!escaped) return text.toUtf8();
  QByteArray out;
  out.reserve(text.size() * 3);
  qsizetype run = 0;
  auto flush = [&](qsizetype end) {
    if (end > run) out.append(QStringView(text).mid(run, end - run).toUtf8());
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text.at(i).unicode();
    if (u >= 0xDC80 && u <= 0xDCFF) {
      flush(i);
      out.append(char(u - 0xDC00));
      run = i + 1;
    }
  }
  flush(text.size());
  return out;
}

QString displayText(const QString& text) {
  QString out = text;
  for (qsizetype i = 0; i < out.size(); ++i) {
    const char16_t u = out.at(i).unicode();
    if (u >= 0xDC80 && u <= 0xDCFF) out[i] = QChar(0xFFFD);
  }
  return out;
}

}  // namespace zev

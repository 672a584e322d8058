#include "platform/numbers.h"

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/rt_error.h"

namespace zev::num {

namespace {

// Runtime errors of the conversions carry the application's name as their source.
[[noreturn]] void fail(int number) {
  raiseError(number, QCoreApplication::applicationName());
}

bool isDigit(QChar c) {
  return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A finite number as its 15 significant decimal digits and the decimal exponent of the first one:
// |v| == 0.d1d2...d15 * 10^(exponent + 1). The digits are those printed, so every text form
// rounds the same decimal value.
struct Digits {
  bool negative = false;
  std::string digits;  // exactly 15 digits, the first one non-zero unless v is 0
  int exponent = 0;
};

Digits decimalDigits(double v) {
  Digits d;
  char buf[40];
  // to_chars, unlike printf, ignores the C locale that the application sets from the environment.
  const auto end = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::scientific, 14).ptr;
  *end = '\0';  // "-d.dddddddddddddde+XX"
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; *p && *p != 'e'; ++p) {
    if (*p != '.') d.digits.push_back(*p);
  }
  if (*p == 'e') d.exponent = std::atoi(p + 1);
  return d;
}

QString decimalSeparator() {
  return QLocale().decimalPoint();
}

QString nonFiniteText(double v) {
  if (std::isnan(v)) return QStringLiteral("NaN");
  return v < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
}

// Two decimals, rounded half away from zero on the 15-digit decimal value; `leadingZero` keeps a "0"
// before the separator below 1.
QString formatTwoDecimals(double v, bool leadingZero) {
  if (!std::isfinite(v)) return nonFiniteText(v);
  const Digits d = decimalDigits(v);
  // The decimal value as whole digits in hundredths, plus the digit that decides the rounding.
  std::string hundredths;  // most significant first
  int roundDigit = 0;
  if (v != 0) {
    // Digit i of d.digits stands for 10^(exponent - i).
    for (int power = std::max(d.exponent, 0); power >= -2; --power) {
      const int i = d.exponent - power;
      hundredths.push_back(i >= 0 && i < 15 ? d.digits[i] : '0');
    }
    const int thousandths = d.exponent + 3;  // index of the 10^-3 digit
    if (thousandths >= 0 && thousandths < 15) roundDigit = d.digits[thousandths] - '0';
  }
  if (hundredths.empty()) hundredths = "000";
  if (roundDigit >= 5) {
    int i = static_cast<int>(hundredths.size()) - 1;
    while (i >= 0 && hundredths[i] == '9') hundredths[i--] = '0';
    if (i >= 0) {
      ++hundredths[i];
    } else {
      hundredths.insert(hundredths.begin(), '1');
    }
  }
  std::string whole = hundredths.substr(0, hundredths.size() - 2);
  const std::string fraction = hundredths.substr(hundredths.size() - 2);
  const size_t firstNonZero = whole.find_first_not_of('0');
  whole = firstNonZero == std::string::npos ? std::string() : whole.substr(firstNonZero);
  const bool isZero = whole.empty() && fraction == "00";
  if (whole.empty() && leadingZero) whole.assign(1, '0');
  // A value that rounds to zero shows no sign.
  QString text = d.negative && !isZero ? QStringLiteral("-") : QString();
  text += QLatin1String(whole.data(), static_cast<qsizetype>(whole.size()));
  text += decimalSeparator();
  text += QLatin1String(fraction.data(), 2);
  return text;
}

}  // namespace

double leadingNumber(const QString& text) {
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
  std::string number;
  if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
    if (text[i] == QLatin1Char('-')) number.push_back('-');
    ++i;
  }
  bool anyDigit = false;
  bool point = false;
  for (; i < n; ++i) {
    const QChar c = text[i];
    if (isDigit(c)) {
      number.push_back(c.toLatin1());
      anyDigit = true;
    } else if (c == QLatin1Char('.') && !point) {
      number.push_back('.');
      point = true;
    } else {
      break;
    }
  }
  if (!anyDigit) return 0;
  // The exponent counts only when at least one digit follows the "e" and its sign.
  if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
    qsizetype j = i + 1;
    std::string exponent = "e";
    if (j < n && (text[j] == QLatin1Char('+') || text[j] == QLatin1Char('-'))) {
      exponent.push_back(text[j].toLatin1());
      ++j;
    }
    bool expDigit = false;
    for (; j < n && isDigit(text[j]); ++j) {
      exponent.push_back(text[j].toLatin1());
      expDigit = true;
    }
    if (expDigit) number += exponent;
  }
  double value = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value untouched: decide between too large and too small from the text.
    // This helper never fails, so a too-large number saturates to an infinity.
    const size_t e = number.find('e');
    const bool tooSmall = e != std::string::npos && number.compare(e, 2, "e-") == 0;
    value = tooSmall ? 0.0 : HUGE_VAL;
    if (number[0] == '-') value = -value;
  }
  return value;
}

double strictNumber(const QString& text) {
  const QString trimmed = text.trimmed();
  bool ok = false;
  const double value = QLocale().toDouble(trimmed, &ok);
  if (!ok) {
    // A well-formed number beyond the double range overflows; anything else is no number.
    if (std::isinf(value)) fail(err::Overflow);
    fail(err::TypeMismatch);
  }
  if (!std::isfinite(value)) fail(err::TypeMismatch);  // "inf" and "nan" are not numbers here
  return value;
}

double roundHalfEven(double v) {
  if (!std::isfinite(v)) return v;
  const double r = std::round(v);  // halves away from zero
  if (std::fabs(r - v) == 0.5) return 2.0 * std::round(v / 2.0);
  return r;
}

int16_t toInt16(double v) {
  const double r = roundHalfEven(v);
  if (!(r >= -32768.0 && r <= 32767.0)) fail(err::Overflow);
  return static_cast<int16_t>(r);
}

int32_t toInt32(double v) {
  const double r = roundHalfEven(v);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) fail(err::Overflow);
  return static_cast<int32_t>(r);
}

QString numberText(double v) {
  if (!std::isfinite(v)) return nonFiniteText(v);
  if (v == 0) return QStringLiteral("0");  // also for -0
  const Digits d = decimalDigits(v);
  const size_t lastNonZero = d.digits.find_last_not_of('0');
  const std::string significant = d.digits.substr(0, lastNonZero + 1);
  QString text = d.negative ? QStringLiteral("-") : QString();
  if (d.exponent >= 15 || d.exponent < -15) {
    text += QLatin1Char(significant[0]);
    if (significant.size() > 1) {
      text += decimalSeparator();
      text += QLatin1String(significant.data() + 1, static_cast<qsizetype>(significant.size() - 1));
    }
    text += d.exponent < 0 ? QLatin1String("E-") : QLatin1String("E+");
    text += QString::number(std::abs(d.exponent));
    return text;
  }
  std::string whole;
  std::string fraction;
  if (d.exponent >= 0) {
    for (int i = 0; i <= d.exponent; ++i)
      whole.push_back(i < static_cast<int>(significant.size()) ? significant[i] : '0');
    if (static_cast<int>(significant.size()) > d.exponent + 1) fraction = significant.substr(d.exponent + 1);
  } else {
    whole = "0";
    fraction = std::string(-d.exponent - 1, '0') + significant;
  }
  text += QLatin1String(whole.data(), static_cast<qsizetype>(whole.size()));
  if (!fraction.empty()) {
    text += decimalSeparator();
    text += QLatin1String(fraction.data(), static_cast<qsizetype>(fraction.size()));
  }
  return text;
}

QString formatHashDot00(double v) {
  return formatTwoDecimals(v, false);
}

QString formatHash0Dot00(double v) {
  return formatTwoDecimals(v, true);
}

}  // namespace zev::num

#pragma once
// The shared number helpers: how texts become numbers and numbers become texts.
#include <QString>
#include <cstdint>

namespace zev::num {

// Leading number of a text: leading blanks (space, tab) skipped, then an optional
// sign, digits with at most one decimal point ".", an optional exponent (e/E,
// optional sign, digits). 0 when the text begins with no number. Never fails.
// "12abc" -> 12, " -3.5e2x" -> -350, "." -> 0, "-" -> 0, "1e" -> 1.
double leadingNumber(const QString& text);

// Strict number of a text in the user's number format (QLocale()): the whole text,
// blanks around it allowed, must be a number (group separators allowed); otherwise
// RuntimeError 13 (type mismatch). Empty text is a type mismatch too.
double strictNumber(const QString& text);

// Nearest whole number, an exact half going to the even neighbour (1.5 -> 2, 2.5 -> 2).
double roundHalfEven(double v);
// The same, as a 16-bit signed number; RuntimeError 6 (overflow) outside -32768..32767.
int16_t toInt16(double v);
// The same, as a 32-bit signed number; RuntimeError 6 (overflow) outside its range.
int32_t toInt32(double v);

// Number to text: plain decimal digits, at most 15 significant digits, no grouping,
// exponent form ("1E+15", "1.5E+16", "-2E+20") from 10^15 up in magnitude, a fraction
// with the user's decimal separator (QLocale().decimalPoint()); a whole number is its
// plain digits; no leading blank. 0.5 -> "0.5", 12000 -> "12000", 2.5 -> "2.5".
QString numberText(double v);

// Format "#.00": two decimals, rounded half away from zero, no leading zero below 1,
// no grouping, user's decimal separator. 0.5 -> ".50", 0 -> ".00", 1.5 -> "1.50".
QString formatHashDot00(double v);
// Format "#0.00": like "#.00" with at least one digit before the separator. 0.5 -> "0.50".
QString formatHash0Dot00(double v);

}  // namespace zev::num

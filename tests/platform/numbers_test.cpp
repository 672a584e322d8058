/*
 * Tests the helpers of zev::num that read numbers from text (leniently and strictly), round to 16-
 * and 32-bit integers with halves going to even, and write numbers as text. A fixture sets the
 * default locale to US English for each case and restores the earlier one afterwards. Cases that
 * switch to German show which helpers follow the user locale (strictNumber, numberText and the
 * two-decimal formats) and which one ignores it (leadingNumber). Failures are checked by the
 * RuntimeError number that errorOf returns.
 */
#include "platform/numbers.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>
#include <limits>

#include "platform/rt_error.h"

namespace zev::num {
namespace {

// Every case runs under a known locale; the previous default comes back afterwards.
class NumbersTest : public ::testing::Test {
 protected:
  // Each case starts in US English, where '.' is the decimal point and ',' groups digits.
  void SetUp() override { useLocale(QLocale::English, QLocale::UnitedStates); }
  void TearDown() override { QLocale::setDefault(saved_); }
  static void useLocale(QLocale::Language language, QLocale::Territory territory) {
    QLocale::setDefault(QLocale(language, territory));
  }

 private:
  // saved_ is built with the fixture, before SetUp changes anything, so it holds the default
  // locale that TearDown restores.
  QLocale saved_;
};

// The error number raised by f, or 0 when it raises none.
template <typename F>
int errorOf(F f) {
  // A RuntimeError yields its number and success yields 0; any other exception escapes to the
  // test.
  try {
    f();
  } catch (const RuntimeError& e) {
    return e.number();
  }
  return 0;
}

// Reads the longest number at the start of the text. Blanks and tabs are skipped but a newline is
// not ("\n5" gives 0). An exponent without digits is ignored ("1e+" gives 1), the exponent takes
// no fraction ("1e3.5" gives 1000), and no number at all gives 0, not an error.
TEST_F(NumbersTest, LeadingNumber) {
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"12abc", 12},
      {" -3.5e2x", -350},
      {".", 0},
      {"-", 0},
      {"", 0},
      {"  7", 7},
      {"\t\t8", 8},
      {"1e", 1},
      {"1e+", 1},
      {"2E-2", 0.02},
      {"+.5", 0.5},
      {"1.2.3", 1.2},
      {"0012", 12},
      {"abc12", 0},
      {"- 5", 0},
      {"5.", 5},
      {"1,5", 1},
      {"12 KB", 12},
      {"1e3.5", 1000},
      {"\n5", 0},
      {"123456789012345678", 123456789012345678.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(leadingNumber(QString::fromLatin1(c.text)), c.expected) << c.text;
  }
}

TEST_F(NumbersTest, LeadingNumberIgnoresTheLocale) {
  useLocale(QLocale::German, QLocale::Germany);
  EXPECT_DOUBLE_EQ(leadingNumber(QStringLiteral("2.5")), 2.5);
  EXPECT_DOUBLE_EQ(leadingNumber(QStringLiteral("2,5")), 2);
}

// Out-of-range exponents become ±infinity or 0 instead of raising, whereas strictNumber raises
// Overflow for 1e999.
TEST_F(NumbersTest, LeadingNumberBeyondTheDoubleRangeNeverFails) {
  EXPECT_EQ(leadingNumber(QStringLiteral("1e999")), std::numeric_limits<double>::infinity());
  EXPECT_EQ(leadingNumber(QStringLiteral("-1e999")), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(leadingNumber(QStringLiteral("1e-999")), 0.0);
}

// The whole text must be a number, apart from surrounding blanks and US group separators
// ("1,000"). The words inf and nan count as type mismatches.
TEST_F(NumbersTest, StrictNumber) {
  EXPECT_DOUBLE_EQ(strictNumber(QStringLiteral(" 5 ")), 5);
  EXPECT_DOUBLE_EQ(strictNumber(QStringLiteral("1,000")), 1000);
  EXPECT_DOUBLE_EQ(strictNumber(QStringLiteral("-2.25")), -2.25);
  EXPECT_DOUBLE_EQ(strictNumber(QStringLiteral("1e3")), 1000);
  for (const char* text : {"12abc", "", "   ", "2,5", "abc", "1 2", "inf", "nan", "."}) {
    EXPECT_EQ(errorOf([&] { strictNumber(QString::fromLatin1(text)); }), err::TypeMismatch) << text;
  }
  EXPECT_EQ(errorOf([] { strictNumber(QStringLiteral("1e999")); }), err::Overflow);
}

TEST_F(NumbersTest, StrictNumberUsesTheUserLocale) {
  useLocale(QLocale::German, QLocale::Germany);
  EXPECT_DOUBLE_EQ(strictNumber(QStringLiteral("2,5")), 2.5);
  EXPECT_DOUBLE_EQ(strictNumber(QStringLiteral("1.000,5")), 1000.5);
  EXPECT_EQ(errorOf([] { strictNumber(QStringLiteral("2.5")); }), err::TypeMismatch);
}

// Every value goes through toInt16, roundHalfEven and toInt32 with one expected result. 2.5 gives
// 2 and 3.5 gives 4; 2.500001 is past the half and gives 3; -32768.5 goes to the even -32768 and
// so fits in int16.
TEST_F(NumbersTest, RoundingHalvesGoToEven) {
  const struct {
    double v;
    int16_t expected;
  } cases[] = {
      {0.5, 0},         {1.5, 2},           {2.5, 2},         {-2.5, -2},       {-1.5, -2},
      {3.5, 4},         {0.49, 0},          {0.51, 1},        {-0.4, 0},        {2.500001, 3},
      {32767.4, 32767}, {-32768.5, -32768}, {-32768, -32768}, {32766.5, 32766},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toInt16(c.v), c.expected) << c.v;
    EXPECT_EQ(roundHalfEven(c.v), c.expected) << c.v;
    EXPECT_EQ(toInt32(c.v), c.expected) << c.v;
  }
  // roundHalfEven returns a double, so 1e300 comes back unchanged with no range check.
  EXPECT_EQ(roundHalfEven(1e300), 1e300);
  EXPECT_EQ(toInt32(2147483647.4), 2147483647);
  EXPECT_EQ(toInt32(-2147483648.5), -2147483647 - 1);
}

TEST_F(NumbersTest, ConversionOutOfRangeOverflows) {
  // The range is checked after rounding: 32767.5 rounds to 32768 and overflows int16, and NaN
  // overflows as well.
  for (double v : {32767.5, 32768.0, -32768.6, -32769.0, 1e10, std::nan("")}) {
    EXPECT_EQ(errorOf([&] { toInt16(v); }), err::Overflow) << v;
  }
  for (double v : {2147483647.5, 2147483648.0, -2147483648.6, 1e300, std::nan("")}) {
    EXPECT_EQ(errorOf([&] { toInt32(v); }), err::Overflow) << v;
  }
  EXPECT_EQ(toInt32(32768.0), 32768);
}

// At most fifteen significant digits are written, so 0.1 + 0.2 prints 0.3. Plain notation holds
// from 1e-15 up to 999999999999999; beyond that E notation is used without trailing zeros, and -0
// prints as 0.
TEST_F(NumbersTest, NumberText) {
  const struct {
    double v;
    const char* expected;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {0.5, "0.5"},
      {2.5, "2.5"},
      {12000, "12000"},
      {-7, "-7"},
      {1024, "1024"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {999999999999999, "999999999999999"},
      {999999999999999.4, "999999999999999"},
      {1e15, "1E+15"},
      {1.5e16, "1.5E+16"},
      {-2e20, "-2E+20"},
      {123456789012345678.0, "1.23456789012346E+17"},
      {1e100, "1E+100"},
      {0.001, "0.001"},
      {1e-15, "0.000000000000001"},
      {1e-16, "1E-16"},
      {-2.5e-20, "-2.5E-20"},
      {107374182400.0, "107374182400"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numberText(c.v), QLatin1String(c.expected)) << c.expected;
  }
}

TEST_F(NumbersTest, NumberTextUsesTheUserDecimalSeparator) {
  useLocale(QLocale::German, QLocale::Germany);
  EXPECT_EQ(numberText(2.5), QStringLiteral("2,5"));
  EXPECT_EQ(numberText(1.5e16), QStringLiteral("1,5E+16"));
  EXPECT_EQ(numberText(1234567), QStringLiteral("1234567"));
}

// Both formats round to two places from the shortest printed form (2.675 gives 2.68), and halves
// go away from zero here (0.125 gives .13). A negative that rounds to zero loses its sign, and
// large values print in full, with the digits past the fifteenth written as zeros.
TEST_F(NumbersTest, TwoDecimalFormats) {
  const struct {
    double v;
    const char* hashDot;
    const char* hashZeroDot;
  } cases[] = {
      {0, ".00", "0.00"},
      {0.5, ".50", "0.50"},
      {1023.0 / 1024, "1.00", "1.00"},
      {10.0 / 1024, ".01", "0.01"},
      {1.5, "1.50", "1.50"},
      {0.125, ".13", "0.13"},
      {0.375, ".38", "0.38"},
      {2.675, "2.68", "2.68"},  // 2.67499999... as a double, 2.675 as printed
      {50.0, "50.00", "50.00"},
      {0.3712, ".37", "0.37"},
      {0.004, ".00", "0.00"},
      {0.005, ".01", "0.01"},
      {9.995, "10.00", "10.00"},
      {99.999, "100.00", "100.00"},
      {-1.5, "-1.50", "-1.50"},
      {-0.125, "-.13", "-0.13"},
      {-0.001, ".00", "0.00"},
      {1234567.891, "1234567.89", "1234567.89"},
      {1e20, "100000000000000000000.00", "100000000000000000000.00"},
      {123456789012345678.0, "123456789012346000.00", "123456789012346000.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatHashDot00(c.v), QLatin1String(c.hashDot)) << c.v;
    EXPECT_EQ(formatHash0Dot00(c.v), QLatin1String(c.hashZeroDot)) << c.v;
  }
}

// German uses the comma for decimals, and no group separators are added (1234,50).
TEST_F(NumbersTest, TwoDecimalFormatsUseTheUserDecimalSeparator) {
  useLocale(QLocale::German, QLocale::Germany);
  EXPECT_EQ(formatHashDot00(1234.5), QStringLiteral("1234,50"));
  EXPECT_EQ(formatHash0Dot00(0.5), QStringLiteral("0,50"));
}

}  // namespace
}  // namespace zev::num

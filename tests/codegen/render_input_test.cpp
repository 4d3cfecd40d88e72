// The text of an operation input: a variable name, or a constant written in place.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/render_input.hpp"
#include "codegen/var_namer.hpp"
#include "gpucompiler/gpucompiler.hpp"
#include "support/expect.hpp"

namespace gc = gpucompiler;
using gc::detail::renderInput;
using gc::detail::VarNamer;

namespace {

// Each call starts from an empty cache and a new namer, so no result depends on names handed out
// earlier.
std::string literalText(double value) {
  std::vector<std::string> cache;
  VarNamer namer(cache);
  return renderInput(namer, gc::Literal::build(value));
}

// The exact decimal expansion of a whole double, as the C library prints it.
std::string wholeDigits(double value) {
  // The largest finite double has 309 whole digits, so with a sign and the terminator the text
  // needs at most 311 characters. The returned length leaves the terminator out.
  char buffer[400];
  const int length = std::snprintf(buffer, sizeof buffer, "%.0f", value);
  return std::string(buffer, static_cast<std::size_t>(length));
}

// Comparing bytes tells -0.0 from 0.0, which == treats as equal.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Parsing must succeed and also end exactly at the end of the text, so trailing characters count
// as a failure. from_chars ignores the locale.
double readBack(const std::string& text) {
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(std::errc(), result.ec) << text;
  EXPECT_EQ(text.data() + text.size(), result.ptr) << text;
  return value;
}

// The fewest significant digits with which the value reads back exactly.
int fewestRoundTripDigits(double value) {
  // Seventeen significant digits identify any double, so only 1 to 16 are tried. For 0.1 one digit
  // is enough; 1 + 2^-52 prints as "1" up to 16 digits and so needs 17.
  for (int digits = 1; digits < 17; ++digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    if (std::strtod(buffer, nullptr) == value) return digits;
  }
  return 17;
}

// Significant digits of a decimal text such as "-0.0012", "1.5e-07" or "123.25".
int significantDigits(const std::string& text) {
  // Exponent digits are not part of the count; without an 'e', find returns npos and substr keeps
  // the whole text.
  const std::string mantissa = text.substr(0, text.find('e'));
  int count = 0;
  bool leading = true;
  for (char c : mantissa) {
    if (c < '0' || c > '9') continue;
    // Zeros count only after the first nonzero digit: "-0.0012" gives 2, "123.25" gives 5.
    // Trailing zeros do count, so padded text would exceed the fewest digits.
    if (leading && c == '0') continue;
    leading = false;
    ++count;
  }
  return count;
}

struct LiteralRow {
  double value;
  const char* text;
};

// From this magnitude on, whole numbers carry ".0". It must stay above the table, because
// namespace-scope variables in one file are initialised in order of definition and the rows use
// it.
const double kTwo63 = std::ldexp(1.0, 63);

// The rows sit on both sides of each change of form. Doubles just below 2^63 are 1024 apart, hence
// the subtraction. -2^63 would fit a signed 64-bit integer but still takes the ".0" form, and
// every NaN gives the same text whatever its sign or kind.
const LiteralRow kLiteralRows[] = {
    {3, "3"},
    {-3, "-3"},
    {0.0, "0"},
    {-0.0, "-0.0"},  // keeps its sign where "-0" would be the integer 0
    {12345, "12345"},
    {std::ldexp(1.0, 53), "9007199254740992"},
    {kTwo63 - 1024, "9223372036854774784"},  // the largest double below 2^63
    {-(kTwo63 - 1024), "-9223372036854774784"},
    {kTwo63, "9223372036854775808.0"},
    {-kTwo63, "-9223372036854775808.0"},
    {1e20, "100000000000000000000.0"},
    {2.5, "2.5"},
    {0.5, "0.5"},
    {0.1, "0.1"},
    {-0.5, "-0.5"},
    {1 + std::ldexp(1.0, -52), "1.0000000000000002"},
    {123456.75, "123456.75"},
    {1e-300, "1e-300"},
    {std::numeric_limits<double>::denorm_min(), "5e-324"},
    {std::numeric_limits<double>::infinity(), "inf"},
    {-std::numeric_limits<double>::infinity(), "-inf"},
    {std::numeric_limits<double>::quiet_NaN(), "nan"},
    {-std::numeric_limits<double>::quiet_NaN(), "nan"},
    {std::numeric_limits<double>::signaling_NaN(), "nan"},
};

TEST(RenderInput, LiteralTexts) {
  std::vector<std::string> cache;
  VarNamer namer(cache);
  for (const LiteralRow& row : kLiteralRows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.text, renderInput(namer, gc::Literal::build(row.value)));
  }
  EXPECT_TRUE(cache.empty()) << "a literal needs no name";
}

TEST(RenderInput, HugeWholeNumbersAreEveryDigitAndAPoint) {
  const double values[] = {1e300,
                           -1e300,
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           1e19,
                           std::ldexp(1.0, 64)};
  for (double value : values) {
    const std::string digits = wholeDigits(value);
    SCOPED_TRACE(digits);
    EXPECT_EQ(digits + ".0", literalText(value));
  }
  const std::string text = literalText(1e300);
  // 1e300 has 301 digits, and ".0" adds two characters.
  EXPECT_EQ(303u, text.size());
  EXPECT_EQ(std::string::npos, text.substr(0, 301).find_first_not_of("0123456789"));
  EXPECT_EQ(309u + 2u, literalText(std::numeric_limits<double>::max()).size());
}

// Every finite literal reads back as the very same double; whole numbers keep the integer form
// below 2^63, and other values get no more digits than they need.
TEST(RenderInput, LiteralTextsReadBackAsTheirValue) {
  // The fixed seed makes the raw bit patterns repeat from run to run.
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> moderate(-1e6, 1e6);
  std::uniform_int_distribution<std::int64_t> whole(std::numeric_limits<std::int64_t>::min(),
                                                    std::numeric_limits<std::int64_t>::max());
  std::vector<double> values = {0.0, -0.0};
  for (int i = 0; i < 3000; ++i) {
    // Random bit patterns reach very large, very small and subnormal values that the ranged
    // distributions would hardly ever produce; infinities and NaNs are dropped.
    std::uint64_t bits = random();
    double any = 0;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
    values.push_back(moderate(random));
    values.push_back(static_cast<double>(whole(random)));
    // Rounding a value such as -0.3 yields -0.0, so this source can also reach the signed zero
    // branch.
    values.push_back(std::round(moderate(random)));
  }

  for (double value : values) {
    const std::string text = literalText(value);
    SCOPED_TRACE(text);
    ASSERT_TRUE(sameBits(value, readBack(text)));
    const bool isWhole = std::trunc(value) == value;
    // Negative zero is whole and below 2^63, so it has to be tested first; the next branch would
    // reject the point in "-0.0".
    if (value == 0 && std::signbit(value)) {
      ASSERT_EQ("-0.0", text);
    } else if (isWhole && std::fabs(value) < kTwo63) {
      ASSERT_EQ(std::string::npos, text.find_first_not_of("-0123456789"));
    } else if (isWhole) {
      ASSERT_EQ(".0", text.substr(text.size() - 2));
      ASSERT_EQ(std::string::npos, text.find('e'));
    } else {
      ASSERT_EQ(fewestRoundTripDigits(value), significantDigits(text));
    }
  }
}

// A numpunct that groups by thousands with '.' and writes ',' for the decimal point.
class GroupingPunct : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character's numeric value is the group size, so this is the byte 3, not the digit '3'. The
  // last size repeats, which turns 1234567 into 1.234.567.
  std::string do_grouping() const override { return "\3"; }
};

// Installs a global locale and puts the old one back on scope exit, even when an ASSERT returns
// early from the test. Copying is disabled so that the restore happens once.
class GlobalLocaleGuard {
 public:
  explicit GlobalLocaleGuard(const std::locale& locale) : previous_(std::locale::global(locale)) {}
  ~GlobalLocaleGuard() { std::locale::global(previous_); }
  GlobalLocaleGuard(const GlobalLocaleGuard&) = delete;
  GlobalLocaleGuard& operator=(const GlobalLocaleGuard&) = delete;

 private:
  std::locale previous_;
};

TEST(RenderInput, TextDoesNotFollowTheGlobalLocale) {
  // The locale owns the facet and deletes it with its last reference.
  GlobalLocaleGuard guard(std::locale(std::locale::classic(), new GroupingPunct));
  // A stream takes the global locale when it is constructed, so it has to come after the guard. It
  // proves that the grouping is active; otherwise the checks below could pass without testing
  // anything.
  std::ostringstream localised;
  localised << 1234567 << ' ' << 2.5;
  ASSERT_EQ("1.234.567 2,5", localised.str()) << "the grouping locale is not in effect";

  EXPECT_EQ("1234567", literalText(1234567));
  EXPECT_EQ("-1234567", literalText(-1234567));
  EXPECT_EQ("1234567.25", literalText(1234567.25));
  EXPECT_EQ("2.5", literalText(2.5));
  EXPECT_EQ("100000000000000000000.0", literalText(1e20));
  // "%.0f" prints neither a decimal point nor separators, so the expected digits hold under this
  // locale too.
  EXPECT_EQ(wholeDigits(1e300) + ".0", literalText(1e300));

  std::vector<std::string> cache;
  // A number above 999 is needed here, since grouping would show as "var1.234".
  gc::detail::appendVarNames(cache, 1234);
  EXPECT_EQ("var1234", cache.back());

  // The data node becomes var1 and the result var2, while the two constants are written in place
  // and use up no number.
  auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto r = gc::Closure::build({"f", gc::hvDouble, gc::hvReal},
                              {x, gc::Literal::build(1234567), gc::Literal::build(0.25)},
                              gc::hvDouble, gc::hvReal, true);
  EXPECT_EQ("function [var2] = aggregateClosureFcn(var1)\n\nvar2 = f(var1, 1234567, 0.25);\n",
            gc::CodeBuilderForKORVEX().getAsString(gc::SimpleFunction(r)));
}

TEST(RenderInput, NodesAreWrittenAsTheirNames) {
  auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  std::vector<boost::shared_ptr<gc::Closure>> closures;
  // Each closure takes the one before it as input, forming a chain of six behind x. Numbering the
  // input first and then the closures in order gives var1 for x and var2 to var7 for the chain.
  gc::Input previous = x;
  for (int i = 0; i < 6; ++i) {
    closures.push_back(gc::Closure::build({"f", gc::hvDouble, gc::hvReal}, previous, gc::hvDouble,
                                          gc::hvReal, false));
    previous = closures.back();
  }
  std::vector<std::string> cache;
  VarNamer namer(cache);
  namer.assignNumbers({x}, closures);

  EXPECT_EQ("var1", renderInput(namer, x));
  EXPECT_EQ("var7", renderInput(namer, closures.back()));
  EXPECT_EQ("var7", renderInput(namer, closures.back()));  // the same node, the same text

  // Asking for the first closure after the last shows that the text comes from the assigned
  // number, not from the order of the requests.
  EXPECT_EQ("var2", renderInput(namer, closures.front()));
}

TEST(RenderInput, InputsWithoutANameOrANodeAreRejected) {
  auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  // This node has the same type as x but is never passed to assignNumbers, so a matching type
  // alone must not give it a name.
  auto stranger = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  std::vector<std::string> cache;
  VarNamer namer(cache);
  namer.assignNumbers({x}, {});

  EXPECT_THROW(renderInput(namer, stranger), std::logic_error);
  test_support::expectInvalidArgument([&] { renderInput(namer, boost::shared_ptr<gc::Literal>()); },
                                      "");
}

}  // namespace

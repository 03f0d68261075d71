#include "host/decimal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace pavisto_host {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number in parts: sign, significant digits without leading or
// trailing zeros, and the power of ten of the first digit's place plus one
// (value = 0.digits x 10^exponent). Zero has no digits.
struct Decimal {
  bool negative = false;
  std::string digits;
  long exponent = 0;
};

// Splits a decimal text; false unless the whole text is
// [+-]digits[.digits][(e|E)[+-]digits] with at least one mantissa digit.
bool SplitDecimal(std::string_view text, Decimal& out) {
  std::size_t i = 0;
  out = Decimal{};
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) out.negative = text[i++] == '-';
  std::string mantissa;
  long pointAt = -1;
  std::size_t digits = 0;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      mantissa += text[i];
      ++digits;
    } else if (text[i] == '.' && pointAt < 0) {
      pointAt = static_cast<long>(mantissa.size());
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (pointAt < 0) pointAt = static_cast<long>(mantissa.size());
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    std::size_t exponentDigits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++exponentDigits) {
      if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exponentDigits == 0) return false;
    if (negativeExponent) exponent = -exponent;
  }
  if (i != text.size()) return false;
  std::size_t first = 0;
  while (first < mantissa.size() && mantissa[first] == '0') ++first;
  std::size_t last = mantissa.size();
  while (last > first && mantissa[last - 1] == '0') --last;
  if (first == last) {
    out.negative = false;  // -0 is 0
    return true;
  }
  out.digits = mantissa.substr(first, last - first);
  out.exponent = pointAt - static_cast<long>(first) + exponent;
  return true;
}

int CompareMagnitude(const Decimal& a, const Decimal& b) {
  if (a.digits.empty() || b.digits.empty()) {
    return a.digits.empty() ? (b.digits.empty() ? 0 : -1) : 1;
  }
  if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
  const int order = a.digits.compare(b.digits);  // same place value: digit strings order
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int Compare(const Decimal& a, const Decimal& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  const int magnitude = CompareMagnitude(a, b);
  return a.negative ? -magnitude : magnitude;
}

}  // namespace

bool IsDecimal(std::string_view text) {
  Decimal parts;
  return SplitDecimal(text, parts);
}

int CompareDecimal(std::string_view a, std::string_view b) {
  Decimal x;
  Decimal y;
  SplitDecimal(a, x);
  SplitDecimal(b, y);
  return Compare(x, y);
}

long long ParseInteger(const std::string& text, std::string_view what) {
  std::size_t start = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  bool digits = start < text.size();
  for (std::size_t i = start; i < text.size(); ++i) digits = digits && IsDigit(text[i]);
  errno = 0;
  const long long value = digits ? std::strtoll(text.c_str(), nullptr, 10) : 0;
  if (!digits || errno == ERANGE) {
    throw BadValue(std::string(what) + " '" + text + "' is not a whole number");
  }
  return value;
}

double ParseReal(const std::string& text, std::string_view what) {
  Decimal parts;
  if (!SplitDecimal(text, parts)) throw BadValue(std::string(what) + " '" + text + "' is not a number");
  // The grammar is a subset of strtod's, so strtod reads it all; values
  // beyond double range come back as infinities or zero and are caught by
  // the range checks.
  return std::strtod(text.c_str(), nullptr);
}

double ParseRealIn(const std::string& text, std::string_view what, DecimalRange range,
                   std::string_view unit) {
  const double value = ParseReal(text, what);
  if (CompareDecimal(text, range.low) < 0 || CompareDecimal(text, range.high) > 0) {
    throw BadValue(std::string(what) + " " + text + " is out of range (" + std::string(range.low) +
                   ".." + std::string(range.high) + std::string(unit) + ")");
  }
  return value;
}

std::string FormatReal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

}  // namespace pavisto_host

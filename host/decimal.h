// Numbers as the user writes them, read the same way by every host: the
// tool's options, Python's path texts and the batch's manifest.
#ifndef PAVISTO_HOST_DECIMAL_H
#define PAVISTO_HOST_DECIMAL_H

#include <stdexcept>
#include <string>
#include <string_view>

namespace pavisto_host {

// A value the user gave that is not what it must be; the message names the
// value ("--length '1.5' is not a whole number"). The tool answers it with
// exit code 2, Python with ValueError (it is a std::invalid_argument).
class BadValue : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A closed range of decimal numbers, bounds written as the user would.
struct DecimalRange {
  std::string_view low;
  std::string_view high;
};

// Strict decimal parsers: the whole text must be the number, in decimal
// ASCII ("12", "-0.5", "1e3", ".5", "5."); hex, "inf", "nan", blanks, other
// scripts' digits and trailing text are refused. `what` names the value in
// the message ("--length", "azimuth").
long long ParseInteger(const std::string& text, std::string_view what);
double ParseReal(const std::string& text, std::string_view what);

// ParseReal plus a range check on the number exactly as written, before
// any rounding: "0.49999999999" is below 0.5 and "2.0000000000000001"
// above 2. `unit` follows the range in the message (" ms", "").
double ParseRealIn(const std::string& text, std::string_view what, DecimalRange range,
                   std::string_view unit = "");

// True when the whole text is a decimal number of the grammar above.
bool IsDecimal(std::string_view text);

// Compares two decimal numbers exactly as written: -1, 0 or 1. Both must
// pass the decimal grammar.
int CompareDecimal(std::string_view a, std::string_view b);

// Shortest readable form of a real number ("0.5", "2", "1e+10").
std::string FormatReal(double value);

}  // namespace pavisto_host

#endif

#include "host/headphone_eq.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

namespace pavisto_host {

namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Reads one line's statements; `where` is "eq.txt line 4".
class Line {
 public:
  explicit Line(std::string where) : where_(std::move(where)) {}

  [[noreturn]] void Fail(const std::string& message) const { throw BadValue(where_ + ": " + message); }

  // A number as the file wrote it: a decimal comma gets its own message.
  double Number(const std::string& text, const std::string& what) const {
    if (text.find(',') != std::string::npos) {
      std::string fixed = text;
      std::replace(fixed.begin(), fixed.end(), ',', '.');
      if (IsDecimal(fixed)) {
        Fail(what + " '" + text + "' has a decimal comma; write " + fixed);
      }
    }
    if (!IsDecimal(text)) Fail(what + " '" + text + "' is not a number");
    const double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value)) Fail(what + " " + text + " is not finite");
    return value;
  }

  double Gain(const std::string& text, const std::string& what) const {
    const double value = Number(text, what);
    if (std::fabs(value) > PAVISTO_EQ_MAX_GAIN_DB) Fail(what + " " + text + " dB is out of range (-60..60 dB)");
    return value;
  }

 private:
  std::string where_;
};

struct Type {
  const char* name;
  int32_t code;
  bool gain;      // takes a Gain
  bool q;         // needs a Q (else 1/sqrt(2) by default)
};

constexpr Type kTypes[] = {
    {"PK", PAVISTO_EQ_PEAK, true, true},          {"LSC", PAVISTO_EQ_LOW_SHELF, true, true},
    {"HSC", PAVISTO_EQ_HIGH_SHELF, true, true},   {"LS", PAVISTO_EQ_LOW_SHELF, true, false},
    {"HS", PAVISTO_EQ_HIGH_SHELF, true, false},   {"LP", PAVISTO_EQ_LOW_PASS, false, false},
    {"HP", PAVISTO_EQ_HIGH_PASS, false, false},
};

constexpr double kDefaultQ = 0.70710678118654752;

PavistoEqFilter ParseFilter(const Line& line, const std::vector<std::string>& words) {
  // words: ON|OFF already taken; TYPE then key value [unit] ...
  if (words.empty()) line.Fail("the filter has no type (PK, LS, HS, LSC, HSC, LP or HP)");
  const std::string typeName = Upper(words[0]);
  const Type* type = nullptr;
  for (const Type& t : kTypes) {
    if (typeName == t.name) type = &t;
  }
  if (type == nullptr) line.Fail("unknown filter type '" + words[0] + "' (PK, LS, HS, LSC, HSC, LP or HP)");
  std::optional<double> fc, gain, q;
  for (std::size_t i = 1; i < words.size();) {
    const std::string key = Upper(words[i]);
    if (i + 1 >= words.size()) line.Fail(words[i] + " has no value");
    const std::string& value = words[i + 1];
    std::string unit;
    if (i + 2 < words.size()) unit = Upper(words[i + 2]);
    std::size_t used = 2;
    if (key == "FC") {
      if (fc) line.Fail("Fc is given twice");
      fc = line.Number(value, "Fc");
      if (unit == "HZ") used = 3;
      if (!(*fc > 0.0)) line.Fail("Fc " + value + " Hz is not above 0");
    } else if (key == "GAIN") {
      if (gain) line.Fail("Gain is given twice");
      gain = line.Gain(value, "Gain");
      if (unit == "DB") used = 3;
    } else if (key == "Q") {
      if (q) line.Fail("Q is given twice");
      q = line.Number(value, "Q");
      if (!(*q > 0.0)) line.Fail("Q " + value + " is not above 0");
      if (*q > PAVISTO_EQ_MAX_Q) line.Fail("Q " + value + " is out of range (above 0, at most 100)");
    } else {
      line.Fail("unknown field '" + words[i] + "' (Fc, Gain, Q)");
    }
    i += used;
  }
  if (!fc) line.Fail(std::string(type->name) + " needs Fc");
  if (type->gain && !gain) line.Fail(std::string(type->name) + " needs Gain");
  if (!type->gain && gain && *gain != 0.0) line.Fail(std::string(type->name) + " takes no Gain");
  if (type->q && !q) line.Fail(std::string(type->name) + " needs Q");
  PavistoEqFilter filter{};
  filter.type = type->code;
  filter.frequency = static_cast<float>(*fc);
  filter.gain = type->gain ? static_cast<float>(*gain) : 0.0f;
  filter.q = static_cast<float>(q ? *q : kDefaultQ);
  return filter;
}

}  // namespace

ParametricEq ParseParametricEq(std::string_view text, std::string_view name) {
  ParametricEq eq;
  bool ears[2] = {true, true};
  int number = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (number == 1 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);  // a byte-order mark
    const std::size_t hash = raw.find('#');
    if (hash != std::string_view::npos) raw = raw.substr(0, hash);
    raw = Trim(raw);
    if (raw.empty()) {
      if (end == text.size()) break;
      continue;
    }
    const Line line(std::string(name) + " line " + std::to_string(number));
    const std::size_t colon = raw.find(':');
    if (colon == std::string_view::npos) {
      line.Fail("'" + std::string(raw) + "' is not a correction line (Preamp:, Filter:, Channel: or a # comment)");
    }
    const std::vector<std::string> head = Words(raw.substr(0, colon));
    const std::vector<std::string> words = Words(raw.substr(colon + 1));
    const std::string command = head.empty() ? std::string() : Upper(head[0]);
    if (command == "PREAMP" && head.size() == 1) {
      if (words.empty()) line.Fail("Preamp has no value");
      if (words.size() > 2 || (words.size() == 2 && Upper(words[1]) != "DB")) {
        line.Fail("Preamp takes one value in dB");
      }
      const double gain = line.Gain(words[0], "Preamp");
      for (int e = 0; e < 2; ++e) {
        if (!ears[e]) continue;
        const double sum = eq.preamp[e] + gain;
        if (std::fabs(sum) > PAVISTO_EQ_MAX_GAIN_DB) line.Fail("the preamps add up to more than 60 dB");
        eq.preamp[e] = static_cast<float>(sum);
      }
    } else if (command == "FILTER" && head.size() <= 2) {
      if (words.empty()) line.Fail("the filter has no ON or OFF");
      const std::string state = Upper(words[0]);
      if (state == "OFF") continue;
      if (state != "ON") line.Fail("'" + words[0] + "' is neither ON nor OFF");
      const PavistoEqFilter filter = ParseFilter(line, {words.begin() + 1, words.end()});
      for (int e = 0; e < 2; ++e) {
        if (!ears[e]) continue;
        if (eq.ears[e].size() >= PAVISTO_EQ_MAX_FILTERS) line.Fail("more than 64 filters for one ear");
        eq.ears[e].push_back({filter, number});
      }
    } else if (command == "CHANNEL" && head.size() == 1) {
      if (words.empty()) line.Fail("Channel names no channel (L, R or all)");
      bool chosen[2] = {false, false};
      for (const std::string& word : words) {
        const std::string channel = Upper(word);
        if (channel == "L" || channel == "1") {
          chosen[0] = true;
        } else if (channel == "R" || channel == "2") {
          chosen[1] = true;
        } else if (channel == "ALL") {
          chosen[0] = chosen[1] = true;
        } else {
          line.Fail("channel '" + word + "' is not L, R or all (the correction is for the two ears)");
        }
      }
      ears[0] = chosen[0];
      ears[1] = chosen[1];
    } else {
      line.Fail("'" + std::string(raw.substr(0, colon + 1)) +
                "' is not a correction line (Preamp:, Filter:, Channel: or a # comment)");
    }
  }
  return eq;
}

void CheckParametricEqRate(const ParametricEq& eq, int rate, std::string_view name) {
  const ParametricFilter* first = nullptr;
  for (const auto& ear : eq.ears) {
    for (const ParametricFilter& f : ear) {
      if (static_cast<double>(f.filter.frequency) >= 0.5 * rate && (first == nullptr || f.line < first->line)) {
        first = &f;
      }
    }
  }
  if (first != nullptr) {
    throw BadValue(std::string(name) + " line " + std::to_string(first->line) + ": Fc " +
                   FormatReal(first->filter.frequency) + " Hz is at or above half the output rate (" +
                   std::to_string(rate) + " Hz)");
  }
}

bool LooksLikeText(std::string_view bytes) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), 4096);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 32 && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

}  // namespace pavisto_host

#include "host/headphone_eq.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace pavisto_host {

namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool Space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && Space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !Space(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && Space(text.front())) text.remove_prefix(1);
  while (!text.empty() && Space(text.back())) text.remove_suffix(1);
  return text;
}

struct Type {
  const char* name;
  int32_t code;
  bool gain;  // takes a Gain
  bool q;     // needs a Q (else 1/sqrt(2))
};

constexpr Type kTypes[] = {
    {"PK", PAVISTO_EQ_PEAK, true, true},        {"LSC", PAVISTO_EQ_LOW_SHELF, true, true},
    {"HSC", PAVISTO_EQ_HIGH_SHELF, true, true}, {"LS", PAVISTO_EQ_LOW_SHELF, true, false},
    {"HS", PAVISTO_EQ_HIGH_SHELF, true, false}, {"LP", PAVISTO_EQ_LOW_PASS, false, false},
    {"HP", PAVISTO_EQ_HIGH_PASS, false, false},
};

constexpr double kDefaultQ = 0.70710678118654752;

// One line's reading. Every check returns false with `error` set to the
// message ("eq.txt line 4: ..."), so that the parser runs without
// exceptions (the page's WebAssembly module has none).
class Line {
 public:
  Line(std::string where, std::string& error) : where_(std::move(where)), error_(error) {}

  bool Fail(const std::string& message) const {
    error_ = where_ + ": " + message;
    return false;
  }

  // A number as the file wrote it; a decimal comma gets its own message.
  bool Number(const std::string& text, const std::string& what, double& out) const {
    if (text.find(',') != std::string::npos) {
      std::string fixed = text;
      std::replace(fixed.begin(), fixed.end(), ',', '.');
      if (IsDecimal(fixed)) return Fail(what + " '" + text + "' has a decimal comma; write " + fixed);
    }
    if (!IsDecimal(text)) return Fail(what + " '" + text + "' is not a number");
    out = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(out)) return Fail(what + " " + text + " is not finite");
    return true;
  }

  bool Gain(const std::string& text, const std::string& what, double& out) const {
    if (!Number(text, what, out)) return false;
    if (std::fabs(out) > PAVISTO_EQ_MAX_GAIN_DB) return Fail(what + " " + text + " dB is out of range (-60..60 dB)");
    return true;
  }

  // TYPE then fields: Fc value [Hz], Gain value [dB], Q value.
  bool Filter(const std::vector<std::string>& words, PavistoEqFilter& filter) const {
    if (words.empty()) return Fail("the filter has no type (PK, LS, HS, LSC, HSC, LP or HP)");
    const std::string typeName = Upper(words[0]);
    const Type* type = nullptr;
    for (const Type& t : kTypes) {
      if (typeName == t.name) type = &t;
    }
    if (type == nullptr) return Fail("unknown filter type '" + words[0] + "' (PK, LS, HS, LSC, HSC, LP or HP)");
    std::optional<double> fc, gain, q;
    for (std::size_t i = 1; i < words.size();) {
      const std::string key = Upper(words[i]);
      if (key != "FC" && key != "GAIN" && key != "Q") return Fail("unknown field '" + words[i] + "' (Fc, Gain, Q)");
      if (i + 1 >= words.size()) return Fail(words[i] + " has no value");
      const std::string& text = words[i + 1];
      const std::string unit = i + 2 < words.size() ? Upper(words[i + 2]) : std::string();
      double value = 0.0;
      std::size_t used = 2;
      if (key == "FC") {
        if (fc) return Fail("Fc is given twice");
        if (!Number(text, "Fc", value)) return false;
        if (!(value > 0.0)) return Fail("Fc " + text + " Hz is not above 0");
        if (unit == "HZ") used = 3;
        fc = value;
      } else if (key == "GAIN") {
        if (gain) return Fail("Gain is given twice");
        if (!Gain(text, "Gain", value)) return false;
        if (unit == "DB") used = 3;
        gain = value;
      } else {
        if (q) return Fail("Q is given twice");
        if (!Number(text, "Q", value)) return false;
        if (!(value > 0.0)) return Fail("Q " + text + " is not above 0");
        if (value > PAVISTO_EQ_MAX_Q) return Fail("Q " + text + " is out of range (above 0, at most 100)");
        q = value;
      }
      i += used;
    }
    if (!fc) return Fail(std::string(type->name) + " needs Fc");
    if (type->gain && !gain) return Fail(std::string(type->name) + " needs Gain");
    if (!type->gain && gain && *gain != 0.0) return Fail(std::string(type->name) + " takes no Gain");
    if (type->q && !q) return Fail(std::string(type->name) + " needs Q");
    filter = PavistoEqFilter{};
    filter.type = type->code;
    filter.frequency = static_cast<float>(*fc);
    filter.gain = type->gain ? static_cast<float>(*gain) : 0.0f;
    filter.q = static_cast<float>(q ? *q : kDefaultQ);
    return true;
  }

 private:
  std::string where_;
  std::string& error_;
};

}  // namespace

bool TryParseParametricEq(std::string_view text, std::string_view name, ParametricEq& eq, std::string& error) {
  eq = ParametricEq{};
  bool ears[2] = {true, true};
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (number == 1 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);  // a byte-order mark
    const std::size_t hash = raw.find('#');
    if (hash != std::string_view::npos) raw = raw.substr(0, hash);
    raw = Trim(raw);
    if (raw.empty()) continue;
    const Line line(std::string(name) + " line " + std::to_string(number), error);
    const std::size_t colon = raw.find(':');
    const std::vector<std::string> head = Words(raw.substr(0, colon == std::string_view::npos ? 0 : colon));
    const std::string command = head.empty() ? std::string() : Upper(head[0]);
    const std::vector<std::string> words =
        colon == std::string_view::npos ? std::vector<std::string>() : Words(raw.substr(colon + 1));
    if (colon != std::string_view::npos && command == "PREAMP" && head.size() == 1) {
      if (words.empty()) return line.Fail("Preamp has no value");
      if (words.size() > 2 || (words.size() == 2 && Upper(words[1]) != "DB")) {
        return line.Fail("Preamp takes one value in dB");
      }
      double gain = 0.0;
      if (!line.Gain(words[0], "Preamp", gain)) return false;
      for (int e = 0; e < 2; ++e) {
        if (!ears[e]) continue;
        const double sum = eq.preamp[e] + gain;
        if (std::fabs(sum) > PAVISTO_EQ_MAX_GAIN_DB) return line.Fail("the preamps add up to more than 60 dB");
        eq.preamp[e] = static_cast<float>(sum);
      }
    } else if (colon != std::string_view::npos && command == "FILTER" && head.size() <= 2) {
      if (words.empty()) return line.Fail("the filter has no ON or OFF");
      const std::string state = Upper(words[0]);
      if (state == "OFF") continue;
      if (state != "ON") return line.Fail("'" + words[0] + "' is neither ON nor OFF");
      PavistoEqFilter filter{};
      if (!line.Filter({words.begin() + 1, words.end()}, filter)) return false;
      for (int e = 0; e < 2; ++e) {
        if (!ears[e]) continue;
        if (eq.ears[e].size() >= PAVISTO_EQ_MAX_FILTERS) return line.Fail("more than 64 filters for one ear");
        eq.ears[e].push_back({filter, number});
      }
    } else if (colon != std::string_view::npos && command == "CHANNEL" && head.size() == 1) {
      if (words.empty()) return line.Fail("Channel names no channel (L, R or all)");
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
          return line.Fail("channel '" + word + "' is not L, R or all (the correction is for the two ears)");
        }
      }
      ears[0] = chosen[0];
      ears[1] = chosen[1];
    } else {
      const std::string shown(colon == std::string_view::npos ? raw : raw.substr(0, colon + 1));
      return line.Fail("'" + shown + "' is not a correction line (Preamp:, Filter:, Channel: or a # comment)");
    }
  }
  return true;
}

ParametricEq ParseParametricEq(std::string_view text, std::string_view name) {
  ParametricEq eq;
  std::string error;
  if (!TryParseParametricEq(text, name, eq, error)) throw BadValue(error);
  return eq;
}

std::string ParametricEqRateError(const ParametricEq& eq, int rate, std::string_view name) {
  const ParametricFilter* first = nullptr;
  for (const auto& ear : eq.ears) {
    for (const ParametricFilter& f : ear) {
      if (static_cast<double>(f.filter.frequency) >= 0.5 * rate && (first == nullptr || f.line < first->line)) {
        first = &f;
      }
    }
  }
  if (first == nullptr) return {};
  return std::string(name) + " line " + std::to_string(first->line) + ": Fc " + FormatReal(first->filter.frequency) +
         " Hz is at or above half the output rate (" + std::to_string(rate) + " Hz)";
}

void CheckParametricEqRate(const ParametricEq& eq, int rate, std::string_view name) {
  const std::string error = ParametricEqRateError(eq, rate, name);
  if (!error.empty()) throw BadValue(error);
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

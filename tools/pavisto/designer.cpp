#include "designer.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace pavisto_tool {

Designer::Designer() : object_(CreatePavisto()) {
  if (object_ == nullptr) Fail("cannot create a designer (out of memory)");
}

Designer::~Designer() { object_->Release(); }

std::string DescribeResult(PAVISTO_HRESULT result) {
  const char* name = "unknown result";
  switch (result) {
    case PAVISTO_S_OK: name = "S_OK"; break;
    case PAVISTO_E_INVALIDARG: name = "E_INVALIDARG"; break;
    case PAVISTO_E_OUTOFMEMORY: name = "E_OUTOFMEMORY"; break;
    case PAVISTO_E_NOINTERFACE: name = "E_NOINTERFACE"; break;
    case PAVISTO_E_NOTIMPL: name = "E_NOTIMPL, not implemented"; break;
    case PAVISTO_E_POINTER: name = "E_POINTER"; break;
    case PAVISTO_E_UNEXPECTED: name = "E_UNEXPECTED"; break;
    default: break;
  }
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "0x%08X (%s)", static_cast<std::uint32_t>(result), name);
  return buffer;
}

void Check(PAVISTO_HRESULT result, std::string_view operation) {
  if (result != PAVISTO_S_OK) Fail(std::string(operation) + " failed: " + DescribeResult(result));
}

namespace {

// Hands a shaping parameter to its setter; the designer decides what is in
// range.
void ApplyShaping(IHrtfDesigner* designer, const ParsedArgs& args, std::string_view name,
                  PAVISTO_HRESULT (PAVISTO_CALL IHrtfDesigner::*setter)(float)) {
  const std::string* text = args.Find(name);
  if (text == nullptr) return;
  const double value = ParseReal(*text, "--" + std::string(name));
  // Values beyond float range become infinities, which the setter rejects.
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  float single = kInfinity;
  if (std::isnan(value)) {
    single = std::numeric_limits<float>::quiet_NaN();
  } else if (std::fabs(value) <= std::numeric_limits<float>::max()) {
    single = static_cast<float>(value);
  } else if (value < 0) {
    single = -kInfinity;
  }
  const PAVISTO_HRESULT result = (designer->*setter)(single);
  if (result == PAVISTO_E_INVALIDARG) {
    UsageError("--" + std::string(name) + " " + *text + " is out of range (0.5..2.0)");
  }
  Check(result, "Set " + std::string(name));
}

}  // namespace

void Designer::Configure(const ParsedArgs& args) {
  long long length = 64;
  if (const std::string* text = args.Find("length")) length = ParseInteger(*text, "--length");
  if (length < std::numeric_limits<std::int32_t>::min() ||
      length > std::numeric_limits<std::int32_t>::max()) {
    UsageError("--length " + std::to_string(length) + " is out of range (25..100)");
  }
  PAVISTO_HRESULT result = object_->SetFilterLength(static_cast<std::int32_t>(length));
  if (result == PAVISTO_E_INVALIDARG) {
    UsageError("--length " + std::to_string(length) + " is out of range (25..100)");
  }
  Check(result, "SetFilterLength");

  if (const std::string* text = args.Find("rate")) {
    const long long rate = ParseInteger(*text, "--rate");
    const bool fits = rate >= std::numeric_limits<std::int32_t>::min() &&
                      rate <= std::numeric_limits<std::int32_t>::max();
    result = fits ? object_->SetSampleRate(static_cast<std::int32_t>(rate)) : PAVISTO_E_INVALIDARG;
    if (result == PAVISTO_E_INVALIDARG) {
      UsageError("--rate " + *text + " is not a table rate (11025, 22050 or 44100)");
    }
    Check(result, "SetSampleRate");
  }

  if (const std::string* text = args.Find("set")) {
    const long long set = ParseInteger(*text, "--set");
    if (set != 0 && set != 1) UsageError("--set " + *text + " is not a set (0 or 1)");
    Check(object_->SetAlternateSet(set == 1 ? 1 : 0), "SetAlternateSet");
  }

  ApplyShaping(object_, args, "delay-scale", &IHrtfDesigner::SetDelayScale);
  ApplyShaping(object_, args, "frequency-scale", &IHrtfDesigner::SetFrequencyScale);
  ApplyShaping(object_, args, "band-shift", &IHrtfDesigner::SetBandShift);
  ApplyShaping(object_, args, "flattening", &IHrtfDesigner::SetFlattening);
}

FilterPair Designer::Filter(Direction direction) const {
  std::int16_t leftDelay = 0;
  std::int16_t rightDelay = 0;
  FilterPair pair;
  Check(object_->GetFilter(direction.azimuth, direction.elevation, &leftDelay, &pair.leftTaps,
                           &rightDelay, &pair.rightTaps),
        "GetFilter(" + std::to_string(direction.azimuth) + ", " +
            std::to_string(direction.elevation) + ")");
  pair.leftDelay = leftDelay;
  pair.rightDelay = rightDelay;
  return pair;
}

}  // namespace pavisto_tool

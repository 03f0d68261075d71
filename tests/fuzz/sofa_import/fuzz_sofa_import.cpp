// libFuzzer targets on `pavisto import`, from the bytes to the set block in
// memory. Two kinds of input:
// - a SOFA file, read as the tool reads one (libmysofa in a child process,
//   so that its own crashes only refuse the file), then everything after:
//   the checks of dimensions, rates, positions, delays and samples, the ears,
//   and the stages that build the sets;
// - the message the reader sends back (it starts with the message's tag),
//   decoded exactly and then leniently, so that mismatched dimensions, NaN
//   or huge positions, odd types and rates reach the same checks and stages
//   without having to survive libmysofa's parser first.
// fuzz_sofa_import takes both; fuzz_sofa_contents (PAVISTO_FUZZ_CONTENTS)
// takes every input as a message.
// Every input must either be refused with one line or give a block the
// library's LoadSets accepts, made of finite, well-formed responses;
// anything else aborts.
#include <pthread.h>
#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sofa/any_sofa.h"
#include "pavisto.h"
#include "sofa/sofa_contents.h"
#include "sofa/user_import.h"

namespace {

using namespace importer;

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz_sofa_import: %s %s\n", what, detail.c_str());
  std::abort();
}
#define CHECK(condition, ...)                            \
  do {                                                   \
    if (!(condition)) Fail(#condition, ##__VA_ARGS__);   \
  } while (false)

void CheckRefusal(const std::string& error) {
  CHECK(!error.empty());
  CHECK(error.find('\n') == std::string::npos, error);
  CHECK(error.rfind("input.sofa: ", 0) == 0, error);
}

// A file the reading accepted: the form the later stages rely on.
void CheckFile(const SofaFile& file, const SofaFacts& facts) {
  const std::size_t count = file.azimuth.size();
  CHECK(count >= kFewestDirections);
  CHECK(file.elevation.size() == count && file.left.size() == count && file.right.size() == count);
  CHECK(file.length >= 1 && file.length <= 512);
  CHECK(facts.measured >= count && facts.measured - count == facts.duplicates);
  CHECK(facts.sampleRate >= kLowestRate && facts.sampleRate <= kHighestRate);
  for (std::size_t m = 0; m < count; ++m) {
    CHECK(file.azimuth[m] >= 0.0 && file.azimuth[m] < 360.0);
    CHECK(file.elevation[m] >= -90.0 && file.elevation[m] <= 90.0);
    CHECK(file.left[m].size() == file.length && file.right[m].size() == file.length);
    for (std::size_t n = 0; n < file.length; ++n) {
      CHECK(std::isfinite(file.left[m][n]) && std::isfinite(file.right[m][n]));
    }
  }
}

void CheckBlock(const UserImport& result) {
  CHECK(result.block.size() == PAVISTO_HRIR_SETS_BYTES);
  CHECK(!result.report.empty());
  IHrtfDesigner* designer = CreatePavisto();
  CHECK(designer != nullptr);
  void* pointer = nullptr;
  CHECK(designer->QueryInterface(IID_IHrirSets, &pointer) == PAVISTO_S_OK);
  IHrirSets* sets = static_cast<IHrirSets*>(pointer);
  const PAVISTO_HRESULT loaded = sets->LoadSets(result.block.data(), static_cast<std::uint32_t>(result.block.size()));
  sets->Release();
  designer->Release();
  CHECK(loaded == PAVISTO_S_OK, std::to_string(loaded));
}

// The message read leniently, every count cut to what the bytes hold, so
// that a mutation which inserts or erases bytes still gives contents to
// check instead of only a malformed message.
SofaContents LenientContents(const std::uint8_t* data, std::size_t size) {
  std::size_t at = std::min<std::size_t>(size, 8);  // tag and libmysofa error
  const auto u32 = [&] {
    std::uint32_t v = 0;
    if (size - at >= 4) std::memcpy(&v, data + at, 4);
    at += std::min<std::size_t>(size - at, 4);
    return v;
  };
  const auto text = [&] {
    const std::size_t n = std::min<std::size_t>({u32(), size - at, kMostTextLength});
    std::string t(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return t;
  };
  const auto floats = [&](std::size_t most) {
    const std::size_t n = std::min<std::size_t>({u32(), (size - at) / 4, most});
    std::vector<float> v(n);
    if (n != 0) std::memcpy(v.data(), data + at, 4 * n);
    at += 4 * n;
    return v;
  };
  SofaContents c;
  c.M = u32();
  c.R = u32();
  c.N = u32();
  c.C = u32();
  c.convention = text();
  c.sampleRate = floats(1u << 20);
  c.sourcePosition = floats(3 * kMostMeasurements);
  c.sourceType = text();
  c.receiverPosition = floats(1u << 20);
  c.receiverType = text();
  c.ir = floats(kMostResponseSamples);
  c.delay = floats(1u << 20);
  return c;
}

// The reader's child must end quietly when a sanitizer catches libmysofa:
// its report is not this process's finding, and the fuzzer's crash hook
// would otherwise write the input out from inside the child.
void QuietChild() { __sanitizer_set_death_callback(nullptr); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pthread_atfork(nullptr, nullptr, QuietChild);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = "input.sofa";
  SofaFile file;
  SofaFacts facts;
  std::string error;
#if PAVISTO_FUZZ_CONTENTS
  const bool message = true;
#else
  const bool message = size >= 4 && std::memcmp(data, "PSC1", 4) == 0;  // the message's tag
#endif
  bool read = false;
  if (message) {
    SofaContents contents;
    int mysofaError = 0;
    if (DecodeSofaContents(data, size, mysofaError, contents, error)) {
      // An exact round trip: the parent reads what the child wrote.
      if (mysofaError == 0) {
        CHECK(EncodeSofaContents(mysofaError, contents) == std::vector<std::uint8_t>(data, data + size));
      }
    } else {
      CHECK(!error.empty());
    }
    error.clear();
    read = SofaFromContents(name, LenientContents(data, size), file, facts, error);
  } else {
    // A seed reads in well under a second; a reader that takes 5 s has found
    // one of libmysofa's endless loops, which only the time limit ends.
    read = LoadAnySofaBytes(name, std::vector<std::uint8_t>(data, data + size), file, facts, error, 5.0);
  }
  if (!read) {
    CheckRefusal(error);
    return 0;
  }
  CheckFile(file, facts);
  UserImport result;
  if (!ImportUserSets(file, facts, nullptr, nullptr, result, error)) {
    CheckRefusal(error);
    return 0;
  }
  CheckBlock(result);
  return 0;
}

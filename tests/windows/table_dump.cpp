// Writes every filter a designer holds after DesignAllSetsAndRates to a file,
// and compares two such files. Built twice from this source: for Linux,
// linked with libpavisto.so, and for Windows, loading pavisto.dll at run time
// as a host does. The CTest windows_tables_match_linux compares the DLL's
// tables under wine with the Linux library's.
//
//   pavisto_table_dump OUTPUT            design and write the tables
//   pavisto_table_dump --compare A B     compare two outputs
//
// The tables are designed with filter length 64 for two settings: the
// defaults, and one mix of all four shaping parameters. Each table (set 0
// and 1 at 11025, 22050 and 44100 Hz) is read through GetFilter for every
// grid direction, elevation -90..90 and, within a ring, azimuth 0..180.
// The comparison requires every delay and every tap to be equal, and
// reports how many differ and by how much.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pavisto.h"
#include "host/grid.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

constexpr std::int32_t kFilterLength = 64;
constexpr std::int32_t kTables = 6;
constexpr std::int32_t kDirections = pavisto_host::kGridDirectionCount;
constexpr char kMagic[8] = {'P', 'A', 'V', 'T', 'A', 'B', '1', '\0'};

struct Settings {
  const char* name;
  float delayScale;
  float frequencyScale;
  float bandShift;
  float flattening;
};
constexpr Settings kSettings[] = {
    {"defaults", 1.0f, 1.0f, 1.0f, 1.0f},
    {"delay 1.5, frequency 0.8, band shift 1.3, flattening 0.7", 1.5f, 0.8f, 1.3f, 0.7f},
};
constexpr std::int32_t kSettingsCount =
    static_cast<std::int32_t>(sizeof kSettings / sizeof kSettings[0]);
constexpr std::int32_t kRates[3] = {11025, 22050, 44100};

// Per direction: first delay, second delay, first taps, second taps.
constexpr std::size_t kValuesPerDirection = 2 + 2 * kFilterLength;
constexpr std::size_t kValuesPerTable = kValuesPerDirection * kDirections;
constexpr std::size_t kValuesPerFile = kValuesPerTable * kTables * kSettingsCount;

std::string Hex(PAVISTO_HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX",
                static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
  return text;
}

std::string Describe(PAVISTO_HRESULT result) {
  if (result == PAVISTO_E_NOTIMPL) return "E_NOTIMPL (" + Hex(result) + ")";
  if (result == PAVISTO_E_INVALIDARG) return "E_INVALIDARG (" + Hex(result) + ")";
  if (result == PAVISTO_E_OUTOFMEMORY) return "E_OUTOFMEMORY (" + Hex(result) + ")";
  if (result == PAVISTO_E_UNEXPECTED) return "E_UNEXPECTED (" + Hex(result) + ")";
  return Hex(result);
}

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "pavisto_table_dump: %s\n", message.c_str());
  std::exit(1);
}

using CreateFunction = IHrtfDesigner* (*)();

CreateFunction FindFactory() {
#ifdef _WIN32
  HMODULE module = LoadLibraryW(L"pavisto.dll");
  if (module == nullptr) Fail("LoadLibrary(pavisto.dll) failed");
  FARPROC proc = GetProcAddress(module, "CreatePavisto");
  if (proc == nullptr) Fail("pavisto.dll has no CreatePavisto");
  // void (*)() is the neutral function type both casts go through.
  return reinterpret_cast<CreateFunction>(reinterpret_cast<void (*)()>(proc));
#else
  return &CreatePavisto;
#endif
}

std::int32_t designed = 0;
void PAVISTO_CALL CountDesign(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  ++designed;
}

void Check(PAVISTO_HRESULT result, const std::string& what) {
  if (result == PAVISTO_S_OK) return;
  Fail(what + " answered " + Describe(result));
}

// Designs the six tables for one setting and appends all their filters.
void DumpSetting(CreateFunction create, const Settings& settings, std::vector<std::int16_t>& out) {
  IHrtfDesigner* designer = create();
  if (designer == nullptr) Fail("CreatePavisto returned null");
  Check(designer->SetFilterLength(kFilterLength), "SetFilterLength(64)");
  Check(designer->SetDelayScale(settings.delayScale), "SetDelayScale");
  Check(designer->SetFrequencyScale(settings.frequencyScale), "SetFrequencyScale");
  Check(designer->SetBandShift(settings.bandShift), "SetBandShift");
  Check(designer->SetFlattening(settings.flattening), "SetFlattening");
  Check(designer->SetDesignCallback(nullptr, &CountDesign), "SetDesignCallback");
  designed = 0;
  Check(designer->DesignAllSetsAndRates(), "DesignAllSetsAndRates");
  if (designed != kTables * kDirections) {
    Fail("DesignAllSetsAndRates designed " + std::to_string(designed) + " directions, not 6666");
  }
  designed = 0;
  for (std::int32_t set = 0; set < 2; ++set) {
    Check(designer->SetAlternateSet(set), "SetAlternateSet");
    for (const std::int32_t rate : kRates) {
      Check(designer->SetSampleRate(rate), "SetSampleRate");
      pavisto_host::ForEachGridDirection([&](std::int32_t azimuth, std::int32_t elevation) {
        std::int16_t firstDelay = 0;
        std::int16_t secondDelay = 0;
        const std::int16_t* firstTaps = nullptr;
        const std::int16_t* secondTaps = nullptr;
        const std::string where = "GetFilter(" + std::to_string(azimuth) + ", " +
                                  std::to_string(elevation) + ") in set " + std::to_string(set) +
                                  " at " + std::to_string(rate) + " Hz";
        Check(designer->GetFilter(azimuth, elevation, &firstDelay, &firstTaps, &secondDelay,
                                  &secondTaps),
              where);
        if (firstTaps == nullptr || secondTaps == nullptr)
          Fail(where + " gave a null tap pointer");
        out.push_back(firstDelay);
        out.push_back(secondDelay);
        out.insert(out.end(), firstTaps, firstTaps + kFilterLength);
        out.insert(out.end(), secondTaps, secondTaps + kFilterLength);
      });
    }
  }
  if (designed != 0) {
    Fail("reading the tables after DesignAllSetsAndRates designed " + std::to_string(designed) +
         " directions again");
  }
  designer->Release();
}

int Dump(const char* path) {
  std::remove(path);  // never leave an older file behind a failed run
  const CreateFunction create = FindFactory();
  std::vector<std::int16_t> values;
  values.reserve(kValuesPerFile);
  for (const Settings& settings : kSettings) DumpSetting(create, settings, values);
  if (values.size() != kValuesPerFile) Fail("internal: wrong number of values");

  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) Fail(std::string("cannot write ") + path);
  const std::int32_t header[4] = {kFilterLength, kSettingsCount, kTables, kDirections};
  bool ok = std::fwrite(kMagic, sizeof kMagic, 1, file) == 1;
  ok = ok && std::fwrite(header, sizeof header, 1, file) == 1;
  ok = ok && std::fwrite(values.data(), sizeof(std::int16_t), values.size(), file) == values.size();
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    std::remove(path);
    Fail(std::string("cannot write ") + path);
  }
  std::printf("wrote %s: %d settings x %d tables x %d directions, filter length %d\n", path,
              kSettingsCount, kTables, kDirections, kFilterLength);
  return 0;
}

std::vector<std::int16_t> Load(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) Fail(std::string("cannot read ") + path);
  char magic[sizeof kMagic];
  std::int32_t header[4];
  std::vector<std::int16_t> values(kValuesPerFile);
  bool ok = std::fread(magic, sizeof magic, 1, file) == 1 &&
            std::memcmp(magic, kMagic, sizeof magic) == 0;
  ok = ok && std::fread(header, sizeof header, 1, file) == 1 && header[0] == kFilterLength &&
       header[1] == kSettingsCount && header[2] == kTables && header[3] == kDirections;
  ok = ok && std::fread(values.data(), sizeof(std::int16_t), values.size(), file) == values.size();
  ok = ok && std::fgetc(file) == EOF;
  std::fclose(file);
  if (!ok) Fail(std::string(path) + " is not a complete table file of this program");
  return values;
}

int Compare(const char* expectedPath, const char* actualPath) {
  const std::vector<std::int16_t> expected = Load(expectedPath);
  const std::vector<std::int16_t> actual = Load(actualPath);
  bool ok = true;
  long totalTaps = 0;
  long totalDiffering = 0;
  std::printf("%s against %s, filter length %d\n", actualPath, expectedPath, kFilterLength);
  std::size_t at = 0;
  for (const Settings& settings : kSettings) {
    std::printf("%s:\n", settings.name);
    for (std::int32_t table = 0; table < kTables; ++table) {
      long differingDelays = 0;
      long differingTaps = 0;
      long nonZeroTaps = 0;
      int largest = 0;
      for (std::int32_t direction = 0; direction < kDirections; ++direction) {
        for (std::size_t k = 0; k < kValuesPerDirection; ++k, ++at) {
          const int difference = std::abs(int{actual[at]} - int{expected[at]});
          if (k < 2) {
            if (difference != 0) ++differingDelays;
            continue;
          }
          if (expected[at] != 0) ++nonZeroTaps;
          if (difference != 0) ++differingTaps;
          if (difference > largest) largest = difference;
        }
      }
      const long taps = static_cast<long>(kDirections) * 2 * kFilterLength;
      totalTaps += taps;
      totalDiffering += differingTaps;
      std::printf(
          "  set %d at %5d Hz: %ld of %ld taps differ (largest difference %d), %ld delays differ\n",
          table / 3, kRates[table % 3], differingTaps, taps, largest, differingDelays);
      if (differingDelays != 0 || differingTaps != 0) ok = false;
      if (nonZeroTaps == 0) {
        std::printf("  set %d at %5d Hz: every tap is 0, nothing was designed\n", table / 3,
                    kRates[table % 3]);
        ok = false;
      }
    }
  }
  std::printf("differing taps: %ld of %ld; %s\n", totalDiffering, totalTaps,
              ok ? "every delay and tap equal" : "MISMATCH");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return Dump(argv[1]);
  if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) return Compare(argv[2], argv[3]);
  std::fprintf(stderr, "usage: pavisto_table_dump OUTPUT | --compare EXPECTED ACTUAL\n");
  return 2;
}

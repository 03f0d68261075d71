// Holds a library built with PAVISTO_HRIR_SETS against this build's library
// with the same block loaded at run time: every designed tap and delay of
// all six tables must agree, and differ from the built-in block's.
//
//   compiled_sets_probe --swap IN OUT       OUT = IN with its two sets exchanged
//   compiled_sets_probe --compare LIB BLOCK
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "pavisto.h"
#include "host/grid.h"

namespace {

constexpr std::int32_t kLength = 32;

std::vector<std::uint8_t> Read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Designs all six tables and returns every pair of every grid direction,
// delays and taps, table by table.
bool DesignEverything(IHrtfDesigner* hrtf, std::vector<std::int16_t>& out) {
  if (hrtf->SetFilterLength(kLength) != PAVISTO_S_OK) return false;
  if (hrtf->DesignAllSetsAndRates() != PAVISTO_S_OK) return false;
  bool ok = true;
  for (const PAVISTO_BOOL set : {0, 1}) {
    for (const std::int32_t rate : {11025, 22050, 44100}) {
      hrtf->SetAlternateSet(set);
      hrtf->SetSampleRate(rate);
      pavisto_host::ForEachGridDirection([&](std::int32_t azimuth, std::int32_t elevation) {
        std::int16_t d1 = 0, d2 = 0;
        const std::int16_t *t1 = nullptr, *t2 = nullptr;
        if (hrtf->GetFilter(azimuth, elevation, &d1, &t1, &d2, &t2) != PAVISTO_S_OK) {
          ok = false;
          return;
        }
        out.push_back(d1);
        out.insert(out.end(), t1, t1 + kLength);
        out.push_back(d2);
        out.insert(out.end(), t2, t2 + kLength);
      });
    }
  }
  return ok;
}

int Swap(const char* in, const char* out) {
  std::vector<std::uint8_t> block = Read(in);
  if (block.size() != PAVISTO_HRIR_SETS_BYTES) {
    std::fprintf(stderr, "%s: not a block of %u bytes\n", in, PAVISTO_HRIR_SETS_BYTES);
    return 1;
  }
  const std::size_t half = block.size() / 2;
  std::vector<std::uint8_t> swapped(block.begin() + static_cast<std::ptrdiff_t>(half), block.end());
  swapped.insert(swapped.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(half));
  std::ofstream file(out, std::ios::binary);
  file.write(reinterpret_cast<const char*>(swapped.data()), static_cast<std::streamsize>(swapped.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "cannot write %s\n", out);
    return 1;
  }
  return 0;
}

int Compare(const char* library, const char* blockPath) {
  const std::vector<std::uint8_t> block = Read(blockPath);
  void* module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
    return 1;
  }
  using Create = IHrtfDesigner* (*)();
  const auto createCompiled = reinterpret_cast<Create>(dlsym(module, "CreatePavisto"));
  if (createCompiled == nullptr || createCompiled == &CreatePavisto) {
    std::fprintf(stderr, "%s: no CreatePavisto of its own\n", library);
    return 1;
  }

  IHrtfDesigner* compiled = createCompiled();
  IHrtfDesigner* loaded = CreatePavisto();
  IHrtfDesigner* builtIn = CreatePavisto();
  void* sets = nullptr;
  if (compiled == nullptr || loaded == nullptr || builtIn == nullptr) return 1;
  if (compiled->QueryInterface(IID_IHrirSets, &sets) != PAVISTO_S_OK ||
      static_cast<IHrirSets*>(sets)->GetSetSource() != PAVISTO_SETS_BUILT_IN) {
    std::fprintf(stderr, "the compiled-in block is not the library's own\n");
    return 1;
  }
  static_cast<IHrirSets*>(sets)->Release();
  if (loaded->QueryInterface(IID_IHrirSets, &sets) != PAVISTO_S_OK ||
      static_cast<IHrirSets*>(sets)->LoadSets(block.data(), static_cast<std::uint32_t>(block.size())) !=
          PAVISTO_S_OK) {
    std::fprintf(stderr, "%s: refused by LoadSets\n", blockPath);
    return 1;
  }
  static_cast<IHrirSets*>(sets)->Release();

  std::vector<std::int16_t> a, b, c;
  if (!DesignEverything(compiled, a) || !DesignEverything(loaded, b) || !DesignEverything(builtIn, c)) {
    std::fprintf(stderr, "a design failed\n");
    return 1;
  }
  compiled->Release();
  loaded->Release();
  builtIn->Release();
  if (a != b) {
    std::fprintf(stderr, "the compiled-in block designs other filters than the same block loaded\n");
    return 1;
  }
  if (a == c) {
    std::fprintf(stderr, "the compiled-in block designs the built-in block's filters\n");
    return 1;
  }
  std::printf("compiled-in and loaded block agree on %zu values of six tables\n", a.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--swap") == 0) return Swap(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) return Compare(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s --swap IN OUT | --compare LIBRARY BLOCK\n", argv[0]);
  return 2;
}

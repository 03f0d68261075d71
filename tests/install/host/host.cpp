// An external C++ host, built against an installed Pavisto: designs one
// direction and prints both ears' delays and a checksum of their taps, in
// the same form as host.c.
#include <pavisto.h>

#include <cstdint>
#include <cstdio>
#include <span>

namespace {

std::uint32_t Checksum(std::span<const std::int16_t> taps) {
  std::uint32_t sum = 2166136261u;
  for (const std::int16_t tap : taps) sum = (sum ^ static_cast<std::uint16_t>(tap)) * 16777619u;
  return sum;
}

}  // namespace

int main() {
  IHrtfDesigner* hrtf = CreatePavisto();
  if (hrtf == nullptr) return 1;
  // A new designer has no tables: the filter length makes them.
  if (hrtf->SetFilterLength(64) != PAVISTO_S_OK) return 4;
  const auto length = static_cast<std::size_t>(hrtf->GetFilterLength());
  std::int16_t leftDelay = 0, rightDelay = 0;
  const std::int16_t* left = nullptr;
  const std::int16_t* right = nullptr;
  if (hrtf->GetFilter(30, 0, &leftDelay, &left, &rightDelay, &right) != PAVISTO_S_OK) return 2;
  std::printf("30 0: %d %08x %d %08x\n", leftDelay, static_cast<unsigned>(Checksum({left, length})),
              rightDelay, static_cast<unsigned>(Checksum({right, length})));
  return hrtf->Release() == 0u ? 0 : 3;
}

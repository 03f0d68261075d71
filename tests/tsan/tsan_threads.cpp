// Eight designers, one per thread, all started together: each designs whole
// tables with callbacks, reads and writes filters and changes its settings,
// while the others do the same. Under ThreadSanitizer any access to shared
// state that is not constant shows as a race. Each thread's taps must also
// equal those of the same work done alone, on one thread, beforehand.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "pavisto.h"

namespace {

constexpr int kThreads = 8;

struct Work {
  std::int32_t length, rate, set;
  float flattening;
  std::uint64_t checksum = 0;
  std::int32_t designs = 0;
  bool ok = true;
};

void PAVISTO_CALL Count(void* user, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  ++static_cast<Work*>(user)->designs;
}
std::int32_t PAVISTO_CALL GoOn(void*, std::int32_t) { return 0; }

std::uint64_t Mix(std::uint64_t h, std::int16_t v) {
  return (h ^ static_cast<std::uint16_t>(v)) * 1099511628211ull;
}

// One designer through the whole of its life.
void Run(Work& w) {
  IHrtfDesigner* hrtf = CreatePavisto();
  if (hrtf == nullptr || hrtf->SetFilterLength(w.length) != PAVISTO_S_OK) {
    w.ok = false;
    return;
  }
  hrtf->SetDesignCallback(&w, &Count);
  hrtf->SetProgressCallback(&w, &GoOn);
  hrtf->SetSampleRate(w.rate);
  hrtf->SetAlternateSet(w.set);
  hrtf->SetFlattening(w.flattening);
  w.ok = w.ok && hrtf->DesignAll() == PAVISTO_S_OK;
  std::uint64_t h = 1469598103934665603ull;
  std::vector<std::int16_t> taps(static_cast<std::size_t>(w.length), 100);
  for (std::int32_t el = -90; el <= 90; el += 6) {
    for (std::int32_t az = -180; az <= 180; az += 3) {
      std::int16_t d1, d2;
      const std::int16_t *t1, *t2;
      if (hrtf->GetFilter(az, el, &d1, &t1, &d2, &t2) != PAVISTO_S_OK) continue;
      h = Mix(Mix(h, d1), d2);
      for (std::int32_t k = 0; k < w.length; ++k) h = Mix(Mix(h, t1[k]), t2[k]);
    }
  }
  // A write, a redesign over it, a shaping change and one more table.
  w.ok = w.ok && hrtf->SetFilter(90, 0, 1, taps.data(), 2, taps.data()) == PAVISTO_S_OK;
  w.ok = w.ok && hrtf->DesignElevation(0) == PAVISTO_S_OK;
  w.ok = w.ok && hrtf->SetBandShift(1.5f) == PAVISTO_S_OK;
  w.ok = w.ok && hrtf->SetAlternateSet(1 - w.set) == PAVISTO_S_OK;
  w.ok = w.ok && hrtf->DesignAll() == PAVISTO_S_OK;
  std::int16_t d1, d2;
  const std::int16_t *t1, *t2;
  w.ok = w.ok && hrtf->GetFilter(-45, 12, &d1, &t1, &d2, &t2) == PAVISTO_S_OK;
  for (std::int32_t k = 0; w.ok && k < w.length; ++k) h = Mix(Mix(h, t1[k]), t2[k]);
  w.checksum = h;
  w.ok = w.ok && hrtf->Release() == 0u;
}

}  // namespace

int main() {
  std::array<Work, kThreads> alone, together;
  const std::int32_t rates[3] = {11025, 22050, 44100};
  for (int i = 0; i < kThreads; ++i) {
    alone[i] = Work{25 + 10 * i, rates[i % 3], i % 2, 0.5f + 0.25f * static_cast<float>(i % 7)};
    together[i] = alone[i];
    Run(alone[i]);
  }
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      Run(together[i]);
    });
  }
  for (std::thread& t : threads) t.join();
  int failures = 0;
  for (int i = 0; i < kThreads; ++i) {
    const bool same = together[i].ok && alone[i].ok && together[i].checksum == alone[i].checksum &&
                      together[i].designs == alone[i].designs && together[i].designs == 1111 + 1 + 1111;  // (90, 0) again after its write
    if (!same) {
      std::printf("thread %d: ok %d/%d checksum %llx/%llx designs %d/%d\n", i, together[i].ok,
                  alone[i].ok, static_cast<unsigned long long>(together[i].checksum),
                  static_cast<unsigned long long>(alone[i].checksum), together[i].designs,
                  alone[i].designs);
      ++failures;
    }
  }
  std::printf("%d designers on %d threads: %s\n", kThreads, kThreads,
              failures == 0 ? "same results as alone, no race" : "DIFFERENT");
  return failures == 0 ? 0 : 1;
}

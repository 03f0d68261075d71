// The state of one designer: settings, storage, callbacks and the lifetime
// bookkeeping that callbacks into the host make necessary. The operations of
// design/ act on it; designer/ wraps it in the IHrtfDesigner face.
#ifndef PAVISTO_DESIGN_DESIGNER_STATE_H
#define PAVISTO_DESIGN_DESIGNER_STATE_H

#include <cstddef>
#include <cstdint>

#include "data/hrir_source.h"
#include "pavisto.h"
#include "storage/filter_tables.h"

namespace pavisto {

// Output rate in Hz of a rate index 0..2.
constexpr std::int32_t RateOfIndex(std::int32_t rateIndex) {
  return rateIndex == 0 ? 11025 : rateIndex == 1 ? 22050 : 44100;
}

// The marks a designer without tables reads: nothing is designed.
inline constexpr std::uint8_t kNothingDesigned[kGridPoints] = {};

class DesignerState {
 public:
  std::int32_t filterLength = 0;
  std::int32_t rateIndex = 2;
  std::int32_t setIndex = 0;
  float delayScale = 1.0f;
  float frequencyScale = 1.0f;
  float bandShift = 1.0f;
  float flattening = 1.0f;
  std::uint32_t referenceCount = 0;  // saturates at 2^32 - 1
  FilterStorage storage;  // table directory, marks, work buffers
  void* designUser = nullptr;
  DesignCallback designCallback = nullptr;
  void* progressUser = nullptr;
  ProgressCallback progressCallback = nullptr;
  HrirSource hrirSets;  // the sets designs read: built in, or a host's copy

  // The table and the marks of the current set and rate, derived by
  // SelectTable whenever the set, the rate or the tables change, so that
  // reading a designed pair derives nothing from them. Without tables the
  // table is null and the marks are kNothingDesigned.
  std::int16_t* currentTable = nullptr;
  const std::uint8_t* currentMarks = kNothingDesigned;
  std::ptrdiff_t recordLength = 1;  // n + 1 elements: the taps, then the delay

  // Nesting depth of running operations that can call back into the host,
  // and a release of the last reference made while one ran: the object is
  // destroyed when the outermost of them returns.
  std::int32_t callDepth = 0;
  bool destroyPending = false;

  DesignerState(const DesignerState&) = delete;
  DesignerState& operator=(const DesignerState&) = delete;

  std::int32_t Rate() const noexcept { return RateOfIndex(rateIndex); }
  // Makes (set, rate) current; every change of either goes through here.
  void Select(std::int32_t set, std::int32_t rate) noexcept {
    setIndex = set;
    rateIndex = rate;
    SelectTable();
  }
  // Derives the current table and marks again; called after the tables
  // were allocated or freed.
  void SelectTable() noexcept {
    const bool tables = storage.HasTables();
    currentTable = tables ? storage.TableFor(setIndex, rateIndex) : nullptr;
    currentMarks = tables ? storage.MarksOf(setIndex, rateIndex) : kNothingDesigned;
    recordLength = static_cast<std::ptrdiff_t>(filterLength) + 1;
  }
  std::int16_t* CurrentTable() const noexcept { return currentTable; }
  std::uint8_t IsDesigned(std::int32_t azimuth, std::int32_t elevation) const noexcept {
    return storage.IsDesigned(setIndex, rateIndex, azimuth, elevation);
  }
  void SetDesigned(std::int32_t azimuth, std::int32_t elevation, std::uint8_t value) noexcept {
    storage.SetDesigned(setIndex, rateIndex, azimuth, elevation, value);
  }

  // Frees the storage and the object that owns this state. Implemented by
  // that object, which alone knows its own memory.
  virtual void Destroy() noexcept = 0;

 protected:
  // Takes the table directory; a failed directory leaves the state usable,
  // and SetFilterLength asks for it again.
  DesignerState() noexcept;
  // Frees the tables, the work buffers and the directory.
  ~DesignerState();
};

// Marks one operation that may call back into the host as running. When the
// outermost one ends and the last reference was released meanwhile, the
// object is destroyed then.
class CallScope {
 public:
  explicit CallScope(DesignerState& state) noexcept : state_(state) { ++state_.callDepth; }
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  DesignerState& state_;
};

}  // namespace pavisto

#endif

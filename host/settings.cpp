#include "host/settings.h"

namespace pavisto_host {

PAVISTO_HRESULT ApplySettings(IHrtfDesigner* designer, const DesignSettings& settings, const char** failed) {
  const char* name = "SetFilterLength";
  PAVISTO_HRESULT result = designer->SetFilterLength(settings.length);
  if (result == PAVISTO_S_OK) {
    name = "SetSampleRate";
    result = designer->SetSampleRate(settings.rate);
  }
  if (result == PAVISTO_S_OK) {
    name = "SetAlternateSet";
    result = designer->SetAlternateSet(settings.set);
  }
  const float* value = settings.shaping;
  for (const ShapingParameter& parameter : kShaping) {
    if (result != PAVISTO_S_OK) break;
    name = parameter.setter;
    result = (designer->*parameter.set)(*value++);
  }
  if (failed != nullptr) *failed = result == PAVISTO_S_OK ? nullptr : name;
  return result;
}

}  // namespace pavisto_host

#include "host/status.h"

#include <cstdint>
#include <cstdio>

namespace pavisto_host {

namespace {

const char* KnownName(PAVISTO_HRESULT status) {
  switch (status) {
    case PAVISTO_S_OK: return "S_OK";
    case PAVISTO_E_INVALIDARG: return "E_INVALIDARG";
    case PAVISTO_E_OUTOFMEMORY: return "E_OUTOFMEMORY";
    case PAVISTO_E_NOINTERFACE: return "E_NOINTERFACE";
    case PAVISTO_E_NOTIMPL: return "E_NOTIMPL";
    case PAVISTO_E_POINTER: return "E_POINTER";
    case PAVISTO_E_UNEXPECTED: return "E_UNEXPECTED";
    default: return nullptr;
  }
}

std::string Hex(PAVISTO_HRESULT status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(status));
  return text;
}

}  // namespace

std::string StatusName(PAVISTO_HRESULT status) {
  const char* name = KnownName(status);
  return name != nullptr ? name : Hex(status);
}

std::string DescribeStatus(PAVISTO_HRESULT status) {
  const char* name = KnownName(status);
  std::string text = Hex(status) + " (" + (name != nullptr ? name : "unknown result");
  if (status == PAVISTO_E_NOTIMPL) text += ", not implemented";
  return text + ")";
}

}  // namespace pavisto_host

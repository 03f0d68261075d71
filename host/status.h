// The library's results by name, for every host's messages: the tool's
// "SetSampleRate failed: 0x80070057 (E_INVALIDARG)" and Python's
// PavistoError.status_name.
#ifndef PAVISTO_HOST_STATUS_H
#define PAVISTO_HOST_STATUS_H

#include <string>

#include "pavisto.h"

namespace pavisto_host {

// "S_OK", "E_INVALIDARG" and the other results of include/pavisto.h; any
// other value (a progress callback's own result) in hexadecimal, "0x00000005".
std::string StatusName(PAVISTO_HRESULT status);

// The value and its name: "0x80070057 (E_INVALIDARG)", "0x00000005 (unknown
// result)".
std::string DescribeStatus(PAVISTO_HRESULT status);

}  // namespace pavisto_host

#endif

#include "io/error.h"

namespace pavisto_io {

void Fail(const std::string& message) { throw Error(message, Cause::kSystem); }

void BadInput(const std::string& message) { throw Error(message, Cause::kInput); }

}  // namespace pavisto_io

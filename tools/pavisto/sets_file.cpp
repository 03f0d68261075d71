// Loading a set block into a designer.
#include "sets_file.h"

#include <fstream>
#include <iterator>

#include "cli.h"
#include "designer.h"

namespace pavisto_tool {

std::string LoadSetsBlock(IHrtfDesigner* designer, const std::vector<std::uint8_t>& block) {
  if (block.size() != PAVISTO_HRIR_SETS_BYTES) {
    return std::to_string(block.size()) + " bytes, not a set block (" + std::to_string(PAVISTO_HRIR_SETS_BYTES) +
           " bytes, as pavisto import writes)";
  }
  void* pointer = nullptr;
  Check(designer->QueryInterface(IID_IHrirSets, &pointer), "QueryInterface(IID_IHrirSets)");
  auto* sets = static_cast<IHrirSets*>(pointer);
  const PAVISTO_HRESULT result = sets->LoadSets(block.data(), static_cast<std::uint32_t>(block.size()));
  sets->Release();
  if (result == PAVISTO_E_INVALIDARG) {
    return "not a valid set block (an ITD out of range or not 0 where it must be, or a median-plane pair whose "
           "ears differ)";
  }
  Check(result, "LoadSets");
  return {};
}

void LoadSetsFile(IHrtfDesigner* designer, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read set block " + path, kExitUsage);
  const std::vector<std::uint8_t> block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Fail("cannot read set block " + path, kExitUsage);
  const std::string refused = LoadSetsBlock(designer, block);
  if (!refused.empty()) Fail(path + ": " + refused, kExitUsage);
}

}  // namespace pavisto_tool

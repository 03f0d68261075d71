// Writes the reader's message for each SOFA file given, as the child process
// sends it: the seeds of fuzz_sofa_contents.
//   sofa_contents_seeds OUT_FOLDER FILE.sofa...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sofa/sofa_contents.h"
#include "sofa/sofa_input.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sofa_contents_seeds OUT_FOLDER FILE.sofa...\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  for (int i = 2; i < argc; ++i) {
    std::vector<std::uint8_t> bytes;
    importer::SofaContents contents;
    std::string error;
    if (!importer::ReadBytes(argv[i], bytes) || !importer::ReadSofaContents(bytes, contents, error)) {
      std::fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
      return 1;
    }
    const std::vector<std::uint8_t> message = importer::EncodeSofaContents(0, contents);
    std::ofstream(out / std::filesystem::path(argv[i]).filename(), std::ios::binary)
        .write(reinterpret_cast<const char*>(message.data()), static_cast<std::streamsize>(message.size()));
  }
  return 0;
}

#include "staged_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace pavisto_tool {

StagedFile::StagedFile(std::string path) : path_(std::move(path)) {
  const std::filesystem::path target(path_);
  std::error_code ignored;
  if (path_.empty()) throw std::runtime_error("cannot write an empty file name");
  if (std::filesystem::is_directory(target, ignored)) {
    throw std::runtime_error("cannot write " + path_ + ": it is a folder");
  }
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
  temporary_ = pattern;
  // mkstemp creates the file private; give the result the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, static_cast<mode_t>(0666 & ~mask));
  close(fd);
}

StagedFile::~StagedFile() {
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

void StagedFile::Commit() {
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
  }
  temporary_.clear();
}

}  // namespace pavisto_tool

// OutputFile (io/sound_file.h): a text or data output that replaces its
// file only once complete. In a file of its own, without the sound-file
// and rate-conversion code beside it, so that a program writing text only
// does not link those libraries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "io/error.h"
#include "sound_file.h"

namespace pavisto_io {

OutputFile::OutputFile(std::string path, TemporaryWatch* watch)
    : path_(std::move(path)), watch_(watch) {
  if (IsStdout()) return;
  namespace fs = std::filesystem;
  std::error_code error;
  // Write through links: the file they lead to is the one replaced.
  destination_ = path_;
  if (fs::is_symlink(path_, error)) {
    const fs::path resolved = fs::weakly_canonical(path_, error);
    if (error) Fail("cannot write " + path_ + ": " + error.message());
    destination_ = resolved.string();
  }
  struct stat existing {};
  const bool exists = stat(destination_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) BadInput("cannot write " + path_ + ": it is a folder");
  if (exists && !S_ISREG(existing.st_mode)) {
    BadInput("cannot write " + path_ + ": not a regular file (give - for standard output)");
  }
  const fs::path target(destination_);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  if (watch_ != nullptr) watch_->Begin();
  fd_ = mkstemp(pattern.data());
  const int savedErrno = errno;
  if (fd_ >= 0) {
    temporary_ = pattern;
    if (watch_ != nullptr && !watch_->Hold(temporary_.c_str())) {
      watch_->End();
      Discard();
      Fail("cannot write " + path_ + ": path too long");
    }
  }
  if (watch_ != nullptr) watch_->End();
  if (fd_ < 0) Fail("cannot write " + path_ + ": " + std::strerror(savedErrno));
  if (exists) {
    // The replacement keeps the old file's permissions, and its owner
    // where the system lets us.
    if (fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
      // Not the owner's to give away: the file becomes ours, as any new file.
    }
    fchmod(fd_, existing.st_mode & 07777);
  } else {
    // mkstemp creates the file private; give a new file the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, static_cast<mode_t>(0666 & ~mask));
  }
}

OutputFile::~OutputFile() {
  if (!committed_) Discard();
}

void OutputFile::Discard() {
  if (watch_ != nullptr) watch_->Begin();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  if (watch_ != nullptr) {
    watch_->Release();
    watch_->End();
  }
}

void OutputFile::WriteAll(const std::string& text) {
  if (IsStdout()) {
    memory_.insert(memory_.end(), text.begin(), text.end());
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot write " + path_ + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

void OutputFile::Commit(bool closed) {
  if (IsStdout()) {
    std::fflush(stdout);
    std::size_t done = 0;
    while (done < memory_.size()) {
      const ssize_t n = write(STDOUT_FILENO, memory_.data() + done, memory_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail(std::string("cannot write to standard output: ") + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
    committed_ = true;
    return;
  }
  if (!closed) {
    const bool synced = fsync(fd_) == 0 || errno == EINVAL;
    const bool closedOk = close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closedOk) Fail("cannot write " + path_ + ": " + std::strerror(errno));
  }
  fd_ = -1;
  if (watch_ != nullptr) watch_->Begin();
  const bool renamed = std::rename(temporary_.c_str(), destination_.c_str()) == 0;
  const int savedErrno = errno;
  if (renamed) {
    temporary_.clear();
    if (watch_ != nullptr) watch_->Release();
    committed_ = true;
  }
  if (watch_ != nullptr) watch_->End();
  if (!renamed) Fail("cannot write " + path_ + ": " + std::strerror(savedErrno));
}

}  // namespace pavisto_io

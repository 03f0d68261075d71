// An output file that only appears when it is complete. Writers that open
// the file by name themselves (netCDF, cairo) write to a uniquely named
// temporary file in the destination's folder; Commit renames it into place,
// which replaces an existing file in one step. Destroyed uncommitted (an
// error, an exception) it removes the temporary file, so a failed run
// leaves neither a partial file nor a stray one.
#ifndef PAVISTO_TOOL_STAGED_FILE_H
#define PAVISTO_TOOL_STAGED_FILE_H

#include <string>

namespace pavisto_tool {

class StagedFile {
 public:
  // Throws std::runtime_error ("cannot write PATH: reason") when the path
  // names a folder or its folder does not take a new file.
  explicit StagedFile(std::string path);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::string& Path() const { return path_; }
  // Where to write; the file exists (empty) with the usual permissions.
  const std::string& Temporary() const { return temporary_; }

  void Commit();

 private:
  std::string path_;
  std::string temporary_;
};

}  // namespace pavisto_tool

#endif

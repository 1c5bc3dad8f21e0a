// The file a dump writes: a temporary file beside it from the start, renamed to its name only
// once every byte is in, so that an interrupted dump never leaves a partial file under the name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cli {

class DumpFile {
 public:
  // Creates the temporary file: a FILE that cannot be written fails here, before the device is
  // touched. nullptr with *error saying why.
  static std::unique_ptr<DumpFile> Create(const std::string& path, std::string* error);
  ~DumpFile();  // removes the temporary file unless committed
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;

  // Writes `bytes` and renames the file to its name.
  bool Commit(const std::vector<std::uint8_t>& bytes, std::string* error);

 private:
  DumpFile(std::string path, std::string temporary, int fd);
  std::string path_, temporary_;
  int fd_;
  bool committed_ = false;
};

}  // namespace cli

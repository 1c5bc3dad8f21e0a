// The file a dump writes: a temporary file beside it from the start, renamed to its name only
// once every byte is in, so that an interrupted dump never leaves a partial file under the name.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cli {

class DumpFile {
 public:
  // Checks FILE and takes its temporary file: a FILE that cannot be written (a folder, a file
  // without write access, a folder that does not exist, one that another dump is writing) fails
  // here, before the device is touched. nullptr with *error naming FILE and saying why.
  static std::unique_ptr<DumpFile> Create(const std::string& path, std::string* error);
  ~DumpFile();  // removes the temporary file unless committed
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;

  // Writes `bytes` and renames the file to its name.
  bool Commit(const std::vector<std::uint8_t>& bytes, std::string* error);

  // Removes the temporary file unless it has been renamed; from any thread, also while Commit
  // runs (which then fails), for a process that ends at once.
  void Remove();

  // The temporary file beside FILE: one name for every dump to FILE, so that a dump that was
  // killed leaves no file that the next one would not take over and end.
  static std::string TemporaryName(const std::string& fileName) { return "." + fileName + ".part"; }

 private:
  DumpFile(std::string path, std::string temporary, int fd);
  enum class State { Held, Committed, Removed };
  const std::string path_, temporary_;
  int fd_;  // held until the end, so that no other dump to FILE takes the temporary file
  std::mutex lock_;
  State state_ = State::Held;
};

}  // namespace cli

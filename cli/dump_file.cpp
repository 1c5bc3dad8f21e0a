#include "cli/dump_file.h"

#include <hostfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace cli {

namespace {
std::string Why(const std::string& what, const std::string& path) {
  return "cannot " + what + " " + path + ": " + std::strerror(errno);
}
}  // namespace

std::unique_ptr<DumpFile> DumpFile::Create(const std::string& path, std::string* error) {
  // The host's own separators: a Windows path may use either slash.
  const std::filesystem::path file(path);
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == "..") {
    *error = "cannot write " + path + ": not a file name";
    return nullptr;
  }
  const std::string temporary =
      (file.parent_path() / ("." + name + ".part-" + std::to_string(::getpid()))).string();
  const int fd = plat::file::CreateExclusive(temporary);
  if (fd < 0) {
    *error = Why("write", path);
    return nullptr;
  }
  return std::unique_ptr<DumpFile>(new DumpFile(path, temporary, fd));
}

DumpFile::DumpFile(std::string path, std::string temporary, int fd)
    : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}

DumpFile::~DumpFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporary_.c_str());
}

bool DumpFile::Commit(const std::vector<std::uint8_t>& bytes, std::string* error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = Why("write", path_);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (!plat::file::Sync(fd_) || ::close(fd_) != 0) {
    fd_ = -1;
    *error = Why("write", path_);
    return false;
  }
  fd_ = -1;
  if (!plat::file::Replace(temporary_, path_)) {
    *error = Why("write", path_);
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace cli

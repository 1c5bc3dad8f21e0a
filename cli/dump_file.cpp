#include "cli/dump_file.h"

#include <hostfile.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace cli {

namespace {
std::string Why(const std::string& what, const std::string& path, int error) {
  return "cannot " + what + " " + path + ": " + std::strerror(error);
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
  // What stands under the name now: the rename at the end would fail on a folder only after the
  // whole flash was read, and would replace a file that its owner made read-only.
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (status.type() == std::filesystem::file_type::directory) {
    *error = Why("write", path, EISDIR);
    return nullptr;
  }
  if (std::filesystem::exists(status)) {
    if (status.type() != std::filesystem::file_type::regular) {
      *error = "cannot write " + path + ": not a regular file";
      return nullptr;
    }
    if (!plat::file::Writable(path)) {
      *error = Why("write", path, errno);
      return nullptr;
    }
  }
  const std::string temporary = (file.parent_path() / TemporaryName(name)).string();
  const int fd = plat::file::CreateHeld(temporary);
  if (fd < 0) {
    *error = errno == EBUSY ? "cannot write " + path + ": another dump is writing it"
                            : Why("write", path, errno);
    return nullptr;
  }
  return std::unique_ptr<DumpFile>(new DumpFile(path, temporary, fd));
}

DumpFile::DumpFile(std::string path, std::string temporary, int fd)
    : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}

DumpFile::~DumpFile() {
  // Removed while still held, so that no other dump takes it over in between.
  Remove();
  if (fd_ >= 0) plat::file::Close(fd_);
}

void DumpFile::Remove() {
  std::lock_guard lock(lock_);
  if (state_ != State::Held) return;
  plat::file::Remove(temporary_);
  state_ = State::Removed;
}

bool DumpFile::Commit(const std::vector<std::uint8_t>& bytes, std::string* error) {
  if (!plat::file::WriteAll(fd_, bytes.data(), bytes.size()) || !plat::file::Sync(fd_)) {
    *error = Why("write", path_, errno);
    return false;
  }
  std::lock_guard lock(lock_);
  if (state_ != State::Held) {
    *error = "cannot write " + path_ + ": the program is ending";
    return false;
  }
  if (!plat::file::Replace(temporary_, path_)) {
    *error = Why("write", path_, errno);
    return false;
  }
  state_ = State::Committed;
  return true;
}

}  // namespace cli

// A private folder for the files of one test, removed with all it holds when the object ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class ScratchDir {
 public:
  // A new folder named `prefix` and six random characters in the temporary folder, readable by
  // its owner alone (it may serve as a runtime folder). Path() is empty when none could be made.
  explicit ScratchDir(const std::string& prefix) {
    std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
#ifdef _WIN32
    // Windows has no mkdtemp; its folders under the user's temporary folder are the user's.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      for (std::size_t i = name.size() - 6; i < name.size(); ++i)
        name[i] = "abcdefghijkmnpqrstuvwxyz"[random() % 24];
      std::error_code error;
      if (std::filesystem::create_directory(name, error)) path_ = name;
    }
#else
    if (mkdtemp(name.data()) != nullptr) path_ = name;
#endif
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty() && !keep_) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  // Leaves the folder in place, for a look at what a failed test left there.
  void Keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

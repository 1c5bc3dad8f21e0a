// The simulated flash: kFlashSize bytes that hold old content (a function of the address and the
// seed, never FF, with the four version strings in their places) until a request changes them.
// A page takes memory only once a write changes it, and an erased page none, so that a device
// that is made, erased and dropped again, as a fuzz input does, costs little.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sim/profile.h"

namespace sim {

class FlashMemory {
 public:
  // `versions`: four-byte strings and where each stands in the old content.
  FlashMemory(std::uint32_t seed, std::vector<std::pair<std::uint32_t, Version>> versions);

  // The caller keeps every range inside the flash.
  void Read(std::uint32_t address, std::uint32_t count, std::uint8_t* out) const;
  std::vector<std::uint8_t> All() const;
  void Erase(std::uint32_t address, std::uint32_t count);  // to FF
  // Stores bytes as flash does, each the old byte AND the new one; returns how many of the old
  // bytes were not erased (not FF).
  std::uint64_t Program(std::uint32_t address, const std::uint8_t* data, std::uint32_t count);
  void Toggle(std::uint32_t address, std::uint8_t bits);
  // Replaces the whole content; `content` holds kFlashSize bytes.
  void Assign(const std::vector<std::uint8_t>& content);

 private:
  static constexpr std::uint32_t kPageSize = 4096;
  static constexpr std::uint32_t kPages = kFlashSize / kPageSize;
  static_assert(kFlashSize % kPageSize == 0);

  enum class Kind : std::uint8_t { Old, Erased, Own };

  // The page's bytes in memory of its own, made from what it held when first needed.
  std::uint8_t* Own(std::uint32_t index);
  // The old content of a range inside one page.
  void OldContent(std::uint32_t address, std::uint32_t count, std::uint8_t* out) const;

  std::uint32_t seed_;
  std::vector<std::pair<std::uint32_t, Version>> versions_;
  std::array<Kind, kPages> kinds_{};
  std::array<std::unique_ptr<std::uint8_t[]>, kPages> pages_;  // of the Own pages
};

}  // namespace sim

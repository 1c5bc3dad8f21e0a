/*
 * Keeps each page in one of three states and stores bytes for Own pages alone. Read computes old
 * content or FF for the others; Program and Toggle go through Own, which first fills a page with
 * what it held. Erasing a whole page gives its storage back. Ranges are walked page by page, so
 * they may cross page borders.
 */
#include "sim/flash.h"

#include <algorithm>

namespace sim {

FlashMemory::FlashMemory(std::uint32_t seed,
                         std::vector<std::pair<std::uint32_t, Version>> versions)
    : seed_(seed), versions_(std::move(versions)) {}

// Content of a flash byte before any update: never FF, so that a write over it without an erase
// is always noticed, and varied by the seed; but the version strings are what they are.
void FlashMemory::OldContent(std::uint32_t address, std::uint32_t count, std::uint8_t* out) const {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t x = (address + i) * 0x9E3779B1u ^ seed_ * 0x85EBCA77u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    // A remainder by 255 lies in 0 to 254, which is what keeps FF out.
    out[i] = static_cast<std::uint8_t>(x % 0xFF);
  }
  // Versions overlay the computed bytes, even when the range holds only part of one: with a
  // version at 4094 and a range from 4096, its bytes 2 and 3 land in out[0] and out[1]. The lower
  // bound is tested first because the unsigned subtraction would wrap below it.
  for (const auto& [at, version] : versions_)
    for (std::uint32_t i = 0; i < version.size(); ++i)
      if (at + i >= address && at + i - address < count) out[at + i - address] = version[i];
}

std::uint8_t* FlashMemory::Own(std::uint32_t index) {
  if (kinds_[index] != Kind::Own) {
    // Filled below: the bytes are not cleared first.
    std::unique_ptr<std::uint8_t[]> page(new std::uint8_t[kPageSize]);
    if (kinds_[index] == Kind::Erased) {
      std::fill_n(page.get(), kPageSize, 0xFF);
    } else {
      OldContent(index * kPageSize, kPageSize, page.get());
    }
    pages_[index] = std::move(page);
    kinds_[index] = Kind::Own;
  }
  return pages_[index].get();
}

void FlashMemory::Read(std::uint32_t address, std::uint32_t count, std::uint8_t* out) const {
  while (count != 0) {
    const std::uint32_t index = address / kPageSize;
    const std::uint32_t offset = address % kPageSize;
    // Stops at the page end: address 4090 with count 10 gives 6 bytes, then 4 from the next page.
    const std::uint32_t n = std::min(count, kPageSize - offset);
    switch (kinds_[index]) {
      case Kind::Old:
        OldContent(address, n, out);
        break;
      case Kind::Erased:
        std::fill_n(out, n, 0xFF);
        break;
      case Kind::Own:
        std::copy_n(pages_[index].get() + offset, n, out);
        break;
    }
    address += n;
    out += n;
    count -= n;
  }
}

std::vector<std::uint8_t> FlashMemory::All() const {
  std::vector<std::uint8_t> all(kFlashSize);
  Read(0, kFlashSize, all.data());
  return all;
}

void FlashMemory::Erase(std::uint32_t address, std::uint32_t count) {
  while (count != 0) {
    const std::uint32_t index = address / kPageSize;
    const std::uint32_t offset = address % kPageSize;
    const std::uint32_t n = std::min(count, kPageSize - offset);
    // True only at offset 0 with the full page covered; a partial erase must preserve the page's
    // other bytes, so it needs storage.
    if (n == kPageSize) {
      kinds_[index] = Kind::Erased;
      pages_[index].reset();
    } else {
      std::fill_n(Own(index) + offset, n, 0xFF);
    }
    address += n;
    count -= n;
  }
}

std::uint64_t FlashMemory::Program(std::uint32_t address, const std::uint8_t* data,
                                   std::uint32_t count) {
  std::uint64_t unerased = 0;
  while (count != 0) {
    const std::uint32_t offset = address % kPageSize;
    const std::uint32_t n = std::min(count, kPageSize - offset);
    std::uint8_t* cells = Own(address / kPageSize) + offset;
    for (std::uint32_t i = 0; i < n; ++i) {
      // A cell other than FF counts even if the AND leaves it unchanged; F0 written with 3C
      // becomes 30.
      if (cells[i] != 0xFF) ++unerased;
      cells[i] &= data[i];  // flash can only clear bits
    }
    address += n;
    data += n;
    count -= n;
  }
  return unerased;
}

// XOR can also set bits, which Program can't.
void FlashMemory::Toggle(std::uint32_t address, std::uint8_t bits) {
  Own(address / kPageSize)[address % kPageSize] ^= bits;
}

void FlashMemory::Assign(const std::vector<std::uint8_t>& content) {
  for (std::uint32_t index = 0; index < kPages; ++index)
    std::copy_n(content.begin() + index * kPageSize, kPageSize, Own(index));
}

}  // namespace sim

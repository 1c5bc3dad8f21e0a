// The device's flash as the program writes it: where each region lies and how large it is, and
// where each region's four-byte version string lies. Shared by the updater, the images' checks
// and the device simulator.
#pragma once

#include <cstdint>

// ---- regions (device byte addresses) ------------------------------------------------------------
inline constexpr std::uint32_t kBootBase = 0x000000, kBootSize = 0x4B000;
inline constexpr std::uint32_t kPresetBase = 0x04B000, kPresetSize = 0x1B000;
inline constexpr std::uint32_t kSystemBase = 0x066000, kSystemSize = 0x10A000;
inline constexpr std::uint32_t kSystemVersionBase = 0x170000, kSystemVersionSize = 0x1000;
inline constexpr std::uint32_t kSubmcuBase = 0x1C7000, kSubmcuSize = 0x5000;

// The flash ends where the last region, SUBMCU, ends.
inline constexpr std::uint32_t kFlashSize = kSubmcuBase + kSubmcuSize;

// ---- version strings: four ASCII bytes, no terminator -------------------------------------------
// Each lies at an offset in its region, and at the same offset in the image that fills the
// region. The SYSTEM version lives in the version block, not in the SYSTEM region.
inline constexpr std::uint32_t kVersionLength = 4;
inline constexpr std::uint32_t kSystemVersionOffset = 0xFE0;
inline constexpr std::uint32_t kPresetVersionOffset = kPresetSize - kVersionLength;
inline constexpr std::uint32_t kBootVersionOffset = kBootSize - kVersionLength;
inline constexpr std::uint32_t kSubmcuVersionOffset = 0x4FE0;
inline constexpr std::uint32_t kSystemVersionAddress = kSystemVersionBase + kSystemVersionOffset;
inline constexpr std::uint32_t kPresetVersionAddress = kPresetBase + kPresetVersionOffset;
inline constexpr std::uint32_t kBootVersionAddress = kBootBase + kBootVersionOffset;
inline constexpr std::uint32_t kSubmcuVersionAddress = kSubmcuBase + kSubmcuVersionOffset;

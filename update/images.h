// The firmware images that the program carries, the device's flash regions that they fill, the
// ten-row flash plan, and where the four version strings live.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "res/resource.h"

// ---- flash regions (device byte addresses) ------------------------------------------------------
constexpr DWORD kBootBase = 0x000000, kBootSize = 0x4B000;
constexpr DWORD kPresetBase = 0x04B000, kPresetSize = 0x1B000;
constexpr DWORD kSystemBase = 0x066000, kSystemSize = 0x10A000;
constexpr DWORD kSystemVersionBase = 0x170000, kSystemVersionSize = 0x1000;
constexpr DWORD kSubmcuBase = 0x1C7000, kSubmcuSize = 0x5000;

// ---- embedded images, resource type "BIN" -------------------------------------------------------
constexpr DWORD kSystemImageId = IDR_BIN_SYSTEM;
constexpr DWORD kPresetImageId = IDR_BIN_PRESET;
constexpr DWORD kSystemVersionImageId = IDR_BIN_SYSTEM_VERSION;
constexpr DWORD kBootImageId = IDR_BIN_BOOT;
constexpr DWORD kSubmcuImageId = IDR_BIN_SUBMCU;

// ---- version strings: four ASCII bytes, no terminator -------------------------------------------
// Each lies at an offset in an image, and on the device at that image's region base plus the
// same offset. The SYSTEM version lives in the version block, not in the SYSTEM image.
constexpr DWORD kVersionLength = 4;
constexpr DWORD kSystemVersionOffset = 0xFE0;
constexpr DWORD kPresetVersionOffset = kPresetSize - kVersionLength;
constexpr DWORD kBootVersionOffset = kBootSize - kVersionLength;
constexpr DWORD kSubmcuVersionOffset = 0x4FE0;
constexpr DWORD kSystemVersionAddress = kSystemVersionBase + kSystemVersionOffset;
constexpr DWORD kPresetVersionAddress = kPresetBase + kPresetVersionOffset;
constexpr DWORD kBootVersionAddress = kBootBase + kBootVersionOffset;
constexpr DWORD kSubmcuVersionAddress = kSubmcuBase + kSubmcuVersionOffset;

// ---- flash plan ---------------------------------------------------------------------------------
constexpr std::uint32_t kFlashErase = 1;
constexpr std::uint32_t kFlashWrite = 2;

struct FlashPlanRow {
  std::uint32_t kind;     // kFlashErase or kFlashWrite
  std::uint32_t address;  // where the range or the image begins on the device
  std::uint32_t size;     // bytes to erase; for a write, bytes to send, 0 for the whole image
  std::uint32_t imageId;  // the image to write; 0 in erase rows
};

constexpr std::size_t kFlashPlanRows = 10;
// Run in order; the step counter shows the row number. The version block is erased first and
// written last, so that a device whose update stops half-way never shows a complete version.
extern const FlashPlanRow g_flashPlan[kFlashPlanRows];

// An image goes out in Write Blocks of this many bytes from its region's start; the last one may
// be shorter.
constexpr DWORD kBlockSize = 4096;

// Whether the plan sends a request for `address`: an Erase Flash of one of its ranges, or a
// Write Block of one of its images.
bool PlanErasesAt(std::uint32_t address);
bool PlanWritesBlockAt(std::uint32_t address);

// ---- operations ---------------------------------------------------------------------------------
struct ImageBytes {
  const BYTE* data;  // nullptr when the program carries no such image
  DWORD size;
};

// Finds an embedded image by id through the program's resources. Its bytes stay valid for the
// life of the process and are never written.
ImageBytes FindImage(DWORD imageId);

// Copies `length` bytes of image `imageId` from byte `offset` into `out`. Returns 0, or -1 without
// touching `out` when no image has that id. The caller keeps offset + length within the image.
int LoadImageBytes(DWORD imageId, DWORD offset, DWORD length, void* out);

// The name of the flash region that image `imageId` fills ("BOOT", "PRESET", "SYSTEM",
// "SYSTEM VERSION", "SUBMCU"), or "" for no such image.
const char* RegionName(DWORD imageId);

// `text` is a five-byte version buffer (four characters and a terminator). Unless all four
// characters are printable ASCII (0x20 to 0x7E), it is overwritten with "*.**". Returns 0.
int SanitizeVersion(char* text);

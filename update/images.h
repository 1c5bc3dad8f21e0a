// The firmware images that the program carries and the ten-row flash plan that puts them into the
// device's flash regions (protocol/flash_map.h).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/flash_map.h"
#include "res/resource.h"

// ---- embedded images, resource type "BIN" -------------------------------------------------------
constexpr DWORD kSystemImageId = IDR_BIN_SYSTEM;
constexpr DWORD kPresetImageId = IDR_BIN_PRESET;
constexpr DWORD kSystemVersionImageId = IDR_BIN_SYSTEM_VERSION;
constexpr DWORD kBootImageId = IDR_BIN_BOOT;
constexpr DWORD kSubmcuImageId = IDR_BIN_SUBMCU;

// ---- flash plan ---------------------------------------------------------------------------------
constexpr std::uint32_t kFlashErase = 1;
constexpr std::uint32_t kFlashWrite = 2;

struct FlashPlanRow {
  std::uint32_t kind;     // kFlashErase or kFlashWrite
  std::uint32_t address;  // where the range or the image begins on the device
  std::uint32_t size;     // bytes to erase; for a write, bytes to send, 0 for the whole image
  std::uint32_t imageId;  // the image to write; 0 in erase rows
};

// The bytes that a write of `size` bytes of image `imageId` sends: `size`, or the whole image
// where it is 0.
DWORD WriteLength(DWORD size, DWORD imageId);
// The bytes that a write row sends.
inline DWORD WriteLength(const FlashPlanRow& row) { return WriteLength(row.size, row.imageId); }

constexpr std::size_t kFlashPlanRows = 10;
// Run in order; the step counter shows the row number. The version block is erased first and
// written last, so that a device whose update stops half-way never shows a complete version.
extern const FlashPlanRow g_flashPlan[kFlashPlanRows];

// The plan's rows of `kind` (kFlashErase or kFlashWrite), in the order of their addresses.
std::vector<const FlashPlanRow*> PlanRowsByAddress(std::uint32_t kind);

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

/*
 * Holds the order in which flash regions are erased and written, and serves the embedded images
 * that the write rows name. A write row's length may come from its image, so a question about
 * written blocks can look the image up in the program's resources.
 */
#include "update/images.h"

#include <algorithm>
#include <cstring>

#include "protocol/limits.h"

const FlashPlanRow g_flashPlan[kFlashPlanRows] = {
    {kFlashErase, kSystemVersionBase, kSystemVersionSize, 0},
    {kFlashErase, kPresetBase, kPresetSize, 0},
    {kFlashWrite, kPresetBase, 0, kPresetImageId},
    {kFlashErase, kBootBase, kBootSize, 0},
    {kFlashWrite, kBootBase, 0, kBootImageId},
    {kFlashErase, kSystemBase, kSystemSize, 0},
    {kFlashWrite, kSystemBase, 0, kSystemImageId},
    {kFlashErase, kSubmcuBase, kSubmcuSize, 0},
    {kFlashWrite, kSubmcuBase, kSubmcuSize, kSubmcuImageId},
    {kFlashWrite, kSystemVersionBase, 0, kSystemVersionImageId},
};

std::vector<const FlashPlanRow*> PlanRowsByAddress(std::uint32_t kind) {
  std::vector<const FlashPlanRow*> rows;
  for (const FlashPlanRow& row : g_flashPlan)
    if (row.kind == kind) rows.push_back(&row);
  // The plan keeps its running order; only the pointers to its rows are sorted.
  std::sort(rows.begin(), rows.end(),
            [](const FlashPlanRow* a, const FlashPlanRow* b) { return a->address < b->address; });
  return rows;
}

bool PlanErasesAt(std::uint32_t address) {
  for (const FlashPlanRow& row : g_flashPlan)
    if (row.kind == kFlashErase && row.address == address) return true;
  return false;
}

bool PlanWritesBlockAt(std::uint32_t address) {
  for (const FlashPlanRow& row : g_flashPlan) {
    if (row.kind != kFlashWrite || address < row.address) continue;
    // The subtraction is unsigned, so rows that begin above `address` must be passed over first.
    // Only the start of a block counts: an offset of kBlockSize + 1 is no match in this row.
    const std::uint32_t offset = address - row.address;
    if (offset < WriteLength(row) && offset % kBlockSize == 0) return true;
  }
  return false;
}

const char* RegionName(DWORD imageId) {
  switch (imageId) {
    case kBootImageId:
      return "BOOT";
    case kPresetImageId:
      return "PRESET";
    case kSystemImageId:
      return "SYSTEM";
    case kSystemVersionImageId:
      return "SYSTEM VERSION";
    case kSubmcuImageId:
      return "SUBMCU";
    default:
      return "";
  }
}

ImageBytes FindImage(DWORD imageId) {
  // MAKEINTRESOURCEA keeps the low 16 bits, so without this test 0x10001 would look up image 1.
  if (imageId > 0xFFFF) return {nullptr, 0};  // not an integer resource id
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(imageId), "BIN");
  if (resource == nullptr) return {nullptr, 0};
  HGLOBAL loaded = LoadResource(module, resource);
  if (loaded == nullptr) return {nullptr, 0};
  return {static_cast<const BYTE*>(LockResource(loaded)), SizeofResource(module, resource)};
}

int LoadImageBytes(DWORD imageId, DWORD offset, DWORD length, void* out) {
  const ImageBytes image = FindImage(imageId);
  if (image.data == nullptr) return -1;
  std::memcpy(out, image.data + offset, length);
  return 0;
}

DWORD WriteLength(DWORD size, DWORD imageId) { return size != 0 ? size : FindImage(imageId).size; }

int SanitizeVersion(char* text) {
  for (DWORD i = 0; i < kVersionLength; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E) {
      // One bad byte replaces the whole text, and the copy includes the terminator. An early
      // terminator counts as bad too, so "1.2" becomes "*.**".
      std::memcpy(text, "*.**", kVersionLength + 1);
      break;
    }
  }
  return 0;
}

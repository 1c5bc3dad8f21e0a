// The command line's read-back commands as workers of the updater window: `verify` compares the
// device's flash with the images, `dump` reads a part of it, and an execute that reports in JSON
// reads the versions before and after the update. Each identifies the device as the version
// check does and closes the ports at its end.
#pragma once

#include <afxwin.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct RegionCheck {
  enum class Result { Same, Differs, Unreadable };
  std::string name;
  std::uint32_t address = 0, size = 0;
  Result result = Result::Unreadable;
  std::uint32_t differsAt = 0;  // with Differs: the device address of the first differing byte
};

// What a worker is asked to do and what it found. Written by the worker before it unlocks the
// window; read by the caller once the window is unlocked.
struct ReadBackJob {
  // dump: the part of the flash to read
  std::uint32_t address = 0, size = 0;
  std::vector<std::uint8_t> bytes;
  bool read = false;  // dump: every byte was read
  // verify: one row per region of the flash plan, in address order; empty when the device
  // was not identified
  std::vector<RegionCheck> regions;
  // versions: every version was read into the window's slots
  bool versionsRead = false;
};

ReadBackJob& Job();

UINT VerifyThread(LPVOID window);
UINT DumpThread(LPVOID window);
// The version check's reads without its report; a failure leaves its text in the outcome.
UINT VersionsThread(LPVOID window);

// "same", "differs at 0x04B123" or "unreadable".
std::string ResultText(const RegionCheck& check);

}  // namespace cli

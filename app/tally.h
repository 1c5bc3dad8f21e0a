// What an update did, counted as it goes: the bytes it has written and read back against the
// bytes it still has to, and for each region of the flash plan the time spent on it and how often
// its requests went out again. The update's worker counts; a front end takes a copy at any time.
// The window shows none of it.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

class UpdateTally {
 public:
  using Clock = std::chrono::steady_clock;

  // What reading the region back found, when the update verifies what it wrote.
  enum class Found { NotRead, Same, Differs, Unreadable };

  struct Region {
    const char* name = "";
    DWORD address = 0;
    DWORD size = 0;          // the bytes its write sends
    bool erased = false;     // an erase of it was acknowledged
    bool written = false;    // every block of its image was acknowledged
    Clock::duration time{};  // spent erasing, writing and reading it back
    int blocksResent = 0;    // blocks sent again after a refusal or a wait that ran out
    // Erases sent again: after a refusal, or to write the region once more.
    int erasesRepeated = 0;
    // Its image written once more: its stretch was in doubt and the device did not hold it, or
    // its read-back differed (or, for the version block, a region before it was rewritten).
    int redone = 0;
    Found readBack = Found::NotRead;  // what its last read-back found
    DWORD differsAt = 0;              // with Differs: the first device address that does
  };

  struct Counts {
    bool started = false;  // an update has begun counting
    // The bytes to write, and with read-back to read, as the update knows them now: a stretch
    // that runs again adds its bytes.
    std::uint64_t bytesPlanned = 0;
    std::uint64_t bytesWritten = 0;   // acknowledged blocks
    std::uint64_t bytesReadBack = 0;  // read back to compare with the images
    int stretchesRedone = 0;
    std::vector<Region> regions;  // one per write of the flash plan, in the plan's order

    std::uint64_t BytesDone() const { return bytesWritten + bytesReadBack; }
    int BlocksResent() const;
    int ErasesRepeated() const;
  };

  // An update starts: one region for each write of the plan, nothing counted yet. Until End,
  // what the window's steps do counts.
  void Begin();
  void End();
  // `bytes` more to write or read back.
  void Plan(std::uint64_t bytes);
  // Whether read-back bytes count now: the update's own verification, not the checks of a
  // stretch in doubt, which no plan foresaw.
  void CountReads(bool count);

  // Each names its region by an address where the region's rows erase or write.
  void Erased(DWORD address);
  void Written(DWORD address, DWORD bytes, bool whole);
  void ReadBack(DWORD bytes);
  void BlockResent(DWORD address);
  void EraseRepeated(DWORD address);
  void Redone(DWORD address);
  void StretchRedone();
  void ReadBackFound(DWORD address, Found found, DWORD differsAt = 0);

  // The time from here to its end goes to the region at `address`.
  class Timing {
   public:
    Timing(UpdateTally& tally, DWORD address)
        : tally_(tally), address_(address), start_(Clock::now()) {}
    ~Timing();
    Timing(const Timing&) = delete;
    Timing& operator=(const Timing&) = delete;

   private:
    UpdateTally& tally_;
    DWORD address_;
    Clock::time_point start_;
  };

  Counts Snapshot() const;

 private:
  Region* Find(DWORD address);  // under lock_; null unless counting

  mutable std::mutex lock_;
  Counts counts_;
  bool counting_ = false;
  bool countReads_ = false;
};

/*
 * Gathers an update's figures in one Counts object guarded by a single mutex. Begin swaps in a new
 * set and opens counting, the event methods add to it, and End closes it but leaves the figures in
 * place for Snapshot. Events find their region by its exact start address; one that matches no
 * region, or comes outside Begin and End, is dropped silently.
 */
#include "app/tally.h"

#include "update/images.h"

int UpdateTally::Counts::BlocksResent() const {
  int n = 0;
  for (const Region& r : regions) n += r.blocksResent;
  return n;
}

int UpdateTally::Counts::ErasesRepeated() const {
  int n = 0;
  for (const Region& r : regions) n += r.erasesRepeated;
  return n;
}

void UpdateTally::Begin() {
  Counts fresh;
  fresh.started = true;
  for (const FlashPlanRow& row : g_flashPlan) {
    // Rows of other kinds get no region, so an event at an address that only they use counts
    // nowhere.
    if (row.kind != kFlashWrite) continue;
    Region region;
    region.name = RegionName(row.imageId);
    region.address = row.address;
    region.size = WriteLength(row);
    fresh.regions.push_back(region);
  }
  // The new set is built before the lock is taken: a concurrent Snapshot waits only for the swap
  // and gets the old set or the complete new one.
  std::lock_guard lock(lock_);
  counts_ = std::move(fresh);
  counting_ = true;
  countReads_ = false;
}

void UpdateTally::End() {
  std::lock_guard lock(lock_);
  counting_ = false;
}

void UpdateTally::Plan(std::uint64_t bytes) {
  std::lock_guard lock(lock_);
  if (counting_) counts_.bytesPlanned += bytes;
}

void UpdateTally::CountReads(bool count) {
  std::lock_guard lock(lock_);
  countReads_ = count;
}

// The caller must hold lock_ for as long as it uses the pointer, because Begin replaces the vector
// it points into.
UpdateTally::Region* UpdateTally::Find(DWORD address) {
  if (!counting_) return nullptr;
  for (Region& r : counts_.regions)
    if (r.address == address) return &r;
  return nullptr;
}

void UpdateTally::Erased(DWORD address) {
  std::lock_guard lock(lock_);
  if (Region* r = Find(address)) r->erased = true;
}

void UpdateTally::Written(DWORD address, DWORD bytes, bool whole) {
  std::lock_guard lock(lock_);
  Region* r = Find(address);
  if (!r) return;
  // A region written twice adds its bytes twice. The address is the region's start for every
  // block, as WriteImage passes it, not the block's own.
  counts_.bytesWritten += bytes;
  if (whole) r->written = true;
}

void UpdateTally::ReadBack(DWORD bytes) {
  std::lock_guard lock(lock_);
  if (counting_ && countReads_) counts_.bytesReadBack += bytes;
}

void UpdateTally::BlockResent(DWORD address) {
  std::lock_guard lock(lock_);
  if (Region* r = Find(address)) ++r->blocksResent;
}

void UpdateTally::EraseRepeated(DWORD address) {
  std::lock_guard lock(lock_);
  if (Region* r = Find(address)) ++r->erasesRepeated;
}

void UpdateTally::Redone(DWORD address) {
  std::lock_guard lock(lock_);
  if (Region* r = Find(address)) ++r->redone;
}

void UpdateTally::ReadBackFound(DWORD address, Found found, DWORD differsAt) {
  std::lock_guard lock(lock_);
  if (Region* r = Find(address)) {
    r->readBack = found;
    r->differsAt = differsAt;
  }
}

void UpdateTally::StretchRedone() {
  std::lock_guard lock(lock_);
  if (counting_) ++counts_.stretchesRedone;
}

UpdateTally::Timing::~Timing() {
  // Read before locking, so that a wait for the mutex is not charged to the region.
  const Clock::duration spent = Clock::now() - start_;
  std::lock_guard lock(tally_.lock_);
  if (Region* r = tally_.Find(address_)) r->time += spent;
}

UpdateTally::Counts UpdateTally::Snapshot() const {
  std::lock_guard lock(lock_);
  return counts_;
}

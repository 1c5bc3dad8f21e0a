// The simulated device's request handling with arbitrary bytes: no crash, no read past a message,
// the flash keeps its size, and (without noise) every answer is a whole, well-formed message.
//
// Input: byte 0 chooses one of a few fault profiles; the rest is a stream of messages, each ending
// with F7, handed to the device one at a time. The device waits for nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "fuzz/fuzz_util.h"
#include "protocol/messages.h"
#include "sim/device.h"
#include "sim/profile.h"

namespace {

// Profiles that reach the fault paths. The device's waits (latency, busy, late) are replaced by
// nothing, so no input sleeps. Reads are served with at most 8193 bytes, three messages with a
// last one of a single byte: a longer read takes the same paths and would only make an input
// slower. New profiles go at the end, so that the seeds keep theirs.
constexpr const char* kProfiles[] = {
    "readmax=8193",
    "noise=1,seed=3,readmax=8193",
    "write=1R1T,erase@170000=1T1R,read@4AFFC=short,readmax=8193",
    "begin=silent,end=11,identify=5,read@4AFFC=badcrc,readmax=8193",
    "noise=3,write@4B000=2R,seed=9,readmax=8193",
    "system=blank,read@0=silent,erase=2A1R,readmax=8193",
    "corrupt@4B000=1,corrupt@4C000,readmax=5000,read@4B000=badcrc",
    "write=1D1L,erase=1L1D,read@4AFFC=late,read@4B000=late,latency=500,readmax=8193",
    "stray=200,lose=30,seed=5,readmax=8193",
    "chaos=3:50,readmax=8193",
    "chaos=8:100,stray=50,lose=50,write@4B000=1D,read@4B000=late,seed=2,readmax=8193",
};

const sim::Profile& ProfileFor(std::uint8_t selector) {
  static const std::vector<sim::Profile> profiles = [] {
    std::vector<sim::Profile> all;
    for (const char* text : kProfiles) {
      std::string error;
      const auto p = sim::ParseProfile(text, &error);
      FUZZ_CHECK(p.has_value());
      all.push_back(*p);
    }
    return all;
  }();
  return profiles[selector % profiles.size()];
}

void CheckAnswer(const std::vector<std::uint8_t>& m, const sim::Profile& profile) {
  FUZZ_CHECK(!m.empty());
  if (profile.noise != 0) return;  // noise includes fragments on purpose
  FUZZ_CHECK(msg::IsWellFormed(m.data(), m.size()));
  const msg::Received r = msg::Recognise(m.data(), m.size());
  if (r.kind == msg::Kind::IdentityReply) {
    FUZZ_CHECK(m.size() == msg::kIdentityReplyLength);
    return;
  }
  FUZZ_CHECK(r.kind == msg::Kind::Manufacturer);
  if (r.command == msg::kStatus) {
    FUZZ_CHECK(m.size() == msg::kStatusLength);
    return;
  }
  if (r.command == msg::kWriteBlock) {  // a stray command 02
    FUZZ_CHECK(profile.stray != 0 || profile.chaos);
    FUZZ_CHECK(m.size() == 6);
    return;
  }
  FUZZ_CHECK(r.command == msg::kReadMemory);
  msg::MemoryData md;
  FUZZ_CHECK(msg::ParseMemoryData(r, &md));
  FUZZ_CHECK(md.replyKind && md.subCommand && md.complete);
  FUZZ_CHECK(md.count <= kBlockSize && md.count <= profile.readMax);
  FUZZ_CHECK(m.size() == msg::MemoryDataLength(md.count));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const sim::Profile& profile = ProfileFor(data[0]);
  sim::Device device(profile);
  device.SetPause([](std::uint32_t ms) {
    // Never longer than the longest wait the device is made for.
    FUZZ_CHECK(ms <= sim::kLateShortReadMs);
  });
  std::vector<std::vector<std::uint8_t>> answers;
  device.SetSender([&](const std::uint8_t* bytes, std::size_t length) {
    answers.emplace_back(bytes, bytes + length);
  });
  const auto messages = fuzz::SplitMessages(data + 1, size - 1);
  for (const fuzz::ExactBytes& m : messages) device.Receive(m.data.get(), m.length);

  for (const auto& a : answers) CheckAnswer(a, profile);
  // The flash keeps its size: its last bytes are still there and nothing lies past them.
  FUZZ_CHECK(device.ReadFlash(kFlashSize - 16, 16).size() == 16);
  FUZZ_CHECK(device.ReadFlash(kFlashSize - 16, 17).empty());
  // Every message received and every answer is in the record, in order of arrival.
  const auto record = device.Record();
  FUZZ_CHECK(record.size() == messages.size() + answers.size());
  std::size_t rx = 0;
  for (const auto& entry : record)
    if (!entry.sent) {
      const auto& m = messages[rx++];
      FUZZ_CHECK(entry.bytes == std::vector<std::uint8_t>(m.data.get(), m.data.get() + m.length));
    }
  return 0;
}

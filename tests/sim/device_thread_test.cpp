#include "sim/device_thread.h"

#include <gtest/gtest.h>
#include <timescale.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "scoped_state.h"
#include "sim_fixture.h"

namespace {

// Answers leave in the order the requests came, though posting never waits for an answer.
TEST(SimDeviceThread, AnswersInArrivalOrderOffThePostingThread) {
  const ScopedTimeScale timeScale(1000);
  sim::Device device(ProfileOf("latency=20000,write@170000=1T"));
  std::mutex mutex;
  std::vector<std::string> answers;
  std::thread::id answering;
  device.SetSender([&](const std::uint8_t* data, std::size_t length) {
    std::lock_guard lock(mutex);
    answers.push_back(ToHex(data, length));
    answering = std::this_thread::get_id();
  });
  sim::DeviceThread thread(device);
  const std::vector<std::vector<std::uint8_t>> requests = {
      Hex("F0 52 00 6E 01 F7"), DirectSim::Erase(0x170000, 4096), DirectSim::Write(0x170000, {1}),
      DirectSim::Write(0x170000, {1}), DirectSim::Read(0x170000, 1)};
  for (const auto& r : requests) thread.Post(r.data(), r.size());
  // Every request is in the record already: Post keeps the time of arrival.
  EXPECT_GE(device.Record().size(), requests.size());
  thread.Drain();
  timeScale.Restore();
  std::lock_guard lock(mutex);
  EXPECT_EQ(answers, (std::vector<std::string>{StatusHex(0), StatusHex(0), StatusHex(0),
                                               "F0 52 00 6E 60 04 30 00 00 01 00 00 01 "
                                               "64 41 68 57 05 F7"}));
  EXPECT_NE(answering, std::this_thread::get_id());
  std::vector<std::vector<std::uint8_t>> received;
  for (const auto& m : device.Record())
    if (!m.sent) received.push_back(m.bytes);
  EXPECT_EQ(received, requests);
}

// A late read holds back the answers to the requests that came after it, which still come in
// order; the wait goes through the time scale (90 s at 1000 is 90 ms).
TEST(SimDeviceThread, ALateReadHoldsBackLaterAnswers) {
  const ScopedTimeScale timeScale(1000);
  sim::Device device(ProfileOf("read@4AFFC=late"));
  sim::DeviceThread thread(device);
  const std::vector<std::vector<std::uint8_t>> requests = {
      DirectSim::Read(0x4AFFC, 4), Hex("F0 52 00 6E 01 F7"), DirectSim::Read(0x4B000, 4)};
  for (const auto& r : requests) thread.Post(r.data(), r.size());
  thread.Drain();
  timeScale.Restore();
  const auto record = device.Record();
  ASSERT_EQ(record.size(), 6u);
  std::vector<std::uint8_t> commands;
  for (std::size_t i = 3; i < 6; ++i) {
    EXPECT_TRUE(record[i].sent) << i;
    commands.push_back(record[i].bytes.at(4));
  }
  EXPECT_EQ(commands, (std::vector<std::uint8_t>{0x60, 0x00, 0x60})) << "in the order asked";
  EXPECT_GE(record[3].elapsed - record[0].elapsed, std::chrono::milliseconds(90));
}

// A late answer counts its wait from the request's arrival, not from when the device came to
// it: a late read queued behind another waits only what is left of its own time.
TEST(SimDeviceThread, ALateReadCountsItsWaitFromArrival) {
  sim::Device device(ProfileOf("read@4AFFC=late"));
  std::mutex mutex;
  std::vector<std::uint32_t> pauses;
  device.SetPause([&](std::uint32_t ms) {
    {
      std::lock_guard lock(mutex);
      pauses.push_back(ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  sim::DeviceThread thread(device);
  const auto read = DirectSim::Read(0x4AFFC, 4);
  thread.Post(read.data(), read.size());
  thread.Post(read.data(), read.size());
  thread.Drain();
  std::lock_guard lock(mutex);
  ASSERT_EQ(pauses.size(), 2u);
  EXPECT_GE(pauses[0], 90000u - 50);
  EXPECT_LE(pauses[1], 90000u - 200) << "the 200 ms spent on the first are counted";
}

// Tests read the record and the flash while the device answers from its own thread.
TEST(SimDeviceThread, RecordAndFlashCanBeReadWhileItRuns) {
  sim::Device device;
  std::atomic<int> sent{0};
  device.SetSender([&](const std::uint8_t*, std::size_t) { ++sent; });
  sim::DeviceThread thread(device);
  const auto begin = Hex("F0 52 00 6E 01 F7");
  thread.Post(begin.data(), begin.size());
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::size_t seen = 0;
    while (!done) {
      seen = std::max(seen, device.Record().size());
      (void)device.ReadFlash(0x4B000, 64);
      (void)device.UnerasedBytesWritten();
    }
    // The reader may have started only after the device finished: one more look then.
    seen = std::max(seen, device.Record().size());
    EXPECT_GE(seen, 1u);
  });
  std::thread poster([&] {
    for (std::uint32_t i = 0; i < 50; ++i) {
      const auto erase = DirectSim::Erase(0x4B000 + 64 * i, 64);
      const auto write =
          DirectSim::Write(0x4B000 + 64 * i, std::vector<std::uint8_t>(64, i & 0xFF));
      thread.Post(erase.data(), erase.size());
      thread.Post(write.data(), write.size());
    }
  });
  poster.join();
  thread.Drain();
  done = true;
  reader.join();
  EXPECT_EQ(sent.load(), 101);
  EXPECT_EQ(device.ReadFlash(0x4B000 + 64 * 49, 64), std::vector<std::uint8_t>(64, 49));
  EXPECT_EQ(device.UnerasedBytesWritten(), 0u);
}

TEST(SimDeviceThread, StopDropsWhatIsQueuedAndPostsAfterwardsAreIgnored) {
  sim::Device device;
  std::atomic<int> sent{0};
  device.SetSender([&](const std::uint8_t*, std::size_t) { ++sent; });
  sim::DeviceThread thread(device);
  thread.Stop();
  const auto begin = Hex("F0 52 00 6E 01 F7");
  thread.Post(begin.data(), begin.size());
  thread.Drain();  // returns at once once stopped
  EXPECT_EQ(sent.load(), 0);
  EXPECT_FALSE(device.Updating());
}

}  // namespace

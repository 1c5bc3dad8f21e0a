// The update sequence and the version check through the whole program: the window on the
// headless screen, the dispatcher on the polling timer, both ports, against the simulator.
#include <resdata.h>
#include <vmidi.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "app/update_fixture.h"
#include "hex.h"
#include "protocol/codecs.h"
#include "protocol/messages.h"
#include "update/images.h"

namespace {

// A test's name: what its row shows.
template <typename Param>
std::string RowName(const ::testing::TestParamInfo<Param>& info) {
  return info.param.name;
}

class EngineTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    screen.SetObserver([this](HWND, plat::screen::Change what, int control) {
      if (what != plat::screen::Change::Control || control != IDC_STEP_TEXT) return;
      WindowState s;
      if (!plat::screen::GetWindowState(hwnd, &s) || !s.Control(IDC_STEP_TEXT)) return;
      std::lock_guard<std::mutex> lock(stepsMutex);
      if (steps.empty() || steps.back() != s.Control(IDC_STEP_TEXT)->text)
        steps.push_back(s.Control(IDC_STEP_TEXT)->text);
    });
  }

  std::vector<std::string> Steps() {
    std::lock_guard<std::mutex> lock(stepsMutex);
    return steps;
  }

  std::mutex stepsMutex;
  std::vector<std::string> steps;
};

TEST_F(EngineTest, FullUpdateWritesEveryImageAndLeavesTheWindowUpdated) {
  Open();
  ASSERT_TRUE(Run(IDOK));
  EXPECT_TRUE(screen.Boxes().empty());
  EXPECT_EQ(Text(IDC_STATUS_TEXT), "Version update completed.");
  EXPECT_EQ(Text(IDC_STEP_TEXT), "10/10");
  const WindowState state = State();
  const auto* bar = state.Control(IDC_PROGRESS);
  EXPECT_EQ(bar->pos, bar->rangeMax);
  EXPECT_EQ(Steps(), (std::vector<std::string>{"0/10", "1/10", "2/10", "3/10", "4/10", "5/10",
                                               "6/10", "7/10", "8/10", "9/10", "10/10"}));
  ExpectUpdatedFlash();
  EXPECT_EQ(device->UnerasedBytesWritten(), 0u);
  // 27 + 75 + 266 + 5 + 1 blocks, each acknowledged once.
  EXPECT_EQ(Count(msg::kWriteBlock), 374);
  EXPECT_EQ(Count(msg::kEndUpdate), 1);

  // Updated: lists and Rescan Device usable, Execute and Version Check not until a rescan.
  EXPECT_TRUE(Enabled(IDC_MIDI_IN));
  EXPECT_TRUE(Enabled(IDC_MIDI_OUT));
  EXPECT_TRUE(Enabled(IDC_RESCAN));
  EXPECT_FALSE(Enabled(IDOK));
  EXPECT_FALSE(Enabled(IDC_VERSION_CHECK));
  // Our Identity Reply now carries the accepted signature.
  std::uint8_t reply[15];
  g_identityReply.CopyTo(reply);
  EXPECT_EQ(ToHex(reply + 6, 4), "6E 00 08 00");
  plat::screen::PostClick(hwnd, IDC_RESCAN);
  Flush();
  ExpectCommandControls(true);
}

struct Failure {
  const char* name;
  const char* profile;
  const char* box;           // "" for none
  const char* status;        // the status line afterwards, nullptr: not checked
  std::uint8_t lastCommand;  // the last request the device received
  std::uint32_t lastAddress;
  int lastCount;  // how often that request was received
};

class EngineFailureTest : public EngineTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(EngineFailureTest, EndsAsTheProfileMakesIt) {
  const Failure& f = GetParam();
  timeScale.Set(20);  // a 50 ms block wait: no acknowledgement comes late by accident
  Open(f.profile);
  ASSERT_TRUE(Run(IDOK));
  const auto boxes = BoxTexts();
  if (*f.box) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], f.box);
    EXPECT_EQ(screen.Boxes()[0].caption, "Error");
    EXPECT_EQ(screen.Boxes()[0].type & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
    ExpectCommandControls(true);
  } else {
    EXPECT_TRUE(boxes.empty()) << boxes[0];
  }
  if (f.status) {
    EXPECT_EQ(Text(IDC_STATUS_TEXT), f.status);
  }
  // The outcome says what the window showed: the box's text, or the completed status line; a
  // failure without a box says why in its text.
  const Outcome outcome = dlg->LastOutcome();
  if (*f.box) {
    EXPECT_EQ(outcome.ended, Outcome::Ended::Failed);
    EXPECT_TRUE(outcome.boxShown);
    EXPECT_EQ(outcome.text, f.box);
  } else if (Text(IDC_STATUS_TEXT) == "Version update completed.") {
    EXPECT_EQ(outcome.ended, Outcome::Ended::Completed);
    EXPECT_EQ(outcome.stringId, static_cast<UINT>(IDS_UPDATE_COMPLETED));
    EXPECT_EQ(outcome.text, "Version update completed.");
  } else {
    EXPECT_EQ(outcome.ended, Outcome::Ended::Failed);
    EXPECT_FALSE(outcome.boxShown);
    EXPECT_FALSE(outcome.text.IsEmpty());
  }
  const auto requests = Requests();
  if (f.lastCount == 0) {  // identification failed: no manufacturer request went out
    EXPECT_TRUE(requests.empty());
    return;
  }
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().command, f.lastCommand);
  EXPECT_EQ(requests.back().address, f.lastAddress);
  EXPECT_EQ(Count(f.lastCommand, f.lastAddress), f.lastCount);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, EngineFailureTest,
    ::testing::Values(Failure{"SilentIdentificationTimesOut", "identify=silent",
                              "Time out error(1)", nullptr, 0, 0, 0},
                      // A Status for an answer: one sync read tells that it was the device's own.
                      Failure{"IdentificationAnsweredWithAStatusIsAnIllegalDevice", "identify=3",
                              "Illegal device connected.", nullptr, msg::kReadMemory, 0x4AFFC, 1},
                      Failure{"ForeignSignatureIsAnIllegalDevice", "signature=6E002800",
                              "Illegal device connected.", nullptr, 0, 0, 0},
                      Failure{"BeginUpdateOutsideTheUpdateModeIsRefused", "begin=11",
                              "Please use the firmware update mode.", "", msg::kBeginUpdate, 0, 1},
                      Failure{"SilentBeginUpdateTimesOut", "begin=silent", "Time out error(1)",
                              "Erasing Flash memory.", msg::kBeginUpdate, 0, 1},
                      Failure{"BeginUpdateRefusedIsATransferError", "begin=5",
                              "Transfer error occurred.", "", msg::kBeginUpdate, 0, 1},
                      // The pre-check's read fails: no box, but the window is unlocked.
                      Failure{"SilentBootVersionReadEndsWithoutABox", "read@4AFFC=silent", "",
                              nullptr, msg::kReadMemory, 0x4AFFC, 1},
                      Failure{"UnansweredEraseTimesOut", "erase@170000=1T", "Time out error(3)",
                              "Erasing Flash memory.", msg::kEraseFlash, 0x170000, 1},
                      Failure{"EraseRefusedSevenTimesIsATransferError", "erase@170000=7R",
                              "Transfer error occurred.", "Erasing Flash memory.", msg::kEraseFlash,
                              0x170000, 7},
                      Failure{"BlockRefusedThirtyTwoTimesIsATransferError", "write@4B000=32R",
                              "Transfer error occurred.", "Data transmit  0 / 110592 ",
                              msg::kWriteBlock, 0x4B000, 32},
                      Failure{"BlockThatFailsThirtyTwoTimesEndingInATimeOutTimesOut",
                              "write@4C000=15T16R1T", "Time out error(2)",
                              "Data transmit  4096 / 110592 ", msg::kWriteBlock, 0x4C000, 32},
                      Failure{"SilentEndUpdateIsATransferError", "end=silent",
                              "Transfer error occurred.", nullptr, msg::kEndUpdate, 0, 1},
                      Failure{"EndUpdateAnsweredWithAStatusStillCompletes", "end=3", "",
                              "Version update completed.", msg::kEndUpdate, 0, 1},
                      Failure{"RefusalsShortOfTheirLimitsStillComplete",
                              "erase@170000=6R,write@4B000=31R,write@4C000=15T16R", "",
                              "Version update completed.", msg::kEndUpdate, 0, 1}),
    RowName<Failure>);

// What a front end reads where the window says nothing: End Update's status, and a BOOT version
// read that got no answer.
TEST_F(EngineTest, OutcomeOfACompletedUpdateCarriesEndUpdatesStatus) {
  timeScale.Set(20);
  Open("end=3");
  ASSERT_TRUE(Run(IDOK));
  EXPECT_EQ(dlg->LastOutcome().ended, Outcome::Ended::Completed);
  EXPECT_EQ(dlg->LastOutcome().endUpdateStatus, 3);
  // Completed in the device's flash, not only in the window's word.
  ExpectUpdatedFlash();
}

TEST_F(EngineTest, OutcomeOfAnUnansweredBootReadNamesItWithoutABox) {
  // The 60 s wait in 600 ms; each send keeps 50 ms of its 5 s, which a busy machine needs.
  timeScale.Set(100);
  Open("read@4AFFC=silent");
  ASSERT_TRUE(Run(IDOK));
  // What the outcome says of the device: begun, nothing erased or written, still updating.
  EXPECT_TRUE(device->Updating());
  EXPECT_EQ(Count(msg::kEraseFlash) + Count(msg::kWriteBlock) + Count(msg::kEndUpdate), 0);
  const Outcome boot = dlg->LastOutcome();
  EXPECT_EQ(boot.ended, Outcome::Ended::Failed);
  EXPECT_EQ(boot.cause, Outcome::Cause::NoAnswer);
  EXPECT_FALSE(boot.boxShown);
  EXPECT_STREQ(boot.region, "BOOT");
  EXPECT_EQ(boot.address, std::optional<DWORD>(kBootVersionAddress));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
}

TEST_F(EngineTest, RejectedSignatureStaysInTheDeviceData) {
  timeScale.Set(20);  // a 50 ms block wait: no acknowledgement comes late by accident
  Open("signature=6E002800");
  ASSERT_TRUE(Run(IDOK));
  EXPECT_EQ(ToHex(g_deviceData, 4), "6E 00 28 00");
}

TEST_F(EngineTest, SixEraseRefusalsThenSuccessAreSevenRequestsAHundredMillisecondsApart) {
  timeScale.Set(10);
  Open("erase@170000=6R");
  ASSERT_TRUE(Run(IDOK));
  EXPECT_EQ(Text(IDC_STATUS_TEXT), "Version update completed.");
  std::vector<std::chrono::steady_clock::duration> at;
  for (const auto& m : device->Record())
    if (!m.sent && m.bytes.size() > 9 && m.bytes[4] == msg::kEraseFlash &&
        GetSeptets5(&m.bytes[5]) == 0x170000)
      at.push_back(m.elapsed);
  ASSERT_EQ(at.size(), 7u);
  for (std::size_t i = 1; i < at.size(); ++i)  // 100 ms at scale 10, never less
    EXPECT_GE(at[i] - at[i - 1], std::chrono::milliseconds(10));
}

TEST_F(EngineTest, EqualBootVersionSkipsTheBootRowsButCountsTheirSteps) {
  timeScale.Set(10);
  Open("boot=1.00");
  ASSERT_TRUE(Run(IDOK));
  EXPECT_EQ(Text(IDC_STATUS_TEXT), "Version update completed.");
  for (const auto& r : Requests())
    if (r.command == msg::kEraseFlash || r.command == msg::kWriteBlock) {
      EXPECT_GE(r.address, 0x4B000u);
    }
  const auto s = Steps();
  EXPECT_NE(std::find(s.begin(), s.end(), "4/10"), s.end());
  EXPECT_NE(std::find(s.begin(), s.end(), "5/10"), s.end());
  // Every block but the boot rows' 75 goes out. At this scale a busy machine may make an
  // acknowledgement come after the 100 ms block wait: that block then goes out again after a sync
  // read, as it must.
  std::set<std::uint32_t> written;
  std::optional<std::uint32_t> lastWrite;
  bool syncedSince = false;
  for (const auto& r : Requests()) {
    if (r.command == msg::kReadMemory) syncedSince = true;
    if (r.command != msg::kWriteBlock) continue;
    if (r.address == lastWrite) {
      EXPECT_TRUE(syncedSince) << "block " << std::hex << r.address << " sent twice without a sync";
    }
    written.insert(r.address);
    lastWrite = r.address;
    syncedSince = false;
  }
  EXPECT_EQ(written.size(), 374u - 75u);
}

TEST_F(EngineTest, BlankBootVersionRewritesBoot) {
  timeScale.Set(10);
  Open("boot=blank");
  ASSERT_TRUE(Run(IDOK));
  EXPECT_EQ(Text(IDC_STATUS_TEXT), "Version update completed.");
  EXPECT_EQ(Count(msg::kEraseFlash, 0), 1);
  ExpectImageAt(kBootImageId, kBootBase);
}

// ---- the flash plan on the wire
// ---------------------------------------------------------

// A region of the device's flash and the image that fills it.
struct Region {
  DWORD base, size, imageId;
};
constexpr Region kBoot{kBootBase, kBootSize, kBootImageId};
constexpr Region kVersionBlock{kSystemVersionBase, kSystemVersionSize, kSystemVersionImageId};
constexpr Region kRegions[] = {kBoot,
                               {kPresetBase, kPresetSize, kPresetImageId},
                               {kSystemBase, kSystemSize, kSystemImageId},
                               kVersionBlock,
                               {kSubmcuBase, kSubmcuSize, kSubmcuImageId}};

// The update judged by what reached the simulator, in order, and by its flash afterwards.
class FlashOrderTest : public EngineTest {
 protected:
  static bool In(const Region& region, std::uint32_t address) {
    return address >= region.base && address - region.base < region.size;
  }

  // The Erase Flash and Write Block requests that the device received, in order.
  std::vector<Request> FlashRequests() {
    std::vector<Request> out;
    for (const Request& r : Requests())
      if (r.command == msg::kEraseFlash || r.command == msg::kWriteBlock) out.push_back(r);
    return out;
  }

  // One Erase Flash at the region's start before any of its blocks, then each block of its image
  // once, in address order; and the image in the flash.
  void ExpectRegionRewritten(const std::vector<Request>& requests, const Region& region) {
    SCOPED_TRACE(RegionName(region.imageId));
    const ImageBytes image = FindImage(region.imageId);
    ASSERT_NE(image.data, nullptr);
    std::vector<std::size_t> erases;
    std::optional<std::size_t> firstBlock;
    std::vector<std::uint32_t> blocks;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const Request& r = requests[i];
      if (!In(region, r.address)) continue;
      if (r.command == msg::kEraseFlash) {
        EXPECT_EQ(r.address, region.base) << "an erase inside the region";
        erases.push_back(i);
        continue;
      }
      if (!firstBlock) firstBlock = i;
      blocks.push_back(r.address);
    }
    ASSERT_EQ(erases.size(), 1u) << "the region is erased once";
    ASSERT_TRUE(firstBlock) << "no block written";
    EXPECT_LT(erases[0], *firstBlock) << "erased before its first block";
    std::vector<std::uint32_t> expected;
    for (std::uint32_t a = region.base; a < region.base + image.size; a += kBlockSize)
      expected.push_back(a);
    EXPECT_EQ(blocks, expected) << "each block once, in address order";
    ExpectImageAt(region.imageId, region.base);
  }

  // The version block is the first region erased and the last written: no request of another
  // region after its first block.
  void ExpectVersionBlockFirstErasedAndLastWritten(const std::vector<Request>& requests) {
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().command, msg::kEraseFlash);
    EXPECT_EQ(requests.front().address, kVersionBlock.base);
    const auto first = std::find_if(requests.begin(), requests.end(), [](const Request& r) {
      return r.command == msg::kWriteBlock && In(kVersionBlock, r.address);
    });
    ASSERT_NE(first, requests.end()) << "the version block is never written";
    for (auto r = first; r != requests.end(); ++r) {
      EXPECT_TRUE(In(kVersionBlock, r->address))
          << "a request at " << std::hex << r->address << " after the version block's write";
    }
    EXPECT_EQ(requests.back().command, msg::kWriteBlock);
  }

  // Every request falls in a region of the flash.
  static void ExpectEveryRequestInARegion(const std::vector<Request>& requests) {
    for (const Request& r : requests) {
      const bool known = std::any_of(std::begin(kRegions), std::end(kRegions),
                                     [&](const Region& region) { return In(region, r.address); });
      EXPECT_TRUE(known) << "a request at " << std::hex << r.address;
    }
  }
};

TEST_F(FlashOrderTest, VersionBlockErasedFirstAndWrittenLastAndEachRegionErasedBeforeItsBlocks) {
  Open();  // the simulator's BOOT version is older than the image's: every region is rewritten
  ASSERT_TRUE(Run(IDOK));
  EXPECT_EQ(Text(IDC_STATUS_TEXT), "Version update completed.");
  const std::vector<Request> requests = FlashRequests();
  ExpectVersionBlockFirstErasedAndLastWritten(requests);
  for (const Region& region : kRegions) ExpectRegionRewritten(requests, region);
  ExpectEveryRequestInARegion(requests);
  EXPECT_EQ(device->UnerasedBytesWritten(), 0u);
}

TEST_F(FlashOrderTest, BootVersionEqualToTheImagesSendsNothingForBootAndLeavesItAsItWas) {
  char version[kVersionLength + 1] = {};
  ASSERT_EQ(LoadImageBytes(kBootImageId, kBootVersionOffset, kVersionLength, version), 0);
  const std::string profile = std::string("boot=") + version;
  std::string error;
  const auto parsed = sim::ParseProfile(profile, &error);
  ASSERT_TRUE(parsed) << error;
  const sim::Device fresh(*parsed);
  Open(profile);
  ASSERT_TRUE(Run(IDOK));
  EXPECT_EQ(Text(IDC_STATUS_TEXT), "Version update completed.");
  const std::vector<Request> requests = FlashRequests();
  for (const Request& r : requests) {
    EXPECT_FALSE(In(kBoot, r.address)) << "a BOOT request at " << std::hex << r.address;
  }
  EXPECT_TRUE(device->ReadFlash(kBootBase, kBootSize) == fresh.ReadFlash(kBootBase, kBootSize));
  ExpectVersionBlockFirstErasedAndLastWritten(requests);
  for (const Region& region : kRegions)
    if (region.imageId != kBootImageId) ExpectRegionRewritten(requests, region);
  ExpectEveryRequestInARegion(requests);
  EXPECT_EQ(device->UnerasedBytesWritten(), 0u);
}

// A build that carries test images must never write a real device: one that answers without the
// simulator's mark is refused before Begin Update.
TEST_F(EngineTest, TestImagesAreNeverWrittenToADeviceWithoutTheSimulatorMark) {
  if (!plat::res::CarriesTestImages()) GTEST_SKIP() << "built with supplied images";
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> received;
  std::shared_ptr<plat::vmidi::Device> fake;
  fake = plat::vmidi::Attach("KORU Q8", [&](const std::uint8_t* data, std::size_t length) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      received.emplace_back(data, data + length);
    }
    if (length == 6 && data[1] == 0x7E && data[4] == 0x01) {
      const std::uint8_t signature[4] = {0x6E, 0x00, 0x08, 0x00};
      const std::uint8_t revision[4] = {'1', '0', '0', '0'};
      std::uint8_t reply[15];
      fake->Send(reply, msg::BuildIdentityReply(reply, signature, revision));
    }
  });
  OpenWindow();
  ASSERT_TRUE(Run(IDOK));
  EXPECT_EQ(BoxTexts(),
            std::vector<std::string>{
                "This build carries test firmware images: it updates only the device simulator."});
  ExpectCommandControls(true);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(received.size(), 1u);  // the Identity Request, and nothing after it
  EXPECT_EQ(ToHex(received[0]), "F0 7E 00 06 01 F7");
  fake->Detach();
}

// ---- the window closed while the sequence waits
// ---------------------------------------------------

struct CloseDuring {
  const char* name;
  const char* profile;
  std::uint8_t command;  // closed once this request has arrived
  std::uint32_t address;
  int button = IDOK;
};

class CloseDuringWaitTest : public EngineTest, public ::testing::WithParamInterface<CloseDuring> {};

TEST_P(CloseDuringWaitTest, EndsTheWorkerWithoutABoxAndSendsNothingMore) {
  const CloseDuring& c = GetParam();
  Open(c.profile);  // real time: every wait here would last 30 s or more
  plat::screen::PostClick(hwnd, c.button);
  ASSERT_TRUE(screen.WaitUntil(
      [&] {
        for (const auto& r : Requests())
          if (r.command == c.command && r.address == c.address) return true;
        return c.command == 0 && !device->Record().empty();
      },
      std::chrono::seconds(20)));
  const auto before = device->Record().size();
  plat::screen::PostClose(hwnd);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(screen.WaitUntil([&] { return ended.load(); }, std::chrono::seconds(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ui.join();
  EXPECT_TRUE(screen.Boxes().empty());
  EXPECT_EQ(device->Record().size(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, CloseDuringWaitTest,
    ::testing::Values(
        CloseDuring{"DuringIdentification", "identify=silent", 0, 0},
        CloseDuring{"DuringBeginUpdate", "begin=silent", msg::kBeginUpdate, 0},
        CloseDuring{"DuringTheBootVersionRead", "read@4AFFC=silent", msg::kReadMemory, 0x4AFFC},
        CloseDuring{"DuringAnErase", "erase@170000=1T", msg::kEraseFlash, 0x170000},
        CloseDuring{"DuringABlock", "write@4B000=1T", msg::kWriteBlock, 0x4B000},
        CloseDuring{"DuringEndUpdate", "end=silent", msg::kEndUpdate, 0},
        // The version check stops at the read that sees the close: the PRESET
        // read's failure does not end a check otherwise.
        CloseDuring{"DuringTheChecksIdentification", "identify=silent", 0, 0, IDC_VERSION_CHECK},
        CloseDuring{"DuringTheChecksSystemRead", "read@170FE0=silent", msg::kReadMemory, 0x170FE0,
                    IDC_VERSION_CHECK},
        CloseDuring{"DuringTheChecksPresetRead", "read@65FFC=silent", msg::kReadMemory, 0x65FFC,
                    IDC_VERSION_CHECK},
        CloseDuring{"DuringTheChecksBootRead", "read@4AFFC=silent", msg::kReadMemory, 0x4AFFC,
                    IDC_VERSION_CHECK},
        CloseDuring{"DuringTheChecksSubmcuRead", "read@1CBFE0=silent", msg::kReadMemory, 0x1CBFE0,
                    IDC_VERSION_CHECK}),
    RowName<CloseDuring>);

// ---- version check
// ----------------------------------------------------------------------------------

struct Report {
  const char* name;
  const char* profile;
  const char* text;
};

class VersionReportTest : public EngineTest, public ::testing::WithParamInterface<Report> {};

TEST_P(VersionReportTest, ShowsTheReportAndClosesThePorts) {
  timeScale.Set(20);  // a 50 ms block wait: no acknowledgement comes late by accident
  Open(GetParam().profile);
  ASSERT_TRUE(Run(IDC_VERSION_CHECK));
  ASSERT_EQ(screen.Boxes().size(), 1u);
  const auto box = screen.Boxes()[0];
  EXPECT_EQ(box.text, GetParam().text);
  EXPECT_EQ(box.caption, "Version Information");
  EXPECT_EQ(box.type & MB_ICONINFORMATION, static_cast<UINT>(MB_ICONINFORMATION));
  ExpectCommandControls(true);
  EXPECT_EQ(Count(msg::kEraseFlash) + Count(msg::kWriteBlock) + Count(msg::kBeginUpdate), 0);
  EXPECT_EQ(Text(IDC_STATUS_TEXT), "");  // the check leaves the status line alone
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, VersionReportTest,
    ::testing::Values(
        Report{"UpToDateDeviceShowsNoArrows", "system=1.30,boot=1.00,submcu=1.01",
               "SYSTEM:\t\t1.30 -> 1.30\nPRESET:\t\t1.00\nBOOT:\t\t1.00\nSUBMCU:\t\t1.01"},
        Report{"OlderDeviceShowsAnArrowForEachNewerImage", "",
               "SYSTEM:\t\t1.20 -> 1.30\nPRESET:\t\t1.00\nBOOT:\t\t0.90 -> 1.00\nSUBMCU:\t\t1.00 "
               "-> 1.01"},
        Report{"BlankBootVersionShowsAsStars", "boot=blank",
               "SYSTEM:\t\t1.20 -> 1.30\nPRESET:\t\t1.00\nBOOT:\t\t*.** -> 1.00\nSUBMCU:\t\t1.00 "
               "-> 1.01"},
        Report{"RefusedPresetReadLeavesThePresetEmpty", "read@65FFC=1",
               "SYSTEM:\t\t1.20 -> 1.30\nPRESET:\t\t\nBOOT:\t\t0.90 -> 1.00\nSUBMCU:\t\t1.00 -> "
               "1.01"}),
    RowName<Report>);

TEST_F(EngineTest, UnansweredSubmcuReadShowsNoReportAndUnlocks) {
  // The 60 s wait in 600 ms; each send keeps 50 ms of its 5 s, which a busy machine needs.
  timeScale.Set(100);
  Open("read@1CBFE0=silent");
  ASSERT_TRUE(Run(IDC_VERSION_CHECK));
  EXPECT_TRUE(screen.Boxes().empty());
  ExpectCommandControls(true);
  EXPECT_EQ(dlg->m_versions[kSystemDevice], "1.20");  // what this check stored remains
  EXPECT_EQ(dlg->m_versions[kBootDevice], "0.90");
}

// What the window shows of a run's progress; the bar in percent.
struct Progress {
  std::string status, step;
  int bar;
  bool operator==(const Progress&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Progress& p) {
  return out << "\"" << p.status << "\" \"" << p.step << "\" " << p.bar << "%";
}

struct Rerun {
  int button;
  const char* step;  // the new run's own step counter: Execute counts from 0, a check not at all
};

class RerunTest : public EngineTest, public ::testing::WithParamInterface<Rerun> {
 protected:
  Progress Shown() {
    const WindowState s = State();
    const auto* bar = s.Control(IDC_PROGRESS);
    return {s.Control(IDC_STATUS_TEXT)->text, s.Control(IDC_STEP_TEXT)->text,
            (bar->pos - bar->rangeMin) * 100 / (bar->rangeMax - bar->rangeMin)};
  }
};

// A new run starts with an empty status line, bar and step counter: after a completed update,
// Execute or Version Check against a device that has fallen silent shows nothing of the last
// run while it waits for the device, nor beside the box that ends the wait.
TEST_P(RerunTest, ShowsNothingOfTheLastRunWhileItWaitsAndBesideItsBox) {
  timeScale.Set(20);  // the identification's 30 s wait is 1.5 s
  Open();
  ASSERT_TRUE(Run(IDOK));
  ASSERT_EQ(Shown(), (Progress{"Version update completed.", "10/10", 100}));

  ReplaceDevice("identify=silent");
  screen.SetBoxPolicy(Headless::BoxPolicy::Block);
  plat::screen::PostClick(hwnd, GetParam().button);

  const Progress cleared{"", GetParam().step, 0};
  // The device has the identity request: the window waits for its answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (device->Record().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(device->Record().empty()) << "no request reached the device";
  EXPECT_EQ(Shown(), cleared);

  ASSERT_TRUE(screen.WaitUntil([] { return !plat::screen::OpenMessageBoxes().empty(); },
                               std::chrono::seconds(60)));
  EXPECT_EQ(plat::screen::OpenMessageBoxes().back().text, "Time out error(1)");
  EXPECT_EQ(Shown(), cleared);
  ASSERT_TRUE(plat::screen::AnswerMessageBox(IDOK));
  ASSERT_TRUE(WaitForWorker());
  EXPECT_EQ(Shown(), cleared);
}

INSTANTIATE_TEST_SUITE_P(Commands, RerunTest,
                         ::testing::Values(Rerun{IDOK, "0/10"}, Rerun{IDC_VERSION_CHECK, ""}),
                         [](const ::testing::TestParamInfo<Rerun>& info) {
                           return info.param.button == IDOK ? "Execute" : "VersionCheck";
                         });

// A refused PRESET read shows nothing for PRESET, even after another device's check read one.
TEST_F(EngineTest, RefusedPresetReadDoesNotReportAnEarlierDevicesPreset) {
  timeScale.Set(20);  // a 50 ms block wait: no acknowledgement comes late by accident
  Open("preset=2.00");
  ASSERT_TRUE(Run(IDC_VERSION_CHECK));
  ASSERT_EQ(screen.Boxes().size(), 1u);
  EXPECT_NE(screen.Boxes()[0].text.find("PRESET:\t\t2.00 -> 1.00\n"), std::string::npos);

  ReplaceDevice("read@65FFC=1");
  screen.ClearBoxes();
  ASSERT_TRUE(Run(IDC_VERSION_CHECK));
  ASSERT_EQ(screen.Boxes().size(), 1u);
  EXPECT_NE(screen.Boxes()[0].text.find("PRESET:\t\t\nBOOT:"), std::string::npos)
      << screen.Boxes()[0].text;
}

}  // namespace

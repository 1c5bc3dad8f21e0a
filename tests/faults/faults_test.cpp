// Faults that a device, a cable and a user can cause while the window works with the simulator:
// each ends in bounded time, without a crash, with the window's box for that fault, and with a
// flash that holds nothing the plan did not write.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "fault_fixture.h"
#include "hex.h"
#include "protocol/codecs.h"

namespace faults {
namespace {

using namespace std::chrono_literals;

// ---- the device vanishes while the ports are open -----------------------------------------------

enum class Vanish { Detach, DestroyPorts };

struct VanishCase {
  const char* name;
  const char* profile;
  int button;
  std::uint8_t command;  // vanishes once this request has arrived; 0: the Identity Request
  std::uint32_t address;
  const char* box;  // "" for none
};

class VanishTest : public FaultTest,
                   public ::testing::WithParamInterface<std::tuple<VanishCase, Vanish>> {};

// Sends to a vanished device fail and look like missing replies, so each step ends with its own
// time-out: identification "Time out error(1)", a block after 32 failures "Time out error(2)",
// the erase "Time out error(3)", a version read with no box and no report.
TEST_P(VanishTest, EndsWithTheStepsTimeOutBoxAndUnlocks) {
  // Not a structured binding: the lambda below captures the case, which clang before 16 does not
  // allow of a binding.
  const VanishCase& c = std::get<0>(GetParam());
  const Vanish how = std::get<1>(GetParam());
  // Where blocks go out before the device vanishes, the block wait stays long enough that an
  // acknowledgement is never late by accident: a late one would end the next wait at once, and
  // the erase of the next region with it. In a block transfer the blocks have the real 1 s wait
  // until the device vanishes (at 100 ms a busy machine made one late, and its block was written
  // twice), and the time-outs after it run at scale 100.
  const bool blocksFirst = c.button == IDOK && c.command != 0;
  const bool inTransfer = c.command == msg::kWriteBlock;
  timeScale.Set(inTransfer ? 1 : blocksFirst ? 10 : 100);
  const auto original = OriginalFlash(c.profile);
  Open(c.profile);
  plat::screen::PostClick(hwnd, c.button);
  ASSERT_TRUE(Eventually([&] {
    if (c.command == 0) return !device->Record().empty();
    return Count(c.command, c.address) > 0;
  }));
  if (inTransfer) timeScale.Set(100);
  if (how == Vanish::Detach)
    ports->Port().Detach();
  else
    ports.reset();
  // Requests only: the device's answer to one already received may still be recorded later.
  const auto received = Requests().size();
  ASSERT_TRUE(WaitForWorker());
  Flush();
  if (*c.box) {
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
    EXPECT_EQ(screen.Boxes()[0].caption, "Error");
  } else {
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  }
  ExpectCommandControls(true);
  // Nothing reached the vanished device but a message that was already on its way.
  EXPECT_LE(Requests().size(), received + 1);
  if (c.command == msg::kWriteBlock) {
    // The block the device never acknowledged is the last one it received.
    const auto requests = Requests();
    EXPECT_EQ(requests.back().command, msg::kWriteBlock);
    EXPECT_GE(requests.back().address, c.address);
  }
  ExpectFlashHoldsNothingUnintended(original);
}

std::string VanishName(const ::testing::TestParamInfo<std::tuple<VanishCase, Vanish>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == Vanish::Detach ? "_Detached" : "_PortsDestroyed");
}

INSTANTIATE_TEST_SUITE_P(
    Moments, VanishTest,
    ::testing::Combine(
        ::testing::Values(VanishCase{"Identification", "identify=silent", IDOK, 0, 0,
                                     "Time out error(1)"},
                          VanishCase{"BlockTransfer", "", IDOK, msg::kWriteBlock,
                                     kSystemBase + 0x20000, "Time out error(2)"},
                          VanishCase{"EraseWait", "erase@66000=1T", IDOK, msg::kEraseFlash,
                                     kSystemBase, "Time out error(3)"},
                          VanishCase{"VersionRead", "read@170FE0=silent", IDC_VERSION_CHECK,
                                     msg::kReadMemory, kSystemVersionAddress, ""}),
        ::testing::Values(Vanish::Detach, Vanish::DestroyPorts)),
    VanishName);

// ---- the device stops taking data
// ----------------------------------------------------------------

// Stalled from the start: the Identity Request never goes out; after the output port's 5 s limit
// the send counts as failed, which identification reports as a port it cannot use.
TEST_F(FaultTest, StalledDeviceFailsIdentificationWithTheOutputPortBox) {
  timeScale.Set(100);
  Open();
  ports->Port().SetStalled(true);
  ASSERT_TRUE(Run(IDOK, 30s));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Can't open MIDI Out device."});
  ExpectCommandControls(true);
  EXPECT_TRUE(device->Record().empty());
}

// Stalled in a block transfer: each send of the block gives up after 5 s, its reply wait then
// times out, and the 32nd failure ends the transfer with "Time out error(2)". Once the device
// takes data again, a new update starts over and completes: no taken-back block arrives late.
TEST_F(FaultTest, StalledBlockTransferEndsWithTimeOutErrorTwoAndANewUpdateCompletes) {
  // The blocks before the stall, and the whole new update, have the real 1 s block wait: at a
  // shorter one a busy machine may make an acknowledgement late, and its block is then written
  // twice. Only the waits of the stall itself run at scale 100.
  const auto original = OriginalFlash("");
  Open();
  plat::screen::PostClick(hwnd, IDOK);
  ASSERT_TRUE(Eventually([&] { return Count(msg::kWriteBlock, kPresetBase + 0x8000) > 0; }));
  timeScale.Set(100);
  ports->Port().SetStalled(true);
  // Requests only: the device's answer to one already received may still be recorded later.
  const auto received = Requests().size();
  ASSERT_TRUE(WaitForWorker());
  Flush();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Time out error(2)"});
  ExpectCommandControls(true);
  // Nothing reached the device but a message that was already on its way when it stalled.
  EXPECT_LE(Requests().size(), received + 1);
  ExpectFlashHoldsNothingUnintended(original);

  ports->Port().SetStalled(false);
  screen.ClearBoxes();
  timeScale.Set(1);
  ASSERT_TRUE(Run(IDOK));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(Text(IDC_STATUS_TEXT), "Version update completed.");
  ExpectUpdatedFlash();
  EXPECT_EQ(device->UnerasedBytesWritten(), 0u);
}

// ---- unsolicited messages from the device ------------------------------------------------------

// With noise=1 the device sends one unsolicited message before each answer. Every one that asks
// for something gets the program's answer, in order: an Identity Reply for an Identity Request,
// Status 00 for commands 01, 04 and 05, Status 01 for an unknown command or sub-ID; nothing for
// command 03, another maker's message, a tail without F0 or a message cut short.
class NoiseTest : public FaultTest {
 protected:
  enum Answer { None, IdentityReply, Status00, Status01 };
  static Answer Expected(int kind) {
    switch (kind) {
      case 0:
        return IdentityReply;
      case 1:
      case 3:
      case 4:
        return Status00;
      case 5:
      case 6:
        return Status01;
      default:
        return None;
    }
  }
  static Answer AnswerOf(const std::vector<std::uint8_t>& m) {
    if (m.size() == msg::kIdentityReplyLength && m[1] == 0x7E && m[3] == 0x06 && m[4] == 0x02)
      return IdentityReply;
    if (m.size() == msg::kStatusLength && m[1] == msg::kManufacturerId && m[4] == msg::kStatus)
      return m[5] == 0x00 ? Status00 : m[5] == 0x01 ? Status01 : None;
    return None;
  }
  // Walks the record: answers must follow their messages one for one.
  void ExpectEveryNoiseAnswered() {
    std::vector<std::vector<std::uint8_t>> noise;
    for (int k = 0; k < sim::kNoiseKinds; ++k) noise.push_back(device->NoiseMessage(k));
    int expectedAnswers = 0;
    for (const auto& m : device->Record())
      if (m.sent)
        for (int k = 0; k < sim::kNoiseKinds; ++k)
          expectedAnswers += m.bytes == noise[k] && Expected(k) != None;
    // The last answers may still be on their way when the worker has ended.
    ASSERT_TRUE(Eventually([&] {
      int answers = 0;
      for (const auto& m : device->Record()) answers += !m.sent && AnswerOf(m.bytes) != None;
      return answers >= expectedAnswers;
    }));
    std::deque<Answer> pending;
    std::vector<int> seen(sim::kNoiseKinds, 0);
    for (const auto& m : device->Record()) {
      if (m.sent) {
        for (int k = 0; k < sim::kNoiseKinds; ++k)
          if (m.bytes == noise[k]) {
            ++seen[k];
            if (Expected(k) != None) pending.push_back(Expected(k));
          }
        continue;
      }
      const Answer a = AnswerOf(m.bytes);
      if (a == None) continue;
      ASSERT_FALSE(pending.empty()) << "an answer nothing asked for: " << ToHex(m.bytes);
      EXPECT_EQ(a, pending.front()) << ToHex(m.bytes);
      pending.pop_front();
    }
    EXPECT_TRUE(pending.empty()) << pending.size() << " messages got no answer";
    for (int k = 0; k < sim::kNoiseKinds; ++k) EXPECT_GT(seen[k], 0) << "noise kind " << k;
  }
};

TEST_F(NoiseTest, UpdateSucceedsAndEveryRequestOfTheDeviceIsAnswered) {
  timeScale.Set(10);
  Open("noise=1");
  ASSERT_TRUE(Run(IDOK));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(Text(IDC_STATUS_TEXT), "Version update completed.");
  ExpectUpdatedFlash();
  EXPECT_EQ(device->UnerasedBytesWritten(), 0u);
  EXPECT_EQ(Count(msg::kWriteBlock), 374);  // no block needed a repeat
  ExpectEveryNoiseAnswered();
}

TEST_F(NoiseTest, VersionCheckReportsAndEveryRequestOfTheDeviceIsAnswered) {
  timeScale.Set(10);
  // Five requests: one message of every kind needs two checks in a row.
  Open("noise=1,seed=3");
  ASSERT_TRUE(Run(IDC_VERSION_CHECK));
  ASSERT_TRUE(Run(IDC_VERSION_CHECK));
  ASSERT_EQ(screen.Boxes().size(), 2u);
  for (const auto& box : screen.Boxes()) {
    EXPECT_EQ(box.caption, "Version Information");
    EXPECT_EQ(box.text,
              "SYSTEM:\t\t1.20 -> 1.30\nPRESET:\t\t1.00\nBOOT:\t\t0.90 -> 1.00\nSUBMCU:\t\t1.00 "
              "-> 1.01");
  }
  ExpectEveryNoiseAnswered();
}

// ---- replies after their time-out ---------------------------------------------------------------

// A late acknowledgement, then much later one refusal. After the late one the program re-aligns
// with the device (a Read Memory whose answer follows the late acknowledgement) before the block
// counts again, so the refusal is charged to its own block, which goes out again. Were the late
// acknowledgement taken for the repeat's answer, the program could run one answer ahead for the
// rest of the update: the refusal would end the wait of the block after 0x70000, that block would
// be repeated instead, and 0x70000 would stay erased under "Version update completed.".
TEST_F(FaultTest, LateAcknowledgementThenARefusalResendsTheRefusedBlockAndTheFlashIsRight) {
  // The busy answer goes once the block's wait has run out, and every other answer has the real
  // 1 s wait: none is late by accident on a busy machine.
  HoldLateAnswersUntilGivenUp();
  Open("write@4B000=1L,write@70000=1R");
  ASSERT_TRUE(Run(IDOK));
  ExpectCompletedWithTheRefusedBlockSentAgain(0x70000);
  EXPECT_EQ(Count(msg::kWriteBlock, 0x4B000), 2);
  // The late block, the re-aligning read, the same block again, then the next one.
  const auto trail = RequestTrail();
  const auto first = std::find(trail.begin(), trail.end(), "W 4B000");
  ASSERT_GE(trail.end() - first, 4);
  EXPECT_EQ(std::vector<std::string>(first, first + 4),
            (std::vector<std::string>{"W 4B000", "R 4AFFC", "W 4B000", "W 4C000"}));
  // The refused block is simply sent again: a refusal in time needs no re-aligning.
  const auto refused = std::find(trail.begin(), trail.end(), "W 70000");
  ASSERT_GE(trail.end() - refused, 3);
  EXPECT_EQ(std::vector<std::string>(refused, refused + 3),
            (std::vector<std::string>{"W 70000", "W 70000", "W 71000"}));
  // The BOOT version read and its sync read, the one re-aligning read, and the sync read that
  // ends each of the five regions.
  EXPECT_EQ(Count(msg::kReadMemory), 2 + 1 + 5);
}

// A device that answers every block later than the 1 s block wait breaks its own time limit: each
// send of the first block times out, the device catches up before the next, and after 32 sends
// the transfer ends with "Time out error(2)". No late answer ever counts for a later send.
TEST_F(FaultTest, EveryAcknowledgementLaterThanTheBlockWaitEndsWithTimeOutErrorTwo) {
  // A 250 ms block wait; each acknowledgement goes once its block's wait has run out, however
  // long a loaded machine takes between the send and the wait.
  HoldLateAnswersUntilGivenUp();
  timeScale.Set(4);
  Open("write=32L");
  ASSERT_TRUE(Run(IDOK));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Time out error(2)"});
  ExpectCommandControls(true);
  const auto requests = Requests();
  std::map<std::uint32_t, int> sends;
  for (const auto& r : requests)
    if (r.command == msg::kWriteBlock) ++sends[r.address];
  ASSERT_EQ(sends.size(), 1u);  // the first block only
  EXPECT_EQ(sends.begin()->second, 32);
  // The BOOT version read and its sync read, then one re-aligning read after each of the first 31
  // sends; none after the last.
  EXPECT_EQ(Count(msg::kReadMemory, 0x4AFFC), 2 + 31);
  EXPECT_EQ(Count(msg::kEndUpdate), 0);
}

// After a wait ran out, the next command's identification re-aligns on its own answer: the
// Identity Reply, which no late answer can pass for. No extra request goes out, and the update
// completes.
TEST_F(FaultTest, AfterAVersionCheckTimedOutAnUpdateIdentifiesWithoutAnExtraRequest) {
  // The 60 s read wait in 600 ms; each send keeps 50 ms of its 5 s, which a busy machine needs.
  timeScale.Set(100);
  Open("read@1CBFE0=silent");
  ASSERT_TRUE(Run(IDC_VERSION_CHECK));
  ASSERT_TRUE(dlg->m_realignNeeded.load());
  const auto before = device->Record().size();
  timeScale.Set(20);
  ASSERT_TRUE(Run(IDOK));
  EXPECT_EQ(Text(IDC_STATUS_TEXT), "Version update completed.");
  EXPECT_FALSE(dlg->m_realignNeeded.load());
  const auto record = device->Record();
  ASSERT_GT(record.size(), before);
  EXPECT_EQ(ToHex(record[before].bytes), "F0 7E 00 06 01 F7");
}

// ---- answers the device sends more than once or unasked ----------------------------------------

// Sends `extra` once, the first time that `when` says so of the device's answer that is about to
// go out, before (or after) it: as a device would send a message of its own or the same answer
// twice. `when` runs on the device's thread with the answer's bytes.
void InjectOnce(sim::Device& device, sim::VirtualPorts& ports, std::vector<std::uint8_t> extra,
                bool before, std::function<bool(const std::uint8_t*, std::size_t)> when) {
  auto sent = std::make_shared<std::atomic<bool>>(false);
  device.SetSender([&ports, extra, before, when, sent](const std::uint8_t* d, std::size_t n) {
    const bool now = !sent->load() && when(d, n);
    if (now && before) ports.Port().Send(extra.data(), extra.size());
    ports.Port().Send(d, n);
    if (now && !before) ports.Port().Send(extra.data(), extra.size());
    if (now) *sent = true;
  });
}

struct ExtraCase {
  const char* name;
  const char* extra;
  bool before;  // the extra comes before the acknowledgement, while the block waits
};

class ExtraAnswerTest : public FaultTest, public ::testing::WithParamInterface<ExtraCase> {};

// One answer too many after the first PRESET block, and a refusal of 0x70000 much later: the
// refusal is charged to its own block, which goes out again, and the update completes with the
// flash right. Were the extra left pending, every later wait would take the answer of the block
// before it, and 0x70000 would stay erased under "Version update completed.".
TEST_P(ExtraAnswerTest, ARefusalLaterIsChargedToItsOwnBlockAndTheFlashIsRight) {
  timeScale.Set(10);
  Open("write@70000=1R");
  InjectOnce(*device, *ports, Hex(GetParam().extra), GetParam().before,
             [this](const std::uint8_t* d, std::size_t n) {
               return n == msg::kStatusLength && d[4] == msg::kStatus &&
                      Count(msg::kWriteBlock, kPresetBase) == 1;
             });
  ASSERT_TRUE(Run(IDOK));
  ExpectCompletedWithTheRefusedBlockSentAgain(0x70000);
}

INSTANTIATE_TEST_SUITE_P(Extras, ExtraAnswerTest,
                         ::testing::Values(ExtraCase{"Command02After", "F0 52 00 6E 02 F7", false},
                                           ExtraCase{"StatusAfter", "F0 52 00 6E 00 00 F7", false},
                                           ExtraCase{"StatusBefore", "F0 52 00 6E 00 00 F7", true},
                                           ExtraCase{"IdentityReplyBefore",
                                                     "F0 7E 00 06 02 52 6E 00 08 00 53 49 4D 31 F7",
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first PRESET block acknowledged twice, a refusal of 0x70000 later: as with any extra answer.
TEST_F(FaultTest, ADoubleAcknowledgementThenARefusalResendsTheRefusedBlock) {
  timeScale.Set(10);
  Open("write@4B000=1D,write@70000=1R");
  ASSERT_TRUE(Run(IDOK));
  ExpectCompletedWithTheRefusedBlockSentAgain(0x70000);
}

// The PRESET version answered after its 60 s wait: the PRESET line stays empty, and the late
// answer, counted while the next read's sync waits, is never taken for it nor for a later read.
TEST_F(FaultTest, ALateVersionAnswerIsNeverTakenForAnotherRead) {
  timeScale.Set(100);
  Open("system=Y.44,preset=P.11,boot=B.22,submcu=S.33,read@65FFC=late");
  ASSERT_TRUE(Run(IDC_VERSION_CHECK));
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_EQ(BoxTexts()[0],
            "SYSTEM:\t\tY.44 -> 1.30\nPRESET:\t\t\nBOOT:\t\tB.22 -> 1.00\nSUBMCU:\t\tS.33 -> 1.01");
}

// A 4-byte Memory Data sent unasked just before the answer to the PRESET version read passes for
// that answer at that moment; the sync read after the reads finds an answer too many, and the
// reads are read again. The report shows each region's own version.
TEST_F(FaultTest, AMemoryDataSentUnaskedNeverShowsAsAnotherRegionsVersion) {
  timeScale.Set(10);
  Open("system=Y.44,preset=P.11,boot=B.22,submcu=S.33");
  std::vector<std::uint8_t> stray(msg::MemoryDataLength(4));
  const std::uint8_t bytes[4] = {'Z', '.', '9', '9'};
  stray.resize(msg::BuildMemoryData(stray.data(), 0x6E, bytes, 4, Crc32(bytes, 4)));
  InjectOnce(*device, *ports, stray, true, [this](const std::uint8_t* d, std::size_t) {
    return d[4] == msg::kReadMemory && Count(msg::kReadMemory, kPresetVersionAddress) == 1;
  });
  ASSERT_TRUE(Run(IDC_VERSION_CHECK));
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_EQ(BoxTexts()[0],
            "SYSTEM:\t\tY.44 -> 1.30\nPRESET:\t\tP.11 -> 1.00\nBOOT:\t\tB.22 -> 1.00\n"
            "SUBMCU:\t\tS.33 -> 1.01");
  EXPECT_EQ(Count(msg::kReadMemory, kPresetVersionAddress), 2);
}

// A transport that drops two small messages in a row: the acknowledgement of a block and the
// answer to the sync read after it. The device acted on both. The sync read goes out again after
// a block's wait rather than waiting a read's minute, and the update completes.
TEST_F(FaultTest, ALostAcknowledgementAndALostSyncAnswerCostASyncReadEach) {
  timeScale.Set(10);
  Open();
  auto dropped = std::make_shared<std::atomic<int>>(0);
  device->SetSender([this, dropped](const std::uint8_t* d, std::size_t n) {
    const int lost = dropped->load();
    const bool ack = n == msg::kStatusLength && d[4] == msg::kStatus;
    const bool memoryData = n > 5 && d[4] == msg::kReadMemory;
    if ((lost == 0 && ack && Count(msg::kWriteBlock, 0x80000) == 1) || (lost == 1 && memoryData)) {
      *dropped = lost + 1;
      return;
    }
    ports->Port().Send(d, n);
  });
  ASSERT_TRUE(Run(IDOK));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(Text(IDC_STATUS_TEXT), "Version update completed.");
  EXPECT_EQ(dropped->load(), 2);
  ExpectUpdatedFlash();
  // The block, two sync reads (the first one's answer lost), the block again, the next block.
  const auto trail = RequestTrail();
  const auto block = std::find(trail.begin(), trail.end(), "W 80000");
  ASSERT_GE(trail.end() - block, 5);
  EXPECT_EQ(std::vector<std::string>(block, block + 5),
            (std::vector<std::string>{"W 80000", "R 4AFFC", "R 4AFFC", "W 80000", "W 81000"}));
}

// ---- the window closed at any moment
// -------------------------------------------------------------

// The window is closed at a seeded random moment of an update, again and again: in a wait, in a
// send, in a repeat's pause, while the controls are updated. Each time the window ends within
// bounded time, shows no box, sends nothing more, and leaves a flash the plan could explain.
TEST_F(FaultTest, WindowClosedAtRandomMomentsOfAnUpdateEndsCleanlyEveryTime) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> delayMs(0, 1000);
  const char* profiles[] = {"", "noise=2", "erase@66000=2R,write@4C000=3R1T"};
  int midUpdate = 0;  // rounds closed before End Update went out
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string profile = profiles[round % 3];
    const auto original = OriginalFlash(profile);
    Open(profile);
    plat::screen::PostClick(hwnd, IDOK);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    plat::screen::PostClose(hwnd);
    ASSERT_TRUE(screen.WaitUntil([&] { return ended.load(); }, 10s));
    ui.join();
    ports->Drain();
    const auto received = device->Record().size();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    EXPECT_EQ(device->Record().size(), received);
    ExpectFlashHoldsNothingUnintended(original);
    midUpdate += Count(msg::kEndUpdate) == 0;
    ports.reset();
    device.reset();
    screen.ClearBoxes();
  }
  // The moments cover the update, not only the time after it.
  EXPECT_GE(midUpdate, 15);
}

}  // namespace
}  // namespace faults

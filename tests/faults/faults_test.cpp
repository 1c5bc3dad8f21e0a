// Faults that a device, a cable and a user can cause while the window works with the simulator:
// each ends in bounded time, without a crash, with the box the program's rules give, and with a
// flash that holds nothing the plan did not write.
#include <cctype>
#include <deque>
#include <random>

#include "fault_fixture.h"
#include "hex.h"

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
  const auto& [c, how] = GetParam();
  // The 1 s block wait stays long enough that an acknowledgement is never late by accident.
  plat::SetTimeScale(c.command == msg::kWriteBlock ? 10 : 100);
  const auto original = OriginalFlash(c.profile);
  Open(c.profile);
  plat::screen::PostClick(hwnd, c.button);
  ASSERT_TRUE(Eventually([&] {
    if (c.command == 0) return !device->Record().empty();
    return Count(c.command, c.address) > 0;
  }));
  if (how == Vanish::Detach)
    ports->Port().Detach();
  else
    ports.reset();
  const auto received = device->Record().size();
  ASSERT_TRUE(screen.WaitUntil([&] { return dlg->m_busy.load() == 0; }, 60s));
  Flush();
  if (*c.box) {
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
    EXPECT_EQ(screen.Boxes()[0].caption, "Error");
  } else {
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  }
  ExpectCommandControls(true);
  EXPECT_EQ(device->Record().size(), received);  // nothing reached the vanished device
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
        ::testing::Values(VanishCase{"Identification", "identify=silent", kExecute, 0, 0,
                                     "Time out error(1)"},
                          VanishCase{"BlockTransfer", "", kExecute, msg::kWriteBlock,
                                     kSystemBase + 0x20000, "Time out error(2)"},
                          VanishCase{"EraseWait", "erase@66000=1T", kExecute, msg::kEraseFlash,
                                     kSystemBase, "Time out error(3)"},
                          VanishCase{"VersionRead", "read@170FE0=silent", kVersionCheck,
                                     msg::kReadMemory, kSystemVersionAddress, ""}),
        ::testing::Values(Vanish::Detach, Vanish::DestroyPorts)),
    VanishName);

}  // namespace
}  // namespace faults

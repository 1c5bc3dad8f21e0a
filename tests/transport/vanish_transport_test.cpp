// The platform's MIDI services over JACK when the device's ports go away while open: the held
// input buffer comes back empty and later calls fail, as with a device unplugged.
#include <windows.h>

#include <gtest/gtest.h>
#include <hostext.h>
#include <mmsystem.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "transport_fixture.h"

namespace {

using namespace transport;
using namespace std::chrono_literals;

std::atomic<int> g_returned{0};

void CALLBACK OnInput(HMIDIIN, UINT message, DWORD_PTR, DWORD_PTR param, DWORD_PTR) {
  if (message == MIM_LONGDATA && reinterpret_cast<MIDIHDR*>(param)->dwBytesRecorded == 0)
    ++g_returned;
}

template <typename Caps, typename GetCaps>
int FindDevice(UINT count, GetCaps getCaps, const std::string& name) {
  for (UINT i = 0; i < count; ++i) {
    Caps caps{};
    if (getCaps(i, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
      return static_cast<int>(i);
  }
  return -1;
}

TEST_F(TransportTest, PortsOfAKilledSimulatorVanish) {
  Q8_REQUIRE_JACK_SERVER();
  const std::string name = "Q8 vanish " + std::to_string(getpid());
  auto sim = StartSim(name, "sim");
  const int in = FindDevice<MIDIINCAPSA>(midiInGetNumDevs(), midiInGetDevCapsA, name);
  const int out = FindDevice<MIDIOUTCAPSA>(midiOutGetNumDevs(), midiOutGetDevCapsA, name);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  HMIDIIN hin = nullptr;
  HMIDIOUT hout = nullptr;
  ASSERT_EQ(midiInOpen(&hin, in, reinterpret_cast<DWORD_PTR>(&OnInput), 0, CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  ASSERT_EQ(midiOutOpen(&hout, out, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  char buffer[64];
  MIDIHDR inHeader{};
  inHeader.lpData = buffer;
  inHeader.dwBufferLength = sizeof buffer;
  ASSERT_EQ(midiInPrepareHeader(hin, &inHeader, sizeof inHeader), MMSYSERR_NOERROR);
  ASSERT_EQ(midiInAddBuffer(hin, &inHeader, sizeof inHeader), MMSYSERR_NOERROR);
  ASSERT_EQ(midiInStart(hin), MMSYSERR_NOERROR);

  kill(sim->Pid(), SIGKILL);
  EXPECT_EQ(sim->Wait(10s), 128 + SIGKILL);
  // The buffer comes back with nothing in it once the server has dropped the ports.
  for (const auto deadline = Clock::now() + 20s; g_returned == 0 && Clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(g_returned.load(), 1);
  EXPECT_NE(MidiHeaderFlags(&inHeader) & MHDR_DONE, 0u);
  EXPECT_EQ(midiInAddBuffer(hin, &inHeader, sizeof inHeader), MMSYSERR_NODRIVER);
  char request[] = {'\xF0', '\x7E', '\x00', '\x06', '\x01', '\xF7'};
  MIDIHDR outHeader{};
  outHeader.lpData = request;
  outHeader.dwBufferLength = sizeof request;
  ASSERT_EQ(midiOutPrepareHeader(hout, &outHeader, sizeof outHeader), MMSYSERR_NOERROR);
  // The server drops the simulator's two clients one at a time, so its input port, which our
  // output is connected to, may go a moment after its output. Until then a send goes nowhere.
  MMRESULT sent = MMSYSERR_NOERROR;
  for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
    sent = midiOutLongMsg(hout, &outHeader, sizeof outHeader);
    if (sent != MMSYSERR_NOERROR) break;
    while ((MidiHeaderFlags(&outHeader) & MHDR_DONE) == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(sent, MMSYSERR_NODRIVER);
  EXPECT_EQ(midiOutUnprepareHeader(hout, &outHeader, sizeof outHeader), MMSYSERR_NOERROR);
  EXPECT_EQ(midiInUnprepareHeader(hin, &inHeader, sizeof inHeader), MMSYSERR_NOERROR);
  EXPECT_EQ(midiOutClose(hout), MMSYSERR_NOERROR);
  EXPECT_EQ(midiInClose(hin), MMSYSERR_NOERROR);
}

}  // namespace

/*
 * Checks how MIDI port names are shortened and recognised, and that listing devices is silent. Two
 * table tests pass full port names to plat::midi and need no sound service. The third lists the
 * devices through the winmm calls with stderr pointed at a temporary file, and expects empty lists
 * only where SoundServicesAbsent finds no service that could supply ports.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <mmsystem.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/posix/src/rtmidi_devices.h"

namespace {

TEST(RtMidiNames, ShortNamesDropClientAndNumbers) {
  struct Case {
    const char* full;
    bool jack;
    const char* expected;
  };
  const Case cases[] = {
      {"Midi Through:Midi Through Port-0 14:0", false, "Midi Through Port-0"},
      {"USB Device:USB Device MIDI 1 24:0", false, "USB Device MIDI 1"},
      {"Synth:Port 2 128:1", false, "Port 2"},
      {"Client:Name Ending In 12", false, "Name Ending In 12"},
      {"system:midi_capture_1", true, "midi_capture_1"},
      // q8sim over JACK: one client per direction, the second renamed by the server.
      {"KORU Q8:KORU Q8", true, "KORU Q8"},
      {"KORU Q8-01:KORU Q8", true, "KORU Q8"},
      {"KORU Q8 (3):KORU Q8 (3)", true, "KORU Q8 (3)"},
      {"KORU Q8 (3)-02:KORU Q8 (3)", true, "KORU Q8 (3)"},
      // ...and over ALSA, where both ports sit on one client.
      {"KORU Q8:KORU Q8 128:0", false, "KORU Q8"},
      {"KORU Q8 (3):KORU Q8 (3) 131:1", false, "KORU Q8 (3)"},
      // JACK names carry no numbers: a name ending in digits keeps them.
      {"Synth:Port 2 128:1", true, "Port 2 128:1"},
      {"NoClientPart", true, "NoClientPart"},
      {"Very Long Client:A Port Name Much Longer Than Thirty-One 20:0", false,
       "A Port Name Much Longer Than Th"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::midi::PortShortName(c.full, c.jack), c.expected) << c.full;
  }
}

// The client part must be q8updater in this case, alone or with a hyphen and digits, and a colon
// must follow. The match starts at the front, so the same name after another client's colon does
// not count.
TEST(RtMidiNames, OwnClientsPortsAreRecognised) {
  struct Case {
    const char* full;
    bool own;
  };
  const Case cases[] = {
      {"q8updater:Input", true},          {"q8updater-01:Output", true},
      {"q8updater-39:Input", true},       {"q8updater:Input 129:0", true},  // ALSA
      {"q8updater-:Input", false},        {"q8updater-1a:Input", false},
      {"q8updater-probe:x", false},       {"q8updaterX:Input", false},
      {"Q8UPDATER:Input", false},         {"q8updater", false},
      {"KORU Q8:q8updater:Input", false}, {"KORU Q8:KORU Q8", false},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::midi::IsOwnPort(c.full), c.own) << c.full;
}

bool SoundServicesAbsent() {
  namespace fs = std::filesystem;
  if (fs::exists("/dev/snd/seq")) return false;
  // With the error code, a /dev/shm that cannot be opened gives an empty loop instead of an
  // exception.
  std::error_code error;
  for (const auto& e : fs::directory_iterator("/dev/shm", error))
    if (e.path().filename().string().rfind("jack", 0) == 0) return false;
  return true;
}

TEST(RtMidiDevices, ListingPrintsNothing) {
  // Catch everything written to stderr while the lists are built.
  std::FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  std::fflush(stderr);
  // Keeps the real stderr, so that it can be put back before the checks report anything.
  const int saved = ::dup(2);
  ::dup2(fileno(capture), 2);
  const UINT inputs = midiInGetNumDevs();
  const UINT outputs = midiOutGetNumDevs();
  MIDIINCAPSA inCaps;
  MIDIOUTCAPSA outCaps;
  for (UINT i = 0; i < inputs; ++i) midiInGetDevCapsA(i, &inCaps, sizeof inCaps);
  for (UINT i = 0; i < outputs; ++i) midiOutGetDevCapsA(i, &outCaps, sizeof outCaps);
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  // The duplicated descriptor shares its file offset with the capture file, so a single byte
  // written to stderr makes this nonzero.
  EXPECT_EQ(std::ftell(capture), 0L);
  std::fclose(capture);
  if (SoundServicesAbsent()) {
    EXPECT_EQ(inputs, 0u);
    EXPECT_EQ(outputs, 0u);
  }
}

}  // namespace

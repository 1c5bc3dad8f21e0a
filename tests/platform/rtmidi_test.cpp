#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/include/mmsystem.h"
#include "platform/src/midi_backend.h"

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
      {"NoClientPart", true, "NoClientPart"},
      {"Very Long Client:A Port Name Much Longer Than Thirty-One 20:0", false,
       "A Port Name Much Longer Than Th"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::midi::PortShortName(c.full, c.jack), c.expected) << c.full;
  }
}

bool SoundServicesAbsent() {
  namespace fs = std::filesystem;
  if (fs::exists("/dev/snd/seq")) return false;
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
  EXPECT_EQ(std::ftell(capture), 0L);
  std::fclose(capture);
  if (SoundServicesAbsent()) {
    EXPECT_EQ(inputs, 0u);
    EXPECT_EQ(outputs, 0u);
  }
}

}  // namespace

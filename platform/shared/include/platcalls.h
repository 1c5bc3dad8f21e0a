// The multimedia calls that the platform reports as it makes them (probe.h), by name.
#pragma once

namespace plat::probe {

enum class Call {
  kMidiInOpen,
  kMidiInClose,
  kMidiInStart,
  kMidiInStop,
  kMidiInReset,
  kMidiInPrepareHeader,
  kMidiInUnprepareHeader,
  kMidiInAddBuffer,
  kMidiInGetDevCaps,
  kMidiOutOpen,
  kMidiOutClose,
  kMidiOutPrepareHeader,
  kMidiOutUnprepareHeader,
  kMidiOutLongMsg,
  kMidiOutReset,
  kMidiOutGetDevCaps,
  kTimeGetDevCaps,
  kTimeBeginPeriod,
  kTimeEndPeriod,
  kTimeSetEvent,
  kTimeKillEvent,
  kCount
};

}  // namespace plat::probe

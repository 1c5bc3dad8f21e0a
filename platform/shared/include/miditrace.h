// A trace of every MIDI message the program sends or receives, for looking into a failure in
// the field. One line per message, in the order the messages passed the ports:
//   ELAPSED_MS out|in HEX
// "out" is a buffer the program sent with midiOutLongMsg, "in" a buffer (or short message) that
// an input port handed to the program; ELAPSED_MS counts the program's own milliseconds since
// Start: real time times the time scale (timescale.h), so that a wait of 1 s shows as 1000 ms at
// any scale, and at scale 1 they are real milliseconds. HEX is the bytes as upper-case pairs
// separated by single spaces. Every backend is traced alike.
#pragma once

#include <string>

namespace plat::trace {

// Creates or empties the file at `path` and starts the clock; from then on every message is
// written to it, each line flushed at once so that a killed process still leaves its trace.
// A trace already running ends first. On failure `error` (when given) names the path and the
// reason, and no trace runs.
bool Start(const std::string& path, std::string* error);

// Ends the trace and closes its file; does nothing when none runs. False when some of it could
// not be written (a full disk): `error` (when given) then names the path and the first reason.
bool Stop(std::string* error = nullptr);

}  // namespace plat::trace

// The stop requests of a program that runs until it is told to end (SIGINT, SIGTERM), taken by
// its main thread rather than by a handler: the simulator's program on the machine's MIDI system.
#pragma once

namespace plat::signals {

// Holds both signals back in the calling thread, and so in every thread it starts from now on:
// call it before the program starts any.
void HoldStopSignals();

// Waits until one of the held signals comes and returns its number; any later one stays held.
int WaitForStopSignal();

}  // namespace plat::signals

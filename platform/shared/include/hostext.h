// What the updater needs beyond the Windows API, implemented on both hosts.
#pragma once

#include <windows.h>

#include <mmsystem.h>

// Reads dwFlags of a MIDI header that a driver thread may be writing (MHDR_DONE).
DWORD MidiHeaderFlags(const MIDIHDR* header);

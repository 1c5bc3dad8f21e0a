// What a request's answer can say: the status byte of the device's Status message, the value the
// window stores when it gives up a wait, and the simulator's mark in its Identity Reply. Shared
// by the updater window (app/), the simulator (sim/) and the command line (cli/).
#pragma once

#include <cstdint>

// ---- the status byte of a Status message --------------------------------------------------------
inline constexpr std::uint8_t kReplyOk = 0x00;
inline constexpr std::uint8_t kReplyRefused = 0x01;      // bad frame or CRC, unknown command
inline constexpr std::uint8_t kReplyOutOfRange = 0x02;   // address range outside the flash
inline constexpr std::uint8_t kReplyNotUpdating = 0x0B;  // erase or write before Begin Update

// ---- the window's own value ---------------------------------------------------------------------
// No device sends it (status bytes are 7-bit): the window stores it as the reply status when it
// closes while a worker waits, and every wait then ends at once.
inline constexpr std::int32_t kReplyAborted = 255;

// ---- the simulator ------------------------------------------------------------------------------
// The software revision in the simulator's Identity Reply, so that a build with test images can
// tell the simulator from a real device.
inline constexpr std::uint8_t kSimulatorRevision[4] = {'S', 'I', 'M', '1'};

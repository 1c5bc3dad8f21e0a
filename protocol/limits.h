// Every wait and limit of the program's side of the protocol, in one place: how long each request
// waits for its answer, how often it goes out, and how large a block or a read is. The device
// simulator derives its late answers from them, so that "late" always means "after the program
// gave up".
#pragma once

#include <cstddef>
#include <cstdint>

// ---- waits (milliseconds) -----------------------------------------------------------------------
// Identification, Begin Update and End Update.
inline constexpr std::uint32_t kIdentifyTimeoutMs = 30000;
inline constexpr std::uint32_t kBeginEndWaitMs = 30000;
// An erase: the device answers once the range is erased.
inline constexpr std::uint32_t kEraseWaitMs = 60000;
// A version read.
inline constexpr std::uint32_t kReadMemoryTimeoutMs = 60000;
// A block, a read of read-back and a sync read.
inline constexpr std::uint32_t kBlockWaitMs = 1000;
// Before each repeat of a request.
inline constexpr std::uint32_t kRepeatPauseMs = 100;
// After Begin Update was accepted, before the first erase.
inline constexpr std::uint32_t kPauseAfterBeginMs = 500;

// The polling timer's period: how soon a received answer is handled.
inline constexpr std::uint32_t kPollPeriodMs = 1;

// The output port's bounded send: how long it waits for the driver to finish a message before it
// takes the message back and reports failure; how often it resets the port to take it back, and
// how long it waits after each reset; how long it yields, in microseconds of real time, before it
// sleeps between looks.
inline constexpr std::uint32_t kSendTimeoutMs = 5000;
inline constexpr int kTakeBackTries = 3;
inline constexpr std::uint32_t kTakeBackWaitMs = 1000;
inline constexpr int kSpinUs = 200;

// ---- repeats ------------------------------------------------------------------------------------
// A block, a read of read-back and a sync read go out at most this many times.
inline constexpr int kMaxBlockFailures = 32;
// An erase that the device refuses goes out at most this many times.
inline constexpr int kMaxEraseRefusals = 7;
// A stretch of requests in doubt (more answers than requests) is redone at most this many times.
inline constexpr int kMaxRedos = 3;

// ---- sizes --------------------------------------------------------------------------------------
// A Write Block carries at most this many bytes, and an image goes out in blocks of this size from
// its region's start, the last one perhaps shorter. A read of read-back asks for as many, and the
// simulator answers a longer read in Memory Data of at most this size.
inline constexpr std::uint32_t kBlockSize = 4096;
// The input port's receive buffer: no message from the device is longer.
inline constexpr std::uint32_t kInputBufferSize = 8192;
// The worker's send buffer.
inline constexpr std::size_t kTxBufferSize = 65536;
// The data area of memory reads, after the device signature's 4 bytes.
inline constexpr std::size_t kDeviceDataAreaSize = 0x58E000;
// Copies of the program that can run at once, each in an instance slot of its own.
inline constexpr int kInstanceSlots = 20;
// The shortest read that read-back halves its reads down to.
inline constexpr std::uint32_t kReadBackMinSize = 256;
// Sync reads read at the BOOT version with counts of their own, kSyncFirstCount and the
// kSyncCounts - 1 after it: no other read of the program asks for so few bytes and more than a
// version's four.
inline constexpr std::uint32_t kSyncFirstCount = 5, kSyncCounts = 60;

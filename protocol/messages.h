// Every SysEx message of the device protocol, both directions: builders, and recognisers that
// read no byte past a message's length. Shared by the program and the device simulator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace msg {

constexpr std::uint8_t kStart = 0xF0;
constexpr std::uint8_t kEnd = 0xF7;
constexpr std::uint8_t kManufacturerId = 0x52;
constexpr std::uint8_t kUniversalNonRealTime = 0x7E;
constexpr std::uint8_t kGeneralInformation = 0x06;
constexpr std::uint8_t kIdentityRequest = 0x01;
constexpr std::uint8_t kIdentityReply = 0x02;

// Manufacturer commands (byte 4).
constexpr std::uint8_t kStatus = 0x00;
constexpr std::uint8_t kBeginUpdate = 0x01;
constexpr std::uint8_t kWriteBlock = 0x02;
// A device command that the program leaves unanswered.
constexpr std::uint8_t kUnansweredCommand = 0x03;
constexpr std::uint8_t kEndUpdate = 0x04;
// A device command that the program acknowledges with a Status 00, as it does Begin and End
// Update.
constexpr std::uint8_t kAcknowledgedCommand = 0x05;
constexpr std::uint8_t kEraseFlash = 0x0A;
constexpr std::uint8_t kReadMemory = 0x60;
constexpr std::uint8_t kReadSubCommand = 0x30;
constexpr std::uint8_t kMemoryDataKind = 0x04;

constexpr std::size_t kIdentityRequestLength = 6;
constexpr std::size_t kIdentityReplyLength = 15;
constexpr std::size_t kStatusLength = 7;
constexpr std::size_t kBeginUpdateLength = 6;
constexpr std::size_t kEndUpdateLength = 6;
constexpr std::size_t kEraseFlashLength = 16;
constexpr std::size_t kReadMemoryLength = 17;

// Where the dispatcher reads a received message: a Status's status byte, an Identity Reply's
// device signature (4 bytes) and software revision (4 bytes).
constexpr std::size_t kStatusByte = 5;
constexpr std::size_t kSignatureByte = 6;
constexpr std::size_t kRevisionByte = 10;

// Write Block of n bytes: packed length + 18. Memory Data of n bytes: packed length + 17.
std::size_t WriteBlockLength(std::uint32_t n);
std::size_t MemoryDataLength(std::uint32_t n);

// ---- builders: each writes one whole message at dst and returns its length ----------------------
std::size_t BuildIdentityRequest(std::uint8_t* dst);
std::size_t BuildIdentityReply(std::uint8_t* dst, const std::uint8_t signature[4],
                               const std::uint8_t revision[4]);
std::size_t BuildStatus(std::uint8_t* dst, std::uint8_t model, std::uint8_t status);
std::size_t BuildBeginUpdate(std::uint8_t* dst, std::uint8_t model);
std::size_t BuildEndUpdate(std::uint8_t* dst, std::uint8_t model);
// n from 1 to 16383, the largest two-septet number; dst has room for WriteBlockLength(n).
std::size_t BuildWriteBlock(std::uint8_t* dst, std::uint8_t model, std::uint32_t address,
                            const std::uint8_t* data, std::uint32_t n);
std::size_t BuildEraseFlash(std::uint8_t* dst, std::uint8_t model, std::uint32_t address,
                            std::uint32_t count);
std::size_t BuildReadMemory(std::uint8_t* dst, std::uint8_t model, std::uint32_t address,
                            std::uint32_t count);
// The device's answer to Read Memory; crc is passed so that a simulated device can send a bad one.
std::size_t BuildMemoryData(std::uint8_t* dst, std::uint8_t model, const std::uint8_t* data,
                            std::uint32_t n, std::uint32_t crc);

// ---- recognising a received message -------------------------------------------------------------
enum class Kind {
  Drop,                     // no F0, another maker, another universal message, or too short
  IdentityRequest,          // F0 7E .. 06 01
  IdentityReply,            // F0 7E .. 06 02, bytes 6-9 present
  OtherGeneralInformation,  // F0 7E .. 06 xx
  Manufacturer,             // F0 52 .. .. cmd
};

struct Received {
  Kind kind = Kind::Drop;
  std::uint8_t command = 0;  // byte 4 of a manufacturer message or General Information sub-ID
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  // Byte i of the message if it has one.
  bool At(std::size_t i, std::uint8_t* out) const {
    if (i >= length) return false;
    *out = bytes[i];
    return true;
  }
};

// Looks only at bytes 0, 1, 3 and 4 (and requires 6-9 for an Identity Reply).
Received Recognise(const std::uint8_t* data, std::size_t length);

// A command-60 message as the program reads it. Fields past what the message carries are left 0.
struct MemoryData {
  bool replyKind = false;                // byte 5 is 04
  bool subCommand = false;               // byte 6 is 30
  bool complete = false;                 // the message holds 16 + C bytes
  std::uint32_t count = 0;               // n: byte 9 + 128 * byte 10, unmasked
  int packedLength = 0;                  // C, from n
  const std::uint8_t* packed = nullptr;  // byte 11
  std::uint32_t crc = 0;                 // septet number at 11 + C
};
// false when the message does not carry byte 5.
bool ParseMemoryData(const Received& m, MemoryData* out);

// ---- device side: the program's requests, with their frames checked
// ------------------------------
struct WriteBlockRequest {
  std::uint8_t model;
  std::uint32_t address;
  std::uint32_t count;
  const std::uint8_t* packed;
  int packedLength;
  std::uint32_t crc;
};
// Each returns false unless the message has exactly its request's length and layout, ends with
// F7 and carries only septets between F0 and F7.
bool ParseWriteBlock(const std::uint8_t* data, std::size_t length, WriteBlockRequest* out);
bool ParseEraseFlash(const std::uint8_t* data, std::size_t length, std::uint32_t* address,
                     std::uint32_t* count);
bool ParseReadMemory(const std::uint8_t* data, std::size_t length, std::uint32_t* address,
                     std::uint32_t* count);
// Begin Update, End Update and the Identity Request are checked by their length and bytes alone.
bool IsWellFormed(const std::uint8_t* data, std::size_t length);

}  // namespace msg

/*
 * Builds the protocol's SysEx messages into buffers the caller owns, and takes received ones
 * apart. The builders write front to back, return the length written and check neither the
 * buffer's size nor the counts they are given. Recognise sorts a message by its leading bytes and
 * ParseMemoryData reads further into its result, while the other parsers take raw bytes and demand
 * exact length and framing. Packed data is handed out as a pointer into the message, whose bytes
 * must outlive it.
 */
#include "protocol/messages.h"

#include <cstring>

#include "protocol/codecs.h"

namespace msg {

namespace {

// Returns 5, the index at which the caller goes on writing.
std::size_t Head(std::uint8_t* dst, std::uint8_t model, std::uint8_t command) {
  dst[0] = kStart;
  dst[1] = kManufacturerId;
  dst[2] = 0x00;
  dst[3] = model;
  dst[4] = command;
  return 5;
}

// The start and end bytes have bit 7 set themselves, so both are skipped. Writing i + 1 < length
// keeps a length of 0 from wrapping round.
bool SeptetsBetween(const std::uint8_t* data, std::size_t length) {
  for (std::size_t i = 1; i + 1 < length; ++i)
    if (data[i] & 0x80) return false;
  return true;
}

// The length test comes first and guards the indexing after it, so expected must be at least 5.
bool Framed(const std::uint8_t* data, std::size_t length, std::size_t expected,
            std::uint8_t command) {
  return length == expected && data[0] == kStart && data[1] == kManufacturerId &&
         data[4] == command && data[length - 1] == kEnd && SeptetsBetween(data, length);
}

}  // namespace

// The 18 are head 5, address 5, count 2, CRC 5 and end 1: a block of 4096 packs to 4682 and makes
// 4700 bytes.
std::size_t WriteBlockLength(std::uint32_t n) {
  return static_cast<std::size_t>(PackedLength(static_cast<int>(n))) + 18;
}
std::size_t MemoryDataLength(std::uint32_t n) {
  return static_cast<std::size_t>(PackedLength(static_cast<int>(n))) + 17;
}

std::size_t BuildIdentityRequest(std::uint8_t* dst) {
  static constexpr std::uint8_t kBytes[kIdentityRequestLength] = {0xF0, 0x7E, 0x00,
                                                                  0x06, 0x01, 0xF7};
  std::memcpy(dst, kBytes, sizeof kBytes);
  return sizeof kBytes;
}

std::size_t BuildIdentityReply(std::uint8_t* dst, const std::uint8_t signature[4],
                               const std::uint8_t revision[4]) {
  dst[0] = kStart;
  dst[1] = kUniversalNonRealTime;
  dst[2] = 0x00;
  dst[3] = kGeneralInformation;
  dst[4] = kIdentityReply;
  dst[5] = kManufacturerId;
  std::memcpy(dst + 6, signature, 4);
  std::memcpy(dst + 10, revision, 4);
  dst[14] = kEnd;
  return kIdentityReplyLength;
}

std::size_t BuildStatus(std::uint8_t* dst, std::uint8_t model, std::uint8_t status) {
  std::size_t i = Head(dst, model, kStatus);
  dst[i++] = status;
  dst[i++] = kEnd;
  return i;
}

std::size_t BuildBeginUpdate(std::uint8_t* dst, std::uint8_t model) {
  std::size_t i = Head(dst, model, kBeginUpdate);
  dst[i++] = kEnd;
  return i;
}

std::size_t BuildEndUpdate(std::uint8_t* dst, std::uint8_t model) {
  std::size_t i = Head(dst, model, kEndUpdate);
  dst[i++] = kEnd;
  return i;
}

std::size_t BuildWriteBlock(std::uint8_t* dst, std::uint8_t model, std::uint32_t address,
                            const std::uint8_t* data, std::uint32_t n) {
  std::size_t i = Head(dst, model, kWriteBlock);
  PutSeptets5(address, dst + i);
  i += 5;
  // Two septets carry at most 16383, and 4096 goes out as 0x00, 0x20. Pack7 still packs all n
  // bytes, so a larger n would contradict its own count.
  dst[i++] = n & 0x7F;
  dst[i++] = (n >> 7) & 0x7F;
  i += static_cast<std::size_t>(Pack7(dst + i, data, static_cast<int>(n)));
  // Taken over the unpacked data, so a receiver must unpack before it can compare.
  PutSeptets5(Crc32(data, n), dst + i);
  i += 5;
  dst[i++] = kEnd;
  return i;
}

std::size_t BuildEraseFlash(std::uint8_t* dst, std::uint8_t model, std::uint32_t address,
                            std::uint32_t count) {
  std::size_t i = Head(dst, model, kEraseFlash);
  PutSeptets5(address, dst + i);
  PutSeptets5(count, dst + i + 5);
  i += 10;
  dst[i++] = kEnd;
  return i;
}

std::size_t BuildReadMemory(std::uint8_t* dst, std::uint8_t model, std::uint32_t address,
                            std::uint32_t count) {
  std::size_t i = Head(dst, model, kReadMemory);
  dst[i++] = kReadSubCommand;
  PutSeptets5(address, dst + i);
  PutSeptets5(count, dst + i + 5);
  i += 10;
  dst[i++] = kEnd;
  return i;
}

// The CRC goes out as the caller gives it, unchecked against the data.
std::size_t BuildMemoryData(std::uint8_t* dst, std::uint8_t model, const std::uint8_t* data,
                            std::uint32_t n, std::uint32_t crc) {
  std::size_t i = Head(dst, model, kReadMemory);
  dst[i++] = kMemoryDataKind;
  dst[i++] = kReadSubCommand;
  dst[i++] = 0x00;
  dst[i++] = 0x00;
  dst[i++] = n & 0x7F;
  dst[i++] = (n >> 7) & 0x7F;
  i += static_cast<std::size_t>(Pack7(dst + i, data, static_cast<int>(n)));
  PutSeptets5(crc, dst + i);
  i += 5;
  dst[i++] = kEnd;
  return i;
}

Received Recognise(const std::uint8_t* data, std::size_t length) {
  Received r;
  r.bytes = data;
  r.length = length;
  // Five bytes are the least that let data[4] be read below.
  if (length < 5 || data[0] != kStart) return r;
  if (data[1] == kManufacturerId) {
    r.kind = Kind::Manufacturer;
    r.command = data[4];
  } else if (data[1] == kUniversalNonRealTime && data[3] == kGeneralInformation) {
    r.command = data[4];
    // A reply under 10 bytes is dropped because the dispatcher copies signature bytes 6-9 without
    // checking the length again.
    if (data[4] == kIdentityRequest)
      r.kind = Kind::IdentityRequest;
    else if (data[4] == kIdentityReply)
      r.kind = length >= 10 ? Kind::IdentityReply : Kind::Drop;
    else
      r.kind = Kind::OtherGeneralInformation;
  }
  return r;
}

// False means only that the reply kind is missing. A message cut short after it returns true with
// complete unset, so callers must test complete before using packed or crc.
bool ParseMemoryData(const Received& m, MemoryData* out) {
  *out = MemoryData{};
  std::uint8_t b5 = 0, b6 = 0, b9 = 0, b10 = 0;
  if (!m.At(5, &b5)) return false;
  out->replyKind = b5 == kMemoryDataKind;
  out->subCommand = m.At(6, &b6) && b6 == kReadSubCommand;
  if (!m.At(9, &b9) || !m.At(10, &b10)) return true;
  // Read without masking, as the device's two-septet count is taken at face value.
  out->count = std::uint32_t{b9} + 128u * std::uint32_t{b10};
  out->packedLength = PackedLength(static_cast<int>(out->count));
  // 11 bytes before the data and 5 of CRC; the end byte is not required. Four data bytes pack to 5
  // and need 21.
  if (m.length < 16 + static_cast<std::size_t>(out->packedLength)) return true;
  out->complete = true;
  out->packed = m.bytes + 11;
  out->crc = GetSeptets5(m.bytes + 11 + out->packedLength);
  return true;
}

bool ParseWriteBlock(const std::uint8_t* data, std::size_t length, WriteBlockRequest* out) {
  // 18 bytes are there even without data, so the count can be read before the full length is
  // known.
  if (length < 18 || data[0] != kStart) return false;
  const std::uint32_t n = (data[10] & 0x7F) | ((data[11] & 0x7Fu) << 7);
  // The count fixes the one length accepted. The masks above hide nothing, since Framed refuses
  // bit 7 in either count byte.
  if (n == 0 || !Framed(data, length, WriteBlockLength(n), kWriteBlock)) return false;
  out->model = data[3];
  out->address = GetSeptets5(data + 5);
  out->count = n;
  out->packed = data + 12;
  out->packedLength = PackedLength(static_cast<int>(n));
  // Only extracted here; comparing it with the data is left to the caller.
  out->crc = GetSeptets5(data + 12 + out->packedLength);
  return true;
}

bool ParseEraseFlash(const std::uint8_t* data, std::size_t length, std::uint32_t* address,
                     std::uint32_t* count) {
  if (!Framed(data, length, kEraseFlashLength, kEraseFlash)) return false;
  *address = GetSeptets5(data + 5);
  *count = GetSeptets5(data + 10);
  return true;
}

bool ParseReadMemory(const std::uint8_t* data, std::size_t length, std::uint32_t* address,
                     std::uint32_t* count) {
  // The sub-command at byte 5 puts both numbers one byte later than in an erase.
  if (!Framed(data, length, kReadMemoryLength, kReadMemory) || data[5] != kReadSubCommand)
    return false;
  *address = GetSeptets5(data + 6);
  *count = GetSeptets5(data + 11);
  return true;
}

bool IsWellFormed(const std::uint8_t* data, std::size_t length) {
  return length >= 2 && data[0] == kStart && data[length - 1] == kEnd &&
         SeptetsBetween(data, length);
}

}  // namespace msg

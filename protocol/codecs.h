// Wire encodings of the device protocol: 7-in-8 packing, five-septet numbers and CRC-32/JAMCRC.
// Pure functions; callers own every buffer.
#pragma once

#include <cstdint>

// CRC-32 with the reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, no final complement.
std::uint32_t Crc32(const std::uint8_t* data, std::uint32_t count);

// Packed length of n data bytes: n + ceil(n / 7); 0 for n <= 0.
int PackedLength(int n);
// Number of data bytes that a packed run of packedLen bytes carries; 0 for packedLen <= 0.
int UnpackedLength(int packedLen);

// Writes the packed run of len bytes (PackedLength(len) bytes) and returns its length.
int Pack7(std::uint8_t* dst, const std::uint8_t* src, int len);
// Writes UnpackedLength(packedLen) data bytes and returns that count. Reads exactly packedLen
// bytes.
int Unpack7(std::uint8_t* dst, const std::uint8_t* src, int packedLen);

// Five septets, least significant first; the fifth carries bits 28-31 in its low four bits.
void PutSeptets5(std::uint32_t value, std::uint8_t* dst);
std::uint32_t GetSeptets5(const std::uint8_t* src);

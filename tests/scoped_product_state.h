// The program's own process-wide state that a test sets, put back as it was when the guard goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "app/H4sUpdator.h"
#include "app/H4sUpdatorDlg.h"
#include "app/dispatcher.h"

// The identified device's signature at the start of g_deviceData, and g_readCount.
class ScopedDeviceData {
 public:
  ScopedDeviceData() : readCount_(g_readCount.load()) {
    std::memcpy(signature_, g_deviceData, sizeof signature_);
  }
  ~ScopedDeviceData() {
    StoreDeviceSignature(signature_);
    SetReadCount(readCount_);
  }
  ScopedDeviceData(const ScopedDeviceData&) = delete;
  ScopedDeviceData& operator=(const ScopedDeviceData&) = delete;

  // As identification leaves it: the model ID byte first, the other bytes as they are.
  void SetModelId(BYTE id) const {
    BYTE signature[4];
    std::memcpy(signature, g_deviceData, sizeof signature);
    signature[0] = id;
    StoreDeviceSignature(signature);
  }
  // g_readCount has no setter: the program writes it only in its dispatcher and in ReadMemory.
  // This is the one place where a test writes it.
  void SetReadCount(std::int32_t count) const { g_readCount = count; }

 private:
  BYTE signature_[4];
  const std::int32_t readCount_;
};

// The signature in the program's own Identity Reply.
class ScopedIdentityReply {
 public:
  ScopedIdentityReply() {
    std::uint8_t reply[msg::kIdentityReplyLength];
    g_identityReply.CopyTo(reply);
    std::memcpy(signature_, reply + 6, sizeof signature_);
  }
  ~ScopedIdentityReply() { g_identityReply.StoreSignature(signature_); }
  ScopedIdentityReply(const ScopedIdentityReply&) = delete;
  ScopedIdentityReply& operator=(const ScopedIdentityReply&) = delete;

  void StoreSignature(const std::uint8_t signature[4]) const {
    g_identityReply.StoreSignature(signature);
  }

 private:
  std::uint8_t signature_[4];
};

// The application's instance slot. It has no setter: the program takes its slot once at start,
// and a test that plays another copy writes it here, the one place that does.
class ScopedInstanceSlot {
 public:
  ScopedInstanceSlot() : previous_(theApp.m_instanceSlot) {}
  ~ScopedInstanceSlot() { theApp.m_instanceSlot = previous_; }
  ScopedInstanceSlot(const ScopedInstanceSlot&) = delete;
  ScopedInstanceSlot& operator=(const ScopedInstanceSlot&) = delete;

  void Set(std::int32_t slot) const { theApp.m_instanceSlot = slot; }

 private:
  const std::int32_t previous_;
};

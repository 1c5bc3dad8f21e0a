// The reply dispatcher of the updater window, with the real code: arbitrary deliveries are put on
// the input port's received-message queue as its driver callback puts them (each in a heap block
// of exactly its length), and the window's DispatchReplies takes them off. Answers go out through
// the window's output port to a virtual device that records them. A reference model of the
// dispatcher's rules, written from the message bytes alone, says what each delivery must do; the
// window must agree on the reply status, the signal, the read count, the bytes taken into the data
// area, the signature and revision, and every answer on the wire.
//
// One window serves every input: building one per input would cost more than the dispatch. Its
// state is set from the input's header before the deliveries:
//   byte 0: bits 0-2 the earlier reply status (idle after success, after an error status, after
//           the window's abort, ...); bit 3 an answer already pending on the event; bit 4 all
//           deliveries in one tick (else one tick each); bits 5-7 the read count so far (a fresh
//           read, a read under way, a data area nearly full or full)
//   byte 1: the model ID byte of the identified device (g_deviceData[0])
//   byte 2: byte 6 of the program's own Identity Reply signature
//   byte 3: the request that waits: bits 0-1 none (its wait ran out), an ordinary request, a sync
//           read (bits 2-7 pick its count) or an identification that waits for an Identity Reply
// Then the deliveries, each a length and its bytes: a length byte below 0x80 is the length, else
// its low 7 bits and the next byte form a 15-bit length. Lengths are capped at the input port's
// 8192-byte buffer and at what is left; a length of 0 delivers nothing (the port never hands over
// an empty buffer).
#include <windows.h>

#include <mmsystem.h>
#include <plattest.h>
#include <vmidi.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/H4sUpdatorDlg.h"
#include "app/dispatcher.h"
#include "fuzz/fuzz_util.h"
#include "protocol/codecs.h"
#include "protocol/messages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxDelivery = 8192;  // the input port's receive buffer
constexpr std::size_t kMaxDeliveries = 200;
constexpr const char kPortName[] = "Dispatcher Fuzz";

constexpr std::int32_t kEarlierStatus[8] = {0, 1, 11, 255, 2, 0x7F, 0x42, -1};
constexpr std::int32_t kArea = static_cast<std::int32_t>(kDeviceDataAreaSize);
constexpr std::int32_t kEarlierCount[8] = {0,          4,         4,    4096, kArea - 4096,
                                           kArea - 16, kArea - 1, kArea};

// What the program sent, in order, recorded on the virtual device's driver thread. SendLong
// returns only after the device took the message, so each answer is here when its send returns.
std::mutex g_sentLock;
std::vector<Bytes> g_sent;

struct Harness {
  std::shared_ptr<plat::vmidi::Device> device;
  CH4sUpdatorDlg* window = nullptr;
};

Harness& Setup() {
  // Never destroyed: the window's destructor waits for workers and stops the timer, which this
  // harness never starts, and the device must outlive the open port.
  static Harness* h = [] {
    auto* made = new Harness;
    made->device = plat::vmidi::Attach(kPortName, [](const std::uint8_t* d, std::size_t n) {
      std::lock_guard lock(g_sentLock);
      g_sent.emplace_back(d, d + n);
    });
    int index = -1;
    for (UINT i = 0; i < midiOutGetNumDevs(); ++i) {
      MIDIOUTCAPSA caps{};
      if (midiOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR &&
          std::string(caps.szPname) == kPortName)
        index = static_cast<int>(i);
    }
    FUZZ_CHECK(index >= 0);
    made->window = new CH4sUpdatorDlg;
    FUZZ_CHECK(made->window->m_midiOut.Open(static_cast<UINT>(index)) == 1);
    return made;
  }();
  return *h;
}

enum class Waits { None, Request, SyncRead, SyncIdentity };

// The dispatcher's observable state, as the reference model tracks it.
struct Model {
  Waits waits = Waits::None;
  std::uint32_t syncCount = 0;  // the count that a waiting sync read asked for
  bool answered = false;        // the waiting request has taken its answer
  std::int32_t status = 0;
  bool signalled = false;
  std::int32_t readCount = 0;
  std::array<std::uint8_t, 4> signature{};
  std::array<std::uint8_t, 4> revision{};
  std::vector<Bytes> answers;
  // Data taken into the data area: offset and bytes; later deliveries never overwrite them.
  std::vector<std::pair<std::int32_t, Bytes>> taken;
};

Bytes StatusAnswer(std::uint8_t model, std::uint8_t status) {
  return {0xF0, 0x52, 0x00, model, 0x00, status, 0xF7};
}

// An answer: the waiting request takes the first that comes, a sync request only the one that
// matches it; any other is counted and has no effect.
template <class Effect>
void Answer(Model* e, bool matchesSync, Effect effect) {
  if (e->answered) return;
  switch (e->waits) {
    case Waits::None:
      return;
    case Waits::Request:
      break;
    case Waits::SyncRead:
    case Waits::SyncIdentity:
      if (!matchesSync) return;
      break;
  }
  e->answered = true;
  e->signalled = true;
  effect();
}

// The dispatcher's rules for one delivery, read straight from its bytes.
void Expect(const std::uint8_t* m, std::size_t n, std::uint8_t model,
            const std::array<std::uint8_t, 4>& ownSignature, Model* e) {
  if (n < 5 || m[0] != 0xF0) return;
  if (m[1] == 0x52) {
    switch (m[4]) {
      case 0x00:
        if (n >= 6) Answer(e, false, [&] { e->status = m[5]; });
        return;
      case 0x01:
      case 0x04:
      case 0x05:
        e->answers.push_back(StatusAnswer(model, 0x00));
        return;
      case 0x02:
        Answer(e, false, [&] { e->status = 0; });
        return;
      case 0x03:
        return;
      case 0x60:
        break;
      default:
        e->answers.push_back(StatusAnswer(model, 0x01));
        return;
    }
    // Memory Data.
    if (n < 6) return;
    if (m[5] != 0x04) {
      Answer(e, false, [] {});
      return;
    }
    if (n < 11) {
      Answer(e, false, [&] { e->status = 1; });
      return;
    }
    const bool subCommand = m[6] == 0x30;
    const std::uint32_t count = m[9] + 128u * m[10];
    const std::size_t packed = count + (count + 6) / 7;
    const bool complete = n >= 16 + packed;
    const bool matches = e->waits == Waits::SyncRead && complete && count == e->syncCount;
    Answer(e, matches, [&] {
      e->status = 1;
      if (!subCommand || !complete ||
          static_cast<std::uint64_t>(e->readCount) + count > kDeviceDataAreaSize)
        return;
      Bytes data(count);
      FUZZ_CHECK(Unpack7(data.data(), m + 11, static_cast<int>(packed)) == static_cast<int>(count));
      const std::uint8_t* c = m + 11 + packed;
      // Five septets, least significant first; the fifth carries the top four bits.
      const std::uint32_t crc = (c[0] & 0x7Fu) | ((c[1] & 0x7Fu) << 7) | ((c[2] & 0x7Fu) << 14) |
                                ((c[3] & 0x7Fu) << 21) | ((c[4] & 0x0Fu) << 28);
      if (Crc32(data.data(), count) != crc) return;
      e->taken.emplace_back(e->readCount, std::move(data));
      e->readCount += static_cast<std::int32_t>(count);
      e->status = 0;
    });
    return;
  }
  if (m[1] != 0x7E || m[3] != 0x06) return;
  if (m[4] == 0x01) {
    Bytes reply(msg::kIdentityReplyLength);
    msg::BuildIdentityReply(reply.data(), ownSignature.data(), IdentityReply::kRevision);
    e->answers.push_back(std::move(reply));
  } else if (m[4] == 0x02) {
    if (n < 10) return;  // too short for the signature: dropped
    Answer(e, e->waits == Waits::SyncIdentity, [&] {
      e->status = 0;
      std::memcpy(e->signature.data(), m + 6, 4);
      if (n >= 14)
        std::memcpy(e->revision.data(), m + 10, 4);
      else
        e->revision = {};
    });
  } else {
    e->answers.push_back(StatusAnswer(model, 0x01));
  }
}

// One delivery onto the queue's tail, laid out as the input port's driver callback lays it out.
void Deliver(CMidiIn& port, const std::uint8_t* bytes, std::size_t n) {
  HANDLE heap = GetProcessHeap();
  auto* node = static_cast<SysexNode*>(HeapAlloc(heap, 0, sizeof(SysexNode)));
  auto* data = static_cast<BYTE*>(HeapAlloc(heap, 0, n));
  FUZZ_CHECK(node != nullptr && data != nullptr);
  std::memcpy(data, bytes, n);
  node->data = data;
  node->length = static_cast<DWORD>(n);
  node->next = nullptr;
  SysexNode** tail = &port.m_sysexHead;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  Harness& h = Setup();
  CH4sUpdatorDlg& w = *h.window;

  const std::uint8_t mode = data[0];
  const std::uint8_t model = data[1];
  const std::array<std::uint8_t, 4> ownSignature = {data[2], 0x00, 0x08, 0x00};
  const bool oneTick = (mode & 0x10) != 0;

  // The state the window is in when the deliveries arrive.
  g_deviceData[0] = model;
  std::memset(g_deviceData + 1, 0xA5, 3);
  g_identityReply.StoreSignature(ownSignature.data());
  w.m_replyStatus = 0;
  w.WaitForReply(0);  // consume a signal left by the previous input
  const auto waits = static_cast<Waits>(data[3] & 3);
  const std::uint32_t syncCount = kSyncFirstCount + (data[3] >> 2) % kSyncCounts;
  switch (waits) {
    case Waits::None:
      w.BeginRequest();
      w.WaitForReply(0);  // its wait runs out: nothing waits any more
      break;
    case Waits::Request:
      w.BeginRequest();
      break;
    case Waits::SyncRead:
      w.BeginRequest(syncCount);
      break;
    case Waits::SyncIdentity:
      w.BeginRequest(CH4sUpdatorDlg::kSyncByIdentityReply);
      break;
  }
  w.m_replyStatus = kEarlierStatus[mode & 7];
  if (mode & 0x08) w.m_replyEvent->SetEvent();
  g_readCount = kEarlierCount[mode >> 5];
  std::memset(w.m_deviceSignature, 0xAA, 4);
  std::memset(w.m_deviceRevision, 0xBB, 4);
  {
    std::lock_guard lock(g_sentLock);
    g_sent.clear();
  }
  // Bytes just before the read's start: no delivery may touch data already taken.
  const std::int32_t start = g_readCount;
  std::array<std::uint8_t, 16> before{};
  if (start >= 16) std::memcpy(before.data(), g_deviceData + 4 + start - 16, 16);

  Model e;
  e.waits = waits;
  e.syncCount = syncCount;
  e.status = w.m_replyStatus;
  e.signalled = (mode & 0x08) != 0;
  e.readCount = start;
  std::memcpy(e.signature.data(), w.m_deviceSignature, 4);
  std::memcpy(e.revision.data(), w.m_deviceRevision, 4);

  const std::size_t heapBefore = plat::test::HeapBlocksInUse();
  std::size_t i = 4, deliveries = 0;
  while (i < size && deliveries < kMaxDeliveries) {
    std::size_t n = data[i++];
    if (n >= 0x80) {
      if (i >= size) break;
      n = ((n & 0x7F) << 8) | data[i++];
    }
    n = std::min({n, kMaxDelivery, size - i});
    if (n == 0) continue;
    Expect(data + i, n, model, ownSignature, &e);
    Deliver(w.m_midiIn, data + i, n);
    i += n;
    ++deliveries;
    if (!oneTick) w.DispatchReplies();
  }
  if (oneTick) w.DispatchReplies();

  // Every delivery was handled and freed.
  FUZZ_CHECK(w.m_midiIn.Front() == nullptr);
  FUZZ_CHECK(plat::test::HeapBlocksInUse() == heapBefore);
  // The reply status is the earlier one, 0, 1 or a status byte from the device, as the
  // dispatcher's table of answers gives it.
  FUZZ_CHECK(w.m_replyStatus == e.status);
  FUZZ_CHECK(w.WaitForReply(0) == (e.signalled ? 0 : -1));
  // Several signals count as one; a request that took its answer still has it.
  FUZZ_CHECK(w.WaitForReply(0) == (e.answered ? 0 : -1));
  // The read count only grows, by whole accepted messages, and never past the data area.
  FUZZ_CHECK(g_readCount == e.readCount);
  FUZZ_CHECK(g_readCount >= start && g_readCount <= kArea);
  for (const auto& [offset, bytes] : e.taken)
    FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), g_deviceData + 4 + offset));
  if (start >= 16) FUZZ_CHECK(std::memcmp(g_deviceData + 4 + start - 16, before.data(), 16) == 0);
  // The identified device's signature ahead of the data area is not the dispatcher's to write.
  FUZZ_CHECK(g_deviceData[0] == model && g_deviceData[1] == 0xA5 && g_deviceData[2] == 0xA5 &&
             g_deviceData[3] == 0xA5);
  FUZZ_CHECK(std::memcmp(w.m_deviceSignature, e.signature.data(), 4) == 0);
  FUZZ_CHECK(std::memcmp(w.m_deviceRevision, e.revision.data(), 4) == 0);
  {
    std::lock_guard lock(g_sentLock);
    FUZZ_CHECK(g_sent == e.answers);
  }
  return 0;
}

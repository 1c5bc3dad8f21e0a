// Answers counted against requests. The device answers in order, one answer a request, but a
// Status carries no address: an extra answer (a repeated acknowledgement, a message the device
// sent unasked) that comes while a later request waits passes for that request's own answer, and
// every later wait would then take the answer of the request before it. So each answer counts for
// the request that waits when it comes, and only the first one does; and between two sync points
// (a request whose answer nothing else can produce: every answer before it has come once it
// comes) the answers must not outnumber the requests. When they do, the stretch between them may
// have taken an answer for the wrong request and is in doubt.
//
// Knows nothing of windows, ports or threads: its owner calls it under one lock.
#pragma once

#include <cstdint>

class AnswerCount {
 public:
  // A request went out and waits for its answer.
  void Sent();
  // A sync request went out: it waits for the one answer that matches it, and every other answer
  // that comes meanwhile belongs to an earlier request (or to none).
  void SentSync();
  // An answer came; `matchesSync` says whether it is the answer of the sync request that waits.
  // True when it is the waiting request's: the first answer while an ordinary request waits, or
  // the matching answer of a sync request, which also ends the stretch.
  bool Arrived(bool matchesSync);
  // The waiting request stops waiting without an answer (its wait ran out): an answer that comes
  // later is counted, not taken.
  void GiveUp();
  // Whether the request sent last has taken its answer.
  bool Answered() const { return answered_; }
  // Whether a request waits for its answer now.
  bool Waiting() const { return waiting_ != Wait::None && !answered_; }

  // Whether some stretch since the last Trust() had more answers than requests. Stays set until
  // Trust(), so that the caller can look once at the end of a longer step.
  bool InDoubt() const { return doubt_; }
  // The caller has dealt with the doubt (checked or redone the step); counting goes on.
  void Trust() { doubt_ = false; }

  // The counts of the stretch that runs now.
  std::uint64_t Requests() const { return requests_; }
  std::uint64_t Answers() const { return answers_; }

 private:
  enum class Wait { None, Request, Sync };
  void EndStretch();

  Wait waiting_ = Wait::None;
  bool answered_ = false;
  bool doubt_ = false;
  std::uint64_t requests_ = 0;
  std::uint64_t answers_ = 0;
};

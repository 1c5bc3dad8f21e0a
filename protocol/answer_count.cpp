#include "protocol/answer_count.h"

void AnswerCount::Sent() {
  ++requests_;
  waiting_ = Wait::Request;
  answered_ = false;
}

void AnswerCount::SentSync() {
  ++requests_;
  waiting_ = Wait::Sync;
  answered_ = false;
}

bool AnswerCount::Arrived(bool matchesSync) {
  ++answers_;
  if (answered_) return false;
  switch (waiting_) {
    case Wait::None:
      return false;
    case Wait::Request:
      answered_ = true;
      return true;
    case Wait::Sync:
      if (!matchesSync) return false;
      answered_ = true;
      EndStretch();
      return true;
  }
  return false;
}

void AnswerCount::GiveUp() { waiting_ = Wait::None; }

void AnswerCount::EndStretch() {
  // Fewer answers than requests is a lost answer or one still owed by a request that gave up:
  // neither moves a later answer onto the wrong request. More is an answer too many, and one of
  // the stretch's requests may have taken it.
  if (answers_ > requests_) doubt_ = true;
  requests_ = 0;
  answers_ = 0;
}

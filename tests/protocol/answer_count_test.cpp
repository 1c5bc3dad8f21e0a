// The counting rule on its own: orders of requests and answers, with what each answer was taken
// for and whether the stretch ends in doubt.
#include "protocol/answer_count.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One letter an event: r a request goes out, s a sync request, a an answer, m the sync's
// matching answer, g the waiting request gives up. What the answers were taken for: t taken,
// - counted only.
struct Case {
  const char* name;
  const char* events;
  const char* taken;  // one letter for each a or m, in order
  bool doubt;         // after the last event
};

std::string Play(const char* events, AnswerCount* count) {
  std::string taken;
  for (const char* e = events; *e; ++e) {
    switch (*e) {
      case 'r':
        count->Sent();
        break;
      case 's':
        count->SentSync();
        break;
      case 'g':
        count->GiveUp();
        break;
      case 'a':
        taken += count->Arrived(false) ? 't' : '-';
        break;
      case 'm':
        taken += count->Arrived(true) ? 't' : '-';
        break;
    }
  }
  return taken;
}

TEST(AnswerCount, OrdersOfAnswersAsATable) {
  const Case cases[] = {
      {"every request answered once", "rararasm", "tttt", false},
      {"an answer with no request waiting", "raarasm", "t-tt", true},
      {"a second answer while the request still waits", "raasm", "t-t", true},
      // Taken for the later request: only the sync point can tell.
      {"an extra answer while a later request waits", "rarasm", "ttt", false},
      {"that extra answer's request answers too", "rararaasm", "ttt-t", true},
      {"a lost answer", "rargrasm", "ttt", false},
      {"a late answer after its request gave up", "rgasm", "-t", false},
      {"a late answer taken by the next request, whose own comes late", "rgrarasm", "ttt", false},
      {"other answers while the sync waits are counted", "rasaaam", "t---t", true},
      {"a sync answered before anything else", "sm", "t", false},
      // An earlier sync's answer asked for another count: it matches no later sync.
      {"a sync that gave up, answered late", "sgsam", "-t", false},
      {"the match of an ordinary request is an answer like any", "rmsm", "tt", false},
      {"counting starts again after a sync point", "raasmrasm", "t-ttt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerCount count;
    EXPECT_EQ(Play(c.events, &count), c.taken);
    EXPECT_EQ(count.InDoubt(), c.doubt);
  }
}

TEST(AnswerCount, DoubtStaysUntilTrustedAndCountingGoesOn) {
  AnswerCount count;
  Play("raasm", &count);
  Play("rasm", &count);
  EXPECT_TRUE(count.InDoubt());
  count.Trust();
  EXPECT_FALSE(count.InDoubt());
  Play("rasm", &count);
  EXPECT_FALSE(count.InDoubt());
  Play("raa", &count);
  EXPECT_EQ(count.Requests(), 1u);
  EXPECT_EQ(count.Answers(), 2u);
  Play("sm", &count);
  EXPECT_TRUE(count.InDoubt());
  EXPECT_EQ(count.Requests(), 0u);
}

TEST(AnswerCount, AnsweredAndWaitingFollowTheRequestSentLast) {
  AnswerCount count;
  EXPECT_FALSE(count.Waiting());
  count.Sent();
  EXPECT_TRUE(count.Waiting());
  EXPECT_FALSE(count.Answered());
  count.Arrived(false);
  EXPECT_TRUE(count.Answered());
  EXPECT_FALSE(count.Waiting());
  count.SentSync();
  count.Arrived(false);
  EXPECT_FALSE(count.Answered());
  count.GiveUp();
  EXPECT_FALSE(count.Waiting());
}

}  // namespace

#include <gtest/gtest.h>
TEST(SlotRace, Placeholder) { GTEST_SKIP(); }

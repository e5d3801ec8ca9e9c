#include "app/autostart_answer.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

// The entry is read on the first ask, then only once the answer is a minute old, after forget,
// or when the clock went back; an entry that changed outside shows at the next read.
TEST(AutostartAnswerTest, ReadsTheEntryOnlyWhenTheKeptAnswerIsOldOrForgotten) {
  int reads = 0;
  bool entry = false;
  AutostartAnswer answer([&] {
    ++reads;
    return entry;
  });
  const int64_t t = 1'000'000;
  EXPECT_FALSE(answer.get(t));
  entry = true;  // made outside the program
  struct Ask {
    int64_t atMs;
    bool forgetFirst;
    bool expected;
    int reads;
  };
  for (const Ask& ask :
       {Ask{t + 2000, false, false, 1}, Ask{t + 59999, false, false, 1}, Ask{t + 60000, false, true, 2},
        Ask{t + 62000, false, true, 2}, Ask{t + 62000, true, true, 3}, Ask{t + 1000, false, true, 4}}) {
    if (ask.forgetFirst) answer.forget();
    EXPECT_EQ(answer.get(ask.atMs), ask.expected) << ask.atMs;
    EXPECT_EQ(reads, ask.reads) << ask.atMs;
  }
}

}  // namespace
}  // namespace lumora

/*
 * Checks the text form of the modes in both directions, then the switch itself: the countdown of
 * refusals, changes of mode between requests, and the effect of Stop on waits. Everything runs on
 * one thread, so Stop is tested before a wait begins, not during one.
 */
#include "service/service_mode.h"

#include <gtest/gtest.h>

namespace vynd {
namespace {

TEST(ServiceModeTest, ParsesEveryModeAndWritesItBack) {
  struct Case {
    const char* text;
    ServiceMode mode;
  } cases[] = {
      {"accept", ServiceMode::Accept()},
      {"refuse", ServiceMode::Refuse()},
      {"refuse:1", ServiceMode::RefuseNext(1)},
      {"refuse:1000000", ServiceMode::RefuseNext(kMaxRefusals)},
      {"delay:0", ServiceMode::Delay(0)},
      {"delay:600000", ServiceMode::Delay(kMaxDelayMs)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseServiceMode(c.text), c.mode) << c.text;
    EXPECT_EQ(FormatServiceMode(c.mode), c.text);
  }
  // Kept out of the table because it does not survive the round trip: it reads as accept and is
  // written back as "accept".
  EXPECT_EQ(ParseServiceMode("refuse:0"), ServiceMode::Accept());
}

TEST(ServiceModeTest, RefusesMalformedModes) {
  // Covers wrong case, stray blanks, signs, missing numbers and values one above each limit. The
  // delay of twenty nines does not even fit in 64 bits.
  for (const char* text : {"", "Accept", "accept ", "refuse:", "refuse:-1", "refuse:+1",
                           "refuse:1000001", "refuse:1x", "delay:", "delay:600001", "delay:1.5",
                           "delay: 5", "delay:99999999999999999999", "wait:5", "refuse:1:2"}) {
    EXPECT_FALSE(ParseServiceMode(text)) << text;
  }
}

TEST(ServiceModeTest, RefuseNextCountsDownToAccept) {
  ModeSwitch modes(ServiceMode::RefuseNext(2));
  EXPECT_TRUE(modes.Next().refuse);
  EXPECT_EQ(modes.Get(), ServiceMode::RefuseNext(1));
  EXPECT_TRUE(modes.Next().refuse);
  EXPECT_EQ(modes.Get(), ServiceMode::Accept());
  EXPECT_FALSE(modes.Next().refuse);

  modes.Set(ServiceMode::Refuse());
  // Several calls in a row show that a plain refuse mode does not count down.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(modes.Next().refuse);
  }
  modes.Set(ServiceMode::Delay(250));
  ModeSwitch::Decision delayed = modes.Next();
  EXPECT_FALSE(delayed.refuse);
  EXPECT_EQ(delayed.delay, std::chrono::milliseconds(250));
  modes.Set(ServiceMode::RefuseNext(0));
  EXPECT_EQ(modes.Get(), ServiceMode::Accept());
}

TEST(ServiceModeTest, StopEndsDelays) {
  ModeSwitch modes;
  // On a running switch even a zero delay counts as fully passed, so true here and false below
  // differ only because of Stop.
  EXPECT_TRUE(modes.Wait(std::chrono::milliseconds(0)));
  modes.Stop();
  // A stopped switch does not wait at all: an hour-long delay returns at once.
  EXPECT_FALSE(modes.Wait(std::chrono::hours(1)));
}

}  // namespace
}  // namespace vynd

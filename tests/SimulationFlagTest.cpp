/*
 * Tests for the static simulation flag of AchievementClient: setSimul stores the value that
 * getIsSimul returns, and each call writes the trace label and the value as a digit to standard
 * output twice, with no line end. The tests also cover repeated values, a stream set to boolalpha,
 * and a standard output whose writes all fail.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <streambuf>
#include <string>

#include "AchievementClient.h"
#include "support/TestSupport.h"

namespace {

using testsupport::CapturedStream;

const std::string label = ">> Send data: ";

// Each test runs in a process of its own, so the flag starts as loaded.
TEST(SimulationFlag, IsFalseWhenLoaded) { EXPECT_FALSE(AchievementClient::getIsSimul()); }

TEST(SimulationFlag, TraceShowsTheNewValueTwiceWithoutLineEnd) {
    const CapturedStream out(1);
    const CapturedStream err(2);

    AchievementClient::setSimul(true);
    EXPECT_TRUE(AchievementClient::getIsSimul());
    EXPECT_EQ(out.text(), label + "1" + label + "1");
    // The label is 14 characters, so one call writes 2 × (14 + 1) = 30 bytes.
    EXPECT_EQ(out.text().size(), 30u);

    AchievementClient::setSimul(false);
    EXPECT_FALSE(AchievementClient::getIsSimul());
    // The capture is cumulative, so the second call's trace follows the first call's.
    EXPECT_EQ(out.text(), label + "1" + label + "1" + label + "0" + label + "0");
    EXPECT_EQ(err.text(), "");
}

TEST(SimulationFlag, SettingTheSameValueStillTracesAndStores) {
    const CapturedStream out(1);
    AchievementClient::setSimul(false);
    EXPECT_FALSE(AchievementClient::getIsSimul());
    AchievementClient::setSimul(true);
    AchievementClient::setSimul(true);
    EXPECT_TRUE(AchievementClient::getIsSimul());
    EXPECT_EQ(out.text(),
              label + "0" + label + "0" + label + "1" + label + "1" + label + "1" + label + "1");
}

TEST(SimulationFlag, TraceIsDigitsEvenWhenTheGameAsksForWords) {
    const CapturedStream out(1);
    // The trace stays "1" here, not "true", whatever format flags the game has set on std::cout.
    std::cout << std::boolalpha;
    AchievementClient::setSimul(true);
    std::cout << std::noboolalpha;
    EXPECT_EQ(out.text(), label + "1" + label + "1");
}

// A stream buffer that refuses every byte.
class RefusingBuffer : public std::streambuf {
protected:
    // Returning eof makes every write through this buffer fail, so std::cout sets badbit.
    int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(SimulationFlag, IsStoredWhenTheTraceCannotBeWritten) {
    RefusingBuffer refusing;
    std::streambuf* const previous = std::cout.rdbuf(&refusing);
    // With badbit in the exception mask, a failed trace write would throw out of setSimul unless
    // the call stops it.
    std::cout.exceptions(std::ios::badbit);

    EXPECT_NO_THROW(AchievementClient::setSimul(true));
    const bool stored = AchievementClient::getIsSimul();

    // The stream's mask, state and buffer are put back before the check, so std::cout works for
    // everything after this test.
    std::cout.exceptions(std::ios::goodbit);
    std::cout.clear();
    std::cout.rdbuf(previous);
    EXPECT_TRUE(stored);
}

}  // namespace

#include <gtest/gtest.h>

#include <iostream>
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
    EXPECT_EQ(out.text().size(), 30u);

    AchievementClient::setSimul(false);
    EXPECT_FALSE(AchievementClient::getIsSimul());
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
    std::cout << std::boolalpha;
    AchievementClient::setSimul(true);
    std::cout << std::noboolalpha;
    EXPECT_EQ(out.text(), label + "1" + label + "1");
}

}  // namespace

/*
 * Checks that a request the companion receives but never answers is abandoned by the library with
 * a timeout. The fixture's Answer::never keeps the transfer open, and the elapsed time from the
 * call to the printed failure line is measured.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>

#include "AchievementClient.h"
#include "support/RequestFixture.h"

namespace {

using testsupport::performFailure;
using testsupport::performFailureLine;

class RequestTimeout : public testsupport::RequestTest {
protected:
    RequestTimeout() : RequestTest(testsupport::Answer::never) {}
};

TEST_F(RequestTimeout, CompanionThatNeverAnswersIsGivenUpAfterThirtySeconds) {
    const auto start = std::chrono::steady_clock::now();
    AchievementClient::unlockAchievement("patient", false);
    EXPECT_EQ(companion().waitForRequests(1).size(), 1u);

    err_.waitForOccurrences(performFailure, 1, std::chrono::seconds(60));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    waitForRequestThreads();
    EXPECT_EQ(err_.text(), performFailureLine(CURLE_OPERATION_TIMEDOUT));
    // The window of 29 to 50 seconds brackets a thirty-second limit. The one second below allows
    // for clock and start-up slack, and the twenty above allows for slow builds. The sixty-second
    // wait before it only bounds the test if no line ever appears.
    EXPECT_GE(elapsed, std::chrono::seconds(29));
    EXPECT_LT(elapsed, std::chrono::seconds(50));
}

}  // namespace

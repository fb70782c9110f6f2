#ifndef KORVALUNE_TESTS_REQUEST_FIXTURE_H
#define KORVALUNE_TESTS_REQUEST_FIXTURE_H

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "CompanionStandIn.h"
#include "TestSupport.h"

namespace testsupport {

const std::string performFailure = "Erreur lors de l'exécution de curl_easy_perform(): ";
const std::string initFailure = "Erreur lors de l'initialisation de curl.";

#ifdef _WIN32
// std::endl on a text-mode stream: Windows writes CR LF.
const std::string lineEnd = "\r\n";
#else
const std::string lineEnd = "\n";
#endif

// The failure line that the linked libcurl gives for `code`.
inline std::string performFailureLine(CURLcode code) {
    return performFailure + curl_easy_strerror(code) + lineEnd;
}

// A port file that names a running stand-in, with both standard streams
// captured. Tests wait for request threads through the thread count.
class RequestTest : public testing::Test {
protected:
    explicit RequestTest(Answer answer = Answer::ok)
        : answer_(answer),
          baseline_(baselineThreadCount()),
          companion_(std::make_unique<CompanionStandIn>(answer)) {
        drive_.writePort(companion_->port());
    }

    // No request thread outlives its test: one still running when the process
    // exits races the exit's own clean-up (libcurl's TLS library among it).
    void TearDown() override {
        if (answer_ == Answer::never) {
            companion_.reset();
        }
        waitForRequestThreads();
    }

    // Waits until every request thread has ended. A running companion keeps
    // its listening threads; its connection threads end with their requests.
    void waitForRequestThreads(std::chrono::milliseconds timeout = std::chrono::seconds(40)) {
        const std::size_t expected = baseline_ + (companion_ ? companion_->idleThreads() : 0);
        ASSERT_TRUE(waitForThreadCount(expected, timeout)) << threadCount();
    }

    CompanionStandIn& companion() { return *companion_; }

    // Stops the companion: each request that it held ends with one failure line.
    void releaseHeldRequests(std::size_t held) {
        companion_.reset();
        err_.waitForOccurrences(performFailure, held);
        waitForRequestThreads();
        EXPECT_EQ(countOccurrences(err_.text(), performFailure), held);
    }

    const Answer answer_;
    PortFileDrive drive_;
    CapturedStream out_{1};
    CapturedStream err_{2};
    const std::size_t baseline_;  // the test's threads, without the companion
    std::unique_ptr<CompanionStandIn> companion_;
};

}  // namespace testsupport

#endif

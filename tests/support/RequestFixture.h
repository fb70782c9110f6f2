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
        : companion_(std::make_unique<CompanionStandIn>(answer)) {
        drive_.writePort(companion_->port());
        baseline_ = baselineThreadCount();
    }

    // Waits until every request thread has ended.
    void waitForRequestThreads(std::chrono::milliseconds timeout = std::chrono::seconds(40)) {
        ASSERT_TRUE(waitForThreadCount(baseline_, timeout)) << threadCount();
    }

    CompanionStandIn& companion() { return *companion_; }

    // Stops the companion: each request that it held ends with one failure line.
    void releaseHeldRequests(std::size_t held) {
        companion_.reset();
        err_.waitForOccurrences(performFailure, held);
        waitForRequestThreads();
        EXPECT_EQ(countOccurrences(err_.text(), performFailure), held);
    }

    PortFileDrive drive_;
    CapturedStream out_{1};
    CapturedStream err_{2};
    std::unique_ptr<CompanionStandIn> companion_;
    std::size_t baseline_ = 0;
};

}  // namespace testsupport

#endif

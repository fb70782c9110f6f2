#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "AchievementClient.h"
#include "support/CompanionStandIn.h"
#include "support/RequestFixture.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Answer;
using testsupport::CompanionStandIn;
using testsupport::performFailure;
using testsupport::performFailureLine;
using testsupport::RequestTest;

// The AND is nonzero only when the linked libcurl reports a thread-safe curl_global_init.
TEST(Libcurl, GlobalInitIsThreadSafe) {
    // Every request thread runs its own global init and clean-up.
    EXPECT_NE(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_THREADSAFE, 0);
}

class Requests : public RequestTest {};

TEST_F(Requests, UnlockAndDeleteTargets) {
    AchievementClient::unlockAchievement("first-win", false);
    // The size is asserted first so that received[0] is read only when a request has come.
    auto received = companion().waitForRequests(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    // isSimul is 0 here because setSimul(true) is only called further down.
    EXPECT_EQ(received[0].target, "/achievement?achievementKey=first-win&isSimul=0");
    EXPECT_EQ(received[0].bodyLength, 0u);

    // The flag is taken per call, so only unlocks made after this carry isSimul=1.
    AchievementClient::setSimul(true);
    AchievementClient::unlockAchievement("first-win", false);
    received = companion().waitForRequests(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].target, "/achievement?achievementKey=first-win&isSimul=1");

    // A delete goes to /achievement/delete and carries no isSimul, even with simul set.
    AchievementClient::unlockAchievement("first-win", true);
    received = companion().waitForRequests(3);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[2].method, "POST");
    EXPECT_EQ(received[2].target, "/achievement/delete?achievementKey=first-win");
    EXPECT_EQ(received[2].bodyLength, 0u);

    // Waiting for the threads first ensures any line they would write is already in err_ before it
    // is checked empty.
    waitForRequestThreads();
    EXPECT_EQ(err_.text(), "");
}

TEST_F(Requests, EmptyKeyIsSentAllTheSame) {
    AchievementClient::unlockAchievement("", false);
    AchievementClient::unlockAchievement("", true);
    const auto received = companion().waitForRequests(2);
    ASSERT_EQ(received.size(), 2u);
    std::vector<std::string> targets{received[0].target, received[1].target};
    // The two calls run on separate request threads, so their arrival order is not fixed; sorting
    // makes the comparison order-free.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets[0], "/achievement/delete?achievementKey=");
    EXPECT_EQ(targets[1], "/achievement?achievementKey=&isSimul=0");
}

class SilentCompanion : public RequestTest {
protected:
    SilentCompanion() : RequestTest(Answer::never) {}
};

TEST_F(SilentCompanion, CallReturnsWithoutWaitingForTheAnswer) {
    const auto start = std::chrono::steady_clock::now();
    AchievementClient::unlockAchievement("quick", false);
    // Five seconds is far more than starting a request needs, yet a call that waited for this
    // silent companion would not return within it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(companion().waitForRequests(1).size(), 1u);

    // The companion going away ends the request with one failure line.
    companion_.reset();
    // The closed connection ends the transfer with no answer at all, hence the single
    // CURLE_GOT_NOTHING line.
    err_.waitForOccurrences(performFailure, 1);
    waitForRequestThreads();
    EXPECT_EQ(err_.text(), performFailureLine(CURLE_GOT_NOTHING));
}

TEST_F(Requests, CallerMayChangeItsKeyRightAfterTheCall) {
    auto key = std::make_unique<std::string>("before");
    AchievementClient::unlockAchievement(*key, false);
    *key = "after";
    // The key is overwritten and freed before the request need have been sent, so a target holding
    // "before" shows the call kept its own copy.
    key.reset();
    const auto received = companion().waitForRequests(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/achievement?achievementKey=before&isSimul=0");
}

TEST_F(Requests, FlagAndPortAreThoseOfTheCall) {
    // Both the port and the flag are read at each call: the first request goes to the first
    // companion with isSimul=0, the second to the new port with isSimul=1.
    AchievementClient::unlockAchievement("first", false);
    AchievementClient::setSimul(true);
    CompanionStandIn second;
    drive_.writePort(second.port());
    AchievementClient::unlockAchievement("second", false);

    const auto atFirst = companion().waitForRequests(1);
    ASSERT_EQ(atFirst.size(), 1u);
    EXPECT_EQ(atFirst[0].target, "/achievement?achievementKey=first&isSimul=0");
    const auto atSecond = second.waitForRequests(1);
    ASSERT_EQ(atSecond.size(), 1u);
    EXPECT_EQ(atSecond[0].target, "/achievement?achievementKey=second&isSimul=1");
}

TEST_F(Requests, BurstArrivesOnceEach) {
    const int burst = 50;
    for (int i = 0; i < burst; ++i) {
        // Even indices delete and odd ones unlock, giving 25 of each; the longer wait below leaves
        // room for 50 threads on a slow machine.
        AchievementClient::unlockAchievement("burst-" + std::to_string(i), i % 2 == 0);
    }
    const auto received = companion().waitForRequests(burst, std::chrono::seconds(30));
    std::vector<std::string> targets;
    for (const auto& request : received) {
        targets.push_back(request.target);
    }
    std::vector<std::string> expected;
    for (int i = 0; i < burst; ++i) {
        const std::string key = "burst-" + std::to_string(i);
        expected.push_back(i % 2 == 0 ? "/achievement/delete?achievementKey=" + key
                                      : "/achievement?achievementKey=" + key + "&isSimul=0");
    }
    std::sort(targets.begin(), targets.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(targets, expected);
    waitForRequestThreads();
    // Counted again after the threads end, so a request sent twice would show as more than 50.
    EXPECT_EQ(companion().requests().size(), static_cast<std::size_t>(burst));
    EXPECT_EQ(err_.text(), "");
}

TEST_F(Requests, ProxyFromTheEnvironmentIsNotUsed) {
    CompanionStandIn proxy;
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    testsupport::EnvironmentGuard httpProxy("http_proxy");
    testsupport::EnvironmentGuard allProxy("ALL_PROXY");
    testsupport::setEnvironment("http_proxy", proxyUrl);
    // The guards restore both variables when the test ends; both spellings are set so that neither
    // can route the request.
    testsupport::setEnvironment("ALL_PROXY", proxyUrl);
    const std::size_t baseline = testsupport::baselineThreadCount();

    AchievementClient::unlockAchievement("secret-key", false);
    EXPECT_EQ(companion().waitForRequests(1).size(), 1u);
    // The thread count returning to its baseline means the request thread has ended, so any
    // proxied attempt would already be in proxy.requests().
    ASSERT_TRUE(testsupport::waitForThreadCount(baseline));
    EXPECT_TRUE(proxy.requests().empty());
    EXPECT_EQ(err_.text(), "");
}

TEST(LoopbackHost, CompanionListeningOnlyOnIpv6IsReached) {
    // The companion may bind either loopback address; "localhost" reaches both.
    std::unique_ptr<CompanionStandIn> companion;
    try {
        companion = std::make_unique<CompanionStandIn>(Answer::ok, testsupport::Family::ipv6);
    } catch (const std::exception&) {
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    const testsupport::PortFileDrive drive;
    drive.writePort(companion->port());
    const testsupport::CapturedStream err(2);
    const std::size_t baseline = testsupport::baselineThreadCount();
    AchievementClient::unlockAchievement("over-ipv6", false);
    const auto received = companion->waitForRequests(1);
    ASSERT_TRUE(testsupport::waitForThreadCount(baseline));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/achievement?achievementKey=over-ipv6&isSimul=0");
    EXPECT_EQ(err.text(), "");
}

// Each case pairs a raw key with the exact query text expected: unreserved bytes unchanged, every
// other byte as %XX in uppercase hex, so a space becomes %20 and '/' becomes %2F.
struct EncodingCase {
    const char* name;
    std::string key;
    std::string encoded;
};

// Gives gtest the case name in place of a byte dump of the struct in failure messages.
void PrintTo(const EncodingCase& testCase, std::ostream* os) { *os << testCase.name; }

class KeyEncoding : public RequestTest, public testing::WithParamInterface<EncodingCase> {};

TEST_P(KeyEncoding, KeyIsPercentEncodedInTheQuery) {
    AchievementClient::unlockAchievement(GetParam().key, false);
    const auto received = companion().waitForRequests(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target,
              "/achievement?achievementKey=" + GetParam().encoded + "&isSimul=0");
}

// The std::string(text, length) forms keep zero bytes that a plain literal would stop at; the
// lambda makes each case's name its test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyEncoding,
    testing::Values(
        EncodingCase{"Unreserved", "AZaz09-._~", "AZaz09-._~"},
        EncodingCase{"SpaceAmpersandSlashAndAccent", "a b&c/\xC3\xA9", "a%20b%26c%2F%C3%A9"},
        EncodingCase{"QuerySyntax", "=+%#?", "%3D%2B%25%23%3F"},
        EncodingCase{"ModifiedUtf8Zero", "a\xC0\x80z", "a%C0%80z"},
        EncodingCase{"HighAndControlBytes", std::string("\x01\x7F\x80\xFF", 4), "%01%7F%80%FF"},
        EncodingCase{"EmbeddedZeroByte", std::string("a\0b", 3), "a%00b"}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

struct QuietAnswerCase {
    const char* name;
    Answer answer;
};

void PrintTo(const QuietAnswerCase& testCase, std::ostream* os) { *os << testCase.name; }

class QuietAnswers : public RequestTest, public testing::WithParamInterface<QuietAnswerCase> {
protected:
    // GetParam() is usable in a parameterized fixture's constructor, so each case's Answer reaches
    // RequestTest's constructor.
    QuietAnswers() : RequestTest(GetParam().answer) {}
};

// A 404, a 500, a large body and a redirect all count as complete answers, so none of them may
// write to stdout or stderr.
TEST_P(QuietAnswers, AnyCompleteAnswerWritesNothing) {
    AchievementClient::unlockAchievement("status", false);
    EXPECT_EQ(companion().waitForRequests(1).size(), 1u);
    waitForRequestThreads();
    // A single request after the threads end shows that nothing was retried.
    EXPECT_EQ(companion().requests().size(), 1u);
    if (CompanionStandIn* const target = companion().redirectTarget()) {
        EXPECT_TRUE(target->requests().empty());  // no redirect is followed
    }
    EXPECT_EQ(err_.text(), "");
    EXPECT_EQ(out_.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Answers, QuietAnswers,
                         testing::Values(QuietAnswerCase{"Ok", Answer::ok},
                                         QuietAnswerCase{"OkWithBody", Answer::okWithBody},
                                         QuietAnswerCase{"NotFound", Answer::notFound},
                                         QuietAnswerCase{"ServerError", Answer::serverError},
                                         QuietAnswerCase{"HundredMegabyteBody", Answer::hugeBody},
                                         QuietAnswerCase{"Redirect", Answer::redirect}),
                         [](const testing::TestParamInfo<QuietAnswerCase>& info) {
                             return std::string(info.param.name);
                         });

// Each failed transfer gives exactly one line, with libcurl's own text.
class FailedRequests : public testing::Test {
protected:
    void expectOneFailureLine(int port, CURLcode code) {
        drive_.writePort(port);
        // The baseline is taken before the call, so the wait below ends only once the thread that
        // this call starts has gone.
        const std::size_t baseline = testsupport::baselineThreadCount();
        AchievementClient::unlockAchievement("unreachable", false);
        err_.waitForOccurrences(performFailure, 1);
        ASSERT_TRUE(testsupport::waitForThreadCount(baseline));
        EXPECT_EQ(err_.text(), performFailureLine(code));
        EXPECT_EQ(out_.text(), "");
    }

    testsupport::PortFileDrive drive_;
    testsupport::CapturedStream out_{1};
    testsupport::CapturedStream err_{2};
};

int closedPort() {
    // A port that was just in use and now has no listener.
    return CompanionStandIn().port();
}

TEST_F(FailedRequests, NothingListening) {
    expectOneFailureLine(closedPort(), CURLE_COULDNT_CONNECT);
}

TEST_F(FailedRequests, PortZero) { expectOneFailureLine(0, CURLE_COULDNT_CONNECT); }

// -1 and 65536 fail while libcurl parses the URL, giving CURLE_URL_MALFORMAT, whereas port 0
// parses and only the connect fails.
TEST_F(FailedRequests, NegativePort) { expectOneFailureLine(-1, CURLE_URL_MALFORMAT); }

TEST_F(FailedRequests, PortAboveTcpRange) { expectOneFailureLine(65536, CURLE_URL_MALFORMAT); }

TEST_F(FailedRequests, NoPortFile) {
    // Without a port file the request is still attempted and ends in a connect failure, giving one
    // line like any other.
    drive_.removePortFile();
    const std::size_t baseline = testsupport::baselineThreadCount();
    AchievementClient::unlockAchievement("no-port-file", true);
    err_.waitForOccurrences(performFailure, 1);
    ASSERT_TRUE(testsupport::waitForThreadCount(baseline));
    EXPECT_EQ(err_.text(), performFailureLine(CURLE_COULDNT_CONNECT));
}

TEST_F(FailedRequests, KeyTooLongForLibcurlsUrlLimit) {
    // libcurl takes URLs of up to 8 MB; the key is encoded whole and the
    // transfer fails like any other.
    const CompanionStandIn companion;
    drive_.writePort(companion.port());
    const std::size_t baseline = testsupport::baselineThreadCount();
    // 3 MiB of spaces, each sent as %20, make a query of 9 MiB, past libcurl's limit even though
    // the raw key is under it.
    AchievementClient::unlockAchievement(std::string(3 * 1024 * 1024, ' '), false);
    err_.waitForOccurrences(performFailure, 1);
    ASSERT_TRUE(testsupport::waitForThreadCount(baseline));
    EXPECT_EQ(err_.text(), performFailureLine(CURLE_URL_MALFORMAT));
}

class ClosedMidAnswer : public RequestTest {
protected:
    ClosedMidAnswer() : RequestTest(Answer::closeMidAnswer) {}
};

TEST_F(ClosedMidAnswer, GivesOneFailureLine) {
    AchievementClient::unlockAchievement("cut", false);
    err_.waitForOccurrences(performFailure, 1);
    waitForRequestThreads();
    EXPECT_EQ(err_.text(), performFailureLine(CURLE_PARTIAL_FILE));
    EXPECT_EQ(companion().requests().size(), 1u);
}

}  // namespace

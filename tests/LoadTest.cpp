// The library under load, and unloaded while its request threads still run.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AchievementClient.h"
#include "support/FakeJniEnv.h"
#include "support/RequestFixture.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Answer;
using testsupport::FakeJniEnv;

// Uses the fixture's default answer, so every request is answered and its thread can end.
class Load : public testsupport::RequestTest {};

// All 2000 unlocks are made from this one thread, each with its own key. Both lists are sorted
// before comparing, because request threads reach the companion in any order, and a lost or
// doubled request still makes them differ.
TEST_F(Load, BurstOfTwoThousandArrivesOnceEachAndItsThreadsEnd) {
    const int burst = 2000;
    std::vector<std::string> expected;
    for (int i = 0; i < burst; ++i) {
        const std::string key = "load-" + std::to_string(i);
        AchievementClient::unlockAchievement(key, false);
        expected.push_back("/achievement?achievementKey=" + key + "&isSimul=0");
    }
    // Generous: a sanitizer build on two cores is many times slower.
    companion().waitForRequests(burst, std::chrono::seconds(150));
    waitForRequestThreads(std::chrono::seconds(150));

    std::vector<std::string> targets;
    for (const auto& request : companion().requests()) {
        targets.push_back(request.target);
    }
    std::sort(targets.begin(), targets.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(targets, expected);
    EXPECT_EQ(err_.text(), "");
}

// There are 8 callers with 25 unlocks each, or 200 requests, and odd i passes true. Two more
// threads call setSimul 100 times each, out of phase, so the flag changes while the unlocks run.
// Only the request count and an empty error stream are checked, not the targets.
TEST_F(Load, CallersOnManyThreadsWhileOthersSwitchTheFlag) {
    const int callers = 8;
    const int callsPerCaller = 25;
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([c] {
            for (int i = 0; i < callsPerCaller; ++i) {
                AchievementClient::unlockAchievement(
                    "k" + std::to_string(c) + "-" + std::to_string(i), i % 2 == 1);
            }
        });
    }
    for (int s = 0; s < 2; ++s) {
        threads.emplace_back([s] {
            for (int i = 0; i < 100; ++i) {
                AchievementClient::setSimul((i + s) % 2 == 0);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const auto received =
        companion().waitForRequests(callers * callsPerCaller, std::chrono::seconds(30));
    waitForRequestThreads();
    EXPECT_EQ(companion().requests().size(), static_cast<std::size_t>(callers * callsPerCaller));
    EXPECT_EQ(err_.text(), "");
}

class Unload : public testsupport::RequestTest {
protected:
    Unload() : RequestTest(Answer::never) {}
};

TEST_F(Unload, RequestsStillRunningWhenTheLibraryIsClosedFinishSafely) {
    // RTLD_LOCAL loads the library file under its own handle, kept apart from the test binary's
    // symbols, so dlclose can remove it while its threads run.
    void* library = dlopen(KORVALUNE_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Export = void (*)(JNIEnv*, jclass, jstring);
    const auto unlock =
        reinterpret_cast<Export>(dlsym(library, "Java_KorvaluneSDKJNI_unlockAchievement"));
    ASSERT_NE(unlock, nullptr);

    FakeJniEnv fake;
    fake.key = "held";
    const int held = 5;
    for (int i = 0; i < held; ++i) {
        unlock(fake.env(), nullptr, FakeJniEnv::someString());
    }
    // All five must have reached the companion before dlclose, so that each thread is inside its
    // transfer when the library is closed.
    ASSERT_EQ(companion().waitForRequests(held).size(), static_cast<std::size_t>(held));

    EXPECT_EQ(dlclose(library), 0);
    // Every held request now ends in the closed library's code.
    releaseHeldRequests(held);
}

}  // namespace

// Faults that real parts cannot be made to show on demand: libcurl without a
// handle to give, a system that refuses a thread, memory that runs out. The
// binary is linked with --wrap for libcurl's entry points and interposes
// pthread_create and operator new; it compiles the JNI binding's source in.
// libcurl is linked statically, so the wraps also see the calls that libcurl
// makes of its own entry points; only the library's calls are counted.

#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "AchievementClient.h"
#include "support/FakeJniEnv.h"
#include "support/RequestFixture.h"
#include "support/TestSupport.h"

// The binding's own source, so that its exports run against a fake JNIEnv.
#include "korvaluneSDKJAVA_wrap.cpp"

namespace {

std::atomic<bool> failEasyInit{false};
std::atomic<bool> refuseThreads{false};
std::atomic<std::size_t> largestAllowedAllocation{0};  // 0: no limit
// An allocation above the limit throws this instead of std::bad_alloc: what
// a replaced allocator of the game's could throw.
std::atomic<bool> throwSomethingElse{false};
struct SomethingElse {};

std::atomic<int> globalInits{0};
std::atomic<int> globalCleanups{0};
std::atomic<int> easyHandlesMade{0};
std::atomic<int> easyHandlesFreed{0};

// Set while libcurl runs a transfer: the easy handles that it makes and frees
// then are its own helpers, not the library's.
thread_local bool insideTransfer = false;

}  // namespace

extern "C" {

CURLcode __real_curl_global_init(long flags);
void __real_curl_global_cleanup(void);
CURL* __real_curl_easy_init(void);
void __real_curl_easy_cleanup(CURL* curl);
CURLcode __real_curl_easy_perform(CURL* curl);

CURLcode __wrap_curl_global_init(long flags) {
    ++globalInits;
    return __real_curl_global_init(flags);
}

void __wrap_curl_global_cleanup(void) {
    ++globalCleanups;
    __real_curl_global_cleanup();
}

CURL* __wrap_curl_easy_init(void) {
    if (insideTransfer) {
        return __real_curl_easy_init();
    }
    if (failEasyInit) {
        return nullptr;
    }
    CURL* const curl = __real_curl_easy_init();
    if (curl != nullptr) {
        ++easyHandlesMade;
    }
    return curl;
}

void __wrap_curl_easy_cleanup(CURL* curl) {
    if (!insideTransfer) {
        ++easyHandlesFreed;
    }
    __real_curl_easy_cleanup(curl);
}

CURLcode __wrap_curl_easy_perform(CURL* curl) {
    insideTransfer = true;
    const CURLcode result = __real_curl_easy_perform(curl);
    insideTransfer = false;
    return result;
}

// Found before the C library's, so std::thread starts its threads through it.
int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto realCreate = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (refuseThreads) {
        return EAGAIN;
    }
    return realCreate(thread, attributes, start, argument);
}

}  // extern "C"

void* operator new(std::size_t size) {
    const std::size_t limit = largestAllowedAllocation;
    if (limit != 0 && size > limit) {
        if (throwSomethingElse) {
            throw SomethingElse{};
        }
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using testsupport::Answer;
using testsupport::performFailure;
using testsupport::performFailureLine;

// Every request thread that ran matched its global init with a clean-up and
// freed the handle that it made.
void expectLibcurlBalanced() {
    EXPECT_EQ(globalInits.load(), globalCleanups.load());
    EXPECT_EQ(easyHandlesMade.load(), easyHandlesFreed.load());
}

class Faults : public testsupport::RequestTest {
protected:
    explicit Faults(Answer answer = Answer::ok) : RequestTest(answer) {}
    ~Faults() override {
        failEasyInit = false;
        refuseThreads = false;
        largestAllowedAllocation = 0;
        throwSomethingElse = false;
    }
};

TEST_F(Faults, NoEasyHandleGivesOnlyTheInitFailureLine) {
    failEasyInit = true;
    AchievementClient::unlockAchievement("no-handle", false);
    err_.waitForOccurrences(testsupport::initFailure, 1);
    waitForRequestThreads();
    EXPECT_EQ(err_.text(), testsupport::initFailure + testsupport::lineEnd);
    EXPECT_TRUE(companion().requests().empty());
    EXPECT_EQ(globalInits.load(), 1);
    expectLibcurlBalanced();
}

TEST_F(Faults, RefusedThreadIsReportedAndTheNextCallWorks) {
    refuseThreads = true;
    AchievementClient::unlockAchievement("refused", false);
    refuseThreads = false;
    EXPECT_EQ(err_.text(),
              "Erreur lors du lancement de la requête: Resource temporarily unavailable" +
                  testsupport::lineEnd);

    AchievementClient::unlockAchievement("accepted", false);
    const auto received = companion().waitForRequests(1);
    waitForRequestThreads();
    ASSERT_EQ(companion().requests().size(), 1u);
    EXPECT_EQ(received[0].target, "/achievement?achievementKey=accepted&isSimul=0");
    expectLibcurlBalanced();
}

class OutOfMemory : public Faults {
protected:
    OutOfMemory() : Faults(Answer::hugeBody) {}
};

TEST_F(OutOfMemory, InTheResponseCollectorEndsTheTransferWithAWriteError) {
    // The stand-in's own pieces are 1 MB: only the growing body hits the limit.
    largestAllowedAllocation = 4u * 1024u * 1024u;
    AchievementClient::unlockAchievement("big-answer", false);
    err_.waitForOccurrences(performFailure, 1);
    largestAllowedAllocation = 0;
    waitForRequestThreads();
    EXPECT_EQ(err_.text(), performFailureLine(CURLE_WRITE_ERROR));
    expectLibcurlBalanced();
}

const std::string launchFailureLine =
    "Erreur lors du lancement de la requête: std::bad_alloc" + testsupport::lineEnd;

// A key this long cannot be copied while allocations are held to half of it.
const std::size_t longKeySize = 8u * 1024u * 1024u;

TEST_F(Faults, OutOfMemoryOnTheCallersPathIsReported) {
    const std::string key(longKeySize, 'k');
    largestAllowedAllocation = longKeySize / 2;
    AchievementClient::unlockAchievement(key, false);
    largestAllowedAllocation = 0;
    EXPECT_EQ(err_.text(), launchFailureLine);
    waitForRequestThreads();
    EXPECT_TRUE(companion().requests().empty());
}

TEST_F(Faults, FailureWhileTheBindingCopiesTheKey) {
    // Reported as one layer down reports it.
    const struct {
        bool somethingElse;
        std::string line;
    } failures[] = {
        {false, launchFailureLine},
        {true, "Erreur lors du lancement de la requête." + testsupport::lineEnd},
    };
    for (const auto& failure : failures) {
        for (auto function :
             {&Java_KorvaluneSDKJNI_unlockAchievement, &Java_KorvaluneSDKJNI_deleteAchievement}) {
            testsupport::CapturedStream err(2);
            testsupport::FakeJniEnv fake;
            fake.key.assign(longKeySize, 'k');
            throwSomethingElse = failure.somethingElse;
            largestAllowedAllocation = longKeySize / 2;
            function(fake.env(), nullptr, testsupport::FakeJniEnv::someString());
            largestAllowedAllocation = 0;
            // The characters go back to the virtual machine on this path too.
            const std::vector<std::string> expected{"GetStringUTFChars", "ReleaseStringUTFChars"};
            EXPECT_EQ(fake.calls, expected);
            EXPECT_EQ(err.text(), failure.line);
        }
    }
    waitForRequestThreads();
    EXPECT_TRUE(companion().requests().empty());
}

}  // namespace

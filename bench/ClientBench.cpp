// What a report costs the game's thread, its parts, and the floor that one
// thread per report cannot go under.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

// The client's own source: encodeKey and sendRequest are private to it.
#include "AchievementClient.cpp"
#include "LoopbackCompanion.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bench::LoopbackCompanion* companion = nullptr;

std::size_t threadCount() {
    std::size_t count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        (void)task;
        ++count;
    }
    return count;
}

// Until `condition` holds or ten seconds have passed.
bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

struct ThreadStartingCall {
    const char* name;
    bool reports;  // whether the stand-in receives a request from it
    std::function<void()> call;
};

const std::string benchKey = "first-win";

// The report, and what the design cannot go under: a thread started and
// detached, and that plus one port-file read (the floor). FloorWithKey adds
// what unlockAchievement does besides: the flag and a copy of the key.
const ThreadStartingCall threadStartingCalls[] = {
    {"unlock", true, [] { AchievementClient::unlockAchievement(benchKey, false); }},
    {"thread", false, [] { std::thread([] {}).detach(); }},
    {"floor", false,
     [] {
         const int port = AchievementClient::getPort();
         std::thread([port] { benchmark::DoNotOptimize(port); }).detach();
     }},
    {"floor_with_key", false,
     [] {
         const bool isSimul = AchievementClient::getIsSimul();
         const int port = AchievementClient::getPort();
         std::thread([key = benchKey, isSimul, port] {
             benchmark::DoNotOptimize(key.data());
             benchmark::DoNotOptimize(isSimul);
             benchmark::DoNotOptimize(port);
         }).detach();
     }},
};

// Each iteration times one call of each kind, in turn and in an order that
// changes every iteration, so that all of them meet the same load on a shared machine. After
// each call, outside the time, it waits until the thread has ended (and the
// stand-in has the request), then for the same idle gap: a game reports now
// and then, and how long the other cores have idled changes what starting a
// thread costs. The manual time is the report's; the counters hold each
// kind's median and 99th percentile over the calls.
void BM_CallerCost(benchmark::State& state) {
    constexpr std::size_t kinds = std::size(threadStartingCalls);
    const std::size_t idleThreads = threadCount();
    std::size_t expectedRequests = companion->received();
    std::vector<double> times[kinds];
    std::size_t order[kinds];
    std::iota(std::begin(order), std::end(order), std::size_t{0});
    for (auto _ : state) {
        // Every order in turn: each kind follows each other kind as often.
        std::next_permutation(std::begin(order), std::end(order));
        for (const std::size_t kind : order) {
            const ThreadStartingCall& call = threadStartingCalls[kind];
            const auto begin = Clock::now();
            call.call();
            const auto end = Clock::now();
            times[kind].push_back(std::chrono::duration<double, std::micro>(end - begin).count());
            if (kind == 0) {
                state.SetIterationTime(times[kind].back() / 1e6);
            }
            expectedRequests += call.reports ? 1 : 0;
            if (!waitFor([&] {
                    return companion->received() >= expectedRequests &&
                           threadCount() <= idleThreads;
                })) {
                state.SkipWithError("a request thread did not end within ten seconds");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (std::size_t kind = 0; kind < kinds; ++kind) {
        std::vector<double>& sorted = times[kind];
        std::sort(sorted.begin(), sorted.end());
        const std::string name = threadStartingCalls[kind].name;
        state.counters[name + "_median_us"] = sorted[sorted.size() / 2];
        state.counters[name + "_p99_us"] = sorted[sorted.size() * 99 / 100];
    }
}
BENCHMARK(BM_CallerCost)
    ->UseManualTime()
    ->Iterations(300)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);

// The whole request as its thread carries it out, here on the benchmark's own
// thread: what the game does not wait for.
void BM_SendRequest(benchmark::State& state) {
    for (auto _ : state) {
        sendRequest("first-win", false, false, companion->port());
    }
}
BENCHMARK(BM_SendRequest)->MinTime(0.2)->Repetitions(7)->Unit(benchmark::kMicrosecond);

void repeated(benchmark::internal::Benchmark* b) {
    b->Repetitions(7)->Unit(benchmark::kNanosecond);
}

void BM_GetPort(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(AchievementClient::getPort());
    }
}
BENCHMARK(BM_GetPort)->Apply(repeated);

// getPort's parts: the path from the environment, then opening the file.
void BM_PortFilePath(benchmark::State& state) {
    for (auto _ : state) {
        const char* const drive = std::getenv("SystemDrive");
        std::string path =
            korvalune::nativePath(std::string(drive) + "\\Users\\Public\\Korvalune\\infos");
        benchmark::DoNotOptimize(path.data());
    }
}
BENCHMARK(BM_PortFilePath)->Apply(repeated);

void BM_PortFileOpen(benchmark::State& state) {
    const std::string path = korvalune::nativePath(std::string(std::getenv("SystemDrive")) +
                                                   "\\Users\\Public\\Korvalune\\infos");
    for (auto _ : state) {
        std::ifstream portFile(path);
        benchmark::DoNotOptimize(portFile.is_open());
    }
}
BENCHMARK(BM_PortFileOpen)->Apply(repeated);

const std::string encodedKeys[] = {
    "first-win",  // the common case: nothing to escape
    "d\xC3\xA9"
    "fi r\xC3\xA9ussi \xC3\xA0 100 %",  // a few escapes
    std::string(64, 'k'),               // long, nothing to escape
    std::string(64, '/'),               // long, every byte escaped
};

void BM_EncodeKey(benchmark::State& state) {
    const std::string& key = encodedKeys[state.range(0)];
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeKey(key));
    }
    state.SetLabel(std::to_string(key.size()) + " bytes");
}
BENCHMARK(BM_EncodeKey)->DenseRange(0, 3)->ArgName("key")->Apply(repeated);

// Standard output goes to /dev/null while it runs: the trace's cost without a
// terminal's.
void BM_SetSimul(benchmark::State& state) {
    std::cout.flush();
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    ::close(devNull);
    bool flag = false;
    for (auto _ : state) {
        AchievementClient::setSimul(flag);
        flag = !flag;
    }
    AchievementClient::setSimul(false);
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
}
BENCHMARK(BM_SetSimul)->Apply(repeated);

// A folder of its own as SystemDrive, holding the stand-in's port file.
class PortFileDrive {
public:
    explicit PortFileDrive(int port) {
        char pattern[] = "/tmp/korvalune-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        drive_ = pattern;
        fs::create_directories(drive_ / "Users" / "Public" / "Korvalune");
        std::ofstream(drive_ / "Users" / "Public" / "Korvalune" / "infos") << port;
        ::setenv("SystemDrive", drive_.c_str(), 1);
    }
    ~PortFileDrive() {
        std::error_code ignored;
        fs::remove_all(drive_, ignored);
    }
    PortFileDrive(const PortFileDrive&) = delete;
    PortFileDrive& operator=(const PortFileDrive&) = delete;

private:
    fs::path drive_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    bench::LoopbackCompanion standIn;
    companion = &standIn;
    const PortFileDrive drive(standIn.port());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

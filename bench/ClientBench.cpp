// What a report costs the game's thread, its parts, the floor that one thread
// per report cannot go under, and what the stack size costs a burst.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The client's own source: encodeKey and sendRequest are private to it.
#include "AchievementClient.cpp"
#include "Floor.h"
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

// The report, and what the design cannot go under (Floor.h): a thread started
// and detached, and that plus one port-file read (the floor). FloorWithKey
// adds what unlockAchievement does besides: the flag and a copy of the key.
const ThreadStartingCall threadStartingCalls[] = {
    {"unlock", true, [] { AchievementClient::unlockAchievement(benchKey, false); }},
    {"thread", false, bench::startEmptyThread},
    {"floor", false, bench::readPortAndStartThread},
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

constexpr unsigned shuffleSeed = 1;

// `perKind` calls of each kind, all shuffled together from a fixed seed, so
// that a run orders its calls as the one before did. Every kind meets the
// same load on a shared machine, and follows each kind, itself included, as
// often: what the call before left behind weighs on every kind alike.
// (Rounds of one call of each kind would not do: there a kind follows itself
// only across rounds, and the floors would come after a request far more
// often than the report does.)
std::vector<std::size_t> shuffledCalls(std::size_t kinds, std::size_t perKind) {
    std::vector<std::size_t> calls(kinds * perKind);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        calls[i] = i % kinds;
    }
    std::shuffle(calls.begin(), calls.end(), std::mt19937(shuffleSeed));
    return calls;
}

// The nearest-rank percentile, as the JVM benchmark and the report take it:
// the ceil(n * percent / 100)-th smallest of n values, in integers so that no
// rounding moves the rank.
double percentile(std::vector<double> values, std::size_t percent) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t rank = (values.size() * percent + 99) / 100;
    return values[std::max<std::size_t>(rank, 1) - 1];
}

double microsecondsSince(Clock::time_point begin) {
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

constexpr std::size_t callsPerKind = 1500;
constexpr auto idleGap = std::chrono::milliseconds(1);

// Each iteration times one call, in the shuffled order. After each call,
// outside the time, it waits until the call's thread has ended (and the
// stand-in has the request), then for the same idle gap: a game reports now
// and then, and how long the other cores have idled changes what starting a
// thread costs. The counters hold each kind's median, 90th and 99th
// percentile, its median after a call that sent a request and after one that
// did not, and its median in each half of the run.
void BM_CallerCost(benchmark::State& state) {
    constexpr std::size_t kinds = std::size(threadStartingCalls);
    const std::vector<std::size_t> calls = shuffledCalls(kinds, callsPerKind);
    const std::size_t idleThreads = threadCount();
    std::size_t expectedRequests = companion->received();
    std::vector<double> times[kinds];
    std::vector<double> afterRequest[kinds];
    std::vector<double> afterNone[kinds];
    bool previousReported = false;
    std::size_t next = 0;
    for (auto _ : state) {
        const std::size_t kind = calls[next++ % calls.size()];
        const ThreadStartingCall& call = threadStartingCalls[kind];
        const auto begin = Clock::now();
        call.call();
        const double time = microsecondsSince(begin);
        state.SetIterationTime(time / 1e6);
        times[kind].push_back(time);
        (previousReported ? afterRequest : afterNone)[kind].push_back(time);
        previousReported = call.reports;
        expectedRequests += call.reports ? 1 : 0;
        if (!waitFor([&] {
                return companion->received() >= expectedRequests && threadCount() <= idleThreads;
            })) {
            state.SkipWithError("a request thread did not end within ten seconds");
            return;
        }
        std::this_thread::sleep_for(idleGap);
    }
    for (std::size_t kind = 0; kind < kinds; ++kind) {
        const std::string name = threadStartingCalls[kind].name;
        state.counters[name + "_median_us"] = percentile(times[kind], 50);
        state.counters[name + "_p90_us"] = percentile(times[kind], 90);
        state.counters[name + "_p99_us"] = percentile(times[kind], 99);
        state.counters[name + "_after_request_median_us"] = percentile(afterRequest[kind], 50);
        state.counters[name + "_after_none_median_us"] = percentile(afterNone[kind], 50);
        // How far the load moved a median during the run.
        const auto half = times[kind].begin() + static_cast<std::ptrdiff_t>(times[kind].size() / 2);
        state.counters[name + "_first_half_median_us"] =
            percentile(std::vector<double>(times[kind].begin(), half), 50);
        state.counters[name + "_second_half_median_us"] =
            percentile(std::vector<double>(half, times[kind].end()), 50);
    }
    // What it ran with, for the report.
    state.counters["calls_per_kind"] = static_cast<double>(callsPerKind);
    state.counters["kinds"] = static_cast<double>(kinds);
    state.counters["reporting_kinds"] = static_cast<double>(
        std::count_if(std::begin(threadStartingCalls), std::end(threadStartingCalls),
                      [](const ThreadStartingCall& call) { return call.reports; }));
    state.counters["shuffle_seed"] = shuffleSeed;
    state.counters["idle_gap_us"] = std::chrono::duration<double, std::micro>(idleGap).count();
}
BENCHMARK(BM_CallerCost)
    ->UseManualTime()
    ->Iterations(std::size(threadStartingCalls) * callsPerKind)
    ->Unit(benchmark::kMicrosecond);

// A burst as the library makes one, without its requests: many short threads
// started at once from one thread, each living about as long as a request.
// std::thread takes no stack size, so both kinds go through pthread_create;
// 0 is glibc's default stack.
struct BurstStack {
    const char* name;
    std::size_t bytes;
};
constexpr std::size_t smallStackBytes = 256 * 1024;
const BurstStack burstStacks[] = {{"default_stack", 0}, {"small_stack", smallStackBytes}};
constexpr int burstThreads = 1000;
constexpr std::size_t burstsPerKind = 7;
constexpr auto threadLife = std::chrono::microseconds(200);
constexpr auto burstGap = std::chrono::milliseconds(20);

// Attributes for joinable or detached threads of `stackBytes` (0: default).
pthread_attr_t stackAttributes(std::size_t stackBytes, int detachState) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, detachState);
    if (stackBytes != 0) {
        pthread_attr_setstacksize(&attributes, stackBytes);
    }
    return attributes;
}

bool startBurst(std::size_t stackBytes) {
    pthread_attr_t attributes = stackAttributes(stackBytes, PTHREAD_CREATE_DETACHED);
    const auto shortLife = [](void*) -> void* {
        std::this_thread::sleep_for(threadLife);
        return nullptr;
    };
    bool started = true;
    for (int i = 0; i < burstThreads && started; ++i) {
        pthread_t thread;
        started = pthread_create(&thread, &attributes, shortLife, nullptr) == 0;
    }
    pthread_attr_destroy(&attributes);
    return started;
}

// Each iteration, one burst, the stack sizes in a shuffled order: the time to
// start them all (the caller's cost) and until every thread had ended, then
// an idle gap. glibc keeps freed stacks for reuse up to a total size, so the
// stack size decides how many a burst finds ready.
void BM_StackBurst(benchmark::State& state) {
    constexpr std::size_t kinds = std::size(burstStacks);
    const std::vector<std::size_t> bursts = shuffledCalls(kinds, burstsPerKind);
    const std::size_t idleThreads = threadCount();
    std::vector<double> issued[kinds];
    std::vector<double> ended[kinds];
    std::size_t next = 0;
    for (auto _ : state) {
        const std::size_t kind = bursts[next++ % bursts.size()];
        const auto begin = Clock::now();
        if (!startBurst(burstStacks[kind].bytes)) {
            state.SkipWithError("pthread_create failed");
            return;
        }
        issued[kind].push_back(microsecondsSince(begin) / 1000);
        if (!waitFor([&] { return threadCount() <= idleThreads; })) {
            state.SkipWithError("a burst's threads did not end within ten seconds");
            return;
        }
        ended[kind].push_back(microsecondsSince(begin) / 1000);
        state.SetIterationTime(ended[kind].back() / 1000);
        std::this_thread::sleep_for(burstGap);
    }
    for (std::size_t kind = 0; kind < kinds; ++kind) {
        const std::string name = burstStacks[kind].name;
        state.counters[name + "_issued_ms"] = percentile(issued[kind], 50);
        state.counters[name + "_ended_ms"] = percentile(ended[kind], 50);
    }
    state.counters["default_stack_kib"] = static_cast<double>(bench::defaultStackBytes() / 1024);
    state.counters["small_stack_kib"] = static_cast<double>(smallStackBytes / 1024);
    state.counters["burst_threads"] = burstThreads;
    state.counters["bursts_per_kind"] = static_cast<double>(burstsPerKind);
    state.counters["thread_life_us"] = static_cast<double>(threadLife.count());
    state.counters["burst_gap_ms"] = static_cast<double>(burstGap.count());
}
BENCHMARK(BM_StackBurst)
    ->UseManualTime()
    ->Iterations(std::size(burstStacks) * burstsPerKind)
    ->Unit(benchmark::kMillisecond);

// How many stacks of each size glibc's cache holds, as a burst finds them: a
// burst's worth of threads alive at once and joined, then as many again. Each
// thread of the first marks a word some way below its frame, which glibc
// leaves as it is when it caches the stack (it gives back to the kernel only
// the part further down); a fresh mapping reads as zeros, so a second-round
// thread that finds the mark runs on a cached stack.
struct StackProbe {
    std::mutex mutex;
    std::condition_variable allAlive;
    std::condition_variable release;
    int alive = 0;
    bool released = false;
    bool marking = true;
    std::atomic<int> reused{0};
};

void* probeThread(void* argument) {
    auto& probe = *static_cast<StackProbe*>(argument);
    constexpr std::uintptr_t mark = 0x6b6f7276616c756e;
    // Below what the waits here use, above what glibc gives back.
    auto* const slot = reinterpret_cast<volatile std::uintptr_t*>(
        static_cast<char*>(__builtin_frame_address(0)) - 8192);
    if (probe.marking) {
        *slot = mark;
    } else if (*slot == mark) {
        probe.reused.fetch_add(1, std::memory_order_relaxed);
        *slot = 0;
    }
    std::unique_lock<std::mutex> lock(probe.mutex);
    ++probe.alive;
    probe.allAlive.notify_one();
    probe.release.wait(lock, [&] { return probe.released; });
    return nullptr;
}

// One round: its threads all alive before any ends; false if one failed to start.
bool probeRound(StackProbe& probe, std::size_t stackBytes, bool marking) {
    probe.marking = marking;
    probe.alive = 0;
    probe.released = false;
    pthread_attr_t attributes = stackAttributes(stackBytes, PTHREAD_CREATE_JOINABLE);
    std::vector<pthread_t> threads;
    for (int i = 0; i < burstThreads; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, &attributes, probeThread, &probe) != 0) {
            break;
        }
        threads.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
    {
        std::unique_lock<std::mutex> lock(probe.mutex);
        probe.allAlive.wait(lock, [&] { return probe.alive == static_cast<int>(threads.size()); });
        probe.released = true;
    }
    probe.release.notify_all();
    for (const pthread_t thread : threads) {
        pthread_join(thread, nullptr);
    }
    return threads.size() == static_cast<std::size_t>(burstThreads);
}

void BM_StackCache(benchmark::State& state) {
    for (auto _ : state) {
        for (const BurstStack& stack : burstStacks) {
            StackProbe probe;
            if (!probeRound(probe, stack.bytes, true) || !probeRound(probe, stack.bytes, false)) {
                state.SkipWithError("pthread_create failed");
                return;
            }
            state.counters[std::string(stack.name) + "_cached"] = probe.reused.load();
        }
    }
    state.counters["probe_threads"] = burstThreads;
}
BENCHMARK(BM_StackCache)->Iterations(1)->Unit(benchmark::kMillisecond);

// The whole request as its thread carries it out, here on the benchmark's own
// thread: what the game does not wait for.
void BM_SendRequest(benchmark::State& state) {
    for (auto _ : state) {
        sendRequest("first-win", false, false, companion->port());
    }
}
BENCHMARK(BM_SendRequest)->MinTime(0.2)->Repetitions(7)->Unit(benchmark::kMicrosecond);

void repeated(benchmark::internal::Benchmark* b) {
    b->MinTime(0.1)->Repetitions(7)->Unit(benchmark::kNanosecond);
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
    // Each escaped byte becomes three characters.
    state.counters["length"] = static_cast<double>(key.size());
    state.counters["escapes"] = static_cast<double>((encodeKey(key).size() - key.size()) / 2);
}
BENCHMARK(BM_EncodeKey)
    ->DenseRange(0, static_cast<int>(std::size(encodedKeys)) - 1)
    ->ArgName("key")
    ->Apply(repeated);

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

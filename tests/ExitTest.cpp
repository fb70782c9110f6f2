// Processes that end right after reports, as games do: exit() runs the
// process's exit-time clean-up while the reports' threads are still in
// libcurl's global init or waiting on a companion client that never answers.
// A libcurl whose TLS library registers a clean-up of its own with atexit
// can then free what those threads are using. No run may end badly.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/Socket.h"
#include "support/TestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::readFile;

// How many unlocks a native run makes before it returns, in turn. When the
// process ends against the first request thread's global init depends on it
// and on the machine's speed; a mix keeps a fault in reach on any machine.
const int nativeUnlocks[] = {1, 3, 10, 20};
// With a libcurl on OpenSSL, native runs crashed in 8-16, 23-27, 23-32 and
// 3-6 % of runs for the unlock counts above, and JVMs in 15-26 %. All of
// these runs passing would then have a chance near 1e-28 natively (below
// 1e-5 even if every run crashed as rarely as the rarest count, 0.97^400)
// and near 1e-6 in the JVM (0.845^80).
const int nativeRuns = 400;
const int jvmRuns = 80;

// All runs of a kind within this, on a slow two-core machine busy with the
// other tests too (a few seconds on a quiet one).
const auto loopLimit = std::chrono::seconds(60);
// A process still there after this hangs on its way out.
const auto runLimit = std::chrono::seconds(10);

std::string firstLines(const std::string& text, int count) {
    std::size_t at = 0;
    for (int line = 0; line < count; ++line) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            return text;
        }
        at = end + 1;
    }
    return text.substr(0, at);
}

// The head of a JVM's crash log, then its native frames when it got as far
// as writing them: where the fault was.
std::string crashLogSummary(const std::string& log) {
    std::string summary = firstLines(log, 10);
    const std::size_t frames = log.find("\nNative frames:");
    if (frames != std::string::npos) {
        const std::size_t end = log.find("\n\n", frames + 1);
        summary += "..." + log.substr(frames, end == std::string::npos ? 1000 : end - frames + 1);
    }
    return summary;
}

// The processors this process may run on, which a container can make fewer
// than the machine has.
unsigned usableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::thread::hardware_concurrency();
}

std::string describeStatus(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return "was killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    if (WIFEXITED(status)) {
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    return "ended with wait status " + std::to_string(status);
}

// One process of a loop, in a folder of its own for its output and for the
// crash log that a JVM writes into its working folder.
struct Child {
    int run = 0;
    std::vector<std::string> command;
    pid_t pid = -1;
    fs::path folder;
    Clock::time_point started;
};

pid_t spawnIn(const fs::path& folder, const std::vector<std::string>& command) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string output = (folder / "output").string();
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Nothing of the driver's, its listener least of all, is the game's.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + command[0] + ": " + std::strerror(error));
    }
    return pid;
}

// What went wrong with a child that has ended, or "" when nothing did. A JVM
// that faults while it ends may write its crash log and still exit with 0.
std::string faultOf(const Child& child, int status) {
    std::vector<fs::path> crashLogs;
    for (const auto& entry : fs::directory_iterator(child.folder)) {
        if (entry.path().filename().string().rfind("hs_err", 0) == 0) {
            crashLogs.push_back(entry.path());
        }
    }
    const std::string output = readFile(child.folder / "output");
    const bool fatalError = output.find("A fatal error has been detected") != std::string::npos;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && crashLogs.empty() && !fatalError) {
        return "";
    }

    std::ostringstream fault;
    fault << describeStatus(status);
    if (!crashLogs.empty()) {
        fault << " and left " << crashLogs.front().filename().string();
    } else if (fatalError) {
        fault << " after the JVM's fatal error report";
    }
    fault << "\n--- its command:";
    for (const std::string& word : child.command) {
        fault << ' ' << word;
    }
    fault << "\n--- its output:\n" << firstLines(output, 30);
    for (const fs::path& log : crashLogs) {
        fault << "\n--- " << log.filename().string() << ":\n" << crashLogSummary(readFile(log));
    }
    return fault.str();
}

class ExitAfterReports : public testing::Test {
protected:
    ExitAfterReports() { drive_.writePort(listener_.localPort()); }

    // Runs `runs` processes, the command of each from `commandOf` its run
    // number, a few at once, each in a fresh folder; fails at the first run
    // that ends badly.
    void runLoop(int runs, const std::function<std::vector<std::string>(int)>& commandOf) {
        const unsigned parallel = std::clamp(usableProcessors(), 1u, 4u);
        const auto loopStart = Clock::now();
        std::vector<Child> running;
        int started = 0;
        int ended = 0;
        std::string failure;
        const auto runName = [runs](const Child& child) {
            return "run " + std::to_string(child.run) + " of " + std::to_string(runs) + " (pid " +
                   std::to_string(child.pid) + ")";
        };

        while (failure.empty() && ended < runs) {
            while (running.size() < parallel && started < runs) {
                Child child;
                child.run = ++started;
                child.folder = folders_.path() / ("run-" + std::to_string(child.run));
                fs::create_directory(child.folder);
                child.started = Clock::now();
                try {
                    child.command = commandOf(child.run);
                    child.pid = spawnIn(child.folder, child.command);
                } catch (const std::exception& error) {
                    failure = error.what();
                    break;
                }
                running.push_back(child);
            }

            bool reaped = false;
            for (auto it = running.begin(); it != running.end() && failure.empty();) {
                int status = 0;
                if (waitpid(it->pid, &status, WNOHANG) == it->pid) {
                    ++ended;
                    reaped = true;
                    const std::string fault = faultOf(*it, status);
                    if (!fault.empty()) {
                        failure = runName(*it) + " " + fault;
                    }
                    it = running.erase(it);
                    continue;
                }
                if (Clock::now() - it->started > runLimit) {
                    failure = runName(*it) + " had not ended after " +
                              std::to_string(runLimit.count()) + " s";
                }
                ++it;
            }
            if (failure.empty() && Clock::now() - loopStart > loopLimit) {
                failure = "only " + std::to_string(ended) + " of " + std::to_string(runs) +
                          " runs had ended, all well, after " + std::to_string(loopLimit.count()) +
                          " s: too slow a machine for the loop";
            }
            if (!reaped) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // Once one run has failed, the others have nothing more to show.
        for (const Child& child : running) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, nullptr, 0);
        }

        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - loopStart);
        ASSERT_TRUE(failure.empty()) << failure;
        std::cout << runs << " runs, " << parallel << " at a time, in " << took.count() << " ms\n";
    }

private:
    testsupport::PortFileDrive drive_;
    // Never accepts: every request waits in its backlog, or for an answer to
    // its SYN once that is full, until the process that made it ends.
    testsupport::Socket listener_ = testsupport::Socket::listenOnLoopback();
    testsupport::TemporaryDirectory folders_;
};

TEST_F(ExitAfterReports, NativeProgramReturningFromMainAfterAFewUnlocks) {
    runLoop(nativeRuns, [](int run) {
        const int unlocks = nativeUnlocks[run % std::size(nativeUnlocks)];
        return std::vector<std::string>{KORVALUNE_EXIT_PROGRAM, KORVALUNE_LIBRARY_FILE,
                                        std::to_string(unlocks)};
    });
}

TEST_F(ExitAfterReports, JvmEndingNormallyAfterOneUnlock) {
    const std::string libraryFolder = fs::path(KORVALUNE_LIBRARY_FILE).parent_path().string();
    runLoop(jvmRuns, [&libraryFolder](int) {
        return std::vector<std::string>{KORVALUNE_JAVA,
                                        "-Djava.library.path=" + libraryFolder,
                                        "-XX:ErrorFile=hs_err_pid%p.log",
                                        "-XX:-CreateCoredumpOnCrash",
                                        "-cp",
                                        KORVALUNE_EXIT_GAME_CLASS_PATH,
                                        "ExitGame"};
    });
}

}  // namespace

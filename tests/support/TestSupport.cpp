/*
 * Helpers for the tests. They poll a condition until a deadline, redirect the standard output and
 * error descriptors into temporary files, and set environment variables and restore them
 * afterwards. They also manage temporary directories and files, write the port file under a
 * substitute system drive, and count the threads of the process. CapturedStream, EnvironmentGuard
 * and TemporaryDirectory undo their effect in their destructors, so the order in which they are
 * created and destroyed decides what each one restores.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// After windows.h, whose types it uses.
#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace testsupport {

namespace fs = std::filesystem;

// Checks every 5 ms. At the deadline the condition is checked once more, so one that turns true
// during the last sleep still counts.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace {

// The process-wide counter keeps two paths from one process different even if random_device
// repeats a value.
fs::path uniquePath(const std::string& stem) {
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    return fs::temp_directory_path() /
           (stem + std::to_string(entropy()) + "-" + std::to_string(counter++));
}

// Both the C++ and the C buffers are flushed, so earlier output reaches the descriptor before it
// is redirected and before the file is read.
void flushStandardStreams() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

#ifdef _WIN32
int duplicate(int fd) { return _dup(fd); }
// _dup2 gives `to` the translation mode of `from`; keeping the stream's own
// mode lets the capture see the bytes that the process really writes (CR LF
// for a line end on a text-mode stream).
int duplicateOnto(int from, int to) {
    // _setmode returns the previous mode, or -1 on failure, in which case the mode is left as
    // _dup2 set it.
    const int mode = _setmode(to, _O_BINARY);
    if (_dup2(from, to) != 0) {
        return -1;
    }
    if (mode != -1) {
        _setmode(to, mode);
    }
    return 0;
}
int closeFd(int fd) { return _close(fd); }
int openForWriting(const fs::path& file) {
    // Binary mode writes the bytes into the file unchanged.
    return _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}
#else
int duplicate(int fd) { return dup(fd); }
int duplicateOnto(int from, int to) { return dup2(from, to); }
int closeFd(int fd) { return close(fd); }
int openForWriting(const fs::path& file) {
    return open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}
#endif

}  // namespace

// In order: earlier output is flushed, a copy of the original descriptor is kept in saved_, the
// file is opened, and the file is put in place of fd_. The extra descriptor for the file is then
// closed, since fd_ already refers to the file.
CapturedStream::CapturedStream(int fd) : fd_(fd), file_(uniquePath("korvalune-stream-")) {
    flushStandardStreams();
    saved_ = duplicate(fd_);
    const int target = openForWriting(file_);
    if (saved_ < 0 || target < 0 || duplicateOnto(target, fd_) < 0) {
        throw std::runtime_error("cannot redirect a standard stream");
    }
    closeFd(target);
}

CapturedStream::~CapturedStream() {
    // The text is read while fd_ still points at the file; afterwards the original descriptor is
    // put back and its spare copy closed.
    const std::string captured = text();
    duplicateOnto(saved_, fd_);
    closeFd(saved_);
    // The test framework reports into the same streams: keep a failure readable.
    if (testing::Test::HasFailure()) {
        (fd_ == 1 ? std::cout : std::cerr) << captured << std::flush;
    }
    // The error_code overload keeps a failed removal from throwing in a destructor.
    std::error_code ignored;
    fs::remove(file_, ignored);
}

std::string CapturedStream::text() const {
    flushStandardStreams();
    // The file is read from its start each time, so the text holds everything since the capture
    // began.
    return readFile(file_);
}

std::string CapturedStream::waitForOccurrences(const std::string& needle, std::size_t count,
                                               std::chrono::milliseconds timeout) const {
    std::string captured;
    // On timeout the last capture is returned even if it has fewer than count occurrences; the
    // caller checks.
    waitUntil(
        [&] {
            captured = text();
            return countOccurrences(captured, needle) >= count;
        },
        timeout);
    return captured;
}

std::size_t countOccurrences(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    // Matches do not overlap: "aaa" holds "aa" once.
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

void setEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
    // The CRT's getenv sees only what _putenv_s sets.
    _putenv_s(name.c_str(), value.c_str());
#else
    // The final 1 replaces an existing value.
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unsetEnvironment(const std::string& name) {
#ifdef _WIN32
    // _putenv_s with an empty value removes the variable.
    _putenv_s(name.c_str(), "");
#else
    unsetenv(name.c_str());
#endif
}

EnvironmentGuard::EnvironmentGuard(std::string name) : name_(std::move(name)) {
    const char* value = std::getenv(name_.c_str());
    wasSet_ = value != nullptr;
    // wasSet_ separates a variable that was absent from one that was set to an empty value.
    value_ = wasSet_ ? value : "";
}

EnvironmentGuard::~EnvironmentGuard() {
    if (wasSet_) {
        setEnvironment(name_, value_);
    } else {
        unsetEnvironment(name_);
    }
}

TemporaryDirectory::TemporaryDirectory() : path_(uniquePath("korvalune-test-")) {
    // The directory is created at construction, so it exists for the object's whole life.
    fs::create_directories(path_);
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing in a destructor.
    fs::remove_all(path_, ignored);
}

void writeFile(const fs::path& file, const std::string& content) {
    // Missing parent directories are created first.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    // Flushing here makes a failed write show up before the function returns.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PortFileDrive::PortFileDrive() : systemDrive_("SystemDrive") {
    // SystemDrive names the temporary directory; systemDrive_ restores the old value when the
    // drive object is destroyed.
    setEnvironment("SystemDrive", drive_.path().string());
}

void PortFileDrive::writePort(const std::string& content) const {
    writeFile(drive_.path() / "Users" / "Public" / "Korvalune" / "infos", content);
}

void PortFileDrive::removePortFile() const {
    // An absent file is not an error for fs::remove; other failures throw.
    fs::remove(drive_.path() / "Users" / "Public" / "Korvalune" / "infos");
}

std::size_t threadCount() {
#ifdef _WIN32
    const DWORD self = GetCurrentProcessId();
    // The snapshot lists the threads of every process, so entries are filtered by the owner
    // process ID.
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    std::size_t count = 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) {
            ++count;
        }
    }
    CloseHandle(snapshot);
    return count;
#else
    std::size_t count = 0;
    // Each entry in /proc/self/task is one thread of this process, the calling thread included.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        (void)task;
        ++count;
    }
    return count;
#endif
}

std::size_t baselineThreadCount() {
    std::thread([] {}).join();
    return threadCount();
}

bool waitForThreadCount(std::size_t count, std::chrono::milliseconds timeout) {
    // This succeeds as soon as the count falls to count or below.
    return waitUntil([count] { return threadCount() <= count; }, timeout);
}

}  // namespace testsupport

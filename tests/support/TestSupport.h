#ifndef KORVALUNE_TESTS_TEST_SUPPORT_H
#define KORVALUNE_TESTS_TEST_SUPPORT_H

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace testsupport {

// Polls until the condition holds or the time is up; returns the last result.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Redirects one of the process's standard streams (1 or 2) into a file at the
// descriptor level, so that every writer in the process is caught.
class CapturedStream {
public:
    explicit CapturedStream(int fd);
    ~CapturedStream();
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    // Everything written so far, as bytes.
    std::string text() const;
    // Waits until `needle` has been written `count` times; returns the text.
    std::string waitForOccurrences(
        const std::string& needle, std::size_t count,
        std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;

private:
    int fd_;
    int saved_;
    std::filesystem::path file_;
};

std::size_t countOccurrences(const std::string& haystack, const std::string& needle);

void setEnvironment(const std::string& name, const std::string& value);
void unsetEnvironment(const std::string& name);

// Restores an environment variable to what it was when the guard was made.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(std::string name);
    ~EnvironmentGuard();
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

private:
    std::string name_;
    bool wasSet_;
    std::string value_;
};

// A fresh folder, removed with its content when destroyed.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes `content` as the port file, creating its folders.
void writeFile(const std::filesystem::path& file, const std::string& content);
// The bytes of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

// Points SystemDrive at a folder of its own holding the port file.
class PortFileDrive {
public:
    PortFileDrive();
    void writePort(const std::string& content) const;
    void writePort(int port) const { writePort(std::to_string(port)); }
    void removePortFile() const;

private:
    EnvironmentGuard systemDrive_;
    TemporaryDirectory drive_;
};

// Threads alive in this process right now.
std::size_t threadCount();
// The same, once a first thread has been started and joined: a runtime that
// starts a helper thread of its own with the first thread (a sanitizer's) has
// done so by then, so the count is a baseline to come back to.
std::size_t baselineThreadCount();
// Waits until no more than `count` threads are alive.
bool waitForThreadCount(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(40));

}  // namespace testsupport

#endif

// Any bytes as the port file, read by getPort() and by a model of the
// reading rules written here; the two must agree.

#include <stdlib.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "AchievementClient.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::filesystem::path& driveFolder() {
    static std::filesystem::path folder;
    return folder;
}

std::filesystem::path& portFile() {
    static std::filesystem::path file;
    return file;
}

void removeDrive() {
    std::error_code ignored;
    std::filesystem::remove_all(driveFolder(), ignored);
}

// Only the six white-space bytes of the classic locale.
bool isWhiteSpace(uint8_t byte) { return byte == 0x20 || (byte >= 0x09 && byte <= 0x0D); }

// White space, one optional sign, then decimal digits up to the first other
// byte; no digit gives 0, and the value saturates at the bounds of int.
int modelPort(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size && isWhiteSpace(data[i])) {
        ++i;
    }
    bool negative = false;
    if (i < size && (data[i] == '+' || data[i] == '-')) {
        negative = data[i] == '-';
        ++i;
    }
    const size_t firstDigit = i;
    // Capped well past 2^31 so that any number of digits cannot overflow it.
    const long long cap = 1LL << 40;
    long long magnitude = 0;
    while (i < size && data[i] >= '0' && data[i] <= '9') {
        magnitude = magnitude * 10 + (data[i] - '0');
        if (magnitude > cap) {
            magnitude = cap;
        }
        ++i;
    }
    if (i == firstDigit) {
        return 0;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// TMPDIR if set, else memory: on ext4, rewriting a file in place forces it
// to disk on every close, which costs most of the run.
std::filesystem::path scratchFolder() {
    std::error_code ignored;
    if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", ignored)) {
        return "/dev/shm";
    }
    return std::filesystem::temp_directory_path();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string folder = (scratchFolder() / "korvalune-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    driveFolder() = folder;
    const std::filesystem::path korvalune = driveFolder() / "Users" / "Public" / "Korvalune";
    std::filesystem::create_directories(korvalune);
    portFile() = korvalune / "infos";
    setenv("SystemDrive", folder.c_str(), 1);
    std::atexit(removeDrive);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(portFile().c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::perror("writing the port file");
        std::abort();
    }
    const int expected = modelPort(data, size);
    const int actual = AchievementClient::getPort();
    if (actual != expected) {
        removeDrive();  // abort() runs no atexit handler
        fuzzsupport::fail(
            "getPort() disagrees with the reading rules", data, size,
            "expected " + std::to_string(expected) + ", got " + std::to_string(actual));
    }
    return 0;
}

// Any bytes as an achievement key through encodeKey(), which is file-local to
// the client's source, hence the #include of the .cpp.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "AchievementClient.cpp"
#include "fuzz/FuzzSupport.h"

namespace keyfuzz {

// string_view, not strchr: strchr would find the terminating NUL.
constexpr std::string_view unreservedBytes =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

bool isUnreserved(char c) { return unreservedBytes.find(c) != std::string_view::npos; }

// Uppercase hex digits only: "%2f" is not what the companion client is sent.
int upperHexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string describe(const std::string& encoded, size_t at) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(encoded.data());
    return "encoded: " + fuzzsupport::quoted(bytes, encoded.size()) + " (" +
           std::to_string(encoded.size()) + " bytes), at offset " + std::to_string(at);
}

}  // namespace keyfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzzsupport::fail;
    using keyfuzz::describe;
    const std::string key(reinterpret_cast<const char*>(data), size);
    const std::string encoded = encodeKey(key);

    // Only unreserved characters and %XX, decoding back to the key.
    std::string decoded;
    for (size_t at = 0; at < encoded.size();) {
        const char c = encoded[at];
        if (keyfuzz::isUnreserved(c)) {
            decoded += c;
            ++at;
            continue;
        }
        const int high = at + 1 < encoded.size() ? keyfuzz::upperHexValue(encoded[at + 1]) : -1;
        const int low = at + 2 < encoded.size() ? keyfuzz::upperHexValue(encoded[at + 2]) : -1;
        if (c != '%' || high < 0 || low < 0) {
            fail("not an unreserved character nor %XX", data, size, describe(encoded, at));
        }
        decoded += static_cast<char>(high * 16 + low);
        at += 3;
    }
    if (decoded != key) {
        fail("does not decode back to the key", data, size, describe(encoded, 0));
    }

    // Byte by byte: unreserved ones as they are, every other one escaped,
    // so the length grows by two for each escaped byte.
    size_t escaped = 0;
    size_t at = 0;
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (keyfuzz::isUnreserved(c)) {
            if (at >= encoded.size() || encoded[at] != c) {
                fail("an unreserved byte is not kept", data, size, describe(encoded, at));
            }
            at += 1;
        } else {
            char expected[4];
            std::snprintf(expected, sizeof expected, "%%%02X", static_cast<unsigned>(data[i]));
            if (encoded.compare(at, 3, expected) != 0) {
                fail("a reserved byte is not escaped", data, size,
                     describe(encoded, at) + ", expected " + expected);
            }
            at += 3;
            ++escaped;
        }
    }
    if (encoded.size() != size + 2 * escaped) {
        fail("wrong length", data, size,
             describe(encoded, 0) + ", expected " + std::to_string(size + 2 * escaped) + " bytes");
    }
    return 0;
}

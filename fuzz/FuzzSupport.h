#ifndef KORVALUNE_FUZZ_SUPPORT_H
#define KORVALUNE_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzsupport {

// The input as a C string literal, so that a failure can be read and retyped.
inline std::string quoted(const uint8_t* data, size_t size) {
    std::string text = "\"";
    for (size_t i = 0; i < size; ++i) {
        const unsigned byte = data[i];
        char escaped[8];
        if (byte == '"' || byte == '\\') {
            std::snprintf(escaped, sizeof escaped, "\\%c", static_cast<char>(byte));
        } else if (byte >= 0x20 && byte < 0x7F) {
            std::snprintf(escaped, sizeof escaped, "%c", static_cast<char>(byte));
        } else {
            // Octal: a following hex digit cannot be taken into the escape.
            std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
        }
        text += escaped;
    }
    return text + "\"";
}

// Aborts, which makes libFuzzer save the input as a crash file.
[[noreturn]] inline void fail(const char* what, const uint8_t* data, size_t size,
                              const std::string& detail) {
    std::fprintf(stderr, "\n%s\n  input (%zu bytes): %s\n  %s\n", what, size,
                 quoted(data, size).c_str(), detail.c_str());
    std::abort();
}

}  // namespace fuzzsupport

#endif

#include "Platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <algorithm>
#endif

namespace korvalune {

#ifdef _WIN32

void keepModuleLoaded() noexcept {
    static const bool pinned = [] {
        HMODULE self = nullptr;
        return GetModuleHandleExW(
                   GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                   reinterpret_cast<LPCWSTR>(&keepModuleLoaded), &self) != 0;
    }();
    (void)pinned;
}

#else

std::string nativePath(std::string windowsPath) {
    std::replace(windowsPath.begin(), windowsPath.end(), '\\', '/');
    return windowsPath;
}

// The shared object is linked with -z nodelete, which does the same.
void keepModuleLoaded() noexcept {}

#endif

}  // namespace korvalune

#ifndef KORVALUNE_PLATFORM_H
#define KORVALUNE_PLATFORM_H

// The little the library needs of the system beyond the C++ runtime.

#include <string>

namespace korvalune {

#ifdef _WIN32
inline const std::string& nativePath(const std::string& windowsPath) { return windowsPath; }
#else
// Elsewhere the Windows-form path is opened with '/' for every '\', so that
// SystemDrive can name a folder of the host.
std::string nativePath(std::string windowsPath);
#endif

// Keeps the library in the process for good, so that unloading it cannot pull
// code from under a request thread that is still running.
void keepModuleLoaded() noexcept;

}  // namespace korvalune

#endif

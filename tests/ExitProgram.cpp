// A game at its smallest, for ExitTest: loads the library as a JVM does,
// starts a burst of unlocks through the JNI export and returns from main at
// once, so that exit() runs while the request threads are still starting.
// Usage: korvalune_exit_program LIBRARY UNLOCKS

#include <dlfcn.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "support/FakeJniEnv.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY UNLOCKS\n", argv[0]);
        return 2;
    }
    // The driver counts crashes by the exit status; a core file for each
    // would only slow the loop.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    void* const library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    using Export = void (*)(JNIEnv*, jclass, jstring);
    const auto unlock =
        reinterpret_cast<Export>(dlsym(library, "Java_KorvaluneSDKJNI_unlockAchievement"));
    if (unlock == nullptr) {
        std::fprintf(stderr, "no Java_KorvaluneSDKJNI_unlockAchievement in %s\n", argv[1]);
        return 3;
    }

    testsupport::FakeJniEnv fake;
    fake.key = "exit-after-report";
    const int unlocks = std::atoi(argv[2]);
    for (int i = 0; i < unlocks; ++i) {
        unlock(fake.env(), nullptr, testsupport::FakeJniEnv::someString());
    }
    return 0;
}

// korvalunelib.dll as the JVM uses it: loaded with LoadLibrary, its exports
// found by name, freed while its request threads still run.

#include <gtest/gtest.h>
#include <jni.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/FakeJniEnv.h"
#include "support/RequestFixture.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Answer;
using testsupport::FakeJniEnv;

const wchar_t* const dllName = L"korvalunelib.dll";

// The copy that the build puts beside this program, by its full path.
std::wstring dllPath() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + dllName;
}

using KeyExport = void(JNICALL*)(JNIEnv*, jclass, jstring);
using FlagExport = void(JNICALL*)(JNIEnv*, jclass, jboolean);

template <typename Export>
Export exported(HMODULE dll, const char* name) {
    return reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

class Dll : public testsupport::RequestTest {
protected:
    explicit Dll(Answer answer = Answer::ok) : RequestTest(answer) {}
};

TEST_F(Dll, ReportsThroughItsExports) {
    const HMODULE dll = LoadLibraryW(dllPath().c_str());
    ASSERT_NE(dll, nullptr) << GetLastError();
    const auto setSimul = exported<FlagExport>(dll, "Java_KorvaluneSDKJNI_setSimul");
    const auto unlock = exported<KeyExport>(dll, "Java_KorvaluneSDKJNI_unlockAchievement");
    const auto remove = exported<KeyExport>(dll, "Java_KorvaluneSDKJNI_deleteAchievement");
    ASSERT_TRUE(setSimul && unlock && remove);

    FakeJniEnv fake;
    fake.key = "dll key";
    setSimul(fake.env(), nullptr, JNI_TRUE);
    unlock(fake.env(), nullptr, FakeJniEnv::someString());
    remove(fake.env(), nullptr, FakeJniEnv::someString());

    const auto received = companion().waitForRequests(2);
    std::vector<std::string> targets;
    for (const auto& request : received) {
        targets.push_back(request.target);
    }
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets,
              (std::vector<std::string>{"/achievement/delete?achievementKey=dll%20key",
                                        "/achievement?achievementKey=dll%20key&isSimul=1"}));
    waitForRequestThreads();
    // The DLL's own C++ runtime writes through the process's streams.
    EXPECT_EQ(out_.text(), ">> Send data: 1>> Send data: 1");
    EXPECT_EQ(err_.text(), "");
}

class HeldRequests : public Dll {
protected:
    HeldRequests() : Dll(Answer::never) {}
};

TEST_F(HeldRequests, FreeLibraryLeavesTheDllInPlaceOnceARequestRan) {
    // Unpinned, the DLL goes with its last reference: what keeps it below is the pin.
    HMODULE dll = LoadLibraryW(dllPath().c_str());
    ASSERT_NE(dll, nullptr) << GetLastError();
    ASSERT_TRUE(FreeLibrary(dll));
    EXPECT_EQ(GetModuleHandleW(dllName), nullptr);

    dll = LoadLibraryW(dllPath().c_str());
    ASSERT_NE(dll, nullptr) << GetLastError();
    const auto unlock = exported<KeyExport>(dll, "Java_KorvaluneSDKJNI_unlockAchievement");
    ASSERT_NE(unlock, nullptr);
    FakeJniEnv fake;
    fake.key = "held";
    const int held = 3;
    for (int i = 0; i < held; ++i) {
        unlock(fake.env(), nullptr, FakeJniEnv::someString());
    }
    ASSERT_EQ(companion().waitForRequests(held).size(), static_cast<std::size_t>(held));

    EXPECT_TRUE(FreeLibrary(dll));
    EXPECT_EQ(GetModuleHandleW(dllName), dll);
    // Every held request now ends in the DLL's code.
    releaseHeldRequests(held);
}

}  // namespace

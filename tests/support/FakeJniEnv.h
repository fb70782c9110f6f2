#ifndef KORVALUNE_TESTS_FAKE_JNI_ENV_H
#define KORVALUNE_TESTS_FAKE_JNI_ENV_H

#include <gtest/gtest.h>
#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// A JNIEnv of the tests' own, for what a real virtual machine cannot be made
// to do: hand out no characters, miss a class, show the order of the calls.
// Records every call made on it; hands out the characters of `key`.
class FakeJniEnv {
public:
    FakeJniEnv() {
        std::memset(&table_, 0, sizeof table_);
        table_.GetStringUTFChars = &getStringUTFChars;
        table_.ReleaseStringUTFChars = &releaseStringUTFChars;
        table_.ExceptionClear = &exceptionClear;
        table_.FindClass = &findClass;
        table_.ThrowNew = &throwNew;
        env_.functions = &table_;
        current() = this;
    }
    ~FakeJniEnv() { current() = nullptr; }

    JNIEnv* env() { return &env_; }

    std::vector<std::string> calls;
    std::string key;
    bool giveNoCharacters = false;
    bool classesMissing = false;
    const char* lastMessage = nullptr;

    static jstring someString() { return reinterpret_cast<jstring>(&stringObject); }

private:
    static FakeJniEnv*& current() {
        static FakeJniEnv* env = nullptr;
        return env;
    }

    static const char* JNICALL getStringUTFChars(JNIEnv*, jstring string, jboolean* isCopy) {
        FakeJniEnv& self = *current();
        self.calls.push_back(std::string("GetStringUTFChars") + (isCopy ? " isCopy" : ""));
        EXPECT_EQ(string, someString());
        if (self.giveNoCharacters) {
            return nullptr;
        }
        // The virtual machine's memory, not the C++ heap that a test may starve.
        char* characters = static_cast<char*>(std::malloc(self.key.size() + 1));
        std::memcpy(characters, self.key.c_str(), self.key.size() + 1);
        return characters;
    }

    static void JNICALL releaseStringUTFChars(JNIEnv*, jstring string, const char* characters) {
        current()->calls.push_back("ReleaseStringUTFChars");
        EXPECT_EQ(string, someString());
        // Whatever reads the characters after this sees only poison.
        char* released = const_cast<char*>(characters);
        std::memset(released, '#', std::strlen(released));
        std::free(released);
    }

    static void JNICALL exceptionClear(JNIEnv*) { current()->calls.push_back("ExceptionClear"); }

    static jclass JNICALL findClass(JNIEnv*, const char* name) {
        current()->calls.push_back(std::string("FindClass ") + name);
        return current()->classesMissing ? nullptr : reinterpret_cast<jclass>(&classObject);
    }

    static jint JNICALL throwNew(JNIEnv*, jclass exceptionClass, const char* message) {
        EXPECT_EQ(exceptionClass, reinterpret_cast<jclass>(&classObject));
        current()->calls.push_back(std::string("ThrowNew ") + message);
        current()->lastMessage = message;
        return 0;
    }

    static inline int stringObject = 0;
    static inline int classObject = 0;
    JNINativeInterface_ table_;
    JNIEnv env_;
};

}  // namespace testsupport

#endif

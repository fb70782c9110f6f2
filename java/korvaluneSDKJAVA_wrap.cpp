// The JNI binding of korvalunelib for the Java class KorvaluneSDKJNI.

#include <jni.h>

#include <cstdint>
#include <string>

#include "AchievementClient.h"

// The library's three operations in plain native types. The JNI functions
// below are their only callers; the library does not export them.

void unlockAchievement(const std::string& achievement) {
    AchievementClient::unlockAchievement(achievement, false);
}

void deleteAchievement(const std::string& achievement) {
    AchievementClient::unlockAchievement(achievement, true);
}

void setSimul(bool isSimul) { AchievementClient::setSimul(isSimul); }

namespace {

enum SWIG_JavaExceptionCodes : std::uint32_t {
    SWIG_JavaOutOfMemoryError = 1,
    SWIG_JavaIOException,
    SWIG_JavaRuntimeException,
    SWIG_JavaIndexOutOfBoundsException,
    SWIG_JavaArithmeticException,
    SWIG_JavaIllegalArgumentException,
    SWIG_JavaNullPointerException,
    SWIG_JavaDirectorPureVirtual,
    SWIG_JavaUnknownError,
    SWIG_JavaIllegalStateException,
};

struct SWIG_JavaExceptions_t {
    SWIG_JavaExceptionCodes code;
    const char* java_exception;
};

// Makes a Java exception of the class that `code` selects pending on the
// calling thread, replacing any that is pending already.
void SWIG_JavaThrowException(JNIEnv* jenv, SWIG_JavaExceptionCodes code, const char* msg) {
    static const SWIG_JavaExceptions_t java_exceptions[] = {
        {SWIG_JavaOutOfMemoryError, "java/lang/OutOfMemoryError"},
        {SWIG_JavaIOException, "java/io/IOException"},
        {SWIG_JavaRuntimeException, "java/lang/RuntimeException"},
        {SWIG_JavaIndexOutOfBoundsException, "java/lang/IndexOutOfBoundsException"},
        {SWIG_JavaArithmeticException, "java/lang/ArithmeticException"},
        {SWIG_JavaIllegalArgumentException, "java/lang/IllegalArgumentException"},
        {SWIG_JavaNullPointerException, "java/lang/NullPointerException"},
        {SWIG_JavaDirectorPureVirtual, "java/lang/RuntimeException"},
        {SWIG_JavaUnknownError, "java/lang/UnknownError"},
        {SWIG_JavaIllegalStateException, "java/lang/IllegalStateException"},
        // The end row: its class serves every code that no row above holds.
        {static_cast<SWIG_JavaExceptionCodes>(0), "java/lang/UnknownError"},
    };

    const SWIG_JavaExceptions_t* row = java_exceptions;
    while (row->code != code && row->code != 0) {
        ++row;
    }

    jenv->ExceptionClear();
    const jclass exceptionClass = jenv->FindClass(row->java_exception);
    // When the class is missing, FindClass has left an error of its own pending.
    if (exceptionClass != nullptr) {
        jenv->ThrowNew(exceptionClass, msg);
    }
}

// Copies the key out of the Java string, hands the characters back, and only
// then calls `entry` with the copy.
void callWithKey(JNIEnv* jenv, jstring jarg1, void (*entry)(const std::string&)) {
    if (jarg1 == nullptr) {
        SWIG_JavaThrowException(jenv, SWIG_JavaNullPointerException, "null string");
        return;
    }
    const char* const arg1_pstr = jenv->GetStringUTFChars(jarg1, nullptr);
    if (arg1_pstr == nullptr) {
        // The virtual machine has an OutOfMemoryError pending for the game.
        return;
    }
    // No copy (no memory for it): given up like a report whose request thread
    // cannot start, and the characters still go back.
    std::string arg1_str;
    bool copied = false;
    try {
        arg1_str = arg1_pstr;
        copied = true;
    } catch (...) {
        korvalune::reportLaunchFailure();
    }
    jenv->ReleaseStringUTFChars(jarg1, arg1_pstr);
    if (!copied) {
        return;
    }
    // No C++ exception may unwind into the virtual machine.
    try {
        entry(arg1_str);
    } catch (...) {
    }
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_KorvaluneSDKJNI_unlockAchievement(JNIEnv* jenv, jclass jcls,
                                                              jstring jarg1) {
    (void)jcls;
    callWithKey(jenv, jarg1, unlockAchievement);
}

JNIEXPORT void JNICALL Java_KorvaluneSDKJNI_deleteAchievement(JNIEnv* jenv, jclass jcls,
                                                              jstring jarg1) {
    (void)jcls;
    callWithKey(jenv, jarg1, deleteAchievement);
}

JNIEXPORT void JNICALL Java_KorvaluneSDKJNI_setSimul(JNIEnv* jenv, jclass jcls, jboolean jarg1) {
    (void)jenv;
    (void)jcls;
    try {
        setSimul(jarg1 != JNI_FALSE);
    } catch (...) {
    }
}

}  // extern "C"

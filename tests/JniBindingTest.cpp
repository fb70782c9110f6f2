// The JNI binding against a JNIEnv of the tests' own, for what a real virtual
// machine cannot be made to do: hand out no characters, miss a class, show
// the order of the calls made on it.

#include <gtest/gtest.h>
#include <jni.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/FakeJniEnv.h"
#include "support/RequestFixture.h"
#include "support/TestSupport.h"

// The binding's own source: its exception raising is private to it.
#include "korvaluneSDKJAVA_wrap.cpp"

namespace {

using testsupport::FakeJniEnv;

// code is a raw 32-bit value, not the enumeration, so the table can hold numbers that no
// enumerator names and cast them only at the call.
struct ExceptionCase {
    std::uint32_t code;
    const char* javaClass;
};

// gtest finds this overload by argument-dependent lookup and uses it to name a failing instance as
// "code N" instead of dumping the struct's bytes.
void PrintTo(const ExceptionCase& testCase, std::ostream* os) { *os << "code " << testCase.code; }

class ExceptionRaising : public testing::TestWithParam<ExceptionCase> {};

TEST_P(ExceptionRaising, ClearsThenThrowsTheClassOfTheCode) {
    FakeJniEnv fake;
    const char* const message = "message";
    SWIG_JavaThrowException(fake.env(), static_cast<SWIG_JavaExceptionCodes>(GetParam().code),
                            message);
    // The full call list is compared, so a call that is added, missing or out of order fails the
    // case. ExceptionClear must come before FindClass.
    const std::vector<std::string> expected{
        "ExceptionClear", std::string("FindClass ") + GetParam().javaClass, "ThrowNew message"};
    EXPECT_EQ(fake.calls, expected);
    EXPECT_EQ(fake.lastMessage, message);  // handed on, not copied
}

// Codes 3 and 8 both expect RuntimeException. Code 0, codes 9 and 11, and the largest 32-bit value
// all expect UnknownError, which covers the zero value and numbers past the named codes.
INSTANTIATE_TEST_SUITE_P(Codes, ExceptionRaising,
                         testing::Values(ExceptionCase{0, "java/lang/UnknownError"},
                                         ExceptionCase{1, "java/lang/OutOfMemoryError"},
                                         ExceptionCase{2, "java/io/IOException"},
                                         ExceptionCase{3, "java/lang/RuntimeException"},
                                         ExceptionCase{4, "java/lang/IndexOutOfBoundsException"},
                                         ExceptionCase{5, "java/lang/ArithmeticException"},
                                         ExceptionCase{6, "java/lang/IllegalArgumentException"},
                                         ExceptionCase{7, "java/lang/NullPointerException"},
                                         ExceptionCase{8, "java/lang/RuntimeException"},
                                         ExceptionCase{9, "java/lang/UnknownError"},
                                         ExceptionCase{10, "java/lang/IllegalStateException"},
                                         ExceptionCase{11, "java/lang/UnknownError"},
                                         ExceptionCase{0xFFFFFFFFu, "java/lang/UnknownError"}));

// The expected list ends at FindClass, so when the class is missing the binding must make no
// ThrowNew and no further call on the environment.
TEST(ExceptionRaisingWithoutClass, LeavesTheLookupErrorAlone) {
    FakeJniEnv fake;
    fake.classesMissing = true;
    SWIG_JavaThrowException(fake.env(), SWIG_JavaNullPointerException, "null string");
    const std::vector<std::string> expected{"ExceptionClear",
                                            "FindClass java/lang/NullPointerException"};
    EXPECT_EQ(fake.calls, expected);
}

// Calls through the fake, then a marker unlock that must be the only request.
class BindingRequests : public testsupport::RequestTest {
protected:
    // All request threads have ended before the count is taken. Any request that an earlier call
    // in the test had started would therefore show up as a second entry, not just arrive late.
    void expectOnlyTheMarkerArrives() {
        FakeJniEnv marker;
        marker.key = "marker";
        Java_KorvaluneSDKJNI_unlockAchievement(marker.env(), nullptr, FakeJniEnv::someString());
        const auto received = companion().waitForRequests(1);
        waitForRequestThreads();
        ASSERT_EQ(companion().requests().size(), 1u);
        EXPECT_EQ(received[0].target, "/achievement?achievementKey=marker&isSimul=0");
    }
};

// A null jstring must not reach GetStringUTFChars in either export. Both raise
// NullPointerException with the message "null string", and the marker check then shows that
// neither started a request.
TEST_F(BindingRequests, NullKeyRaisesNullPointerExceptionAndSendsNothing) {
    for (auto function :
         {&Java_KorvaluneSDKJNI_unlockAchievement, &Java_KorvaluneSDKJNI_deleteAchievement}) {
        FakeJniEnv fake;
        function(fake.env(), nullptr, nullptr);
        const std::vector<std::string> expected{
            "ExceptionClear", "FindClass java/lang/NullPointerException", "ThrowNew null string"};
        EXPECT_EQ(fake.calls, expected);
    }
    expectOnlyTheMarkerArrives();
}

TEST_F(BindingRequests, NoCharactersMeansNothingFurther) {
    for (auto function :
         {&Java_KorvaluneSDKJNI_unlockAchievement, &Java_KorvaluneSDKJNI_deleteAchievement}) {
        FakeJniEnv fake;
        fake.giveNoCharacters = true;
        function(fake.env(), nullptr, FakeJniEnv::someString());
        // No release, and no ExceptionClear: the virtual machine's error stays.
        EXPECT_EQ(fake.calls, std::vector<std::string>{"GetStringUTFChars"});
    }
    expectOnlyTheMarkerArrives();
}

// The key holds bytes above 0x7F. The target shows each as its own %XX escape, for example C0 as
// %C0, so the binding passes on the bytes from GetStringUTFChars unchanged.
TEST_F(BindingRequests, CharactersAreReleasedBeforeTheRequestStarts) {
    FakeJniEnv fake;
    fake.key =
        "a\xC0\x80"
        "b\xC3\xA9";
    Java_KorvaluneSDKJNI_deleteAchievement(fake.env(), nullptr, FakeJniEnv::someString());
    // The calls are checked before waiting for the request. The release must already have happened
    // when the export returned, while the request may still be on its way.
    const std::vector<std::string> expected{"GetStringUTFChars", "ReleaseStringUTFChars"};
    EXPECT_EQ(fake.calls, expected);

    const auto received = companion().waitForRequests(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/achievement/delete?achievementKey=a%C0%80b%C3%A9");
}

// No key is set on the fake, yet the request goes out with an empty achievementKey value instead
// of being refused.
TEST_F(BindingRequests, EmptyKeyIsReported) {
    FakeJniEnv fake;
    Java_KorvaluneSDKJNI_unlockAchievement(fake.env(), nullptr, FakeJniEnv::someString());
    const auto received = companion().waitForRequests(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/achievement?achievementKey=&isSimul=0");
}

// The values alternate between zero and non-zero, so every call changes the flag, and 2 and 255
// must read as true just like 1. Each call prints the label and digit twice on standard output,
// with no line end.
TEST(BindingSimulationFlag, AnyNonZeroByteIsTrue) {
    const testsupport::CapturedStream out(1);
    FakeJniEnv fake;
    const std::string label = ">> Send data: ";
    std::string trace;
    for (const jboolean value :
         {jboolean{0}, jboolean{1}, jboolean{0}, jboolean{2}, jboolean{0}, jboolean{255}}) {
        Java_KorvaluneSDKJNI_setSimul(fake.env(), nullptr, value);
        EXPECT_EQ(AchievementClient::getIsSimul(), value != 0) << int(value);
        // For example, 255 gives '1', which adds ">> Send data: 1>> Send data: 1" to the expected
        // trace.
        const char digit = value != 0 ? '1' : '0';
        trace += label + digit + label + digit;
    }
    EXPECT_EQ(out.text(), trace);
    EXPECT_TRUE(fake.calls.empty());  // no JNI function is needed
}

}  // namespace

/*
 * Checks how AchievementClient::getPort turns the port file's bytes into an int, and where it
 * looks for that file. The parameterised cases write raw content through PortFileDrive and expect
 * a leading-decimal reading: white space skipped, one optional sign, digits until the first other
 * byte, clamped to the int range, and 0 when there are no digits or no file. SystemDriveTest moves
 * the working folder into a temporary directory and guards SystemDrive, so that a Windows path
 * turned into a native one by nativePath lands inside that folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>

#include "AchievementClient.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

using testsupport::EnvironmentGuard;
using testsupport::PortFileDrive;
using testsupport::TemporaryDirectory;

// One content case: name becomes the test's name through the suite's lambda, so it must stay a
// valid identifier. content is written to the file byte for byte, and port is what getPort must
// return.
struct PortFileCase {
    const char* name;
    std::string content;
    int port;
};

void PrintTo(const PortFileCase& testCase, std::ostream* os) { *os << testCase.name; }

class PortFileReading : public testing::TestWithParam<PortFileCase> {};

TEST_P(PortFileReading, ReadsTheLeadingDecimalNumber) {
    const PortFileDrive drive;
    drive.writePort(GetParam().content);
    EXPECT_EQ(AchievementClient::getPort(), GetParam().port);
}

// The cases stop at the first byte that is not a digit: "8,080" gives 8 and "0x1F" gives 0 from
// its leading zero. "65536" comes back unchanged, so nothing checks the TCP range. "2147483648"
// clamps to 2147483647 and "-2147483649" to the int minimum. A byte-order mark or a 0xA0 byte
// before the digits is not skipped and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Contents, PortFileReading,
    testing::Values(PortFileCase{"Plain", "8080", 8080},
                    PortFileCase{"SpacesAndLineEnd", "  8080\r\n", 8080},
                    PortFileCase{"LeadingLineEndAndTab", "\r\n\t8080", 8080},
                    PortFileCase{"AllSixWhiteSpaceBytes", " \t\n\v\f\r8080", 8080},
                    PortFileCase{"PlusSign", "+8080", 8080}, PortFileCase{"Negative", "-1", -1},
                    PortFileCase{"LeadingZero", "08080", 8080},
                    PortFileCase{"TrailingLetters", "8080abc", 8080},
                    PortFileCase{"SecondNumberIgnored", "8080 9090", 8080},
                    PortFileCase{"Fraction", "80.5", 80}, PortFileCase{"DigitGrouping", "8,080", 8},
                    PortFileCase{"NoHexadecimal", "0x1F", 0}, PortFileCase{"Letters", "abc", 0},
                    PortFileCase{"KeyAndValue", "port=8080", 0},
                    PortFileCase{"SignApartFromDigits", "- 8080", 0}, PortFileCase{"Empty", "", 0},
                    PortFileCase{"OnlyLineEnd", "\r\n", 0},
                    PortFileCase{"ByteOrderMark",
                                 "\xEF\xBB\xBF"
                                 "8080",
                                 0},
                    PortFileCase{"NonBreakingSpaceIsNoWhiteSpace",
                                 "\xA0"
                                 "8080",
                                 0},
                    PortFileCase{"Zero", "0", 0}, PortFileCase{"AboveTcpRange", "65536", 65536},
                    PortFileCase{"IntMax", "2147483647", 2147483647},
                    PortFileCase{"AboveIntMax", "2147483648", 2147483647},
                    PortFileCase{"FarAboveIntMax", "4294967296", 2147483647},
                    PortFileCase{"IntMin", "-2147483648", -2147483647 - 1},
                    PortFileCase{"BelowIntMin", "-2147483649", -2147483647 - 1}),
    [](const testing::TestParamInfo<PortFileCase>& info) { return std::string(info.param.name); });

TEST(PortFile, MissingFileGivesZero) {
    const PortFileDrive drive;
    EXPECT_EQ(AchievementClient::getPort(), 0);
}

// Each getPort call opens the file again. The value changes between calls with nothing reset, and
// deleting the file brings back 0.
TEST(PortFile, IsReadAfreshOnEveryCall) {
    const PortFileDrive drive;
    drive.writePort(8080);
    EXPECT_EQ(AchievementClient::getPort(), 8080);
    drive.writePort(9090);
    EXPECT_EQ(AchievementClient::getPort(), 9090);
    drive.removePortFile();
    EXPECT_EQ(AchievementClient::getPort(), 0);
}

// The port file lies at the system drive followed by \Users\Public\Korvalune\infos,
// whatever SystemDrive holds; these cases place the drive in the working folder.
class SystemDriveTest : public testing::Test {
protected:
    // Members are built in declaration order, so systemDrive_ and workingFolder_ exist before the
    // body changes directory. After the destructor's body restores the folder, the temporary
    // directory is removed, and only then is SystemDrive restored.
    SystemDriveTest() : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(workingFolder_.path());
    }
    ~SystemDriveTest() override { std::filesystem::current_path(previous_); }

    // nativePath gives a relative path here, so the file is created under the temporary working
    // folder and not at the file system's root.
    static void writePortFileAt(const std::string& windowsPath, int port) {
        testsupport::writeFile(korvalune::nativePath(windowsPath), std::to_string(port));
    }

    EnvironmentGuard systemDrive_{"SystemDrive"};
    TemporaryDirectory workingFolder_;
    std::filesystem::path previous_;
};

#ifdef _WIN32
// On Windows the case writes the real C: port file: a companion client
// installed there gets its own file back.
class RealPortFileGuard {
public:
    // existed_ records whether the real file could be opened, and content_ keeps its bytes
    // unchanged in binary mode.
    explicit RealPortFileGuard(std::filesystem::path file) : file_(std::move(file)) {
        std::ifstream in(file_, std::ios::binary);
        existed_ = in.is_open();
        content_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Either the saved bytes are written back or the file this case created is removed. The
    // error_code form of remove keeps the destructor from throwing.
    ~RealPortFileGuard() {
        std::error_code ignored;
        if (existed_) {
            std::ofstream(file_, std::ios::binary | std::ios::trunc) << content_;
        } else {
            std::filesystem::remove(file_, ignored);
        }
    }
    // Copying is deleted so that exactly one guard restores the file.
    RealPortFileGuard(const RealPortFileGuard&) = delete;
    RealPortFileGuard& operator=(const RealPortFileGuard&) = delete;

private:
    std::filesystem::path file_;
    bool existed_ = false;
    std::string content_;
};
#endif

TEST_F(SystemDriveTest, UnsetMeansDriveC) {
#ifdef _WIN32
    const RealPortFileGuard realPortFile("C:\\Users\\Public\\Korvalune\\infos");
#endif
    testsupport::unsetEnvironment("SystemDrive");
    writePortFileAt("C:\\Users\\Public\\Korvalune\\infos", 4711);
    EXPECT_EQ(AchievementClient::getPort(), 4711);
}

#ifndef _WIN32
// Wine has no drive D:, and its Z: is the host's root.
TEST_F(SystemDriveTest, OtherDriveIsUsedAsGiven) {
    testsupport::setEnvironment("SystemDrive", "D:");
    writePortFileAt("D:\\Users\\Public\\Korvalune\\infos", 4712);
    EXPECT_EQ(AchievementClient::getPort(), 4712);
}

// "drive\" plus "\Users..." gives a doubled backslash. nativePath turns it into
// "drive//Users/...", which the file system reads as one separator, so the kept backslash must not
// stop the file being found.
TEST_F(SystemDriveTest, TrailingBackslashIsKept) {
    testsupport::setEnvironment("SystemDrive", "drive\\");
    writePortFileAt("drive\\\\Users\\Public\\Korvalune\\infos", 4713);
    EXPECT_EQ(AchievementClient::getPort(), 4713);
}

// Each backslash is replaced on its own, so doubled ones stay doubled, and a path that has no
// backslashes passes through as it is.
TEST(NativePath, EveryBackslashBecomesASlash) {
    EXPECT_EQ(korvalune::nativePath("\\Users\\Public\\Korvalune\\infos"),
              "/Users/Public/Korvalune/infos");
    EXPECT_EQ(korvalune::nativePath("C:\\\\x"), "C://x");
    EXPECT_EQ(korvalune::nativePath("/already/native"), "/already/native");
}
#endif

}  // namespace

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

// libcurl's write callback; the library declares it in no header.
size_t WriteCallback(void* contents, size_t size, size_t nmemb, void* userp);

namespace {

TEST(ResponseCollector, AppendsEachPieceWholeAndReturnsItsLength) {
    std::string buffer;
    char first[] = {'a', '\0'};
    char second[] = {'b', 'c', 'd'};
    EXPECT_EQ(WriteCallback(first, 1, 2, &buffer), 2u);
    EXPECT_EQ(WriteCallback(second, 1, 3, &buffer), 3u);
    EXPECT_EQ(buffer, std::string("a\0bcd", 5));
}

TEST(ResponseCollector, CountIsItemSizeTimesItemCount) {
    std::string buffer;
    char items[12] = "0123456789A";
    EXPECT_EQ(WriteCallback(items, 4, 3, &buffer), 12u);
    EXPECT_EQ(buffer, std::string(items, 12));
}

TEST(ResponseCollector, EmptyPieceChangesNothing) {
    std::string buffer = "kept";
    char piece[] = "x";
    EXPECT_EQ(WriteCallback(piece, 1, 0, &buffer), 0u);
    EXPECT_EQ(buffer, "kept");
}

TEST(ResponseCollector, PieceThatCannotBeStoredIsRefused) {
    // A length no std::string can hold: the callback takes nothing, so that
    // libcurl ends the transfer, and no exception reaches libcurl.
    std::string buffer;
    char piece[] = "x";
    EXPECT_EQ(WriteCallback(piece, buffer.max_size(), 2, &buffer), 0u);
    EXPECT_TRUE(buffer.empty());
}

}  // namespace

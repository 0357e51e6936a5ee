#include "shared/text/utf16.h"

#include <gtest/gtest.h>

TEST(Utf16, LengthCountsCodeUnits)
{
    EXPECT_EQ(utf16::length(""), 0);
    EXPECT_EQ(utf16::length("abc"), 3);
    EXPECT_EQ(utf16::length("汀澜屿"), 3);
    EXPECT_EQ(utf16::length("\xF0\x9F\x8C\x8A"), 2); // U+1F30A, a surrogate pair
}

TEST(Utf16, CompareOrdersByCodeUnitsNotCodePoints)
{
    // U+1F30A sorts above U+FF5E by code point, but its lead surrogate 0xD83C is below 0xFF5E.
    EXPECT_LT(utf16::compare("\xF0\x9F\x8C\x8A", "\xEF\xBD\x9E"), 0);
    EXPECT_LT(utf16::compare("a", "b"), 0);
    EXPECT_GT(utf16::compare("ab", "a"), 0);
    EXPECT_EQ(utf16::compare("汀", "汀"), 0);
}

TEST(Utf16, ValidatesUtf8)
{
    EXPECT_TRUE(utf16::isValidUtf8("汀澜屿 \xEF\xBF\xBD"));
    EXPECT_FALSE(utf16::isValidUtf8("\xC0\x80"));  // overlong
    EXPECT_FALSE(utf16::isValidUtf8("\xED\xA0\x80")); // lone surrogate
    EXPECT_FALSE(utf16::isValidUtf8("\xE6\xB1"));  // truncated
}

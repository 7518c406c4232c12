/*
 * Checks that ByteArray copies are deep and compare by content, that appending to itself works,
 * and that null, zero or negative lengths add nothing or give an empty array.
 */
#include <gtest/gtest.h>

#include "core/ByteArray.h"

TEST(ByteArray, CopiesAreDeepAndComparisonIsByContent)
{
    ByteArray a("abc", 3);
    ByteArray b(a);
    b.data()[0] = 'x';
    EXPECT_EQ(a.toString(), "abc");
    EXPECT_TRUE(a != b);
    b = a;
    EXPECT_TRUE(a == b);

    a += a; // appending itself must not read freed memory
    EXPECT_EQ(a.toString(), "abcabc");
    // Lengths 0 and -3 both append nothing, so the length stays at the 6 bytes left by doubling
    // "abc".
    a.append(reinterpret_cast<const unsigned char*>("z"), 0);
    a.append(reinterpret_cast<const unsigned char*>("z"), -3);
    EXPECT_EQ(a.length(), 6);
    a.Copy(reinterpret_cast<const unsigned char*>("xy"), 2);
    EXPECT_EQ(a.toString(), "xy");
    a.Empty();
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_TRUE(ByteArray(static_cast<const char*>(nullptr), 5).IsEmpty());
    EXPECT_TRUE(ByteArray("abc", 0).IsEmpty());
}

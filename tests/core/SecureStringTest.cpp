// Secret texts leave no copy behind: not in the buffer of a string they were
// moved from (a short PIN sits inside the string object itself, where a move
// leaves it), and not in the spare capacity of a wiped string.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/SecureString.h"

namespace {

// Every byte of the string's buffer, up to its capacity, is zero.
bool bufferIsZero(const char* buffer, size_t capacity)
{
    for (size_t i = 0; i < capacity; ++i)
        if (buffer[i] != 0)
            return false;
    return true;
}

TEST(SecureString, MovingAPinInLeavesNoCopyInTheSource)
{
    for (const std::string& pin : {std::string("123456"), std::string(40, '9')}) {
        std::string source = pin;
        const char* buffer = source.data();
        const size_t capacity = source.capacity();
        {
            SecureString held(std::move(source));
            EXPECT_EQ(held.str(), pin);
            // A short PIN was copied out of the object; its old bytes must be gone.
            if (source.data() == buffer) {
                EXPECT_TRUE(bufferIsZero(buffer, capacity)) << pin.size();
            }
        }
    }
}

TEST(SecureString, WipeClearsTheWholeBufferNotOnlyTheText)
{
    std::string s = "36925814 and more text";
    s.resize(8);  // the tail stays in the spare capacity
    const char* buffer = s.data();
    const size_t capacity = s.capacity();
    WipeString(s);
    EXPECT_TRUE(s.empty());
    ASSERT_EQ(s.data(), buffer) << "wiping never reallocates";
    EXPECT_TRUE(bufferIsZero(buffer, capacity));
}

} // namespace

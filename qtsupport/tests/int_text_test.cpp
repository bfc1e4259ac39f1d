// Whole numbers from text, with the error text of a number that is none.

#include "int_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// Each rejected text, the empty one included, must give this exact message, so a change to the
// wording of the invalid_argument text fails here.
TEST(IntText, RepeatCount)
{
    EXPECT_EQ(StrToInt(QStringLiteral("10")), 10);
    EXPECT_EQ(StrToInt(QStringLiteral("0")), 0);
    EXPECT_EQ(StrToInt(QStringLiteral("-3")), -3);
    for (const char* text : {"", "1x", "x", "1.5"}) {
        SCOPED_TRACE(text);
        try {
            StrToInt(QString::fromLatin1(text));
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(text) + "' is not a valid integer value");
        }
    }
}

TEST(IntText, ReadsWholeNumbersAsThePlatformDoes)
{
    // The table expects leading spaces, a plus sign and both "$" and "0x" hex prefixes;
    // "$FFFFFFFF" must give -1, so hex fills all 32 bits and wraps into the sign, while
    // "$1FFFFFFFF" needs 33 bits and is rejected.
    const struct {
        const char* text;
        int value;
    } good[] = {{"5", 5},
                {"  42", 42},
                {"+7", 7},
                {"-3", -3},
                {"$1F", 31},
                {"0x10", 16},
                {"-2147483648", INT32_MIN},
                {"2147483647", INT32_MAX},
                {"$FFFFFFFF", -1}};
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToInt(QString::fromLatin1(c.text)), c.value);
    }
    // A trailing space, a lone sign or prefix, and 2147483648 (one past INT32_MAX) must all throw.
    for (const char* bad : {"", " ", "abc", "5 ", "1.5", "-", "$", "2147483648", "$1FFFFFFFF"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(StrToInt(QString::fromLatin1(bad)), std::invalid_argument);
    }
}

} // namespace

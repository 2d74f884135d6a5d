/*
 * Checks integer parsing and trimming on tables of short strings. Parsing skips leading whitespace
 * and stops at the first character that does not fit, so "30.0" gives 30.
 */
#include <gtest/gtest.h>

#include <climits>

#include "TestSupport.h"
#include "base/Text.h"

namespace {

TEST(Text, ParseInteger) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {" +12x", true, 12},
        {"\t\r\n-0x1F", true, -31},
        {"0XfF", true, 255},
        {"abc", false, -99},
        {"", false, -99},
        {"-", false, -99},
        {"30.0", true, 30},
        {"0x", true, 0}, // the '0' is a digit
        {"007", true, 7},
        {"- 5", false, -99},
        {"99999999999", true, INT_MAX},
        {"-99999999999", true, INT_MIN},
        {"-2147483648", true, INT_MIN},
        {"0xFFFFFFFF", true, -1},
    };
    for (const Case& c : cases) {
        // The starting value differs from the default -99, so a failed parse must actually store
        // the default. Decimal overflow is held at INT_MAX or INT_MIN, while hexadecimal keeps its
        // 32 bits: 0xFFFFFFFF becomes -1.
        int value = 12345;
        EXPECT_EQ(ParseInteger(c.text, value, -99), c.ok) << "ParseInteger(\"" << c.text << "\")";
        EXPECT_EQ(value, c.value) << "ParseInteger(\"" << c.text << "\")";
        EXPECT_EQ(ParseIntegerOr(c.text, -99), c.value) << "ParseIntegerOr(\"" << c.text << "\")";
    }
}

TEST(Text, Trim) {
    EXPECT_EQ(Trim(" \t a b \r\n"), CString("a b"));
    EXPECT_EQ(Trim(" \t\r\n "), CString(""));
    EXPECT_EQ(Trim("x"), CString("x"));
    EXPECT_EQ(Trim(""), CString(""));
}

} // namespace

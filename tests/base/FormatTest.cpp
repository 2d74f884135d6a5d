/*
 * Checks the program's own text formatting and the messages CException builds from a code and a
 * text. FormatString resembles printf but has its own directives and its own size limit, so printf
 * habits do not carry over. The exception tests then show which codes have fixed wording and which
 * use the text as it stands.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "base/Exception.h"
#include "base/Format.h"

namespace {

// %p adds an "s" unless the last number formatted before it was 1, so "%d of %d frame%p" with 1
// and 3 goes by the 3. Numbers from %x count as well. In "file%p" the argument 5 is not looked at,
// since no directive has used it.
TEST(Format, Directives) {
    // A width pads with zeros without a leading 0 in the directive, and the sign counts towards
    // it: -7 with %4d gives "-007". Longer numbers are not cut. A lone % at the end vanishes.
    struct Case {
        CString got;
        const char* expected;
    } cases[] = {
        {FormatString("%d minute%p", 1), "1 minute"},
        {FormatString("%d minute%p", 2), "2 minutes"},
        {FormatString("%d minute%p", 0), "0 minutes"},
        {FormatString("%d minute%p", -1), "-1 minutes"},
        {FormatString("file%p", 5), "file"}, // %p before any number: as if 1
        {FormatString("%3d", 7), "007"},
        {FormatString("%3d", 12345), "12345"},
        {FormatString("%4d", -7), "-007"},
        {FormatString("%D", 1234567), "1,234,567"},
        {FormatString("%D", 123), "123"},
        {FormatString("%D", -1234), "-1,234"},
        {FormatString("%D", 1000), "1,000"},
        {FormatString("%x", 255), "ff"},
        {FormatString("%4x", 255), "00ff"},
        {FormatString("%x", -1), "ffffffff"},
        {FormatString("100%%"), "100%"},
        {FormatString("%q%5z"), "qz"}, // unknown directive: the letter alone
        {FormatString("%s-Stacked", CString("abc")), "abc-Stacked"},
        {FormatString("%s and %s", "a", CString("b")), "a and b"},
        {FormatString("%x item%p", 1), "1 item"},
        {FormatString("%d of %d frame%p", 1, 3), "1 of 3 frames"},
        {FormatString("plain"), "plain"},
        {FormatString(""), ""},
        {FormatString("end%"), "end"},
        // Missing arguments read as 0 or empty text.
        {FormatString("%d [%s] %x"), "0 [] 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, CString(c.expected));
}

TEST(Format, ResultLimitedToOneMillionBytes) {
    std::string big(999990, 'a');
    // Ten bytes below the limit still pass; twice this text, 1999980 bytes, does not.
    EXPECT_EQ(FormatString("%s", CString(big)).GetLength(), 999990);
    try {
        FormatString("%s%s", CString(big), CString(big));
        ADD_FAILURE() << "a 2 MB result was formatted";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetCode(), errorOutOfMemory);
    }
}

TEST(Format, FixedPoint) {
    // 1.25 is exact in binary, a true tie, and goes to the even digit.
    EXPECT_EQ(FormatFixed(1.25, 1), CString("1.2")); // standard rounding of the binary value
    EXPECT_EQ(FormatFixed(2.0 / 3.0, 2), CString("0.67"));
    EXPECT_EQ(FormatFixed(-3.5, 0), CString("-4"));
    // 31 digits, the point and one decimal make 33. Only the length is compared, as 1e30 has no
    // exact binary value and its later digits are not zeros.
    EXPECT_EQ(FormatFixed(1e30, 1).GetLength(), 33);
}

// Out of memory and out of disk ignore the text, the path codes put it in quotes, and 0 or an
// unknown code such as 17 shows it alone. The "x%d" case makes sure that a path is never read as a
// format.
TEST(Exception, MessagesByCode) {
    struct Case {
        CException error;
        const char* expected;
    } cases[] = {
        {CException(errorOutOfMemory), "Out of memory"},
        {CException(errorOutOfDisk, "ignored"), "Out of diskspace"},
        {CException(errorOpenFile, "/w/a.fts"), "Unable to open file: \"/w/a.fts\""},
        {CException(errorSaveFile, "/w/b.tif"), "Unable to save file: \"/w/b.tif\""},
        {CException(errorInvalidPath, "x%d"), "Invalid path: \"x%d\""},
        {CException(0, "Own text."), "Own text."},
        {CException(CString("Also own.")), "Also own."},
        {CException(17, "Code 17."), "Code 17."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.error.GetErrorMessage(), CString(c.expected)) << "code " << c.error.GetCode();
    try {
        ThrowOutOfMemory();
    } catch (const CException& e) {
        EXPECT_EQ(e.GetCode(), errorOutOfMemory);
        EXPECT_TRUE(e.GetText().IsEmpty());
    }
    try {
        ThrowMessage("Bad.");
    } catch (const CException& e) {
        EXPECT_EQ(e.GetCode(), 0);
        EXPECT_EQ(e.GetErrorMessage(), CString("Bad."));
    }
}

// The path alone exceeds FormatString's limit of a million bytes, yet the message must come out
// whole rather than fail with a second error. The 23 extra characters are the 22 of the wording up
// to and including the opening quote, plus the closing quote.
TEST(Exception, MessageOfAnOverlongPathStillBuilds) {
    std::string path(1500000, 'p');
    CString message = CException(errorOpenFile, CString(path)).GetErrorMessage();
    EXPECT_EQ(message.GetLength(), int(path.size()) + 23);
}

} // namespace

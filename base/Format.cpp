/*
 * Builds text from a small printf-like format. Arguments arrive tagged as number or text, so a
 * directive that does not match its argument still reads a valid value. FormatStringArgs walks the
 * format once, appending literal runs and converted arguments to a bounded buffer, then copies the
 * result into a string. Floating-point values take the separate path in FormatFixed.
 */
#include "base/Format.h"

#include <cstdio>
#include <string>

#include "base/WORM.h"

static constexpr int64_t kFormatBufferSize = 1000000;

// Decimal digits of the magnitude, left-padded with '0' to `width` digits.
static std::string Digits(uint64_t magnitude, int width) {
    std::string digits = std::to_string(magnitude);
    // A width of 0 or less adds nothing; a negative number without a width arrives here with -1.
    if (int(digits.size()) < width) digits.insert(0, size_t(width) - digits.size(), '0');
    return digits;
}

static std::string FormatDecimal(int64_t value, int width, bool grouped) {
    bool negative = value < 0;
    // Subtracting as unsigned gives the right magnitude even for INT64_MIN, whose negation does
    // not fit in int64_t.
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    // The width counts the sign, as in "%03d".
    std::string digits = Digits(magnitude, negative ? width - 1 : width);
    if (grouped) {
        // Working from the right keeps the remaining positions valid: 1234567 gets commas at 4 and
        // then 1, giving 1,234,567. Padding zeros are grouped too, and commas do not count towards
        // the width.
        for (int i = int(digits.size()) - 3; i > 0; i -= 3)
            digits.insert(size_t(i), 1, ',');
    }
    return negative ? "-" + digits : digits;
}

static std::string FormatHex(int64_t value, int width) {
    // Values of the 32-bit range print as their 32-bit pattern, so -1 is "ffffffff".
    uint64_t bits =
        value >= INT32_MIN && value <= int64_t(UINT32_MAX) ? uint64_t(uint32_t(value)) : uint64_t(value);
    char text[32];
    std::snprintf(text, sizeof text, "%llx", (unsigned long long)bits);
    std::string hex(text);
    if (int(hex.size()) < width) hex.insert(0, size_t(width) - hex.size(), '0');
    return hex;
}

CString FormatStringArgs(const char* format, std::initializer_list<SFormatArg> args) {
    CWORM out(kFormatBufferSize);
    if (!format) return CString();
    const SFormatArg* next = args.begin();
    const SFormatArg* const last = args.end();
    static const SFormatArg kMissing(""); // reads as 0 for numbers, empty for text
    auto take = [&]() -> const SFormatArg& { return next != last ? *next++ : kMissing; };
    auto put = [&](const std::string& text) { out.Write(text.data(), int64_t(text.size())); };
    int64_t lastNumber = 1; // %p before any number writes nothing

    const char* p = format;
    while (*p) {
        const char* literal = p;
        while (*p && *p != '%')
            ++p;
        if (p > literal) out.Write(literal, p - literal);
        if (!*p) break;
        ++p; // '%'
        int width = 0;
        // Exactly one digit is taken: "%3d" prints 7 as 007, but in "%03d" the 0 is the width and
        // "3d" comes out as text.
        if (*p >= '0' && *p <= '9') width = *p++ - '0';
        char directive = *p;
        if (!directive) break; // a trailing '%' writes nothing
        ++p;
        switch (directive) {
        case '%':
            put("%");
            break;
        case 'd':
        case 'D':
        case 'x': {
            const SFormatArg& arg = take();
            int64_t value = arg.isText ? 0 : arg.number;
            put(directive == 'x' ? FormatHex(value, width) : FormatDecimal(value, width, directive == 'D'));
            lastNumber = value;
            break;
        }
        case 's': {
            const SFormatArg& arg = take();
            if (arg.isText)
                out.Write(arg.text.c_str(), arg.text.GetLength());
            else
                put(std::to_string(arg.number));
            break;
        }
        case 'p':
            // Takes no argument: "%d file%p" gives "1 file" but "0 files". A number printed
            // through %s does not count, since only the numeric directives set lastNumber.
            if (lastNumber != 1) put("s");
            break;
        default:
            // An unknown directive is written without its percent sign or width and uses up no
            // argument.
            out.Write(&directive, 1);
            break;
        }
    }
    return CString(
        std::string_view(reinterpret_cast<const char*>(out.GetPointer()), size_t(out.GetLength())));
}

CString FormatFixed(double value, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 60) decimals = 60;
    char local[64];
    int n = std::snprintf(local, sizeof local, "%.*f", decimals, value);
    if (n < 0) return CString();
    // snprintf returns the length needed without the terminator, so 63 still fits. A longer
    // result, such as 1e300, is formatted again into a string of the right size, whose extra
    // terminator byte is then cut off.
    if (size_t(n) < sizeof local) return CString(local, n);
    std::string text(size_t(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
    text.resize(size_t(n));
    return CString(std::move(text));
}

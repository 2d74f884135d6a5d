/*
 * Turns text into integers and strips blanks at both ends. ParseInteger does the number work in
 * one pass over the C string, and ParseIntegerOr drops its success flag. The scans need no length
 * check, because the terminating zero is neither blank nor digit and ends every loop.
 */
#include "base/Text.h"

#include <climits>
#include <cstdint>

static bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseInteger(const CString& text, int& value, int defaultValue) {
    const char* p = text.c_str();
    while (IsBlank(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';

    // A digit must follow the x; otherwise "0xg" goes on to the decimal branch, which reads the 0
    // and succeeds.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexValue(p[2]) >= 0) {
        // Hexadecimal keeps the low 32 bits, so "0xFFFFFFFF" is the bit pattern of -1.
        uint32_t bits = 0;
        for (p += 2; HexValue(*p) >= 0; ++p)
            bits = bits * 16 + uint32_t(HexValue(*p));
        if (negative) bits = 0u - bits;
        value = int(int32_t(bits));
        return true;
    }
    if (*p < '0' || *p > '9') {
        value = defaultValue;
        return false;
    }
    // Decimal saturates at the int range instead of overflowing.
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // Clamping at each digit keeps the 64-bit product from overflowing. The cap is 2147483648,
        // one above INT_MAX, so that "-2147483648" still parses exactly; the positive case is
        // lowered below.
        if (magnitude > int64_t(INT_MAX) + 1) magnitude = int64_t(INT_MAX) + 1;
    }
    int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT_MAX) signedValue = INT_MAX;
    value = int(signedValue);
    return true;
}

int ParseIntegerOr(const CString& text, int defaultValue) {
    int value;
    // Sets value on success and failure alike, so it is never returned uninitialized.
    ParseInteger(text, value, defaultValue);
    return value;
}

CString Trim(const CString& text) {
    int start = 0, end = text.GetLength();
    while (start < end && IsBlank(text[start]))
        ++start;
    while (end > start && IsBlank(text[end - 1]))
        --end;
    return text.Mid(start, end - start);
}

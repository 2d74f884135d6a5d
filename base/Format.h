#pragma once
// FormatString: %d %D %x %s %p %% with an optional one-digit width (zero padding).
// %p writes "s" unless the last number formatted was 1. Built in a 1000000-byte CWORM:
// a longer result throws code 2. Floats never go through here (use FormatFixed).
#include <cstdint>
#include <initializer_list>

#include "base/CString.h"

struct SFormatArg {
    SFormatArg(int v) : number(v) {}
    SFormatArg(unsigned v) : number(v) {}
    SFormatArg(long v) : number(v) {}
    SFormatArg(long long v) : number(v) {}
    SFormatArg(unsigned long v) : number(int64_t(v)) {}
    SFormatArg(const CString& v) : isText(true), text(v) {}
    SFormatArg(const char* v) : isText(true), text(v) {}
    bool isText = false;
    int64_t number = 0;
    CString text;
};

CString FormatStringArgs(const char* format, std::initializer_list<SFormatArg> args);

template <class... TArgs> CString FormatString(const char* format, const TArgs&... args) {
    return FormatStringArgs(format, {SFormatArg(args)...});
}

// Standard fixed-point formatting of a float ("%.1f" style) with `decimals` digits.
CString FormatFixed(double value, int decimals);

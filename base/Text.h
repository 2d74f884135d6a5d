#pragma once
#include "base/CString.h"

// Skips leading blanks, one sign, then "0x" hex digits or decimal digits; stops at the first
// other character. Without any digit: returns false and `value` = `defaultValue`.
bool ParseInteger(const CString& text, int& value, int defaultValue = 0);
int ParseIntegerOr(const CString& text, int defaultValue = 0);
// Removes leading and trailing tabs, line feeds, carriage returns and spaces.
CString Trim(const CString& text);

#pragma once
// CException: the one exception type the program throws, a code and a text.
// Codes 2..6 have fixed messages (GetErrorMessage); any other code carries its own text.
#include "base/CString.h"

enum ErrorCode {
    errorGeneral = 0,
    errorOutOfMemory = 2,  // "Out of memory"
    errorOutOfDisk = 3,    // "Out of diskspace"
    errorOpenFile = 4,     // "Unable to open file: \"%s\""
    errorSaveFile = 5,     // "Unable to save file: \"%s\""
    errorInvalidPath = 6,  // "Invalid path: \"%s\""
};

class CException {
public:
    CException(int code, const CString& text = CString()) : m_code(code), m_text(text) {}
    explicit CException(const CString& text) : m_code(errorGeneral), m_text(text) {}

    int GetCode() const { return m_code; }
    const CString& GetText() const { return m_text; }
    // The message shown to the user.
    CString GetErrorMessage() const;

private:
    int m_code;
    CString m_text;
};

[[noreturn]] void ThrowOutOfMemory();
[[noreturn]] void ThrowMessage(const CString& text);  // code 0 with its own text

#pragma once
// CException: the one exception type the program throws, a code and a text.
// Codes 2..6 have fixed messages (GetErrorMessage); any other code carries its own text.
#include "base/CString.h"

enum ErrorCode {
    errorGeneral = 0,
    errorOutOfMemory = 2, // "Out of memory"
    errorOutOfDisk = 3,   // "Out of diskspace"
    errorOpenFile = 4,    // "Unable to open file: \"%s\""
    errorSaveFile = 5,    // "Unable to save file: \"%s\""
    errorInvalidPath = 6, // "Invalid path: \"%s\""
};

class CException {
public:
    CException(int code, const CString& text = CString()) : m_code(code), m_text(text) {}
    // With the system's reason for a failed file operation (strerror of errno).
    CException(int code, const CString& text, const CString& reason)
        : m_code(code), m_text(text), m_reason(reason) {}
    explicit CException(const CString& text) : m_code(errorGeneral), m_text(text) {}

    int GetCode() const { return m_code; }
    const CString& GetText() const { return m_text; }
    // The message shown to the user.
    CString GetErrorMessage() const;
    // The system's reason ("No space left on device"), empty when none was recorded.
    const CString& GetReason() const { return m_reason; }
    // The message followed by the reason in parentheses, when there is one: what the command
    // line and a node's message show.
    CString GetFullMessage() const;

private:
    int m_code;
    CString m_text;
    CString m_reason;
};

[[noreturn]] void ThrowOutOfMemory();
// Throws `code` with `path` and the reason of the current errno.
[[noreturn]] void ThrowFileError(int code, const CString& path);
[[noreturn]] void ThrowMessage(const CString& text); // code 0 with its own text

/*
 * Turns error codes into user messages and throws the program's exceptions. For file errors the
 * stored text is the path, which goes into a fixed sentence; the system's reason is kept apart and
 * added only by GetFullMessage.
 */
#include "base/Exception.h"

#include <cerrno>
#include <cstring>

#include "base/Format.h"

CString CException::GetErrorMessage() const {
    const char* pathFormat = nullptr;
    switch (m_code) {
    case errorOutOfMemory:
        return "Out of memory";
    case errorOutOfDisk:
        return "Out of diskspace";
    case errorOpenFile:
        pathFormat = "Unable to open file: \"%s\"";
        break;
    case errorSaveFile:
        pathFormat = "Unable to save file: \"%s\"";
        break;
    case errorInvalidPath:
        pathFormat = "Invalid path: \"%s\"";
        break;
    default:
        // Returning here means pathFormat is set whenever the formatting below is reached.
        return m_text;
    }
    try {
        return FormatString(pathFormat, m_text);
    } catch (const CException&) {
        // The message is built inside error handlers: never fail here, even for a path too long
        // for the formatter.
        std::string message(pathFormat);
        // Plain replacement has no length limit, and a percent sign in the path stays as it is.
        message.replace(message.find("%s"), 2, m_text.Std());
        return CString(std::move(message));
    }
}

CString CException::GetFullMessage() const {
    if (m_reason.IsEmpty()) return GetErrorMessage();
    return GetErrorMessage() + " (" + m_reason + ")";
}

void ThrowFileError(int code, const CString& path) {
    // Copied first, because building the strings below may change errno.
    const int error = errno;
    throw CException(code, path, error != 0 ? CString(std::strerror(error)) : CString());
}

void ThrowOutOfMemory() {
    throw CException(errorOutOfMemory);
}

void ThrowMessage(const CString& text) {
    throw CException(errorGeneral, text);
}

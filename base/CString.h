#pragma once
// CString: the program's text value. Built on std::string; a default-constructed string is empty.
// Names (properties, commands, extensions, map keys) compare with EqualsNoCase; operator== is exact.
#include <compare>
#include <cstring>
#include <string>
#include <string_view>

class CString {
public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}
    CString(const char* text, int length) : m_text(text, length > 0 ? size_t(length) : 0) {}
    CString(std::string text) : m_text(std::move(text)) {}
    CString(std::string_view text) : m_text(text) {}

    int GetLength() const { return int(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    const char* c_str() const { return m_text.c_str(); }
    const std::string& Std() const { return m_text; }
    std::string& Std() { return m_text; }
    char operator[](int index) const { return m_text[size_t(index)]; }
    char GetAt(int index) const { return m_text[size_t(index)]; }
    void Empty() { m_text.clear(); }

    // Case-insensitive equality of the program's names (same length, equal after lower-casing).
    bool EqualsNoCase(const CString& other) const;
    bool EqualsNoCase(const char* other) const;
    // Case-insensitive ordering (used for sorting file names).
    int CompareNoCase(const CString& other) const;

    bool operator==(const CString& other) const { return m_text == other.m_text; }
    bool operator==(const char* other) const { return m_text == (other ? other : ""); }
    std::strong_ordering operator<=>(const CString& other) const { return m_text <=> other.m_text; }

    CString& operator+=(const CString& other) { m_text += other.m_text; return *this; }
    CString& operator+=(const char* other) { m_text += other ? other : ""; return *this; }
    CString& operator+=(char c) { m_text += c; return *this; }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_text + b.m_text); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.m_text + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.m_text); }

    // Substrings; out-of-range arguments are clamped.
    CString Mid(int start, int count = -1) const;
    CString Left(int count) const { return Mid(0, count); }
    CString Right(int count) const;
    // Index of the first / last occurrence, -1 when absent.
    int Find(char c, int start = 0) const;
    int ReverseFind(char c) const;
    CString ToLower() const;

private:
    std::string m_text;
};

// Hash support so CString can key standard containers exactly (not case-insensitively).
template <> struct std::hash<CString> {
    size_t operator()(const CString& s) const noexcept { return std::hash<std::string>()(s.Std()); }
};

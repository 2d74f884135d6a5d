/*
 * Compares, cuts and searches text byte by byte, with lengths and positions counted in bytes. The
 * case-blind functions and ToLower share LowerChar, so they agree on which letters match. Mid and
 * Right clamp out-of-range arguments instead of failing.
 */
#include "base/CString.h"

#include <algorithm>
#include <cctype>

// std::tolower is undefined for negative values other than EOF, so bytes above 127 must pass as
// unsigned char.
static inline unsigned char LowerChar(char c) { return (unsigned char)std::tolower((unsigned char)c); }

bool CString::EqualsNoCase(const CString& other) const {
    if (m_text.size() != other.m_text.size()) return false;
    for (size_t i = 0; i < m_text.size(); ++i)
        if (LowerChar(m_text[i]) != LowerChar(other.m_text[i])) return false;
    return true;
}

bool CString::EqualsNoCase(const char* other) const { return EqualsNoCase(CString(other)); }

int CString::CompareNoCase(const CString& other) const {
    size_t n = std::min(m_text.size(), other.m_text.size());
    for (size_t i = 0; i < n; ++i) {
        int a = LowerChar(m_text[i]), b = LowerChar(other.m_text[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    // With equal common parts the shorter text sorts first: "ab" against "ABC" gives -1.
    if (m_text.size() == other.m_text.size()) return 0;
    return m_text.size() < other.m_text.size() ? -1 : 1;
}

CString CString::Mid(int start, int count) const {
    int len = GetLength();
    if (start < 0) start = 0;
    if (start >= len) return CString();
    // A negative count means up to the end. Comparing with len - start avoids overflowing start +
    // count; "abcdef" with start 4 and count 5 gives "ef".
    if (count < 0 || count > len - start) count = len - start;
    return CString(m_text.substr(size_t(start), size_t(count)));
}

CString CString::Right(int count) const {
    int len = GetLength();
    if (count <= 0) return CString();
    if (count >= len) return *this;
    return CString(m_text.substr(size_t(len - count)));
}

int CString::Find(char c, int start) const {
    if (start < 0) start = 0;
    // A start beyond the end finds nothing and gives -1.
    size_t pos = m_text.find(c, size_t(start));
    return pos == std::string::npos ? -1 : int(pos);
}

int CString::ReverseFind(char c) const {
    size_t pos = m_text.rfind(c);
    return pos == std::string::npos ? -1 : int(pos);
}

CString CString::ToLower() const {
    std::string out = m_text;
    for (char& c : out) c = char(LowerChar(c));
    return CString(std::move(out));
}

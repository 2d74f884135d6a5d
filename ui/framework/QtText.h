#pragma once
// Conversions between the program's text (UTF-8; text that is not valid UTF-8 is read as
// Latin-1, the program's single-byte character set) and Qt's strings and rectangles.
#include <QRect>
#include <QString>

#include "base/CString.h"
#include "ui/framework/Geometry.h"

QString ToQString(const CString& text);
CString ToCString(const QString& text);

inline QRect ToQRect(const SRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}
inline SRect ToSRect(const QRect& r) {
    return SRect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
}

/*
 * Converts text both ways, decoding bytes as UTF-8 first and rereading the same bytes as Latin-1
 * if that fails.
 */
#include "ui/framework/QtText.h"

#include <QStringDecoder>

QString ToQString(const CString& text) {
    QByteArrayView bytes(text.c_str(), text.GetLength());
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString result = decoder.decode(bytes);
    if (decoder.hasError()) return QString::fromLatin1(bytes);
    return result;
}

CString ToCString(const QString& text) {
    return CString(text.toUtf8().toStdString());
}

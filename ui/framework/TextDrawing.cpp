/*
 * Draws text with a QPainter opened on the context's bitmap for each call. Text in a rectangle is
 * clipped to it and either word-wrapped or reduced to one line, while text at a point is rotated
 * and not clipped. One shared observer, empty by default, hears of each single line drawn with the
 * ellipsis flag.
 */
#include "ui/framework/TextDrawing.h"

#include <QFontMetrics>
#include <QPainter>

#include "ui/framework/QtText.h"

namespace {

QColor ToQColor(SColor c) {
    return QColor(c.red, c.green, c.blue);
}

std::function<void(const STextLineDrawn&)>& TextLineObserver() {
    static std::function<void(const STextLineDrawn&)> observer;
    return observer;
}

} // namespace

void DrawTextInRect(CDrawContext& dc, const CString& text, const SRect& r, const CFont& font, SColor color,
                    unsigned format) {
    if (!dc.CanDraw() || r.IsEmpty() || text.IsEmpty() || !font.IsValid()) return;
    QPainter painter(&dc.GetBitmap()->GetImage());
    painter.setFont(font.GetQFont());
    painter.setPen(ToQColor(color));
    QRect rect = ToQRect(r);
    painter.setClipRect(rect);

    // Centre wins over right when both bits are set; left is simply the absence of both.
    int flags = (format & textCenter)  ? Qt::AlignHCenter
                : (format & textRight) ? Qt::AlignRight
                                       : Qt::AlignLeft;
    QString string = ToQString(text);
    if (format & textWordBreak && !(format & textSingleLine)) {
        painter.drawText(rect, flags | Qt::AlignTop | Qt::TextWordWrap, string);
        return;
    }
    // Line breaks become spaces to keep the text on one line; "\r\n" yields two.
    string.replace('\n', ' ');
    string.replace('\r', ' ');
    if (format & textEndEllipsis) {
        const QString whole = string;
        string = QFontMetrics(font.GetQFont()).elidedText(string, Qt::ElideRight, rect.width());
        // The observer gets the uncut text and a pointer to the caller's font, and runs before the
        // line is drawn, with the painter still open on the bitmap.
        if (const auto& observer = TextLineObserver())
            observer(STextLineDrawn{ToCString(whole), r, &font, string != whole});
    }
    flags |= (format & textVCenter) ? Qt::AlignVCenter : Qt::AlignTop;
    painter.drawText(rect, flags | Qt::TextSingleLine, string);
}

void DrawTextAt(CDrawContext& dc, const CString& text, int x, int y, const CFont& font, SColor color) {
    if (!dc.CanDraw() || text.IsEmpty() || !font.IsValid()) return;
    QPainter painter(&dc.GetBitmap()->GetImage());
    painter.setFont(font.GetQFont());
    painter.setPen(ToQColor(color));
    painter.translate(x, y);
    // Escapement is in tenths of a degree and Qt turns clockwise, hence the sign: 900 becomes -90,
    // text running upwards. Translating first makes (x, y) the pivot.
    painter.rotate(-font.GetEscapement() / 10.0);
    // drawText takes the baseline here, so the ascent moves the text's top to the point.
    painter.drawText(QPointF(0, QFontMetrics(font.GetQFont()).ascent()), ToQString(text));
}

int MeasureTextWidth(const CString& text, const CFont& font) {
    return QFontMetrics(font.GetQFont()).horizontalAdvance(ToQString(text));
}

void SetTextLineObserver(std::function<void(const STextLineDrawn&)> observer) {
    TextLineObserver() = std::move(observer);
}

/*
 * Cuts equally sized cells out of strip bitmaps into separate 32-bit icons and draws them by alpha
 * blending. Create sets the cell size and has to come before Add, which throws otherwise. Create
 * and Release both drop the icons held so far, so indexes handed out earlier stop being valid.
 */
#include "ui/framework/ImageList.h"

#include <QPixmap>

#include "base/Exception.h"
#include "ui/framework/DrawPrimitives.h"

void CImageList::Create(int iconWidth, int iconHeight) {
    if (iconWidth <= 0 || iconHeight <= 0) ThrowMessage("An icon list needs a positive icon size.");
    m_width = iconWidth;
    m_height = iconHeight;
    m_icons.clear();
}

void CImageList::Release() {
    m_width = m_height = 0;
    m_icons.clear();
}

int CImageList::Add(const CBitmap& strip, const CBitmap* mask, int x, int y) {
    if (!IsValid()) ThrowMessage("The icon list was not created.");
    if (!strip.IsValid()) ThrowMessage("The icon strip is empty.");
    QImage colors = strip.GetImage().convertToFormat(QImage::Format_RGB32);
    // Set pixels of a monochrome mask are white; read by colour, the test holds whatever order
    // the palette was stored in.
    QImage maskImage;
    if (mask && mask->IsValid()) maskImage = mask->GetImage();

    CBitmap icon;
    icon.Create32(m_width, m_height);
    // The icon starts wholly transparent, because the loops skip pixels that fall outside the
    // strip and leave them as they are here.
    icon.SetAlpha(icon.GetRect(), 0);
    for (int row = 0; row < m_height; ++row) {
        int sy = y + row;
        if (sy < 0 || sy >= colors.height()) continue;
        const uint32_t* src = reinterpret_cast<const uint32_t*>(colors.constScanLine(sy));
        uint32_t* dst = icon.GetRow32(row);
        for (int col = 0; col < m_width; ++col) {
            int sx = x + col;
            if (sx < 0 || sx >= colors.width()) continue;
            bool transparent = false;
            if (!maskImage.isNull()) {
                // Pixels beyond the edge of a mask smaller than the strip count as transparent.
                transparent = sx >= maskImage.width() || sy >= maskImage.height() ||
                              qGray(maskImage.pixel(sx, sy)) >= 128;
            }
            // A pixel is either 0 or opaque with its colour unchanged, so it is valid
            // premultiplied data without any scaling.
            dst[col] = transparent ? 0u : (src[sx] | 0xFF000000u);
        }
    }
    m_icons.push_back(std::move(icon));
    return GetCount() - 1;
}

QIcon CImageList::GetIcon(int index) const {
    return QIcon(QPixmap::fromImage(GetImage(index)));
}

void CImageList::Draw(CDrawContext& dc, int index, int x, int y) const {
    if (index < 0 || index >= GetCount()) return;
    CMemoryDC source(const_cast<CBitmap&>(m_icons[size_t(index)]));
    AlphaBlendBitmap(dc, SRect(x, y, x + m_width, y + m_height), source, SRect(0, 0, m_width, m_height), 255,
                     true);
}

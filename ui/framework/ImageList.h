#pragma once
// CImageList: a list of equally sized masked icons, each cut from a strip bitmap (and the same
// cell of a one-bit mask, whose set (white) pixels mark transparent icon pixels). The icons are kept
// as premultiplied 32-bit images. User-interface thread only.
#include <QIcon>
#include <QImage>
#include <vector>

#include "ui/framework/Bitmap.h"
#include "ui/framework/MemoryDC.h"

class CImageList {
public:
    void Create(int iconWidth, int iconHeight);
    void Release();

    // Copies the cell at (x, y) of the strip (and of the mask when given) into a new icon;
    // returns its index. Strip pixels outside the strip are transparent.
    int Add(const CBitmap& strip, const CBitmap* mask, int x, int y);

    bool IsValid() const { return m_width > 0; }
    int GetIconWidth() const { return m_width; }
    int GetIconHeight() const { return m_height; }
    int GetCount() const { return int(m_icons.size()); }
    // Icon `index` as premultiplied 32-bit pixels (alpha 0 where the mask is set).
    const QImage& GetImage(int index) const { return m_icons[size_t(index)].GetImage(); }
    QIcon GetIcon(int index) const;
    // Composites icon `index` with its top-left corner at (x, y).
    void Draw(CDrawContext& dc, int index, int x, int y) const;

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<CBitmap> m_icons;
};

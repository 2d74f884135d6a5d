#pragma once
// CDrawContext: the target of the drawing primitives, one bitmap selected into it.
// CMemoryDC: an off-screen drawing context; it selects a bitmap at creation (or nothing, for
// the variant that selects later) and remembers the bitmap that the first selection
// displaced. Contexts do not own their bitmaps. User-interface thread only.
#include "ui/framework/Bitmap.h"

class CDrawContext {
public:
    explicit CDrawContext(CBitmap* bitmap = nullptr) : m_bitmap(bitmap) {}
    virtual ~CDrawContext() = default;

    CBitmap* GetBitmap() const { return m_bitmap; }
    // False when no usable 32-bit bitmap is selected; primitives then draw nothing.
    bool CanDraw() const { return m_bitmap && m_bitmap->IsValid() && m_bitmap->Is32Bit(); }
    int GetWidth() const { return m_bitmap ? m_bitmap->GetWidth() : 0; }
    int GetHeight() const { return m_bitmap ? m_bitmap->GetHeight() : 0; }
    SRect GetRect() const { return SRect(0, 0, GetWidth(), GetHeight()); }

protected:
    CBitmap* m_bitmap;
};

class CMemoryDC : public CDrawContext {
public:
    CMemoryDC() = default;
    explicit CMemoryDC(CBitmap& bitmap)
        : CDrawContext(&bitmap), m_firstDisplaced(nullptr), m_selected(true) {}
    CMemoryDC(const CMemoryDC&) = delete;
    CMemoryDC& operator=(const CMemoryDC&) = delete;

    // Selects `bitmap` and returns the bitmap it displaced.
    CBitmap* SelectBitmap(CBitmap* bitmap) {
        CBitmap* previous = m_bitmap;
        if (!m_selected) {
            m_firstDisplaced = previous;
            m_selected = true;
        }
        m_bitmap = bitmap;
        return previous;
    }
    // Puts the first displaced bitmap back.
    void RestoreBitmap() { m_bitmap = m_firstDisplaced; }

private:
    CBitmap* m_firstDisplaced = nullptr;
    bool m_selected = false;
};

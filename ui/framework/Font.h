#pragma once
// CFont: a font of the user interface over QFont, with its line height and average character
// width measured once, the first time they are asked for.
//
// Create takes a face list ("Tahoma;DejaVu Sans"): each face is tried in order and the first
// whose name occurs, ignoring case, within the family that the font system reports for the
// created font is kept; when none does, the last one created is kept. A negative height asks
// for that character height in pixels, a positive one for that cell height. The escapement
// (tenths of a degree, counter-clockwise) rotates text drawn with the font; a list of several
// faces creates its fonts without escapement. User-interface thread only.
#include <QFont>

#include "base/CString.h"

class CFont {
public:
    CFont() = default;

    // False (and the previous font kept) when the face list names no face.
    bool Create(const CString& faceList, int height, int weight, bool italic = false, bool underline = false,
                bool strikeOut = false, bool oemCharset = false, int escapement = 0);
    void Release();

    bool IsValid() const { return m_valid; }
    const QFont& GetQFont() const { return m_font; }
    int GetEscapement() const { return m_escapement; }
    // The face name the font system reports for the created font.
    CString GetFaceName() const;
    // Character cell height plus external leading.
    int GetLineHeight() const;
    int GetAverageCharWidth() const;

private:
    void Measure() const;

    QFont m_font;
    bool m_valid = false;
    int m_escapement = 0;
    mutable int m_lineHeight = -1;
    mutable int m_averageCharWidth = 0;
};

// Character height in pixels for a point size: -(points x dpi / 72), multiplied then divided
// with rounding. The one-argument form uses the screen's vertical resolution.
int PointsToPixelHeight(int points, int dotsPerInch);
int PointsToPixelHeight(int points);

// Makes Tahoma, the face the layout is measured for, available to the program: the system's,
// or else the metric-compatible face of Debian's fonts-wine package. True when it is there.
// Every CFont::Create asks for it first. User-interface thread only.
bool EnsureLayoutFace();

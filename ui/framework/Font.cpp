/*
 * Turns a list of face names and a height into a QFont and answers questions about its size.
 * CFont::Create makes sure the layout face is available, then tries the faces in order through
 * MakeFont. Metrics are measured only when first asked for and cached until the next Create or
 * Release. PointsToPixelHeight returns negative heights, which MakeFont reads as character height
 * rather than cell height.
 */
#include "ui/framework/Font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/framework/QtText.h"

namespace {

// Faces the program brings along where the system lacks them: the layout of the panes is
// measured for Tahoma, and Debian's fonts-wine package ships a face of that name with
// Tahoma's metrics (outside fontconfig's folders, so it is added for this program only).
const char* const kProgramFaceFiles[] = {
    "/usr/share/wine/fonts/tahoma.ttf",
    "/usr/share/wine/fonts/tahomabd.ttf",
};
constexpr const char* kLayoutFace = "Tahoma";

QFont MakeFont(const QString& face, int height, int weight, bool italic, bool underline, bool strikeOut) {
    QFont font(face);
    font.setWeight(QFont::Weight(std::clamp(weight <= 0 ? 400 : weight, 1, 1000)));
    font.setItalic(italic);
    font.setUnderline(underline);
    font.setStrikeOut(strikeOut);
    font.setStyleStrategy(QFont::PreferAntialias);
    if (height < 0) {
        font.setPixelSize(-height);
    } else if (height > 0) {
        // A positive height is the whole cell: scale the character height to fit it.
        font.setPixelSize(height);
        int cell = QFontMetrics(font).height();
        // With height 16 and a measured cell of 20 the size becomes 256 / 20 = 12. The minimum of
        // 1 is needed because Qt rejects a pixel size of 0.
        if (cell > 0 && cell != height) font.setPixelSize(std::max(1, height * height / cell));
    } else {
        font.setPixelSize(13);
    }
    return font;
}

} // namespace

// The search runs once per process and its result is kept, a failure included. The font database
// needs a QGuiApplication, so the first call must come after that is constructed.
bool EnsureLayoutFace() {
    static const bool present = [] {
        if (QFontDatabase::families().contains(kLayoutFace, Qt::CaseInsensitive)) return true;
        bool added = false;
        for (const char* file : kProgramFaceFiles)
            if (QFontDatabase::addApplicationFont(file) >= 0) added = true;
        return added && QFontDatabase::families().contains(kLayoutFace, Qt::CaseInsensitive);
    }();
    return present;
}

bool CFont::Create(const CString& faceList, int height, int weight, bool italic, bool underline,
                   bool strikeOut, bool oemCharset, int escapement) {
    (void)oemCharset; // one character set serves everything here
    std::vector<QString> faces;
    for (const QString& face : ToQString(faceList).split(';', Qt::SkipEmptyParts)) {
        QString trimmed = face.trimmed();
        if (!trimmed.isEmpty()) faces.push_back(trimmed);
    }
    // Returning before any member is touched leaves an earlier font intact.
    if (faces.empty()) return false;
    EnsureLayoutFace();

    QFont chosen;
    for (const QString& face : faces) {
        chosen = MakeFont(face, height, weight, italic, underline, strikeOut);
        // Qt silently substitutes a missing face, so the resolved family is compared with the
        // requested one. If no face matches, the last in the list stays chosen and Create still
        // succeeds.
        if (QFontInfo(chosen).family().contains(face, Qt::CaseInsensitive)) break;
    }
    m_font = chosen;
    m_valid = true;
    // Only a list with a single face keeps its escapement.
    m_escapement = faces.size() > 1 ? 0 : escapement;
    // A negative line height marks both metrics as unmeasured, since Measure fills the two
    // together.
    m_lineHeight = -1;
    m_averageCharWidth = 0;
    return true;
}

void CFont::Release() {
    m_font = QFont();
    m_valid = false;
    m_escapement = 0;
    m_lineHeight = -1;
    m_averageCharWidth = 0;
}

CString CFont::GetFaceName() const {
    return m_valid ? ToCString(QFontInfo(m_font).family()) : CString();
}

void CFont::Measure() const {
    QFontMetrics metrics(m_font);
    m_lineHeight = metrics.height() + metrics.leading();
    m_averageCharWidth = metrics.averageCharWidth();
}

int CFont::GetLineHeight() const {
    if (m_lineHeight < 0) Measure();
    return m_lineHeight;
}

int CFont::GetAverageCharWidth() const {
    if (m_lineHeight < 0) Measure();
    return m_averageCharWidth;
}

// Rounds to the nearest pixel, halves away from zero: 10 points at 96 dpi give (960 + 36) / 72 =
// 13, returned as -13. The wide product avoids integer overflow in the multiplication.
int PointsToPixelHeight(int points, int dotsPerInch) {
    long long product = (long long)points * dotsPerInch;
    long long rounded = product >= 0 ? (product + 36) / 72 : (product - 36) / 72;
    return -int(rounded);
}

int PointsToPixelHeight(int points) {
    int dpi = 96;
    // Without a GUI application or a primary screen the 96 dpi default stands.
    if (QGuiApplication* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        (void)app;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            dpi = int(std::lround(screen->logicalDotsPerInchY()));
    }
    return PointsToPixelHeight(points, dpi);
}

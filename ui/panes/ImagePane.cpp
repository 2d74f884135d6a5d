#include "ui/panes/ImagePane.h"

#include <cmath>

#include "base/Exception.h"
#include "image/DisplayBitmap.h"
#include "image/DisplayComposition.h"
#include "ui/framework/DrawPrimitives.h"
#include "ui/framework/TextDrawing.h"

namespace {

const SColor kBackground(32, 32, 32);
const SColor kMessageColor(128, 128, 128);
const SColor kBannerText(255, 247, 153);
const SColor kStarMark(255, 255, 0);
constexpr int kStarArm = 6;
constexpr int kBannerAlpha = 128;
constexpr int kMessageColumns = 60;
constexpr int kMessageLines = 4;

// trunc(size x zoom + 0.5) in single precision, for the canvas size of an aligned view.
int ScaledCanvasSide(float size, float zoom) {
    const float value = size * zoom + 0.5f;
    if (!(value >= 0.0f) || value > float(CBitmap::kMaxDimension)) ThrowOutOfMemory();
    return int(value);
}

// The picture of a render as a device bitmap (a copy), or nothing for an empty render.
void ToDeviceBitmap(CDisplayBitmap& picture, CBitmap& out) {
    out.Release();
    if (picture.IsEmpty()) return;
    CBitmap pixels;
    pixels.WrapPixels(picture.Bits(), picture.Width(), picture.Height(), picture.BytesPerLine());
    pixels.ConvertToDevice();
    out = std::move(pixels);
}

} // namespace

CImagePaneUI::~CImagePaneUI() {
    if (IImageNode* node = m_node.exchange(nullptr)) node->RemoveEventClient(this);
}

void CImagePaneUI::OnCreate(const SCreateInfo&, void*) {
    m_upToDate = true;
    SetTimer(kTimerId, kTimerPeriod);
}

void CImagePaneUI::OnDestroy() {
    KillTimer(kTimerId);
    if (IImageNode* node = m_node.exchange(nullptr)) node->RemoveEventClient(this);
}

void CImagePaneUI::SetStyle(const SVisualStyle* style) {
    m_style = style;
    Invalidate();
}

void CImagePaneUI::SetNode(IImageNode* node) {
    if (IImageNode* old = m_node.load()) old->RemoveEventClient(this);
    m_node = node;
    if (node) node->AddEventClient(this);
    UpdateDisplay();
}

void CImagePaneUI::SetZoom(float zoom) {
    m_zoom = std::isfinite(zoom) && zoom > 0.0f ? zoom : 1.0f;
    UpdateDisplay();
}

void CImagePaneUI::SetInvert(bool invert) {
    m_invert = invert;
    Invalidate();
}

void CImagePaneUI::SetShowStars(bool show) {
    m_showStars = show;
    Invalidate();
}

void CImagePaneUI::UpdateDisplay() {
    IImageNode* node = m_node.load();
    m_display.Release();
    m_starMarks.RemoveAll();
    if (!node) {
        m_upToDate = true;
        Invalidate();
        return;
    }
    m_upToDate = !node->NeedsUpdate();
    // Invalidated however the render ends, so a failed one shows the message state.
    struct SInvalidate {
        CImagePaneUI& pane;
        ~SInvalidate() { pane.Invalidate(); }
    } invalidate{*this};

    IImageNode* parent = node->GetParent();
    Transform2D toParent;
    Transform2D fromParent;
    float canvas[2] = {0.0f, 0.0f};
    if (parent && parent->GetChildTransform(node, &toParent, &fromParent, canvas)) {
        SRenderParams request;
        request.forward = toParent.Then(Transform2D::Scaling(m_zoom, m_zoom));
        request.inverse = Transform2D::Scaling(1.0f / m_zoom, 1.0f / m_zoom).Then(fromParent);
        request.applyLevelCurve = parent->GetPropertyBool("hdrCurvesProcessEnabled");
        if (request.applyLevelCurve) {
            request.gain = parent->GetPropertyFloat("hdrCurvesK1");
            request.knee = parent->GetPropertyFloat("hdrCurvesK2");
            request.blackPoint = parent->GetPropertyFloat("hdrCurvesBlackPoint");
        }
        CDisplayBitmap picture(ScaledCanvasSide(canvas[0], m_zoom), ScaledCanvasSide(canvas[1], m_zoom));
        node->RenderAligned(picture, request);
        CStarList stars;
        if (parent->GetChildStars(node, stars)) {
            ApplyTransform(request.forward, stars);
            m_starMarks = std::move(stars);
        }
        ToDeviceBitmap(picture, m_display);
    } else {
        std::unique_ptr<CDisplayBitmap> picture;
        node->RenderView(m_zoom, m_zoom, picture);
        if (picture) ToDeviceBitmap(*picture, m_display);
    }
}

SPoint CImagePaneUI::GetPictureOrigin() const {
    const SRect client = GetClientRect();
    const int w = m_display.IsValid() ? m_display.GetWidth() : 0;
    const int h = m_display.IsValid() ? m_display.GetHeight() : 0;
    return SPoint{client.left + (client.Width() - w) / 2, client.top + (client.Height() - h) / 2};
}

void CImagePaneUI::OnEraseBackground(CDrawContext&) {}

void CImagePaneUI::OnPaint(CDrawContext& dc) {
    if (!m_style) return;
    const SRect client = GetClientRect();
    if (m_display.IsValid())
        PaintPicture(dc, client);
    else
        PaintMessage(dc, client);
    if (!m_upToDate) PaintBanner(dc, client);
}

void CImagePaneUI::PaintPicture(CDrawContext& dc, const SRect& client) {
    const int w = m_display.GetWidth();
    const int h = m_display.GetHeight();
    const SPoint origin = GetPictureOrigin();
    const int left = origin.x;
    const int top = origin.y;
    CDrawContext picture(&m_display);
    if (m_invert)
        CopyBitmapRectInverted(dc, left, top, w, h, picture, 0, 0);
    else
        CopyBitmapRect(dc, left, top, w, h, picture, 0, 0);
    if (m_showStars) {
        for (const SStar& star : m_starMarks) {
            const int cx = int(star.x + float(left) + 0.5f);
            const int cy = int(star.y + float(top) + 0.5f);
            FillRectColor(dc, SRect(cx - kStarArm, cy, cx - 1, cy + 1), kStarMark);
            FillRectColor(dc, SRect(cx + 1, cy, cx + kStarArm, cy + 1), kStarMark);
            FillRectColor(dc, SRect(cx, cy - kStarArm, cx + 1, cy - 1), kStarMark);
            FillRectColor(dc, SRect(cx, cy + 1, cx + 1, cy + kStarArm), kStarMark);
        }
    }
    FillRectColor(dc, SRect(client.left, client.top, client.right, top), kBackground);
    FillRectColor(dc, SRect(client.left, top + h, client.right, client.bottom), kBackground);
    FillRectColor(dc, SRect(client.left, top, left, top + h), kBackground);
    FillRectColor(dc, SRect(left + w, top, client.right, top + h), kBackground);
}

void CImagePaneUI::PaintMessage(CDrawContext& dc, const SRect& client) {
    FillRectColor(dc, client, kBackground);
    IImageNode* node = m_node.load();
    if (!node) return;
    const CFont& font = m_style->largeFont;
    const int w = kMessageColumns * font.GetAverageCharWidth();
    const int h = kMessageLines * font.GetLineHeight();
    const int left = client.left + (client.Width() - w) / 2;
    const int top = client.top + (client.Height() - h) / 2;
    DrawTextInRect(dc, node->GetMessageText(), SRect(left, top, left + w, top + h), font, kMessageColor,
                   textCenter | textWordBreak);
}

void CImagePaneUI::PaintBanner(CDrawContext& dc, const SRect& client) {
    const SRect band(client.left, client.top, client.right, client.top + kBannerHeight);
    if (band.IsEmpty()) return;
    if (!m_bannerLayer.IsValid() || m_bannerLayer.GetWidth() != band.Width())
        m_bannerLayer.Create32(band.Width(), kBannerHeight);
    CDrawContext layer(&m_bannerLayer);
    AlphaBlendBitmap(dc, band, layer, m_bannerLayer.GetRect(), kBannerAlpha, false);
    IImageNode* node = m_node.load();
    if (node)
        DrawTextInRect(dc, node->GetUpdateStatusText(), band, m_style->largeFont, kBannerText,
                       textCenter | textVCenter | textSingleLine);
}

void CImagePaneUI::OnLButtonDown(int x, int y) {
    IImageNode* node = m_node.load();
    if (!node) return;
    const SPoint origin = GetPictureOrigin();
    float px = float(x - origin.x);
    float py = float(y - origin.y);
    Transform2D toNode = Transform2D::Scaling(1.0f / m_zoom, 1.0f / m_zoom);
    Transform2D fromParent;
    IImageNode* parent = node->GetParent();
    if (parent && parent->GetChildTransform(node, nullptr, &fromParent, nullptr))
        toNode = toNode.Then(fromParent);
    toNode.Apply(px, py, px, py);
    NodeId frame = 0;
    if (!node->HitTestFrame(px, py, 1.0f, frame)) frame = 0;
    if (node->SetHighlightedFrame(frame)) node->FireViewChanged();
}

void CImagePaneUI::OnTimer(int timerId) {
    if (timerId == kTimerId && !m_upToDate) UpdateDisplay();
}

void CImagePaneUI::OnImageNodeViewChanged(IImageNode* node) {
    if (node != m_node.load()) return;
    try {
        UpdateDisplay();
    } catch (const CException&) {
        // The pane shows the node's message instead; the node that raised the event goes on.
    }
}

void CImagePaneUI::OnImageNodeDeleted(IImageNode* node) {
    if (node == m_node.load()) SetNode(nullptr);
}

void CImagePaneUI::OnImageNodeChanged(IImageNode* node) {
    if (node == m_node.load()) m_upToDate = false;
}

/*
 * Keeps a rendered bitmap of the visible part of one node's view and paints it with star marks,
 * background and banner. Changes of node, zoom, scroll position or size end in UpdateDisplay,
 * which drops the old bitmap and lets RenderPart settle scale, scroll bars and window before it
 * renders; painting then only copies the result. Three spaces meet here: client points, whole-view
 * pixels (client less GetPictureOrigin) and picture points (view pixels less the zoom). m_view,
 * m_scroll and the bars' hidden state must agree, so scroll changes are clamped against the
 * current viewport.
 */
#include "ui/panes/ImagePane.h"

#include <algorithm>
#include <cmath>

#include "base/Exception.h"
#include "image/DisplayBitmap.h"
#include "image/DisplayComposition.h"
#include "ui/controls/ScrollBar.h"
#include "ui/framework/DrawPrimitives.h"
#include "ui/framework/KeyCodes.h"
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
constexpr int kWheelStep = 120; // one notch of a wheel
// What an empty stack shows in place of its picture.
const char* const kEmptyStackHint = "Add Images... (Ctrl+I)\nor drop FITS frames and folders here";

// The place of a view of `view` pixels in a viewport of `port` pixels starting at `start`:
// centred when it fits, else moved by the scroll position.
int ViewOrigin(int start, int port, int view, int scroll) {
    // In a port of 800 starting at 0, a view of 600 begins at 100; a view of 1000 scrolled by 150
    // begins at -150.
    return view <= port ? start + (port - view) / 2 : start - scroll;
}

// trunc(size x zoom + 0.5) in single precision, for the canvas size of an aligned view.
int ScaledCanvasSide(float size, float zoom) {
    const float value = size * zoom + 0.5f;
    // Written as a negated comparison so that a NaN throws too; the upper bound also keeps the
    // conversion to int in range.
    if (!(value >= 0.0f) || value > float(CBitmap::kMaxDimension)) ThrowOutOfMemory();
    return int(value);
}

// The picture of a render as a device bitmap (a copy), or nothing for an empty render.
void ToDeviceBitmap(CDisplayBitmap& picture, CBitmap& out) {
    // Released first, so that an empty render leaves no earlier picture behind and the pane falls
    // back to its message.
    out.Release();
    if (picture.IsEmpty()) return;
    CBitmap pixels;
    pixels.WrapPixels(picture.Bits(), picture.Width(), picture.Height(), picture.BytesPerLine());
    pixels.ConvertToDevice();
    out = std::move(pixels);
}

} // namespace

CImagePaneUI::~CImagePaneUI() {
    // The exchange takes the pointer out in one step, so whichever of OnDestroy and the destructor
    // runs second finds null and does not unsubscribe again.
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
    IImageNode* old = m_node.load();
    if (old && old != node) {
        // Must run before m_zoom, m_fit and m_scroll are overwritten below, because it stores them
        // under the old node's id.
        RememberNodeView();
        if (node) {
            const auto kept = m_nodeViews.find(node->GetId());
            if (kept != m_nodeViews.end()) {
                m_zoom = kept->second.zoom;
                m_fit = kept->second.fit;
                m_scroll = kept->second.scroll;
                m_centreNext = false;
            } else {
                // A node without a kept view takes over the current zoom and Fit setting and
                // starts at its centre.
                m_centreNext = true;
            }
        }
    } else if (!old) {
        m_centreNext = true;
    }
    m_anchor = SAnchor{};
    // Makes PredictViewSize fail, so the new node's size is not taken from the previous node's
    // view.
    m_renderedNode = nullptr;
    // Unsubscribing before subscribing also covers a call with the node already shown: it ends up
    // registered once.
    if (old) old->RemoveEventClient(this);
    m_node = node;
    if (node) node->AddEventClient(this);
    UpdateDisplay();
}

void CImagePaneUI::SetZoom(float zoom) {
    const SRect port = GetViewport();
    // NaN, infinity, zero and negative scales become 1, because other methods divide by m_zoom.
    ZoomAround(std::isfinite(zoom) && zoom > 0.0f ? zoom : 1.0f, false, (port.left + port.right) / 2,
               (port.top + port.bottom) / 2);
}

void CImagePaneUI::SetFit(bool fit) {
    const SRect port = GetViewport();
    // Switching Fit on passes the current zoom only as a starting value, which RenderPart
    // replaces; switching it off keeps the scale Fit had reached.
    ZoomAround(m_zoom, fit, (port.left + port.right) / 2, (port.top + port.bottom) / 2);
}

void CImagePaneUI::ZoomStep(int direction, int x, int y) {
    // A little slack, so that a Fit scale next to a step does not stop at that step.
    const float current = m_zoom;
    // Zero means that no step was found, so at 4.0 a step up does nothing.
    float target = 0.0f;
    // Going up stops at the first larger step; going down runs on, so that the last smaller step
    // wins. From a Fit scale of 0.7 the results are 1.0 and 0.5.
    if (direction > 0) {
        for (float step : kZoomSteps)
            if (step > current * 1.0001f) {
                target = step;
                break;
            }
    } else {
        for (float step : kZoomSteps)
            if (step < current * 0.9999f) target = step;
    }
    if (target > 0.0f) ZoomAround(target, false, x, y);
}

// The anchor has to be computed before m_zoom changes, since ClientToPicture works with the view
// as it is now. RenderPart uses it once, to scroll the same picture point back under (x, y).
void CImagePaneUI::ZoomAround(float zoom, bool fit, int x, int y) {
    m_anchor = SAnchor{};
    if (m_node.load() && m_display.IsValid() && m_view.viewWidth > 0 && m_view.viewHeight > 0) {
        m_anchor.set = true;
        ClientToPicture(x, y, m_anchor.pictureX, m_anchor.pictureY);
        m_anchor.clientX = x;
        m_anchor.clientY = y;
    } else {
        // Without a rendered picture there is no point to hold, so the next render centres
        // instead.
        m_centreNext = true;
    }
    m_zoom = zoom;
    m_fit = fit;
    UpdateDisplay();
}

void CImagePaneUI::ClientToPicture(int x, int y, float& px, float& py) const {
    const SPoint origin = GetPictureOrigin();
    // The ratio of the real sizes is used because the view's size is rounded: 1001 picture pixels
    // at zoom 0.5 make a 501-pixel view, a ratio of 1.998 rather than 2. The zoom serves only
    // while a size is unknown. The result may lie outside the picture.
    const float sx = m_view.pictureWidth > 0 && m_view.viewWidth > 0
                         ? float(m_view.pictureWidth) / float(m_view.viewWidth)
                         : 1.0f / m_zoom;
    const float sy = m_view.pictureHeight > 0 && m_view.viewHeight > 0
                         ? float(m_view.pictureHeight) / float(m_view.viewHeight)
                         : 1.0f / m_zoom;
    px = float(x - origin.x) * sx;
    py = float(y - origin.y) * sy;
}

void CImagePaneUI::ForgetNodeViews() {
    m_nodeViews.clear();
    // PredictViewSize compares addresses, so a later node at the same address must not match the
    // old one.
    m_renderedNode = nullptr;
}

void CImagePaneUI::SetHint(const CString& hint) {
    m_hint = hint;
    if (!m_node.load()) Invalidate();
}

void CImagePaneUI::SetInvert(bool invert) {
    // Inversion happens while painting, so m_display stays as rendered and a repaint is enough.
    m_invert = invert;
    Invalidate();
}

void CImagePaneUI::SetShowStars(bool show) {
    // The marks are collected by every aligned render whether shown or not, so switching them
    // needs no new render.
    m_showStars = show;
    Invalidate();
}

SRect CImagePaneUI::GetViewport() const {
    SRect port = GetClientRect();
    // isHidden reports the state set by setVisible even while the pane itself is not on screen, so
    // the viewport is right before the first show.
    if (m_vbar && !m_vbar->isHidden()) port.right -= m_vbar->width();
    if (m_hbar && !m_hbar->isHidden()) port.bottom -= m_hbar->height();
    return port;
}

void CImagePaneUI::ClampScroll() {
    const SRect port = GetViewport();
    // A view of 1000 in a port of 800 can scroll from 0 to 200; a view that fits is held at 0.
    m_scroll.x =
        m_view.viewWidth <= port.Width() ? 0 : std::clamp(m_scroll.x, 0, m_view.viewWidth - port.Width());
    m_scroll.y =
        m_view.viewHeight <= port.Height() ? 0 : std::clamp(m_scroll.y, 0, m_view.viewHeight - port.Height());
}

bool CImagePaneUI::LayoutScrollBars() {
    const SRect before = GetViewport();
    const SRect client = GetClientRect();
    const int bar = GetVerticalScrollBarWidth();
    const int w = m_view.viewWidth, h = m_view.viewHeight;
    bool horizontal = w > client.Width();
    bool vertical = h > client.Height();
    // One bar takes room that may force the other. With a client of 800 x 600, 16-pixel bars and a
    // view of 790 x 700, the vertical bar leaves 784 columns, so the horizontal bar is needed as
    // well.
    if (horizontal && !vertical) vertical = h > client.Height() - bar;
    if (vertical && !horizontal) horizontal = w > client.Width() - bar;
    // A bar is created when first needed and afterwards only hidden, so a non-null pointer does
    // not mean that the bar is showing.
    if (horizontal && !m_hbar)
        m_hbar = CreateTrackingScrollBar(*this, Qt::Horizontal, kHorizontalBarId,
                                         [this](int value) { OnScrollBar(true, value); });
    if (vertical && !m_vbar)
        m_vbar = CreateTrackingScrollBar(*this, Qt::Vertical, kVerticalBarId,
                                         [this](int value) { OnScrollBar(false, value); });
    const int right = client.right - (vertical ? bar : 0);
    const int bottom = client.bottom - (horizontal ? bar : 0);
    if (m_hbar) {
        m_hbar->setGeometry(client.left, bottom, right - client.left, bar);
        m_hbar->setVisible(horizontal);
    }
    if (m_vbar) {
        m_vbar->setGeometry(right, client.top, bar, bottom - client.top);
        m_vbar->setVisible(vertical);
    }
    // Clamping has to follow the visibility changes above, because GetViewport subtracts only bars
    // that are not hidden.
    ClampScroll();
    const SRect port = GetViewport();
    if (horizontal) SetScrollBarInfo(m_hbar, 0, w - 1, port.Width(), m_scroll.x);
    if (vertical) SetScrollBarInfo(m_vbar, 0, h - 1, port.Height(), m_scroll.y);
    return port.left != before.left || port.right != before.right || port.top != before.top ||
           port.bottom != before.bottom;
}

float CImagePaneUI::FitZoom() const {
    // Measures the whole client, not the viewport, because a fitted picture needs no bars;
    // otherwise bars left from a larger zoom would shrink the scale. A 3000 x 2000 picture in 900
    // x 700 gives min(0.3, 0.35) = 0.3.
    const SRect client = GetClientRect();
    const int pw = m_view.pictureWidth, ph = m_view.pictureHeight;
    // With no picture size known yet, the current zoom stands in until a render has supplied one.
    if (pw <= 0 || ph <= 0 || client.Width() <= 0 || client.Height() <= 0) return m_zoom;
    float zoom = std::min(float(client.Width()) / float(pw), float(client.Height()) / float(ph));
    zoom = std::min(zoom, kZoomSteps[std::size(kZoomSteps) - 1]);
    // The rounded view size must fit too.
    while (zoom > 0.0f &&
           (int(zoom * float(pw) + 0.5f) > client.Width() || int(zoom * float(ph) + 0.5f) > client.Height()))
        zoom = std::nextafter(zoom, 0.0f);
    return zoom > 0.0f ? zoom : m_zoom;
}

void CImagePaneUI::RememberNodeView() {
    if (IImageNode* node = m_node.load()) m_nodeViews[node->GetId()] = SNodeView{m_zoom, m_fit, m_scroll};
}

void CImagePaneUI::ScrollTo(int x, int y) {
    const SPoint old = m_scroll;
    m_scroll = SPoint{x, y};
    ClampScroll();
    // Compared after clamping, so dragging on past an edge costs no render. It also ends a call
    // that a bar makes on being set to the position already stored.
    if (m_scroll.x == old.x && m_scroll.y == old.y) return;
    SetScrollBarPosition(m_hbar, m_scroll.x);
    SetScrollBarPosition(m_vbar, m_scroll.y);
    UpdateDisplay();
}

void CImagePaneUI::OnScrollBar(bool horizontal, int value) {
    if (horizontal)
        ScrollTo(value, m_scroll.y);
    else
        ScrollTo(m_scroll.x, value);
}

void CImagePaneUI::UpdateDisplay() {
    IImageNode* node = m_node.load();
    // Released before the render, so a render that throws leaves no outdated picture and OnPaint
    // turns to the message.
    m_display.Release();
    m_starMarks.RemoveAll();
    if (!node) {
        m_upToDate = true;
        m_view = SViewPlacement{};
        m_renderedNode = nullptr;
        LayoutScrollBars();
        Invalidate();
        return;
    }
    // Set before rendering: a change reported by a worker while the render runs clears the flag
    // again, and the timer then renders once more.
    m_upToDate = !node->NeedsUpdate();
    // Invalidated however the render ends, so a failed one shows the message state.
    struct SInvalidate {
        CImagePaneUI& pane;
        ~SInvalidate() { pane.Invalidate(); }
    } invalidate{*this};
    RenderPart(node);
}

bool CImagePaneUI::PredictViewSize(IImageNode* node, int& width, int& height) {
    // The last size holds only for the same node at the same zoom. It can still be outdated if the
    // picture itself changed, so RenderPart compares it with the size the render returns.
    if (node != m_renderedNode || m_zoom != m_renderedZoom || m_view.viewWidth <= 0 || m_view.viewHeight <= 0)
        return false;
    width = m_view.viewWidth;
    height = m_view.viewHeight;
    return true;
}

void CImagePaneUI::RenderPart(IImageNode* node) {
    IImageNode* parent = node->GetParent();
    Transform2D toParent;
    Transform2D fromParent;
    float canvas[2] = {0.0f, 0.0f};
    // When the parent places the node, the canvas gives the picture's size before any rendering,
    // so the aligned case finishes in the first pass. Otherwise the size must come from an earlier
    // render.
    const bool aligned = parent && parent->GetChildTransform(node, &toParent, &fromParent, canvas);
    // A few passes at most: the first may only learn the view's size (a new node or zoom), the
    // next renders the part the scroll bars leave visible.
    for (int pass = 0; pass < 3; ++pass) {
        if (aligned) {
            m_view.pictureWidth = int(canvas[0]);
            m_view.pictureHeight = int(canvas[1]);
            if (m_fit) m_zoom = FitZoom();
        } else if (m_fit && node == m_renderedNode && m_view.pictureWidth > 0) {
            m_zoom = FitZoom();
        }
        int viewWidth = 0, viewHeight = 0;
        bool known = false;
        if (aligned) {
            viewWidth = ScaledCanvasSide(canvas[0], m_zoom);
            viewHeight = ScaledCanvasSide(canvas[1], m_zoom);
            known = true;
        } else {
            known = PredictViewSize(node, viewWidth, viewHeight);
        }
        SViewWindow window;
        const SRect client = GetClientRect();
        if (known) {
            m_view.viewWidth = viewWidth;
            m_view.viewHeight = viewHeight;
            // The bars come first, since the scroll position and the window below depend on the
            // viewport they leave.
            LayoutScrollBars();
            const SRect port = GetViewport();
            if (m_anchor.set) {
                const float sx =
                    m_view.pictureWidth > 0 ? float(viewWidth) / float(m_view.pictureWidth) : m_zoom;
                const float sy =
                    m_view.pictureHeight > 0 ? float(viewHeight) / float(m_view.pictureHeight) : m_zoom;
                // Solves for the scroll that puts the anchor back: picture x 400 at scale 2 is
                // view pixel 800, and for client x 100 with the port at 0 the scroll becomes 700.
                m_scroll.x = int(std::floor(m_anchor.pictureX * sx)) - (m_anchor.clientX - port.left);
                m_scroll.y = int(std::floor(m_anchor.pictureY * sy)) - (m_anchor.clientY - port.top);
            } else if (m_centreNext) {
                // Halves the hidden part: a view of 1000 in a port of 800 starts at 100. A
                // negative result for a smaller view is clamped to 0 below.
                m_scroll.x = (viewWidth - port.Width()) / 2;
                m_scroll.y = (viewHeight - port.Height()) / 2;
            }
            // Both requests are used up only here, where the view's size is known; a pass that
            // merely learns the size leaves them for the next one.
            m_anchor = SAnchor{};
            m_centreNext = false;
            ClampScroll();
            SetScrollBarPosition(m_hbar, m_scroll.x);
            SetScrollBarPosition(m_vbar, m_scroll.y);
            window.left = viewWidth <= port.Width() ? 0 : m_scroll.x;
            window.top = viewHeight <= port.Height() ? 0 : m_scroll.y;
            // At least one pixel, so that a pane squeezed to nothing still asks for a valid
            // window.
            window.width = std::max(std::min(port.Width(), viewWidth), 1);
            window.height = std::max(std::min(port.Height(), viewHeight), 1);
        } else {
            // The view's size is learnt from a render of the client's size from the top-left:
            // a picture that fits is then already whole.
            window.width = std::max(client.Width(), 1);
            window.height = std::max(client.Height(), 1);
        }

        if (aligned) {
            SRenderParams request;
            // Forward goes from the node through the parent's canvas to view pixels; the inverse
            // undoes the steps in the opposite order. Both describe the whole view, and the origin
            // below selects the visible part.
            request.forward = toParent.Then(Transform2D::Scaling(m_zoom, m_zoom));
            request.inverse = Transform2D::Scaling(1.0f / m_zoom, 1.0f / m_zoom).Then(fromParent);
            request.applyLevelCurve = parent->GetPropertyBool("hdrCurvesProcessEnabled");
            if (request.applyLevelCurve) {
                request.gain = parent->GetPropertyFloat("hdrCurvesK1");
                request.knee = parent->GetPropertyFloat("hdrCurvesK2");
                request.blackPoint = parent->GetPropertyFloat("hdrCurvesBlackPoint");
            }
            request.originX = window.left;
            request.originY = window.top;
            m_view.left = window.left;
            m_view.top = window.top;
            m_renderedNode = node;
            m_renderedZoom = m_zoom;
            CDisplayBitmap picture(std::min(window.width, viewWidth), std::min(window.height, viewHeight));
            node->RenderAligned(picture, request);
            CStarList stars;
            if (parent->GetChildStars(node, stars)) {
                // Moves the stars into whole-view pixels, the space PaintPicture expects, so they
                // need the origin but not the part's offset.
                ApplyTransform(request.forward, stars);
                m_starMarks = std::move(stars);
            }
            ToDeviceBitmap(picture, m_display);
            return;
        }

        std::unique_ptr<CDisplayBitmap> picture;
        SViewPlacement placement;
        node->RenderViewPart(m_zoom, m_zoom, window, picture, placement);
        const bool sizeChanged =
            !known || placement.viewWidth != viewWidth || placement.viewHeight != viewHeight;
        // From here m_view holds the real sizes, which FitZoom below and the next pass rely on.
        m_view = placement;
        m_renderedNode = node;
        m_renderedZoom = m_zoom;
        if (picture) ToDeviceBitmap(*picture, m_display);
        if (!picture && placement.viewWidth == 0) {
            LayoutScrollBars();
            return; // nothing to show: the message state
        }
        // A new 3000 x 2000 picture under Fit in a 900 x 700 client is first rendered at the old
        // zoom, say 1. Its size now gives 0.3, so another pass renders it at that scale.
        const bool fitChanged = m_fit && FitZoom() != m_zoom;
        if (fitChanged) continue;
        // The window was chosen for the size that came back, so the part is the right one.
        // Otherwise the next pass places the window with the size just learnt.
        if (!sizeChanged) return;
        // A first render that already holds the whole view needs no second one.
        if (placement.viewWidth <= client.Width() && placement.viewHeight <= client.Height() &&
            !m_anchor.set) {
            // The centring request is dropped because a view that fits is centred by
            // GetPictureOrigin; LayoutScrollBars then hides the bars and sets the scroll to 0.
            m_centreNext = false;
            LayoutScrollBars();
            return;
        }
    }
}

SPoint CImagePaneUI::GetPictureOrigin() const {
    // This is the corner of the whole view, not of the rendered part, so it lies left of or above
    // the port when scrolled.
    const SRect port = GetViewport();
    return SPoint{ViewOrigin(port.left, port.Width(), m_view.viewWidth, m_scroll.x),
                  ViewOrigin(port.top, port.Height(), m_view.viewHeight, m_scroll.y)};
}

// Left empty because OnPaint fills the client itself; erasing beforehand would only flicker.
void CImagePaneUI::OnEraseBackground(CDrawContext&) {}

void CImagePaneUI::OnPaint(CDrawContext& dc) {
    if (!m_style) return;
    const SRect client = GetClientRect();
    if (m_display.IsValid())
        PaintPicture(dc, client);
    else
        PaintMessage(dc, client);
    // Drawn last, because the band is blended over what is already there.
    if (!m_upToDate) PaintBanner(dc, client);
}

void CImagePaneUI::PaintPicture(CDrawContext& dc, const SRect& client) {
    // The rendered part, at its place in the whole view; stars are in whole-view pixels.
    const int w = m_display.GetWidth();
    const int h = m_display.GetHeight();
    const SPoint origin = GetPictureOrigin();
    // With a scroll of 300 the origin is -300 and the part begins at view pixel 300, so it is
    // copied to client column 0.
    const int left = origin.x + m_view.left;
    const int top = origin.y + m_view.top;
    CDrawContext picture(&m_display);
    if (m_invert)
        CopyBitmapRectInverted(dc, left, top, w, h, picture, 0, 0);
    else
        CopyBitmapRect(dc, left, top, w, h, picture, 0, 0);
    if (m_showStars) {
        for (const SStar& star : m_starMarks) {
            const int cx = int(star.x + float(origin.x) + 0.5f);
            const int cy = int(star.y + float(origin.y) + 0.5f);
            // The four bars leave the star's centre pixel uncovered.
            FillRectColor(dc, SRect(cx - kStarArm, cy, cx - 1, cy + 1), kStarMark);
            FillRectColor(dc, SRect(cx + 1, cy, cx + kStarArm, cy + 1), kStarMark);
            FillRectColor(dc, SRect(cx, cy - kStarArm, cx + 1, cy - 1), kStarMark);
            FillRectColor(dc, SRect(cx, cy + 1, cx + 1, cy + kStarArm), kStarMark);
        }
    }
    // The strips around the picture are filled after the stars, which also covers arms reaching
    // past the picture's edge. Filling only the surroundings spares the picture from being painted
    // twice.
    FillRectColor(dc, SRect(client.left, client.top, client.right, top), kBackground);
    FillRectColor(dc, SRect(client.left, top + h, client.right, client.bottom), kBackground);
    FillRectColor(dc, SRect(client.left, top, left, top + h), kBackground);
    FillRectColor(dc, SRect(left + w, top, client.right, top + h), kBackground);
}

void CImagePaneUI::PaintMessage(CDrawContext& dc, const SRect& client) {
    FillRectColor(dc, client, kBackground);
    const CString text = GetShownText();
    if (text.IsEmpty()) return;
    const CFont& font = m_style->largeFont;
    // The box is measured in characters and lines of the font, so it grows with the font; longer
    // text wraps inside it.
    const int w = kMessageColumns * font.GetAverageCharWidth();
    const int h = kMessageLines * font.GetLineHeight();
    const int left = client.left + (client.Width() - w) / 2;
    const int top = client.top + (client.Height() - h) / 2;
    DrawTextInRect(dc, text, SRect(left, top, left + w, top + h), font, kMessageColor,
                   textCenter | textWordBreak);
}

CString CImagePaneUI::GetShownText() const {
    IImageNode* node = m_node.load();
    // The order decides: the hint without a node, then the node's own message, and the way to add
    // images only for a childless stack that has no message.
    if (!node) return m_hint;
    CString text = node->GetMessageText();
    if (text.IsEmpty() && node->CanHaveChildren() && node->GetChildCount() == 0 &&
        node->GetPropertyBool("hasAddImagesButton"))
        text = kEmptyStackHint;
    return text;
}

void CImagePaneUI::PaintBanner(CDrawContext& dc, const SRect& client) {
    const SRect band(client.left, client.top, client.right, client.top + kBannerHeight);
    if (band.IsEmpty()) return;
    // The layer is kept between paints and made again only when the band's width changes.
    if (!m_bannerLayer.IsValid() || m_bannerLayer.GetWidth() != band.Width())
        m_bannerLayer.Create32(band.Width(), kBannerHeight);
    CDrawContext layer(&m_bannerLayer);
    AlphaBlendBitmap(dc, band, layer, m_bannerLayer.GetRect(), kBannerAlpha, false);
    IImageNode* node = m_node.load();
    // Drawn after the blend, so the text keeps its full strength.
    if (node)
        DrawTextInRect(dc, node->GetUpdateStatusText(), band, m_style->largeFont, kBannerText,
                       textCenter | textVCenter | textSingleLine);
}

bool CImagePaneUI::ClickFrame(int x, int y) {
    IImageNode* node = m_node.load();
    if (!node) return false;
    const SPoint origin = GetPictureOrigin();
    float px = float(x - origin.x);
    float py = float(y - origin.y);
    // Undoes the view's scale, then the parent's placement if there is one. With the origin at 100
    // and zoom 0.5, client x 300 is view pixel 200 and canvas point 400.
    Transform2D toNode = Transform2D::Scaling(1.0f / m_zoom, 1.0f / m_zoom);
    Transform2D fromParent;
    IImageNode* parent = node->GetParent();
    if (parent && parent->GetChildTransform(node, nullptr, &fromParent, nullptr))
        toNode = toNode.Then(fromParent);
    toNode.Apply(px, py, px, py);
    NodeId frame = 0;
    // Zero stands for no frame, so a click beside the frames asks for the highlight to be cleared.
    if (!node->HitTestFrame(px, py, 1.0f, frame)) frame = 0;
    if (node->SetHighlightedFrame(frame)) node->FireViewChanged();
    return frame != 0;
}

// A press and release in place is a click, which highlights the stack frame under it; a press
// that moves drags the picture instead (a stack's frames cover its whole picture, so a press on
// a frame must be able to drag too).
void CImagePaneUI::OnLButtonDown(int x, int y) {
    if (!m_node.load()) return;
    SetFocus();
    m_pressed = true;
    m_dragging = false;
    m_pressPoint = SPoint{x, y};
    // Kept so that OnMouseMove can work out each position from the start of the press.
    m_pressScroll = m_scroll;
    // With the mouse captured, moves and the release still arrive when the pointer leaves the
    // pane.
    SetCapture();
}

void CImagePaneUI::OnLButtonDoubleClick(int x, int y) {
    if (!m_node.load()) return;
    // The first click of the pair has done its click; the second switches Fit and 100 %.
    m_pressed = false;
    // With m_pressed cleared, the release that ends the double click returns early from
    // OnLButtonUp and highlights nothing.
    if (m_fit)
        ZoomAround(1.0f, false, x, y);
    else
        ZoomAround(m_zoom, true, x, y);
}

void CImagePaneUI::OnMouseMove(int x, int y) {
    if (!m_pressed) return;
    const int dx = x - m_pressPoint.x;
    const int dy = y - m_pressPoint.y;
    // The threshold counts only until the drag begins: offsets of 2 and 1 are still a click, while
    // 3 starts a drag, which then follows the pointer even back to its start.
    if (!m_dragging && std::abs(dx) < kDragThreshold && std::abs(dy) < kDragThreshold) return;
    const SRect port = GetViewport();
    // A picture that fits cannot be dragged, so the press stays a click however far the pointer
    // moves.
    if (m_view.viewWidth <= port.Width() && m_view.viewHeight <= port.Height()) return;
    m_dragging = true;
    // Measured from the press and not from the last move, so clamping at an edge adds no drift:
    // pressed at scroll 200, a move of 50 to the right gives 150.
    ScrollTo(m_pressScroll.x - dx, m_pressScroll.y - dy);
}

void CImagePaneUI::OnLButtonUp(int, int) {
    if (!m_pressed) return;
    const bool click = !m_dragging;
    // Reset before the capture is released and the click handled, so neither call finds a press
    // still under way.
    m_pressed = false;
    m_dragging = false;
    ReleaseCapture();
    // Uses the press point, as the pointer may have moved slightly before the release.
    if (click) ClickFrame(m_pressPoint.x, m_pressPoint.y);
}

bool CImagePaneUI::OnMouseWheel(int delta, int screenX, int screenY) {
    if (!m_node.load()) return false;
    const SPoint at = ScreenToClient(SPoint{screenX, screenY});
    // Small turns add up: three of 40 make one step, and a single turn of 300 makes two steps and
    // leaves 60 for later.
    m_wheel += delta;
    while (m_wheel >= kWheelStep) {
        m_wheel -= kWheelStep;
        ZoomStep(1, at.x, at.y);
    }
    while (m_wheel <= -kWheelStep) {
        m_wheel += kWheelStep;
        ZoomStep(-1, at.x, at.y);
    }
    return true;
}

void CImagePaneUI::OnKeyDown(int virtualKey) {
    const SRect port = GetViewport();
    const int cx = (port.left + port.right) / 2, cy = (port.top + port.bottom) / 2;
    if (virtualKey == keyAdd)
        ZoomStep(1, cx, cy);
    else if (virtualKey == keySubtract)
        ZoomStep(-1, cx, cy);
}

void CImagePaneUI::OnSize(const SRect& client) {
    (void)client;
    // A resized pane shows a new part, or a new Fit scale.
    if (m_node.load() && (m_fit || m_hbar || m_vbar)) {
        UpdateDisplay();
        return;
    }
    LayoutScrollBars();
}

void CImagePaneUI::OnTimer(int timerId) {
    // UpdateDisplay sets the flag from NeedsUpdate, so the renders repeat on each tick until the
    // node has no work left.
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
    // Lets go of the node so that later paints and timer ticks do not reach a deleted object.
    if (node == m_node.load()) SetNode(nullptr);
}

void CImagePaneUI::OnImageNodeChanged(IImageNode* node) {
    // May run on a worker, so it touches only the two atomics; the timer notices the cleared flag
    // on the pane's own thread.
    if (node == m_node.load()) m_upToDate = false;
}

#pragma once
// CImagePaneUI: the large lower-right pane that shows the selected node's picture, centred on
// a dark background at one of five display scales, optionally inverted. A frame inside an
// aligning stack is shown as the stack sees it (moved and rotated by its alignment, through
// the stack's level curve, optionally with its detected stars marked). While the node still
// has work for the update engine, a 250 ms timer renders it again and a translucent banner
// shows its progress text; a node without a picture shows its message text. A click on a
// stack's picture highlights the frame under the pointer.
//
// Navigation: a picture larger than the pane gets scroll bars and is moved by them or by
// dragging it with the left button (a press on a stack's frame highlights the frame instead);
// the wheel (with or without Ctrl) zooms through the View menu's steps around the pointer,
// Fit shows the whole picture, and a double click switches between Fit and 100 %. Only the
// part of the picture inside the pane is rendered. Zoom, Fit and the scroll position are kept
// for every node shown while the program runs. With nothing shown the pane shows a hint text.
//
// Threading: the user-interface thread, except OnImageNodeChanged, which may arrive on a
// worker and only clears the up-to-date flag (an atomic); the timer does the rendering.
#include <QScrollBar>
#include <atomic>
#include <unordered_map>

#include "image/DisplayComposition.h"
#include "stacking/StarList.h"
#include "ui/framework/Bitmap.h"
#include "ui/framework/ChildWindow.h"
#include "ui/framework/VisualStyle.h"
#include "workspace/ImageNode.h"

class CImagePaneUI : public TChildWindow<CImagePaneUI, CChildWindow>, public IImageNodeEventClient {
public:
    static constexpr int kTimerId = 100;
    static constexpr int kTimerPeriod = 250; // milliseconds
    static constexpr int kBannerHeight = 64;
    static constexpr int kHorizontalBarId = 101;
    static constexpr int kVerticalBarId = 102;
    // The zoom steps of the View menu, smallest first.
    static constexpr float kZoomSteps[] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f};
    // A drag starts once the pointer moved this far from the press.
    static constexpr int kDragThreshold = 3;

    CImagePaneUI() = default;
    ~CImagePaneUI() override;

    void SetStyle(const SVisualStyle* style);
    // Shows the node (null: nothing), following its events.
    void SetNode(IImageNode* node);
    IImageNode* GetNode() const { return m_node.load(); }
    // A fixed scale (leaves Fit), kept around the pane's centre.
    void SetZoom(float zoom);
    // The scale shown: the fixed scale, or Fit's scale for the picture.
    float GetZoom() const { return m_zoom; }
    // Fit: the largest scale (at most the largest step) that shows the whole picture.
    void SetFit(bool fit);
    bool IsFit() const { return m_fit; }
    // The next zoom step above (direction > 0) or below the scale shown, kept at the client
    // point (x, y); nothing past the first or last step.
    void ZoomStep(int direction, int x, int y);
    // Forgets the views kept for nodes (the workspace was replaced).
    void ForgetNodeViews();
    // The text shown when no node is shown (empty: none).
    void SetHint(const CString& hint);
    const CString& GetHint() const { return m_hint; }
    // The text shown in place of a picture: the node's message, the way to fill an empty stack,
    // or the hint when no node is shown.
    CString GetShownText() const;
    void SetInvert(bool invert);
    bool GetInvert() const { return m_invert; }
    void SetShowStars(bool show);
    bool GetShowStars() const { return m_showStars; }
    bool IsUpToDate() const { return m_upToDate; }

    // Renders the node's picture again (aligned when its parent places it).
    void UpdateDisplay();

    const CBitmap& GetDisplayBitmap() const { return m_display; }
    const CStarList& GetStarMarks() const { return m_starMarks; }
    // Top-left corner of the picture in the client area, as painted.
    SPoint GetPictureOrigin() const;
    // The whole view's size and the rendered part's place in it.
    const SViewPlacement& GetViewPlacement() const { return m_view; }
    // The client area the picture is shown in: the client less the scroll bars.
    SRect GetViewport() const;
    // The view pixel at the viewport's top-left (0 in a direction the picture fits).
    SPoint GetScrollPosition() const { return m_scroll; }
    // Scrolls so that view pixel (x, y) is at the viewport's top-left, clamped to the view.
    void ScrollTo(int x, int y);
    QScrollBar* GetHorizontalBar() const { return m_hbar; }
    QScrollBar* GetVerticalBar() const { return m_vbar; }

    void OnCreate(const SCreateInfo& info, void* userParameter) override;
    void OnDestroy() override;
    void OnEraseBackground(CDrawContext& dc) override;
    void OnKeyDown(int virtualKey) override;
    void OnLButtonDown(int x, int y) override;
    void OnLButtonDoubleClick(int x, int y) override;
    void OnLButtonUp(int x, int y) override;
    void OnMouseMove(int x, int y) override;
    bool OnMouseWheel(int delta, int screenX, int screenY) override;
    void OnPaint(CDrawContext& dc) override;
    void OnSize(const SRect& client) override;
    void OnTimer(int timerId) override;

    void OnImageNodeViewChanged(IImageNode* node) override;
    void OnImageNodeDeleted(IImageNode* node) override;
    void OnImageNodeChanged(IImageNode* node) override;

private:
    // What is kept of a node's view while the program runs.
    struct SNodeView {
        float zoom = 1.0f;
        bool fit = false;
        SPoint scroll;
    };
    // A picture point to keep under a client point through the next render.
    struct SAnchor {
        bool set = false;
        float pictureX = 0.0f, pictureY = 0.0f;
        int clientX = 0, clientY = 0;
    };

    void PaintPicture(CDrawContext& dc, const SRect& client);
    void PaintMessage(CDrawContext& dc, const SRect& client);
    void PaintBanner(CDrawContext& dc, const SRect& client);
    void PaintHint(CDrawContext& dc, const SRect& client);
    // Renders the part of the view inside the viewport into m_display at the current zoom.
    void RenderPart(IImageNode* node);
    // The view's size for the current zoom, or false when it is not known before a render.
    bool PredictViewSize(IImageNode* node, int& width, int& height);
    // Shows or hides the scroll bars for the view's size, clamps the scroll position and
    // sets the bars; true when the viewport changed.
    bool LayoutScrollBars();
    // Clamps the scroll position to the view and viewport.
    void ClampScroll();
    // The scale Fit gives for the picture size in the client area.
    float FitZoom() const;
    // Changes the zoom keeping the picture point at client (x, y) in place.
    void ZoomAround(float zoom, bool fit, int x, int y);
    // The picture point under a client point, at the current zoom.
    void ClientToPicture(int x, int y, float& px, float& py) const;
    // Highlights the stack frame under a client point; true when one is under it.
    bool ClickFrame(int x, int y);
    void RememberNodeView();
    void OnScrollBar(bool horizontal, int value);

    const SVisualStyle* m_style = nullptr;
    std::atomic<IImageNode*> m_node{nullptr}; // read by OnImageNodeChanged on any thread
    CBitmap m_display;                        // the rendered part of the view
    SViewPlacement m_view;                    // the view's size and the part's place in it
    float m_renderedZoom = 0.0f;
    IImageNode* m_renderedNode = nullptr;
    float m_zoom = 1.0f;
    bool m_fit = false;
    SPoint m_scroll;
    bool m_centreNext = true; // a new node or zoom starts at the picture's centre
    SAnchor m_anchor;
    QScrollBar* m_hbar = nullptr;
    QScrollBar* m_vbar = nullptr;
    bool m_pressed = false;
    bool m_dragging = false;
    SPoint m_pressPoint;
    SPoint m_pressScroll;
    int m_wheel = 0; // wheel turns not yet a whole notch
    std::unordered_map<NodeId, SNodeView> m_nodeViews;
    CString m_hint;
    bool m_invert = false;
    CStarList m_starMarks;
    bool m_showStars = false;
    std::atomic<bool> m_upToDate{true};
    CBitmap m_bannerLayer; // black, the band's size
};

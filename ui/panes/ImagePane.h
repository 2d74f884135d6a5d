#pragma once
// CImagePaneUI: the large lower-right pane that shows the selected node's picture, centred on
// a dark background at one of five display scales, optionally inverted. A frame inside an
// aligning stack is shown as the stack sees it (moved and rotated by its alignment, through
// the stack's level curve, optionally with its detected stars marked). While the node still
// has work for the update engine, a 250 ms timer renders it again and a translucent banner
// shows its progress text; a node without a picture shows its message text. A click on a
// stack's picture highlights the frame under the pointer.
//
// Threading: the user-interface thread, except OnImageNodeChanged, which may arrive on a
// worker and only clears the up-to-date flag (an atomic); the timer does the rendering.
#include <atomic>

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

    CImagePaneUI() = default;
    ~CImagePaneUI() override;

    void SetStyle(const SVisualStyle* style);
    // Shows the node (null: nothing), following its events.
    void SetNode(IImageNode* node);
    IImageNode* GetNode() const { return m_node.load(); }
    void SetZoom(float zoom);
    float GetZoom() const { return m_zoom; }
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

    void OnCreate(const SCreateInfo& info, void* userParameter) override;
    void OnDestroy() override;
    void OnEraseBackground(CDrawContext& dc) override;
    void OnLButtonDown(int x, int y) override;
    void OnPaint(CDrawContext& dc) override;
    void OnTimer(int timerId) override;

    void OnImageNodeViewChanged(IImageNode* node) override;
    void OnImageNodeDeleted(IImageNode* node) override;
    void OnImageNodeChanged(IImageNode* node) override;

private:
    void PaintPicture(CDrawContext& dc, const SRect& client);
    void PaintMessage(CDrawContext& dc, const SRect& client);
    void PaintBanner(CDrawContext& dc, const SRect& client);

    const SVisualStyle* m_style = nullptr;
    std::atomic<IImageNode*> m_node{nullptr}; // read by OnImageNodeChanged on any thread
    CBitmap m_display;
    float m_zoom = 1.0f;
    bool m_invert = false;
    CStarList m_starMarks;
    bool m_showStars = false;
    std::atomic<bool> m_upToDate{true};
    CBitmap m_bannerLayer; // black, the band's size
};

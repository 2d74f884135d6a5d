#pragma once
// CChildWindow: the base of every pane. One object is bound to one child window (a QWidget
// made by CreateChildWindow) whose events reach the virtual operations below; the window owns
// the object and deletes it when it is destroyed. TChildWindow binds a concrete pane class to
// a base and adds neither data nor virtual operations.
//
// Delivery: mouse buttons and moves in client coordinates (negative or beyond the client
// area while the pointer is captured); a second left click in quick succession reaches
// OnLButtonDoubleClick, which is a second press unless a pane replaces it;
// keys as virtual key codes (KeyCodes.h) to OnKeyDown, typed characters to OnChar; the wheel
// with its signed delta and the pointer in screen coordinates; timers by their id; painting
// into an off-screen 32-bit bitmap of the client size (OnEraseBackground, then OnPaint), which
// is then copied to the screen in one piece; vertical scroll bar actions as scroll codes;
// clicks of child push buttons as OnChildCommand(id, buttonClicked, button). A CException
// raised by an operation other than OnCreate is dropped. User-interface thread only.
#include <QCursor>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "ui/framework/Brush.h"
#include "ui/framework/Color.h"
#include "ui/framework/CommandHandler.h"
#include "ui/framework/Geometry.h"
#include "ui/framework/MemoryDC.h"

class CChildWidget;

// Scroll codes of OnVScroll.
enum EScrollCode {
    scrollLineUp = 0,
    scrollLineDown = 1,
    scrollPageUp = 2,
    scrollPageDown = 3,
    scrollThumbPosition = 4, // thumb released at a position
    scrollThumbTrack = 5,    // thumb being dragged
    scrollTop = 6,
    scrollBottom = 7,
    scrollEnd = 8,
};

// Notification code of a clicked child push button.
enum { buttonClicked = 0 };

// What OnCreate receives about the new window.
struct SCreateInfo {
    SRect rect;
    QWidget* parent = nullptr;
    int controlId = 0;
    unsigned style = 0;
};

// The colours a child control asks for in OnControlColor.
struct SControlColors {
    std::optional<SColor> text;
    std::optional<SColor> background;
};

class CChildWindow : public ICommandHandler {
public:
    CChildWindow() = default;
    CChildWindow(const CChildWindow&) = delete;
    CChildWindow& operator=(const CChildWindow&) = delete;

    void OnCommand(int commandId, intptr_t code, intptr_t extra) override;
    // Destroys the window too when it still exists (without calling OnDestroy).
    ~CChildWindow() override;
    // Extra style bits, consulted once at creation.
    virtual unsigned GetStyle();
    // True when the wheel turn was handled; otherwise it goes on to the parent.
    virtual bool OnMouseWheel(int delta, int screenX, int screenY);
    virtual void OnChar(int character);
    virtual void OnChildCommand(int id, int code, QWidget* source);
    // A CException raised here is shown under "Error" and the window is not created.
    virtual void OnCreate(const SCreateInfo& info, void* userParameter);
    // A brush (and colours set in `colors`) for a child button or edit control; null keeps the
    // platform's colours.
    virtual const CBrush* OnControlColor(QWidget* control, SControlColors& colors);
    virtual void OnDestroy();
    // Fills the whole client area with the background colour.
    virtual void OnEraseBackground(CDrawContext& dc);
    virtual void OnKeyDown(int virtualKey);
    virtual void OnKillFocus(QWidget* gaining);
    virtual void OnLButtonDown(int x, int y);
    // The second press of a double click; OnLButtonDown unless replaced.
    virtual void OnLButtonDoubleClick(int x, int y);
    virtual void OnLButtonUp(int x, int y);
    virtual void OnRButtonDown(int x, int y);
    virtual void OnRButtonUp(int x, int y);
    virtual void OnMouseMove(int x, int y);
    virtual void OnPaint(CDrawContext& dc);
    virtual void OnSetFocus(QWidget* losing);
    virtual void OnSize(const SRect& client);
    virtual void OnTimer(int timerId);
    virtual void OnVScroll(int code, int position);

    // The bound window, null before creation and after destruction.
    QWidget* GetWindow() const;
    int GetControlId() const;
    SRect GetClientRect() const;
    void MoveWindow(const SRect& rect, bool repaint = true);
    void Show(bool visible);
    void SetFocus();
    bool HasFocus() const;
    void Invalidate();
    void InvalidateRect(const SRect& rect);
    // Paints invalid parts at once.
    void UpdateWindow();
    // Moves the pixels of `area` by dy and repaints the uncovered band.
    void ScrollClient(int dy, const SRect& area);
    // Starts (or restarts) timer `timerId`; KillTimer stops it.
    void SetTimer(int timerId, int milliseconds);
    void KillTimer(int timerId);
    bool HasTimer(int timerId) const;
    void SetCapture();
    void ReleaseCapture();
    SPoint ClientToScreen(SPoint point) const;
    SPoint ScreenToClient(SPoint point) const;
    SColor GetBackgroundColor() const { return m_background; }
    void SetBackgroundColor(SColor color) { m_background = color; }
    // Cursor over the client area; null shows the arrow.
    void SetCursor(const QCursor* cursor);
    // Erases and paints the client area into `dc` (a print-client request).
    void PrintClient(CDrawContext& dc);
    // Destroys the window, which deletes this object: do not touch it afterwards.
    void DestroyWindow();

private:
    friend class CChildWidget;
    friend QWidget* CreateChildWindow(const SRect&, QWidget*, int, unsigned, CChildWindow*, void*);

    CChildWidget* m_window = nullptr;
    std::optional<QCursor> m_cursor;
    SColor m_background{255, 255, 255};
};

template <class TPane, class TBase = CChildWindow> class TChildWindow : public TBase {};

// Creates a visible child window of `parent` at `rect` (parent client coordinates) bound to
// `object`, with style = style | object's GetStyle; OnCreate receives the creation record and
// the user parameter, then OnSize the client rectangle. Returns the window, or null when
// OnCreate raised CException: its message was shown under "Error" (owned by the parent),
// OnDestroy ran and the object is deleted.
QWidget* CreateChildWindow(const SRect& rect, QWidget* parent, int controlId, unsigned style,
                           CChildWindow* object, void* userParameter = nullptr);
// The object bound to a window made by CreateChildWindow, or null.
CChildWindow* GetChildWindowObject(QWidget* window);

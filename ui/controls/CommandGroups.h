#pragma once
// ICommandGroup: the base of the command pane's groups, a captioned block of controls for one
// node (which may be null: the New group with nothing selected), shown by a control host (the
// command pane).
//
// A group is created by the pane's group factory, placed by the pane (its rectangle in pane
// coordinates, left and top fixed before its controls are made) and filled by Create, which
// runs CreateControls and attaches every control. The group owns its controls.
//
// Threading: the user-interface thread only.
#include <memory>
#include <vector>

#include "base/CString.h"
#include "ui/controls/CommandControls.h"
#include "ui/framework/Geometry.h"
#include "ui/framework/MemoryDC.h"

class ICommandControlHost;
class IImageNode;
struct SVisualStyle;

class ICommandGroup {
public:
    ICommandGroup() = default;
    ICommandGroup(const ICommandGroup&) = delete;
    ICommandGroup& operator=(const ICommandGroup&) = delete;

    virtual ~ICommandGroup();
    // Pixels; 100 unless replaced.
    virtual int GetWidth();
    // A command of one of the group's buttons.
    virtual void OnGroupCommand(const CString& command);
    // Sets the caption and creates and places the controls.
    virtual void CreateControls();
    // Enables or greys controls from the node's state.
    virtual void UpdateEnabled();

    // Stores the style, host pane, rectangle (left and top are kept) and node, then
    // CreateControls and Attach of every control.
    void Create(const SVisualStyle* style, ICommandControlHost* pane, const SRect& rect, IImageNode* node);

    const SVisualStyle* GetStyle() const { return m_style; }
    ICommandControlHost* GetPane() const { return m_pane; }
    const CString& GetCaption() const { return m_caption; }
    IImageNode* GetNode() const { return m_node; }
    const SRect& GetRect() const { return m_rect; }
    void SetRight(int right) { m_rect.right = right; }
    int GetControlCount() const { return int(m_controls.size()); }
    ICommandControl* GetControl(int index) const { return m_controls[size_t(index)].get(); }

    // Shows or hides every control.
    void ShowControls(bool visible);
    // Every control re-reads its value, then UpdateEnabled.
    void RefreshControls();
    // Every control paints itself at its pane rectangle.
    void PaintControls(CDrawContext& dc);
    // The first control (in creation order) whose pane rectangle holds the point, or null.
    ICommandControl* HitTest(int x, int y) const;
    // Offers a command of a native window to the controls; true when one took it.
    bool OnChildCommand(int id, int code, QWidget* window);

protected:
    void SetCaption(const CString& caption) { m_caption = caption; }
    // Appends a control of kind T placed at (x, y, w, h) in units and returns it.
    template <class T> T* AddControl(int x, int y, int w = -1, int h = -1) {
        auto control = std::make_unique<T>(this);
        T* added = control.get();
        added->Place(x, y, w, h);
        m_controls.push_back(std::move(control));
        return added;
    }

    const SVisualStyle* m_style = nullptr;
    ICommandControlHost* m_pane = nullptr;
    CString m_caption;
    IImageNode* m_node = nullptr;
    SRect m_rect;
    std::vector<std::unique_ptr<ICommandControl>> m_controls;
};

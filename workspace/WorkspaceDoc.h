#pragma once
// CWorkspaceDoc: the one open workspace: the tree under its root folder, the selection, the
// view settings saved with it (zoom, temperature unit), the rows the workspace pane draws, and
// the workspace file (extension "starloom") it is created from, saved to and opened from.
//
// File: a 128-byte header (magic 0x53544C57, version, next node id, selected id, update stamp
// counter, zoom, temperature unit, zeros), the title, then the root folder's node envelope.
//
// Threading: the user-interface thread only. Save, Load, New and Reset run only while the
// update engine is stopped; Reset deletes nodes at once.
#include <cstdint>

#include "base/Array.h"
#include "base/CString.h"
#include "workspace/ImageFolder.h"

class CWorkspaceIO;

constexpr uint32_t kWorkspaceMagic = 0x53544C57; // bytes 57 4C 54 53
constexpr int kWorkspaceHeaderSize = 128;
// The folder beside the workspace file that holds the image store's cache.
extern const char* const kCacheFolderName; // "Starloom Cache"

enum TemperatureUnit { unitCelsius = 1, unitFahrenheit = 2, unitKelvin = 3 };

struct SWorkspaceRow {
    IImageNode* node = nullptr;
    int32_t depth = 0;     // 0 for children of the root
    uint8_t collapsed = 0; // 0 or 1
};

class CWorkspaceDoc {
public:
    CWorkspaceDoc();
    CWorkspaceDoc(const CWorkspaceDoc&) = delete;
    CWorkspaceDoc& operator=(const CWorkspaceDoc&) = delete;

    // Closes the workspace: title "Untitled", no path, next id 2, no selection, an empty root,
    // no rows. Zoom, unit and folder stay.
    void Reset();
    // Starts a workspace at `path` (not written yet; the caller then calls Save) and points the
    // image store at its cache folder, dropping every buffer.
    void New(const CString& path);
    // Writes the workspace file. The new file is written beside the old one and replaces it
    // only once complete and flushed, so a failed save (code 5) leaves the old file intact.
    void Save();
    // Reads the workspace file `path` through io (which holds its stream and folder). On any
    // failure the document is reset before the exception passes on.
    void Load(CWorkspaceIO& io, const CString& path);

    const CString& GetTitle() const { return m_title; }
    const CString& GetPath() const { return m_path; }
    const CString& GetFolder() const { return m_folder; }
    bool IsOpen() const { return !m_path.IsEmpty(); }
    CImageFolder& GetRoot() { return m_root; }
    int32_t GetZoom() const { return m_zoom; }
    void SetZoom(int32_t zoom) { m_zoom = zoom; }
    int32_t GetTemperatureUnit() const { return m_unit; }
    void SetTemperatureUnit(int32_t unit) { m_unit = unit; }
    // The id the next created node takes; TakeNextNodeId returns it and moves on.
    NodeId GetNextNodeId() const { return m_nextNodeId; }
    NodeId TakeNextNodeId() { return m_nextNodeId++; }

    IImageNode* GetSelection() const { return m_selection; }
    void SetSelection(IImageNode* node) { m_selection = node; }

    // Appends node under parent (the root when null) and rebuilds the rows.
    void AddNode(IImageNode* parent, IImageNode* node);
    // Removes node from parent (the root when null) after telling its listeners, rebuilds the
    // rows and returns the node to select next: the sibling now at the node's place (or the
    // last one), else the parent, or null when the parent is the root.
    IImageNode* DeleteNode(IImageNode* parent, IImageNode* node);

    void RebuildRows();
    bool IsEmpty() const { return m_rows.IsEmpty(); }
    int GetRowCount() const { return m_rows.GetSize(); }
    const SWorkspaceRow& GetRow(int index) const { return m_rows[index]; }
    int FindRow(IImageNode* node) const;
    // The visible row after / before `index`, -1 past either end.
    int NextVisibleRow(int index) const;
    int PrevVisibleRow(int index) const;
    // Collapses a container's row; returns the row's node when the selection was inside the
    // hidden subtree (the caller selects it), else null.
    IImageNode* Collapse(int index);
    void Expand(int index);

private:
    void AddRows(IImageNode* node, int32_t depth);
    void ReadFile(CWorkspaceIO& io, const CString& path);

    CString m_title;
    CString m_path;
    CString m_folder;
    NodeId m_nextNodeId = 2;
    int32_t m_zoom = 100;
    int32_t m_unit = unitCelsius;
    CImageFolder m_root;
    IImageNode* m_selection = nullptr;
    TArray<SWorkspaceRow> m_rows;
};

/*
 * Turns the open workspace into a file and back, and keeps a flat row list in step with the node
 * tree. Saving packs a fixed header, then the title and the root node; loading resets the
 * document, reads the same order, and repairs or refuses stored counters before taking them over.
 * Rows are a pre-order copy of the tree holding plain node pointers, so AddNode and DeleteNode
 * rebuild them after changing it. Collapsing removes no rows: the visible-row functions step over
 * hidden ones by comparing depths.
 */
#include "workspace/WorkspaceDoc.h"

#include <algorithm>

#include "base/ByteStream.h"
#include "base/Exception.h"
#include "base/Format.h"
#include "base/Path.h"
#include "base/ReplaceFile.h"
#include "image/ImageStore.h"
#include "workspace/WorkspaceIO.h"

const char* const kCacheFolderName = "Starloom Cache";

namespace {

const char* const kUntitled = "Untitled";

// Header offsets.
constexpr int kOffsetVersion = 4;
constexpr int kOffsetNextId = 8;
constexpr int kOffsetSelection = 12;
constexpr int kOffsetStamp = 16;
constexpr int kOffsetZoom = 20;
constexpr int kOffsetUnit = 24;

// Least significant byte first on every machine, so the magic 0x53544C57 is stored as 57 4C 54 53.
void PutInt32(uint8_t* header, int offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        header[offset + i] = uint8_t(value >> (8 * i));
}

uint32_t GetInt32(const uint8_t* header, int offset) {
    uint32_t value = 0;
    // Each byte is widened to unsigned before the shift; as a promoted signed int, a byte of 0x80
    // or more shifted by 24 would reach the sign bit.
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(header[offset + i]) << (8 * i);
    return value;
}

// Ids and update stamps grow by one per node and per change; no workspace comes near this
// bound, and near the top of their range the next id or stamp would overflow. Larger values
// are damage.
constexpr int32_t kLargestStoredCounter = 0x40000000;

// A damaged stamp would make a node look newer than anything computed later; 0 makes it
// computed again instead.
void ClearDamagedStamps(IImageNode* node) {
    if (node->GetStamp() > kLargestStoredCounter) node->SetStamp(0);
    const int count = node->GetChildCount();
    for (int i = 0; i < count; ++i)
        ClearDamagedStamps(node->GetChild(i));
}

// The largest id and stamp anywhere in the tree.
void FindLargest(IImageNode* node, NodeId& id, UpdateStamp& stamp) {
    // Both results are carried through the recursion, so the caller must initialise them.
    id = std::max(id, node->GetId());
    stamp = std::max(stamp, node->GetStamp());
    const int count = node->GetChildCount();
    for (int i = 0; i < count; ++i)
        FindLargest(node->GetChild(i), id, stamp);
}

void PointStoreAt(const CString& folder) {
    CImageStore& store = GetImageStore();
    store.SetCacheFolder(AppendPath(folder, kCacheFolderName));
    store.FreeAll();
}

} // namespace

CWorkspaceDoc::CWorkspaceDoc() : m_title(kUntitled), m_root(1) {}

void CWorkspaceDoc::Reset() {
    m_title = kUntitled;
    m_path.Empty();
    m_nextNodeId = 2;
    // The selection and the rows point at nodes, so they are dropped before the children are
    // deleted.
    m_selection = nullptr;
    m_rows.RemoveAll();
    m_root.DeleteAllChildren();
    m_root.SetId(1);
    m_root.SetStamp(0);
}

void CWorkspaceDoc::New(const CString& path) {
    Reset();
    m_folder = GetFolderPart(path);
    m_title = StripExtension(GetFilenamePart(path));
    PointStoreAt(m_folder);
    SetUpdateStampCounter(1);
    m_path = path;
    // Reset keeps zoom and unit, so without these lines a new workspace would inherit them from
    // the one before.
    m_zoom = 100;
    m_unit = unitCelsius;
}

void CWorkspaceDoc::Save() {
    // The saved stamps say the results are in the cache: their files are written first, so
    // that a process killed after the save leaves no older file of a result beside it.
    GetImageStore().FlushCacheWrites();
    CReplaceFileStream stream(m_path);
    CWorkspaceIO io(&stream, kWorkspaceVersion, m_folder);

    uint8_t header[kWorkspaceHeaderSize] = {};
    PutInt32(header, 0, kWorkspaceMagic);
    PutInt32(header, kOffsetVersion, kWorkspaceVersion);
    PutInt32(header, kOffsetNextId, uint32_t(m_nextNodeId));
    // With nothing selected, the field keeps the 0 from the initialiser.
    if (m_selection) PutInt32(header, kOffsetSelection, uint32_t(m_selection->GetId()));
    PutInt32(header, kOffsetStamp, uint32_t(NextUpdateStamp()));
    PutInt32(header, kOffsetZoom, uint32_t(m_zoom));
    header[kOffsetUnit] = uint8_t(m_unit);
    stream.Write(header, kWorkspaceHeaderSize);

    WriteString(stream, m_title);
    m_root.SaveNode(io);
    stream.Commit();
}

void CWorkspaceDoc::Load(CWorkspaceIO& io, const CString& path) {
    try {
        // ReadFile fills members as it goes, so a failure midway leaves a partial tree for Reset
        // to remove; the bare throw then passes on the original exception.
        ReadFile(io, path);
    } catch (...) {
        Reset();
        throw;
    }
}

void CWorkspaceDoc::ReadFile(CWorkspaceIO& io, const CString& path) {
    Reset();
    m_folder = io.GetFolder();
    IByteStream& stream = io.Stream();
    const CString fileName = GetFilenamePart(path);

    uint8_t header[kWorkspaceHeaderSize] = {};
    int64_t got = 0;
    // A stream may deliver fewer bytes than asked for, so reading goes on until the header is full
    // or nothing more comes.
    while (got < kWorkspaceHeaderSize) {
        const int64_t n = stream.Read(header + got, kWorkspaceHeaderSize - got);
        if (n <= 0) break;
        got += n;
    }
    // Length decides the message: a 3-byte file is not a workspace, while a 60-byte file starting
    // with the magic is a corrupt one.
    if (got < 4 || GetInt32(header, 0) != kWorkspaceMagic)
        ThrowMessage(FormatString("%s is not a Starloom workspace file.", fileName));
    if (got < kWorkspaceHeaderSize) ThrowMessage(kCorruptFileMessage);
    const uint32_t version = GetInt32(header, kOffsetVersion);
    if (version > kWorkspaceVersion)
        ThrowMessage(
            FormatString("%s was created by a later version of Starloom and cannot be opened.", fileName));
    // Must precede reading the nodes: the version decides whether envelopes hold stamps, so 38
    // means none and 39 means they do.
    io.SetFileVersion(version);

    NodeId nextId = NodeId(GetInt32(header, kOffsetNextId));
    m_title = ReadString(stream);
    const int32_t zoom = int32_t(GetInt32(header, kOffsetZoom));
    // A stored 0 counts as not set and gets the default, here and for the unit.
    m_zoom = zoom == 0 ? 100 : zoom;
    m_unit = header[kOffsetUnit] == 0 ? int32_t(unitCelsius) : int32_t(header[kOffsetUnit]);

    BeginSavedStampScan();
    m_root.ReloadNode(io);
    const UpdateStamp largestSavedStamp = EndSavedStampScan();
    // Node ids are kept as they are, so an id that leaves no room for the next one is refused;
    // a damaged stamp or header counter only costs a recomputation.
    ClearDamagedStamps(&m_root);
    NodeId largestId = 0;
    UpdateStamp largestStamp = 0;
    FindLargest(&m_root, largestId, largestStamp);
    largestStamp = std::max(largestStamp, largestSavedStamp);
    if (largestId > kLargestStoredCounter) ThrowMessage(kCorruptFileMessage);

    RebuildRows();
    m_selection = m_root.FindNodeById(NodeId(GetInt32(header, kOffsetSelection)));
    PointStoreAt(m_folder);
    const UpdateStamp counter = UpdateStamp(GetInt32(header, kOffsetStamp));
    // An out-of-range counter is ignored; the check against largestStamp below still lifts the
    // current one if it is too low.
    if (counter > 0 && counter <= kLargestStoredCounter) SetUpdateStampCounter(counter);

    // A damaged header must not make new nodes reuse ids or new results reuse stamps that the
    // tree already holds.
    if (nextId > kLargestStoredCounter) nextId = 0;
    // With a largest id of 12, a header value of 7 gives 13, while 20 stays 20.
    m_nextNodeId = std::max(nextId, largestId + 1);
    if (GetUpdateStampCounter() < largestStamp) SetUpdateStampCounter(largestStamp);

    // IsOpen tests this path, so it is set only after ids and stamps are settled; if CheckFiles
    // throws, Load's Reset empties it again.
    m_path = path;
    m_root.CheckFiles(io);
}

void CWorkspaceDoc::AddNode(IImageNode* parent, IImageNode* node) {
    (parent ? parent : &m_root)->AddChild(node, -1);
    RebuildRows();
}

IImageNode* CWorkspaceDoc::DeleteNode(IImageNode* parent, IImageNode* node) {
    if (!parent) parent = &m_root;
    bool selectionInside = false;
    // Walks up from the selection, which needs the parent links, so it runs before the node is
    // removed.
    for (IImageNode* n = m_selection; n; n = n->GetParent())
        if (n == node) selectionInside = true;

    node->FireDeleted();
    int index = -1;
    parent->RemoveChild(node, index);

    IImageNode* next = nullptr;
    const int count = parent->GetChildCount();
    // With three children, deleting index 2 leaves a count of 2 and picks index 1; deleting index
    // 0 picks the former second child, now at 0.
    if (index != -1 && count > 0)
        next = parent->GetChild(std::min(index, count - 1));
    else if (parent != &m_root)
        next = parent;
    // The selection must not stay on a node that has left the tree.
    if (selectionInside && index != -1) m_selection = next;
    RebuildRows();
    return next;
}

void CWorkspaceDoc::RebuildRows() {
    m_rows.RemoveAll();
    const int count = m_root.GetChildCount();
    for (int i = 0; i < count; ++i)
        AddRows(m_root.GetChild(i), 0);
}

// Descends into collapsed nodes too, so a node's subtree is the unbroken run of deeper rows after
// it. The navigation and Collapse rely on this.
void CWorkspaceDoc::AddRows(IImageNode* node, int32_t depth) {
    SWorkspaceRow row;
    row.node = node;
    row.depth = depth;
    // The flag lives in the node's property and so survives a rebuild of the rows.
    row.collapsed = node->GetPropertyBool("collapsed") ? 1 : 0;
    m_rows.Add(row);
    const int count = node->GetChildCount();
    for (int i = 0; i < count; ++i)
        AddRows(node->GetChild(i), depth + 1);
}

int CWorkspaceDoc::FindRow(IImageNode* node) const {
    for (int i = 0; i < m_rows.GetSize(); ++i)
        if (m_rows[i].node == node) return i;
    return -1;
}

// For depths 0, 1, 2, 0 with row 0 collapsed, row 0 leads to row 3; expanded, it leads to row 1.
int CWorkspaceDoc::NextVisibleRow(int index) const {
    const int count = m_rows.GetSize();
    if (index < 0 || index >= count) return -1;
    int next = index + 1;
    if (m_rows[index].collapsed)
        while (next < count && m_rows[next].depth > m_rows[index].depth)
            ++next;
    return next < count ? next : -1;
}

// The row just above may be hidden, so this backs up to the nearest row that is no deeper, then
// moves forward over visible rows until the next would reach index. For depths 0, 1, 2, 0 with row
// 1 collapsed, index 3 starts at row 0 and returns row 1.
int CWorkspaceDoc::PrevVisibleRow(int index) const {
    if (index <= 0 || index >= m_rows.GetSize()) return -1;
    int start = index - 1;
    while (start >= 0 && m_rows[start].depth > m_rows[index].depth)
        --start;
    if (start < 0) return -1;
    int row = start;
    for (;;) {
        const int next = NextVisibleRow(row);
        if (next == -1 || next >= index) return row;
        row = next;
    }
}

IImageNode* CWorkspaceDoc::Collapse(int index) {
    if (index < 0 || index >= m_rows.GetSize()) return nullptr;
    IImageNode* node = m_rows[index].node;
    const int32_t depth = m_rows[index].depth;
    if (!m_rows[index].collapsed && node->CanHaveChildren()) {
        m_rows[index].collapsed = 1;
        node->SetPropertyBool("collapsed", true);
    }
    // Starts below the collapsed row, so a selection on the node itself returns null. The check
    // also runs when the row was collapsed already.
    for (int i = index + 1; i < m_rows.GetSize() && m_rows[i].depth > depth; ++i)
        if (m_rows[i].node == m_selection) return node;
    return nullptr;
}

void CWorkspaceDoc::Expand(int index) {
    if (index < 0 || index >= m_rows.GetSize() || !m_rows[index].collapsed) return;
    // Collapsed rows further down keep their own flags, so their subtrees stay hidden.
    m_rows[index].collapsed = 0;
    m_rows[index].node->SetPropertyBool("collapsed", false);
}

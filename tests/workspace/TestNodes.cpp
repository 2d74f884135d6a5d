/*
 * Implements a configurable workspace node for tests and a client that turns node events into
 * text. The node owns its children through raw pointers: AddChild takes them over, RemoveChild
 * passes them to DeferDelete, and the destructor deletes the rest. SaveData and LoadData must
 * agree field by field, and they recurse through SaveNode and CreateNodeFromStream.
 * RegisterTestNodeKind supplies the creators for the stack kind that such loading relies on.
 * Property names not handled here go on to the base class.
 */
#include "tests/workspace/TestNodes.h"

#include <algorithm>
#include <memory>

#include "base/ByteStream.h"
#include "base/Format.h"
#include "workspace/NodeFactory.h"
#include "workspace/WorkspaceIO.h"

CTestNode::CTestNode(NodeId id, bool container, const CString& name)
    : IImageNode(id), m_name(name), m_container(container) {}

// Children go first, so in a nested tree their counters rise before the parent's.
CTestNode::~CTestNode() {
    DeleteAllChildren();
    if (m_destroyCounter) ++*m_destroyCounter;
}

// An index out of range leaves info as the caller passed it.
void CTestNode::GetChannelInfo(int index, SChannelInfo& info) {
    if (index >= 0 && index < GetChannelCount()) info = m_channels[size_t(index)];
}

void CTestNode::GetChannelImage(int index, CImagePlane16& plane) {
    // Counts down once per call: starting at 2, the calls compare 2, 1 and 0, so the third throws.
    // That leaves -1, and later calls succeed. A failed call adds nothing to the log.
    if (m_failOnGet-- == 0) throw CException(errorOutOfMemory);
    m_planeLog.push_back("get " + std::to_string(index));
    plane.id = FormatString("ch%d", index);
}

void CTestNode::ReleaseChannelImage(CImagePlane16& plane) {
    // Uses the id set by GetChannelImage, so a matching pair reads "get 2" and "release ch2".
    m_planeLog.push_back("release " + plane.id.Std());
}

void CTestNode::DeleteAllChildren() {
    for (IImageNode* child : m_children)
        delete child;
    // Clearing matters because the destructor calls this again and would otherwise delete the same
    // children twice.
    m_children.clear();
}

void CTestNode::RemoveChild(IImageNode* child, int& index) {
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end()) {
        index = -1;
        return;
    }
    // The position must be taken before the erase, which invalidates the iterator.
    index = int(it - m_children.begin());
    DeferDelete(child);
    m_children.erase(it);
    NotifyChanged(nullptr);
}

void CTestNode::AddChild(IImageNode* child, int index) {
    // With three children, -1 and 5 both become 3, which appends.
    if (index < 0 || index > GetChildCount()) index = GetChildCount();
    m_children.insert(m_children.begin() + index, child);
    child->SetParent(this);
    NotifyChanged(child);
}

bool CTestNode::GetPropertyBool(const CString& name) {
    if (name.EqualsNoCase("collapsed")) return m_collapsed;
    if (name.EqualsNoCase("isAligningNode")) return m_aligning;
    return IImageNode::GetPropertyBool(name);
}

// "isAligningNode" can be read by name but not set here; only SetAligning changes it.
void CTestNode::SetPropertyBool(const CString& name, bool value) {
    if (name.EqualsNoCase("collapsed"))
        m_collapsed = value;
    else
        IImageNode::SetPropertyBool(name, value);
}

void CTestNode::GetCaptureDates(TArray<SCaptureDate>& dates) {
    for (const SDateTime& time : m_captureTimes)
        AddCaptureDate(dates, time);
}

void CTestNode::BuildWorkList(CUpdateWorkList& list, SUpdateEntry* entry) {
    for (IImageNode* child : m_children)
        child->AddToWorkList(list, entry);
}

void CTestNode::SaveData(CWorkspaceIO& io) {
    IByteStream& s = io.Stream();
    WriteString(s, m_name);
    // Thrown after the name is written, so a failed save leaves a partial payload in the stream.
    if (m_failSave) throw CException(errorOutOfDisk);
    // Bit 0 is the container flag and bit 1 the collapsed flag: a collapsed container writes 3.
    WriteInt32(s, (m_container ? 1 : 0) | (m_collapsed ? 2 : 0));
    WriteInt32(s, GetChannelCount());
    for (const SChannelInfo& c : m_channels) {
        WriteInt32(s, c.kind);
        WriteInt32(s, c.exposure);
        WriteInt32(s, c.extra);
    }
    // A leaf writes no child count, and LoadData relies on the container flag to know that.
    if (!m_container) return;
    WriteInt32(s, GetChildCount());
    for (IImageNode* child : m_children)
        child->SaveNode(io);
}

void CTestNode::LoadData(CWorkspaceIO& io) {
    IByteStream& s = io.Stream();
    m_name = ReadString(s);
    const int32_t flags = ReadInt32(s);
    m_container = (flags & 1) != 0;
    m_collapsed = (flags & 2) != 0;
    // 12 is the size of one channel record: three 32-bit values.
    const int32_t channels = io.ReadCount(12);
    for (int32_t i = 0; i < channels; ++i) {
        SChannelInfo c;
        c.kind = ReadInt32(s);
        c.exposure = ReadInt32(s);
        c.extra = ReadInt32(s);
        m_channels.push_back(c);
    }
    if (!m_container) return;
    const int32_t count = io.ReadCount(io.GetMinEnvelopeBytes());
    for (int32_t i = 0; i < count; ++i) {
        // The unique_ptr keeps the child owned until the vector holds it, so a throwing push_back
        // does not leak it.
        std::unique_ptr<IImageNode> child(CreateNodeFromStream(io));
        m_children.push_back(child.get());
        child.release()->SetParent(this);
    }
}

bool CTestNode::GetChildPropertyBool(IImageNode* /*child*/, const CString& name) {
    return name.EqualsNoCase("stackShow") ? m_childShow : false;
}

// One flag serves all children, and the counter rises for any name, not just "stackShow".
void CTestNode::SetChildPropertyBool(IImageNode* /*child*/, const CString& name, bool value) {
    if (name.EqualsNoCase("stackShow")) m_childShow = value;
    ++m_childShowSets;
}

float CTestNode::GetChildPropertyFloat(IImageNode* /*child*/, const CString& name) {
    m_childFloatNames.push_back(name.Std());
    return m_childFloat;
}

CTestNode& CTestNode::AddChannel(int kind, int exposureSeconds) {
    SChannelInfo info;
    info.kind = kind;
    info.exposure = exposureSeconds;
    m_channels.push_back(info);
    return *this;
}

CTestNode& CTestNode::AddCaptureTime(const SDateTime& utc) {
    m_captureTimes.push_back(utc);
    return *this;
}

void RegisterTestNodeKind() {
    SNodeKindCreators creators;
    // Builds an unnamed container; LoadData then replaces both the name and the container flag.
    creators.fromStream = [](NodeId id) -> IImageNode* { return new CTestNode(id); };
    creators.create = [](NodeId id, const CString& name) -> IImageNode* {
        return new CTestNode(id, true, name);
    };
    RegisterNodeKind(typeStack, creators);
}

void CRecordingClient::OnImageNodeViewChanged(IImageNode* node) {
    Record("view", node);
}
void CRecordingClient::OnImageNodeDeleted(IImageNode* node) {
    Record("deleted", node);
}
void CRecordingClient::OnImageNodeChanged(IImageNode* node) {
    Record("changed", node);
}

void CRecordingClient::Record(const char* what, IImageNode* node) {
    // The id is copied as text, so the log stays readable after the node is gone.
    m_events.push_back(std::string(what) + " " + std::to_string(node->GetId()));
    if (m_leaveOnEvent) {
        m_leaveOnEvent->RemoveEventClient(this);
        m_leaveOnEvent = nullptr;
    }
}

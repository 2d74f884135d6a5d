// The workspace file: new, save, open, version rules, damaged files and failed saves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/FileBlock.h"
#include "base/Path.h"
#include "image/ImageStore.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/fixtures/WorkspaceBytes.h"
#include "tests/workspace/TestNodes.h"
#include "workspace/ImageFolder.h"
#include "workspace/WorkspaceDoc.h"
#include "workspace/WorkspaceIO.h"

namespace {

// Checks the workspace file from both sides: documents built in memory are saved and opened again,
// and files put together byte by byte are opened to see which are refused and with what message.
// CWorkspaceBytes writes the crafted files, Open loads a path into a document, OpenFailure turns a
// thrown CException into text, and Shape flattens a node tree into one string so that two trees
// compare in a single check. The fixture gives each test its own folder and document, while the
// image store and the update stamp counter are shared state that outlives a test.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file block and the stream context are locals, so they end with this call and the document
// must not hold on to either after Load. The folder part of the path is handed to the context as
// the base for relative paths. An exception from Load passes through to the caller.
void Open(CWorkspaceDoc& doc, const std::string& path) {
    CFileBlock block{CString(path)};
    CWorkspaceIO io(&block, kWorkspaceVersion, GetFolderPart(CString(path)));
    doc.Load(io, CString(path));
}

// Message of the CException thrown while opening, or "<opened>".
std::string OpenFailure(CWorkspaceDoc& doc, const std::string& path) {
    // Just CException is turned into text. Another exception type leaves this function and fails
    // the test, so a crash-like error cannot pass for a refused file.
    try {
        Open(doc, path);
    } catch (const CException& e) {
        return e.GetErrorMessage().Std();
    }
    return "<opened>";
}

// "kind:id:stamp" of a node and, in brackets, of its children.
std::string Shape(IImageNode* node) {
    std::string text = std::to_string(node->GetNodeType()) + ":" + std::to_string(node->GetId()) + ":" +
                       std::to_string(node->GetStamp());
    // A name is added just when there is one: a nameless folder with id 1 and stamp 0 reads
    // "2:1:0", a named one would end in ":name".
    if (!node->GetName().IsEmpty()) text += ":" + node->GetName().Std();
    if (node->GetChildCount() > 0) {
        text += "[";
        for (int i = 0; i < node->GetChildCount(); ++i)
            text += (i ? " " : "") + Shape(node->GetChild(i));
        text += "]";
    }
    return text;
}

// The directory iterator gives entries in no fixed order and does not descend into subfolders. The
// set sorts the names, so two listings of an unchanged folder compare equal.
std::set<std::string> FolderEntries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

// Members are destroyed in reverse order, so m_doc goes before m_folder, and TearDown runs while
// both still exist.
class WorkspaceFileTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterTestNodeKind(); }
    void TearDown() override {
        // The store is shared by the whole process and New points it at a cache folder inside this
        // test's temporary folder. Without the reset the next test would start with images and a
        // cache path of a test that is over.
        GetImageStore().FreeAll();
        GetImageStore().SetCacheFolder(CString());
    }

    // The id is drawn when the node is made, not when it enters the tree, so ids follow the order
    // of the NewNode calls. The caller still has to pass the node to AddNode.
    CTestNode* NewNode(bool container, const char* name = "") {
        return new CTestNode(m_doc.TakeNextNodeId(), container, name);
    }

    CTempFolder m_folder{"ws"};
    CWorkspaceDoc m_doc;
};

} // namespace

TEST_F(WorkspaceFileTest, NewWorkspaceIsTheHeaderTitleAndAnEmptyRoot) {
    const std::string path = m_folder.File("sky.starloom");
    m_doc.New(CString(path));
    EXPECT_EQ(m_doc.GetTitle(), "sky");
    EXPECT_EQ(m_doc.GetFolder(), m_folder.GetPath());
    EXPECT_EQ(GetImageStore().GetCacheFolder(), CString(m_folder.File("Starloom Cache")));
    EXPECT_TRUE(std::filesystem::is_directory(m_folder.File("Starloom Cache")));
    m_doc.Save();

    // The expected bytes come from the fixture's own writer and not from Save, so a change of the
    // layout in Save shows up here even if Load was changed to match it.
    CWorkspaceBytes expected;
    expected.Header({.version = kWorkspaceVersion,
                     .nextNodeId = 2,
                     .selectedId = 0,
                     .stampCounter = 2,
                     .zoom = 100,
                     .unit = 1},
                    "sky");
    expected.Folder(1, 0, 0);
    const std::vector<uint8_t> bytes = ReadBytes(path);
    EXPECT_EQ(bytes.size(), 152u) << "128 header + 8 title + 16 root envelope";
    EXPECT_EQ(bytes, expected.Bytes()) << "stamp counter 2: New sets 1 and saving draws the next";

    // A second document is used so that the values checked below can have come from the file
    // alone, not from what m_doc still holds in memory.
    CWorkspaceDoc opened;
    Open(opened, path);
    EXPECT_EQ(opened.GetTitle(), "sky");
    EXPECT_EQ(opened.GetPath(), CString(path));
    EXPECT_TRUE(opened.IsEmpty());
    EXPECT_EQ(opened.GetZoom(), 100);
    EXPECT_EQ(opened.GetTemperatureUnit(), 1);
    EXPECT_EQ(opened.GetSelection(), nullptr);
    EXPECT_EQ(opened.GetNextNodeId(), 2);
    EXPECT_EQ(GetUpdateStampCounter(), 2);
}

TEST_F(WorkspaceFileTest, RoundTripKeepsTreeSelectionAndSettings) {
    const std::string path = m_folder.File("m31.starloom");
    m_doc.New(CString(path));
    CTestNode* lum = NewNode(true, "Luminance");
    m_doc.AddNode(nullptr, lum);
    CTestNode* frame = NewNode(false, "frame1");
    // Some nodes get a stamp and others keep the one they were made with. Shape prints the stamps,
    // so both kinds are compared after the round trip.
    frame->SetStamp(NextUpdateStamp());
    m_doc.AddNode(lum, frame);
    m_doc.AddNode(lum, NewNode(false, "frame2"));
    auto* folder = new CImageFolder(m_doc.TakeNextNodeId());
    folder->SetStamp(NextUpdateStamp());
    m_doc.AddNode(nullptr, folder);
    CTestNode* inner = NewNode(true, "inner");
    m_doc.AddNode(folder, inner);
    m_doc.AddNode(inner, NewNode(false, "deep"));
    m_doc.AddNode(nullptr, NewNode(false, "loose"));
    lum->SetPropertyBool("collapsed", true);
    m_doc.SetSelection(frame);
    m_doc.SetZoom(25);
    m_doc.SetTemperatureUnit(unitFahrenheit);
    m_doc.GetRoot().SetStamp(NextUpdateStamp());
    m_doc.Save();
    const std::string shape = Shape(&m_doc.GetRoot());
    // Read after Save because saving draws a stamp of its own. Taken earlier, the value would lag
    // behind the one in the header.
    const UpdateStamp savedCounter = GetUpdateStampCounter();

    // Moves the counter far away from the saved value, otherwise the check below would pass even
    // if Load never touched the counter.
    SetUpdateStampCounter(1000);
    CWorkspaceDoc opened;
    Open(opened, path);
    EXPECT_EQ(Shape(&opened.GetRoot()), shape);
    EXPECT_EQ(opened.GetTitle(), "m31");
    EXPECT_EQ(opened.GetZoom(), 25);
    EXPECT_EQ(opened.GetTemperatureUnit(), unitFahrenheit);
    EXPECT_EQ(opened.GetNextNodeId(), m_doc.GetNextNodeId());
    EXPECT_EQ(GetUpdateStampCounter(), savedCounter) << "the counter comes from the header";
    ASSERT_NE(opened.GetSelection(), nullptr);
    EXPECT_EQ(opened.GetSelection()->GetName(), "frame1");
    // The root has no row, which leaves Luminance 0, frame1 1, frame2 2, the folder 3, inner 4,
    // deep 5 and loose 6. Collapsed children still count as rows, and "deep" in row 5 lies two
    // levels below a top node.
    EXPECT_EQ(opened.GetRowCount(), 7);
    EXPECT_EQ(opened.GetRow(0).collapsed, 1) << "the stack kept its collapsed flag";
    EXPECT_EQ(opened.GetRow(5).depth, 2);

    // Saving the opened workspace again writes the same bytes except the fresh stamp counter.
    const std::vector<uint8_t> first = ReadBytes(path);
    opened.Save();
    std::vector<uint8_t> second = ReadBytes(path);
    ASSERT_EQ(second.size(), first.size());
    // Byte 16 is the low byte of the stamp counter. Comparing and patching this one byte works
    // while the counter is small; a step from 255 to 256 would change the next byte as well.
    EXPECT_GT(second[16], first[16]);
    second[16] = first[16];
    EXPECT_EQ(second, first);
}

TEST_F(WorkspaceFileTest, HeaderVersionsAndDefaults) {
    struct Case {
        const char* what;
        // Cases name just the header fields that matter to them, and the others keep the defaults
        // of SWorkspaceHeader. In the refused cases zoom and unit are placeholders that are not
        // compared.
        SWorkspaceHeader header;
        const char* failure; // nullptr: opens
        int zoom;
        int unit;
    };
    const Case cases[] = {
        {"version 54", {.zoom = 50, .unit = 2}, nullptr, 50, 2},
        {"version 56",
         {.version = 56},
         "bad.starloom was created by a later version of Starloom and cannot be opened.",
         0,
         0},
        {"version 0xFFFFFFFF",
         {.version = 0xFFFFFFFFu},
         "bad.starloom was created by a later version of Starloom and cannot be opened.",
         0,
         0},
        {"wrong magic", {.magic = 0x53544C58}, "bad.starloom is not a Starloom workspace file.", 0, 0},
        {"zoom and unit 0", {.zoom = 0, .unit = 0}, nullptr, 100, 1},
        {"version 39", {.version = 39, .zoom = 200, .unit = 3}, nullptr, 200, 3},
    };
    for (const Case& c : cases) {
        // One file name serves all cases because the expected messages contain it.
        const std::string path = m_folder.File("bad.starloom");
        CWorkspaceBytes bytes;
        bytes.Header(c.header, "t").Folder(1, 0, 0);
        bytes.WriteFile(path);
        CWorkspaceDoc doc;
        const std::string result = OpenFailure(doc, path);
        if (c.failure) {
            EXPECT_EQ(result, c.failure) << c.what;
            // The message may name the file but not where it lies, so the temporary folder's path
            // must not appear anywhere in it.
            EXPECT_EQ(result.find(m_folder.GetPath()), std::string::npos)
                << c.what << ": no folder in the message";
            EXPECT_FALSE(doc.IsOpen()) << c.what;
        } else {
            EXPECT_EQ(result, "<opened>") << c.what;
            EXPECT_EQ(doc.GetZoom(), c.zoom) << c.what;
            EXPECT_EQ(doc.GetTemperatureUnit(), c.unit) << c.what;
        }
    }
}

TEST_F(WorkspaceFileTest, Version38HasNoEnvelopeStamps) {
    const std::string path = m_folder.File("old.starloom");
    CWorkspaceBytes bytes;
    bytes.Header({.version = 38, .nextNodeId = 6, .selectedId = 4, .stampCounter = 0}, "old");
    // Nodes are stored parent first with a child count: 1 announces two children, 2 takes 3 as its
    // single child, so 4 becomes the second child of 1. Reading a stamp that this version does not
    // store would swallow part of the next envelope.
    bytes.Folder(1, 2).Folder(2, 1).Folder(3, 0).Folder(4, 0);
    bytes.WriteFile(path);
    SetUpdateStampCounter(77);
    Open(m_doc, path);
    EXPECT_EQ(Shape(&m_doc.GetRoot()), "2:1:0[2:2:0[2:3:0] 2:4:0]");
    EXPECT_EQ(m_doc.GetSelection(), m_doc.GetRoot().FindNodeById(4));
    EXPECT_EQ(GetUpdateStampCounter(), 77) << "a header counter of 0 leaves the counter alone";
}

TEST_F(WorkspaceFileTest, SelectionOfAnUnknownIdOpensWithNothingSelected) {
    const std::string path = m_folder.File("sel.starloom");
    CWorkspaceBytes bytes;
    // The tree holds just ids 1 and 2, so 42 matches nothing. The row count below shows that the
    // rest of the file was loaded all the same.
    bytes.Header({.nextNodeId = 3, .selectedId = 42}, "sel").Folder(1, 1).Folder(2, 0);
    bytes.WriteFile(path);
    Open(m_doc, path);
    EXPECT_EQ(m_doc.GetSelection(), nullptr);
    EXPECT_EQ(m_doc.GetRowCount(), 1);
}

TEST_F(WorkspaceFileTest, DamagedHeaderCannotMakeIdsOrStampsRepeat) {
    const std::string path = m_folder.File("ids.starloom");
    CWorkspaceBytes bytes;
    // The header claims 2 as the next id and 3 as the counter, while the tree holds id 7 and stamp
    // 40. Load has to raise both: the next id becomes 7 + 1 = 8, and the next stamp must exceed
    // 40.
    bytes.Header({.nextNodeId = 2, .stampCounter = 3}, "ids")
        .Folder(1, 2, 0)
        .Folder(7, 0, 40)
        .Folder(2, 0, 9);
    bytes.WriteFile(path);
    Open(m_doc, path);
    EXPECT_EQ(m_doc.GetNextNodeId(), 8) << "the next id lies above every id in the tree";
    EXPECT_GT(NextUpdateStamp(), 40) << "new stamps lie above every stored stamp";
}

TEST_F(WorkspaceFileTest, TruncatedFilesAreCorruptAndLeaveNoWorkspaceOpen) {
    const std::string good = m_folder.File("good.starloom");
    m_doc.New(CString(good));
    CTestNode* stack = NewNode(true, "stack");
    // A channel gives the node a body beyond its name, so the cuts below also fall inside a
    // channel list.
    stack->AddChannel(channelRed, 60);
    m_doc.AddNode(nullptr, stack);
    m_doc.AddNode(stack, NewNode(false, "frame"));
    m_doc.AddNode(nullptr, new CImageFolder(m_doc.TakeNextNodeId()));
    m_doc.Save();
    const std::vector<uint8_t> bytes = ReadBytes(good);

    const std::string path = m_folder.File("cut.starloom");
    // Tries each length short of the full file, so that a cut falls inside each field once. The
    // full length is left out because that file opens.
    for (size_t size = 0; size < bytes.size(); ++size) {
        CWorkspaceBytes cut;
        cut.Raw(bytes).Truncate(size).WriteFile(path);
        CWorkspaceDoc doc;
        const std::string expected =
            size < 4 ? "cut.starloom is not a Starloom workspace file." : "Invalid or corrupt file.";
        EXPECT_EQ(OpenFailure(doc, path), expected)
            << "file cut to " << size << " of " << bytes.size() << " bytes";
        EXPECT_FALSE(doc.IsOpen()) << "cut to " << size;
        EXPECT_EQ(doc.GetRoot().GetChildCount(), 0) << "no half-read tree remains; cut to " << size;
        EXPECT_EQ(doc.GetTitle(), "Untitled");
    }
}

TEST_F(WorkspaceFileTest, AbsurdCountsFailBeforeAnythingIsAllocated) {
    struct Case {
        const char* what;
        CWorkspaceBytes bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"root child count", CWorkspaceBytes().Header({}, "t").Folder(1, 0x7FFFFFFF)});
    cases.push_back({"negative child count", CWorkspaceBytes().Header({}, "t").Folder(1, -1)});
    // The header takes 128 bytes, so truncating there drops the title and the next integer is read
    // as the title's length.
    cases.push_back({"title length", CWorkspaceBytes().Header({}, "").Truncate(128).Int32(0x7FFFFFF0)});
    cases.push_back({"negative title length", CWorkspaceBytes().Header({}, "").Truncate(128).Int32(-4)});
    cases.push_back(
        {"name length in a node",
         CWorkspaceBytes().Header({}, "t").Folder(1, 1).Envelope(typeStack, 2).Int32(0x40000000)});
    cases.push_back({"channel count in a node", CWorkspaceBytes()
                                                    .Header({}, "t")
                                                    .Folder(1, 1)
                                                    .Envelope(typeStack, 2)
                                                    .String("s")
                                                    .Int32(1)
                                                    .Int32(0x10000000)});
    // After the root envelope 24 bytes remain: 16 for folder 2 and two integers. A count of 3 is
    // below 24, but three envelopes of 16 bytes need 48, so the check has to multiply by the
    // envelope size.
    cases.push_back({"child count fitting bytes but not envelopes",
                     CWorkspaceBytes().Header({}, "t").Folder(1, 3).Folder(2, 0).Int32(0).Int32(0)});
    for (Case& c : cases) {
        const std::string path = m_folder.File("absurd.starloom");
        c.bytes.WriteFile(path);
        CWorkspaceDoc doc;
        EXPECT_EQ(OpenFailure(doc, path), "Invalid or corrupt file.") << c.what;
    }
}

TEST_F(WorkspaceFileTest, NestingDepthIsBounded) {
    const std::string path = m_folder.File("deep.starloom");
    // Builds a single line of folders below root 1. For depth 2 these are folder 2 with one child
    // and folder 3 with none, and the next free id is 4.
    auto chain = [](int depth) {
        CWorkspaceBytes bytes;
        bytes.Header({.nextNodeId = depth + 2}, "deep").Folder(1, 1);
        for (int i = 0; i < depth; ++i)
            bytes.Folder(i + 2, i + 1 < depth ? 1 : 0);
        return bytes;
    };

    chain(200).WriteFile(path);
    Open(m_doc, path);
    EXPECT_EQ(m_doc.GetRowCount(), 200);
    EXPECT_EQ(m_doc.GetRow(199).depth, 199);
    m_doc.Save();
    CWorkspaceDoc again;
    Open(again, path);
    EXPECT_EQ(Shape(&again.GetRoot()), Shape(&m_doc.GetRoot()));

    // As many as kMaxNodeNesting folders below the root are already refused, so the limit itself
    // lies outside the accepted range. The 200 levels above must stay below it.
    for (int depth : {kMaxNodeNesting, 5000}) {
        chain(depth).WriteFile(path);
        CWorkspaceDoc doc;
        EXPECT_EQ(OpenFailure(doc, path), "Invalid or corrupt file.")
            << "folders nested " << depth << " deep";
        EXPECT_FALSE(doc.IsOpen());
    }
}

TEST_F(WorkspaceFileTest, FailedSaveLeavesThePreviousFileIntact) {
    const std::string path = m_folder.File("keep.starloom");
    m_doc.New(CString(path));
    m_doc.AddNode(nullptr, NewNode(true, "stack"));
    m_doc.Save();
    const std::vector<uint8_t> before = ReadBytes(path);
    // Listed after the first save, so the cache folder made by New and the workspace file itself
    // are part of the expected entries.
    const std::set<std::string> entries = FolderEntries(m_folder.GetPath());

    // A node failing half-way (a full disk, say) leaves the old file and no partial one.
    CTestNode* failing = NewNode(false, "fails");
    failing->m_failSave = true;
    m_doc.AddNode(nullptr, failing);
    EXPECT_THROW(m_doc.Save(), CException);
    EXPECT_EQ(ReadBytes(path), before) << "the previous workspace file is unchanged";
    EXPECT_EQ(FolderEntries(m_folder.GetPath()), entries) << "no temporary file is left behind";
}

TEST_F(WorkspaceFileTest, SaveToAnUnwritablePlaceFailsWithCode5) {
    struct Case {
        const char* what;
        std::string path;
        std::string removeAfterNew; // a folder taken away between New and Save
    };
    std::filesystem::create_directory(m_folder.File("adir.starloom"));
    const Case cases[] = {
        {"missing folder", m_folder.File("gone/sky.starloom"), m_folder.File("gone")},
        {"path is a folder", m_folder.File("adir.starloom"), ""},
    };
    for (const Case& c : cases) {
        CWorkspaceDoc doc;
        doc.New(CString(c.path));
        // New sets up a cache folder beside the workspace file, here inside "gone", so the folder
        // has to be removed after New for Save to find it missing.
        if (!c.removeAfterNew.empty()) std::filesystem::remove_all(c.removeAfterNew);
        try {
            doc.Save();
            ADD_FAILURE() << c.what << ": the save succeeded";
        } catch (const CException& e) {
            EXPECT_EQ(e.GetCode(), errorSaveFile) << c.what << ": " << e.GetErrorMessage().Std();
            EXPECT_EQ(e.GetErrorMessage(), CString("Unable to save file: \"" + c.path + "\"")) << c.what;
        }
    }
    // Save must not bring the removed folder back, and the folder that occupies the file's name
    // must remain without a leftover temporary file in it.
    EXPECT_FALSE(std::filesystem::exists(m_folder.File("gone")));
    EXPECT_TRUE(std::filesystem::is_directory(m_folder.File("adir.starloom")));
    EXPECT_TRUE(std::filesystem::is_empty(m_folder.File("adir.starloom")));
}

TEST_F(WorkspaceFileTest, ResetKeepsViewSettings) {
    m_doc.New(CString(m_folder.File("r.starloom")));
    m_doc.AddNode(nullptr, NewNode(true));
    m_doc.SetZoom(50);
    m_doc.SetTemperatureUnit(unitFahrenheit);
    m_doc.SetSelection(m_doc.GetRoot().GetChild(0));
    m_doc.Reset();
    EXPECT_EQ(m_doc.GetTitle(), "Untitled");
    EXPECT_FALSE(m_doc.IsOpen());
    // The root takes id 1, so numbering starts again at 2.
    EXPECT_EQ(m_doc.GetNextNodeId(), 2);
    EXPECT_EQ(m_doc.GetSelection(), nullptr);
    EXPECT_TRUE(m_doc.IsEmpty());
    EXPECT_EQ(m_doc.GetRoot().GetChildCount(), 0);
    EXPECT_EQ(m_doc.GetZoom(), 50);
    EXPECT_EQ(m_doc.GetTemperatureUnit(), unitFahrenheit);
    EXPECT_EQ(m_doc.GetFolder(), m_folder.GetPath());
}

// Results written behind the update are in their cache files before the saved workspace says
// they are current: a process killed right after the save leaves no older file of a result.
TEST_F(WorkspaceFileTest, SavingWritesTheQueuedCacheFilesFirst) {
    m_doc.New(CString(m_folder.File("sky.starloom")));
    CImagePlaneFloat result;
    result.Allocate(CString("lum-1-Stacked"), 1024, 1024); // large enough to stay queued a while
    // 0.25 and 0.75 are exact in binary floating point, so the comparison at the end needs no
    // tolerance.
    std::fill(result.pixels, result.pixels + result.GetPixelCount(), 0.25f);
    // Written at once, this gives an older file of the same plane. Its size serves as the measure
    // of a complete file further down.
    GetImageStore().SaveToCache(result);
    const std::string path = GetImageStore().GetCacheFilePath(result.id).Std();
    std::ifstream older(path, std::ios::binary);
    const std::vector<char> before((std::istreambuf_iterator<char>(older)), std::istreambuf_iterator<char>());

    std::fill(result.pixels, result.pixels + result.GetPixelCount(), 0.75f);
    GetImageStore().SaveToCacheBehind(result);
    m_doc.Save();
    std::ifstream file(path, std::ios::binary); // read past the store, as another program would
    const std::vector<char> after((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file caught half-written would be shorter, so equal sizes show that the newer write ran to
    // its end.
    ASSERT_EQ(after.size(), before.size());
    float last = 0.0f;
    // The last four bytes belong to the end of the pixel data, the part most likely to be old or
    // absent if Save did not wait. They are copied because a char buffer need not be aligned for a
    // float.
    std::memcpy(&last, after.data() + after.size() - sizeof(float), sizeof(float));
    EXPECT_EQ(last, 0.75f) << "the cache file beside the saved workspace holds the newer result";
}

// The application's node commands and workspace commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/StarloomApp.h"
#include "app/StarloomCore.h"
#include "base/Exception.h"
#include "fits/FITSImage.h"
#include "fits/FitsWriter.h"
#include "tests/fixtures/TempFolder.h"

namespace {

// Records what the application asked of its views.
class CRecordingViews : public IAppViews {
public:
    // Keeps the latest node beside the count, so a test can tell which node was reported last;
    // null means that nothing is selected.
    void OnSelectionChanged(IImageNode* node) override {
        selected = node;
        ++selections;
    }
    void OnRowsChanged() override { ++rowChanges; }
    void OnWorkspaceLeaving() override { ++leavings; }
    void OnWorkspaceReplaced() override { ++replacements; }
    void OnRefreshViews() override { ++refreshes; }
    int GetZoomPercent() override { return zoom; }

    IImageNode* selected = nullptr;
    int selections = 0;
    int rowChanges = 0;
    int leavings = 0;
    int replacements = 0;
    int refreshes = 0;
    // Stands for the zoom the views would report. A test sets it before the workspace is saved and
    // changes it before loading, to see which value comes back.
    int zoom = -1;
};

class StarloomAppTest : public ::testing::Test {
protected:
    void SetUp() override { InitStarloomCore(); }

    // A small monochrome FITS frame.
    std::string Frame(const std::string& name, const std::string& subfolder = "") {
        // The parts are joined as plain text, so a subfolder has to bring its own trailing slash,
        // as in "night1/".
        const std::string folder = m_folder.GetPath() + subfolder;
        std::filesystem::create_directories(folder);
        CFitsWriter writer(16, 24, 16);
        std::vector<uint16_t> pixels(24 * 16, 800);
        writer.SetWordSamples(pixels.data(), int64_t(pixels.size()));
        writer.WriteFile(folder + name);
        return folder + name;
    }
    // Keeps the paths in the order given, so any sorting seen in a test was done by the
    // application.
    static TArray<CString> Paths(std::initializer_list<std::string> paths) {
        TArray<CString> list;
        for (const std::string& p : paths)
            list.Add(p.c_str());
        return list;
    }
    CString Workspace(const char* name = "sky.starloom") const { return m_folder.File(name).c_str(); }

    CTempFolder m_folder{"app"};
    CRecordingViews m_views;
    // The application holds a pointer to the views, so it is declared after them and destroyed
    // before them.
    CStarloomApp m_app{&m_views, 2};
};

TEST_F(StarloomAppTest, NodeCommandsDoNothingWithoutAWorkspace) {
    EXPECT_EQ(m_app.NewLuminanceStack(nullptr), nullptr);
    EXPECT_EQ(m_app.NewLRGBStack(nullptr), nullptr);
    EXPECT_EQ(m_app.NewFlatFrame(nullptr), nullptr);
    // The file really exists and is a valid frame, so the empty result comes from the missing
    // workspace and not from the file.
    EXPECT_TRUE(m_app.AddImages(nullptr, Paths({Frame("a.fts")})).IsEmpty());
    EXPECT_EQ(m_app.GetDocument().GetNextNodeId(), 2) << "no id was taken";
    EXPECT_EQ(m_app.GetDocument().GetRoot().GetChildCount(), 0);
}

TEST_F(StarloomAppTest, LrgbStackCreatesFiveStacksInIdOrderAndSelectsLuminance) {
    m_app.NewWorkspace(Workspace());
    IImageNode* luminance = m_app.NewLRGBStack(nullptr);
    CImageFolder& root = m_app.GetDocument().GetRoot();
    ASSERT_EQ(root.GetChildCount(), 2);
    IImageNode* rgb = root.GetChild(1);
    EXPECT_EQ(root.GetChild(0), luminance);
    EXPECT_EQ(m_app.GetDocument().GetSelection(), luminance);
    EXPECT_EQ(m_views.selected, luminance);

    struct SExpected {
        IImageNode* node;
        NodeId id;
        const char* name;
        int filter;
    };
    ASSERT_EQ(rgb->GetChildCount(), 3);
    // Ids follow the order of creation: the luminance stack takes 2, the RGB stack 3 and its
    // colour stacks 4 to 6. The RGB stack itself carries the luminance filter value, so the filter
    // alone does not tell it from a luminance stack.
    const SExpected expected[] = {{luminance, 2, "Luminance", channelLuminance},
                                  {rgb, 3, "RGB", channelLuminance},
                                  {rgb->GetChild(0), 4, "Red", channelRed},
                                  {rgb->GetChild(1), 5, "Green", channelGreen},
                                  {rgb->GetChild(2), 6, "Blue", channelBlue}};
    for (const SExpected& e : expected) {
        EXPECT_EQ(e.node->GetId(), e.id) << e.name;
        EXPECT_EQ(e.node->GetName().Std(), e.name) << "node " << e.id;
        EXPECT_EQ(e.node->GetPropertyInt("filter"), e.filter) << e.name;
    }
    EXPECT_TRUE(luminance->GetPropertyBool("hasNewLuminanceButton"));
    EXPECT_FALSE(rgb->GetPropertyBool("hasAddImagesButton"));
    for (const char* flag : {"hasNewRedButton", "hasNewGreenButton", "hasNewBlueButton"})
        EXPECT_TRUE(rgb->GetPropertyBool(flag)) << "RGB stack " << flag;
    EXPECT_TRUE(rgb->GetChild(0)->GetPropertyBool("hasNewRedButton"));
    // The five rows are the five stacks; the root folder has no row of its own.
    EXPECT_EQ(m_app.GetDocument().GetRowCount(), 5);
}

TEST_F(StarloomAppTest, NewFlatFrameKeepsTheSelection) {
    m_app.NewWorkspace(Workspace());
    // Creating a stack selects it. This is the selection that the flat-frame group must leave
    // alone.
    IImageNode* stack = m_app.NewOneShotColorStack(nullptr);
    IImageNode* flats = m_app.NewFlatFrame(nullptr);
    ASSERT_NE(flats, nullptr);
    EXPECT_EQ(flats->GetNodeType(), typeFlatsStack);
    EXPECT_EQ(stack->GetName().Std(), "Color Image");
    EXPECT_TRUE(stack->GetPropertyBool("hasNewOneShotColorButton"));
    EXPECT_EQ(m_app.GetDocument().GetSelection(), stack);
}

TEST_F(StarloomAppTest, AddImagesSortsByNameIgnoringCaseAndSelectsTheFirst) {
    m_app.NewWorkspace(Workspace());
    IImageNode* stack = m_app.NewLuminanceStack(nullptr);
    const TArray<IImageNode*> added =
        m_app.AddImages(stack, Paths({Frame("b.fts"), Frame("c.FIT"), Frame("A.fit")}));
    ASSERT_EQ(added.GetSize(), 3);
    const char* const names[] = {"A.fit", "b.fts", "c.FIT"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(added[i]->GetName().Std(), names[i]) << "image " << i;
        // The stack took id 2, so the images get 3, 4 and 5. Ids are handed out after sorting:
        // "A.fit" was given last but gets the lowest one.
        EXPECT_EQ(added[i]->GetId(), 3 + i) << names[i] << " takes the ids in the order added";
        EXPECT_EQ(stack->GetChild(i), added[i]);
    }
    EXPECT_EQ(m_app.GetDocument().GetSelection(), added[0]);
}

TEST_F(StarloomAppTest, AddImagesRefusesTheFilesThatAreNoFramesAndAddsTheOthers) {
    m_app.NewWorkspace(Workspace());
    IImageNode* stack = m_app.NewLuminanceStack(nullptr);
    const std::string notes = m_folder.File("b.txt");
    std::ofstream(notes) << "notes";
    // A frame whose header announces more pixels than the file holds: a copy that did not finish.
    const std::string cut = Frame("d.fts");
    // One header block of 2880 bytes and 400 bytes of data remain. The frame needs 24 x 16 x 2 =
    // 768 bytes of pixels, so 368 are missing, while the header itself can still be read.
    std::filesystem::resize_file(cut, 2880 + 400);
    TArray<SRefusedFile> refused;
    const TArray<IImageNode*> added =
        m_app.AddImages(stack, Paths({Frame("c.fts"), notes, cut, Frame("a.fts")}), &refused);
    ASSERT_EQ(refused.GetSize(), 2) << "b.txt and the cut d.fts are refused";
    // A refusal in the list keeps the full path of its file, unlike the exception text checked
    // further down, which gives only the file name.
    EXPECT_EQ(refused[0].path.Std(), notes);
    EXPECT_EQ(refused[0].reason.Std(), "Starloom does not know how to open that file type.");
    EXPECT_EQ(refused[1].path.Std(), cut);
    EXPECT_NE(refused[1].reason.Std().find("cut short"), std::string::npos) << refused[1].reason.Std();
    ASSERT_EQ(added.GetSize(), 2);
    ASSERT_EQ(stack->GetChildCount(), 2) << "a.fts and c.fts are added around the refused files";
    EXPECT_EQ(stack->GetChild(0)->GetName().Std(), "a.fts");
    EXPECT_EQ(stack->GetChild(1)->GetName().Std(), "c.fts");
    // The selection goes to the first image that was really added; refused files do not count.
    EXPECT_EQ(m_app.GetDocument().GetSelection(), added[0]);

    // Without a list to receive them, the refusals come as one exception after the others were added.
    try {
        // No list is passed this time. The good frame is named after the bad one, so the child
        // count below shows that the refusal did not end the work early.
        m_app.AddImages(stack, Paths({notes, Frame("e.fts")}));
        FAIL() << "adding a .txt file reported nothing";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetErrorMessage().Std(), "b.txt: Starloom does not know how to open that file type.");
    }
    EXPECT_EQ(stack->GetChildCount(), 3) << "e.fts is added beside the refused b.txt";
}

TEST_F(StarloomAppTest, AddImagesNeedsAContainer) {
    m_app.NewWorkspace(Workspace());
    // A null target stands for the root folder once a workspace is open, so this frame becomes a
    // child of the root.
    IImageNode* frame = m_app.AddImages(nullptr, Paths({Frame("a.fts")}))[0];
    EXPECT_TRUE(m_app.AddImages(frame, Paths({Frame("b.fts")})).IsEmpty());
    EXPECT_EQ(m_app.NewLuminanceStack(frame), nullptr) << "a frame cannot hold a stack";
    // The root still has only the first frame: a refused target must not make the new node land in
    // the root instead.
    EXPECT_EQ(m_app.GetDocument().GetRoot().GetChildCount(), 1);
}

TEST_F(StarloomAppTest, DeleteImageSelectsTheNodeTakingItsPlace) {
    m_app.NewWorkspace(Workspace());
    IImageNode* stack = m_app.NewLuminanceStack(nullptr);
    const TArray<IImageNode*> frames = m_app.AddImages(stack, Paths({Frame("a.fts"), Frame("b.fts")}));
    m_app.Select(frames[0]);
    m_app.DeleteImage(frames[0]);
    EXPECT_EQ(m_views.selected, frames[1]) << "the next sibling takes the deleted frame's place";
    // No sibling is left now, so the selection moves up to the parent.
    m_app.DeleteImage(frames[1]);
    EXPECT_EQ(m_views.selected, stack) << "deleting the last child of a stack selects the stack";
    EXPECT_EQ(stack->GetChildCount(), 0);
    // The stack's parent is the root, which is never offered as a selection here, so nothing is
    // selected afterwards.
    m_app.DeleteImage(stack);
    EXPECT_EQ(m_app.GetDocument().GetSelection(), nullptr) << "deleting the last child of the root";
    EXPECT_TRUE(m_app.GetDocument().IsEmpty());
    // The root has no parent to be removed from. The call must return quietly and leave the
    // document with its root.
    m_app.DeleteImage(&m_app.GetDocument().GetRoot());
    EXPECT_EQ(m_app.GetDocument().GetRoot().GetParent(), nullptr);
}

TEST_F(StarloomAppTest, WorkspaceCommandsRunWithTheEngineStoppedAndStartItAgain) {
    m_app.NewWorkspace(Workspace());
    EXPECT_TRUE(m_app.GetEngine().IsRunning());
    // The size is that of a workspace without nodes, because it is read before the stack is added.
    // A change to what an empty workspace stores changes this number.
    EXPECT_EQ(std::filesystem::file_size(m_folder.File("sky.starloom")), 152u)
        << "a new workspace is saved at once";
    EXPECT_TRUE(std::filesystem::is_directory(m_folder.File("Starloom Cache")));
    m_app.NewLuminanceStack(nullptr);

    // Closing saves the zoom the views report at that moment. It is set back to -1 before loading,
    // so the 25 checked later can only have come from the file.
    m_views.zoom = 25;
    m_app.CloseWorkspace();
    EXPECT_TRUE(m_app.GetEngine().IsRunning());
    EXPECT_FALSE(m_app.IsOpen());
    // Only a lower bound is checked, as creating the workspace may have told the views to let go
    // as well.
    EXPECT_GE(m_views.leavings, 1);

    m_views.zoom = -1;
    m_app.LoadWorkspace(Workspace());
    EXPECT_TRUE(m_app.GetEngine().IsRunning());
    EXPECT_EQ(m_app.GetDocument().GetZoom(), 25) << "the zoom of the views is saved with the workspace";
    // The stack was added after the first save, so finding it again shows that closing saved the
    // workspace once more.
    EXPECT_EQ(m_app.GetDocument().GetRoot().GetChildCount(), 1);

    m_app.SaveIfOpen();
    EXPECT_TRUE(m_app.GetEngine().IsRunning()) << "SaveIfOpen starts a running engine again";
    m_app.Shutdown();
    EXPECT_FALSE(m_app.GetEngine().IsRunning());
}

TEST_F(StarloomAppTest, FailedOpenLeavesTheDocumentResetAndTheEngineStopped) {
    m_app.NewWorkspace(Workspace());
    m_app.NewLuminanceStack(nullptr);
    std::ofstream(m_folder.File("notes.starloom")) << "no workspace";
    try {
        // The open workspace is saved and left before the new file is read. When the reading fails
        // there is no document to go back to, so the application ends with none open and the
        // engine at rest.
        m_app.LoadWorkspace(Workspace("notes.starloom"));
        FAIL() << "a text file opened as a workspace";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetErrorMessage().Std(), "notes.starloom is not a Starloom workspace file.");
    }
    EXPECT_FALSE(m_app.IsOpen());
    EXPECT_FALSE(m_app.GetEngine().IsRunning());
    EXPECT_EQ(m_app.GetDocument().GetRoot().GetChildCount(), 0);
    // The workspace that was open was saved before the attempt.
    m_app.LoadWorkspace(Workspace());
    EXPECT_EQ(m_app.GetDocument().GetRoot().GetChildCount(), 1);
}

TEST_F(StarloomAppTest, WorkspaceThatCannotBeSavedStaysOpenAndWorking) {
    std::filesystem::create_directories(m_folder.File("night"));
    // The workspace gets a folder of its own, so that the folder can be removed without touching
    // the rest of the temporary folder.
    m_app.NewWorkspace(m_folder.File("night/sky.starloom").c_str());
    m_app.NewLuminanceStack(nullptr);
    // The workspace's folder disappears, so leaving the workspace cannot save it.
    std::filesystem::remove_all(m_folder.File("night"));
    // Saving comes before anything is closed. The exception therefore leaves the document, its
    // nodes and a running engine as they were, and the user can still save elsewhere.
    EXPECT_THROW(m_app.CloseWorkspace(), CException);
    EXPECT_TRUE(m_app.IsOpen()) << "the workspace that could not be saved was closed";
    EXPECT_EQ(m_app.GetDocument().GetRoot().GetChildCount(), 1);
    EXPECT_TRUE(m_app.GetEngine().IsRunning());
    // Loading has to leave the current workspace first and fails at the same save. That the
    // document is still open shows it never got as far as the new file, since a failed read would
    // have reset it.
    EXPECT_THROW(m_app.LoadWorkspace(Workspace()), CException);
    EXPECT_TRUE(m_app.IsOpen());
}

TEST_F(StarloomAppTest, NewWorkspaceThatCannotBeWrittenResetsTheDocument) {
    // A file stands where the workspace's folder would be.
    std::ofstream(m_folder.File("night")) << "not a folder";
    // The folder cannot be created because a file has its name. Here no earlier document is kept,
    // so the result is that of a failed open: nothing open and the engine stopped.
    EXPECT_THROW(m_app.NewWorkspace(m_folder.File("night/sky.starloom").c_str()), CException);
    EXPECT_FALSE(m_app.IsOpen());
    EXPECT_FALSE(m_app.GetEngine().IsRunning());
}

TEST_F(StarloomAppTest, MissingImageFoldersAreLocatedThroughTheCallback) {
    m_app.NewWorkspace(Workspace());
    m_app.AddImages(nullptr, Paths({Frame("a.fts", "night1/")}));
    m_app.CloseWorkspace();
    // The folder is renamed while the workspace is closed, so the path stored in the file leads
    // nowhere on the next load.
    std::filesystem::rename(m_folder.File("night1"), m_folder.File("moved"));

    std::vector<std::string> prompts;
    // The callback answers with the new folder and returns true to say that it was found.
    // Recording each prompt lets the test check how often it was asked and for what.
    m_app.LoadWorkspace(Workspace(), [&](const CString& prompt, const CString&, CString& located) {
        prompts.push_back(prompt.Std());
        located = m_folder.File("moved").c_str();
        return true;
    });
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], "Please locate: '" + m_folder.File("night1/") + "'");
    CFITSImage* frame = dynamic_cast<CFITSImage*>(m_app.GetDocument().GetRoot().GetChild(0));
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->IsMissing());
    // The callback named the folder without a trailing slash, so the separator must be added when
    // the path is rebuilt.
    EXPECT_EQ(frame->GetPath().Std(), m_folder.File("moved/a.fts"));
}

TEST_F(StarloomAppTest, WithoutAutomaticStartTheEngineRunsOnlyWhenAsked) {
    // This has to come before the workspace is created, because creating one starts the engine by
    // default.
    m_app.SetAutoStartEngine(false);
    m_app.NewWorkspace(Workspace());
    EXPECT_FALSE(m_app.GetEngine().IsRunning());
    m_app.StartEngine();
    EXPECT_TRUE(m_app.GetEngine().IsRunning());
    // Closing stops the engine that was started by hand, and with automatic start off nothing
    // starts it again. With the default setting it would be running after the close.
    m_app.CloseWorkspace();
    EXPECT_FALSE(m_app.GetEngine().IsRunning());
}

} // namespace

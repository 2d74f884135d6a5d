// The subcommands that change a workspace: new, add, add-images, set, delete, update, export.
#include "app/CommandIds.h"
#include "app/FilterSorting.h"
#include "app/FramePaths.h"
#include "app/OutputGuard.h"
#include "base/Exception.h"
#include "base/Path.h"
#include "cli/CliCommands.h"
#include "cli/CliSession.h"
#include "cli/PropertyAssignment.h"

namespace {

using FNodeCommand = IImageNode* (CStarloomApp::*)(IImageNode*);

// One word of the add command. RunAddCommand compares kind with the command line, hands command
// and what to Require, and then calls run on the application object with the target node.
struct SAddKind {
    const char* kind;
    int command;
    const char* what;
    FNodeCommand run;
};

// The command id and the function in a row must belong to the same operation: the id is what gets
// checked and the function is what gets run, so a mixed-up pair would check one command and carry
// out another.
const SAddKind kAddKinds[] = {
    {"luminance", cmdNewLuminanceStack, "Adding a luminance stack", &CStarloomApp::NewLuminanceStack},
    {"red", cmdNewRedStack, "Adding a red stack", &CStarloomApp::NewRedStack},
    {"green", cmdNewGreenStack, "Adding a green stack", &CStarloomApp::NewGreenStack},
    {"blue", cmdNewBlueStack, "Adding a blue stack", &CStarloomApp::NewBlueStack},
    {"rgb", cmdNewRGBStack, "Adding an RGB stack", &CStarloomApp::NewRGBStack},
    {"lrgb", cmdNewLRGBStack, "Adding an LRGB stack", &CStarloomApp::NewLRGBStack},
    {"color", cmdNewOneShotColorStack, "Adding a one-shot colour stack", &CStarloomApp::NewOneShotColorStack},
    {"flats", cmdNewFlatFrame, "Adding a flat-frame group", &CStarloomApp::NewFlatFrame},
    {"bias", cmdNewBiasGroup, "Adding a bias group", &CStarloomApp::NewBiasGroup},
    {"darks", cmdNewDarksGroup, "Adding a darks group", &CStarloomApp::NewDarksGroup},
};

// end is exclusive: first 7 and end 10 print 7, 8 and 9, one to a line, and equal values print
// nothing.
void PrintIds(std::ostream& out, NodeId first, NodeId end) {
    for (NodeId id = first; id < end; ++id)
        out << id << '\n';
}

} // namespace

void RunNewCommand(const std::string& workspace, bool force, bool parents, SCliOutput& io) {
    CCliSession session(io);
    session.Create(workspace, force, parents);
}

void RunAddCommand(const SAddArgs& args, SCliOutput& io) {
    // The word is looked up before the session exists, so an unknown kind throws before the
    // workspace is opened.
    const SAddKind* kind = nullptr;
    for (const SAddKind& k : kAddKinds)
        if (args.stack == k.kind) kind = &k;
    if (!kind) ThrowMessage(CString("There is no kind of stack called \"" + args.stack + "\"."));

    CCliSession session(io);
    session.Open(args.workspace);
    IImageNode* target = session.Target(args.parent);
    session.Require(target, kind->command, kind->what);
    // The next free id is read before and after the command, which also covers one that creates
    // several nodes: 12 before and 15 after means that ids 12, 13 and 14 were handed out.
    const NodeId first = session.Doc().GetNextNodeId();
    (session.App().*kind->run)(target);
    const NodeId end = session.Doc().GetNextNodeId();
    // Saving comes before printing, so a save that throws leaves no ids on the output for a script
    // to pick up.
    session.Save();
    PrintIds(io.out, first, end);
}

void RunAddImagesCommand(const SAddImagesArgs& args, SCliOutput& io) {
    CCliSession session(io);
    session.Open(args.workspace);
    IImageNode* target = session.Target(args.parent);
    // An RGB stack has no Add Images of its own, but takes frames whose filter names a colour.
    if (!IsRGBStack(target)) session.Require(target, cmdAddImages, "Adding images");
    TArray<CString> named;
    for (const std::string& file : args.files)
        named.Add(MakeAbsolutePath(CString(file)));
    const TArray<CString> paths = ExpandFramePaths(named);
    const NodeId first = session.Doc().GetNextNodeId();
    // Nothing is saved when no file could be added, so the workspace stays as it was.
    if (session.AddFrames(target, paths).IsEmpty()) ThrowMessage("No image was added.");
    const NodeId end = session.Doc().GetNextNodeId();
    session.Save();
    PrintIds(io.out, first, end);
}

void RunSetCommand(const SSetArgs& args, SCliOutput& io) {
    CCliSession session(io);
    session.Open(args.workspace);
    IImageNode* node = session.Node(args.node);
    // Listing returns before the save and ignores any assignments given along with it.
    if (args.list) {
        io.out << ListSettableProperties(*node);
        return;
    }
    // Assignments are applied in the order given and the save waits for the last one: if the
    // second of three throws, the save is not reached, even for the first.
    for (const std::string& assignment : args.assignments)
        ApplyPropertyAssignment(*node, assignment);
    session.Save();
}

void RunDeleteCommand(const SNodeArgs& args, SCliOutput& io) {
    CCliSession session(io);
    session.Open(args.workspace);
    IImageNode* node = session.Node(args.node);
    session.Require(node, cmdDeleteImage, "Deleting");
    session.App().DeleteImage(node);
    session.Save();
}

void RunUpdateCommand(const std::string& workspace, SCliOutput& io) {
    CCliSession session(io);
    session.Open(workspace);
    const bool updated = session.Update();
    // When Update returns false the workspace file is not written again.
    if (updated) session.Timed("save", [&] { session.Save(); });
    std::vector<IImageNode*> stacks;
    CollectStacks(session.Doc().GetRoot(), stacks);
    // Finish gets the stacks as they stand after the update; when it returns true, the plain
    // closing line below is skipped.
    if (session.Finish("update", session.Doc().GetPath().Std(), std::string(), updated, stacks)) return;
    if (!updated)
        io.out << "Everything is up to date.\n";
    else
        io.out << "Updated " << GetFilenamePart(session.Doc().GetPath()).Std() << ".\n";
}

void RunExportCommand(const SNodeArgs& args, SCliOutput& io) {
    CCliSession session(io);
    session.Open(args.workspace);
    IImageNode* node = session.Node(args.node);
    const CString output = MakeAbsolutePath(CString(args.output));
    // The output path is checked before the update, so a refused path is reported before the long
    // work starts.
    CheckOutputPath(output, &session.Doc());
    const bool updated = session.Update();
    // Asked only after the update, so the check sees the node in its updated state and not as it
    // was loaded.
    session.Require(node, cmdSaveImageAs, "Saving the image");
    SImageSaveOptions options;
    options.processed = args.processed;
    session.Timed("export", [&] { session.App().SaveImageAs(node, output, options); });
    // The picture goes out first: if writing it throws, the updated workspace is not saved here.
    if (updated) session.Timed("save", [&] { session.Save(); });
    std::vector<IImageNode*> stacks;
    // Collecting starts at the exported node, where RunUpdateCommand starts at the root, so Finish
    // is told only about this branch.
    CollectStacks(*node, stacks);
    if (session.Finish("export", session.Doc().GetPath().Std(), output.Std(), updated, stacks)) return;
    io.out << output.Std() << '\n';
}

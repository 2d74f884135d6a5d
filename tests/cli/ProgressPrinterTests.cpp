// The progress lines of the command line while the engine computes.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "cli/ProgressPrinter.h"
#include "workspace/ImageNode.h"

namespace {

// A node whose status and need for an update the tests set by hand between polls, so the printer
// can be driven without an engine. It owns its children; GetChild lends a plain pointer that lasts
// as long as the node keeps that child.
class CNamedNode : public IImageNode {
public:
    CNamedNode(NodeId id, const char* name, ImageNodeType type)
        : IImageNode(id), m_name(name), m_type(type) {}
    CString GetName() override { return m_name; }
    ImageNodeType GetNodeType() override { return m_type; }
    CString GetUpdateStatusText() override { return status; }
    bool NeedsUpdate() override { return needsUpdate; }
    int GetChildCount() override { return int(children.size()); }
    IImageNode* GetChild(int index) override { return children[size_t(index)].get(); }

    CString status;
    bool needsUpdate = false;
    std::vector<std::unique_ptr<CNamedNode>> children;

private:
    CString m_name;
    ImageNodeType m_type;
};

// A stack "Luminance" of three frames.
std::unique_ptr<CNamedNode> MakeStack() {
    // The stack has id 2 and its frames ids 3 to 5. The frame names matter: the tests put them
    // into the status texts and expect the frame's place in the stack as the count, such as (2/3)
    // for frame_002.fts.
    auto stack = std::make_unique<CNamedNode>(2, "Luminance", typeStack);
    for (int i = 1; i <= 3; ++i)
        stack->children.push_back(std::make_unique<CNamedNode>(
            2 + i, ("frame_00" + std::to_string(i) + ".fts").c_str(), typeFITSImage));
    return stack;
}

// Whether a line starts with the elapsed seconds ("   12.3s "); `at` moves past them.
bool SkipTime(const std::string& text, size_t& at) {
    // Works on a copy of the position, so `at` stays unchanged when the prefix does not match.
    size_t i = at;
    while (i < text.size() && text[i] == ' ')
        ++i;
    const size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    // At least one digit, a point, one digit, an s and a space are required. The length test
    // stands before the reads at i + 1 to i + 3 and keeps them inside the text.
    if (i == digits || i + 3 >= text.size() || text[i] != '.' ||
        !std::isdigit(static_cast<unsigned char>(text[i + 1])) || text[i + 2] != 's' || text[i + 3] != ' ')
        return false;
    at = i + 4;
    return true;
}

// The text with the elapsed-seconds prefix of every line taken out; "<no time>" marks a line
// without one.
std::string WithoutTimes(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (size_t at = 0; at < text.size();) {
        // A line break at the start of a line needs no time and is copied as it is. For other text
        // the prefix is skipped once, and clearing lineStart lets the loop go on even when no time
        // was found.
        if (lineStart && text[at] != '\r' && text[at] != '\n') {
            if (!SkipTime(text, at)) out += "<no time>";
            lineStart = false;
            continue;
        }
        out += text[at];
        // A carriage return starts a line as well, since the terminal mode rewrites its line that
        // way and prints the time again.
        lineStart = text[at] == '\r' || text[at] == '\n';
        ++at;
    }
    return out;
}

TEST(ProgressPrinter, PrintsALinePerNewTextWithTheFrameCount) {
    std::ostringstream err;
    CProgressPrinter printer(err, false);
    auto stack = MakeStack();
    printer.Poll(*stack);
    EXPECT_EQ(err.str(), "") << "a stack that needs no update reports nothing";

    stack->needsUpdate = true;
    // The repeated text must give no second line, so four polls make three lines. The last text
    // names no frame and so gets no count.
    const char* const texts[] = {"Analyzing frame_002.fts", "Analyzing frame_002.fts",
                                 "Stacking frame_003.fts", "Processing Luminance"};
    for (const char* text : texts) {
        stack->status = text;
        printer.Poll(*stack);
    }
    printer.Finish();
    EXPECT_EQ(WithoutTimes(err.str()), "Luminance: Analyzing frame_002.fts (2/3)\n"
                                       "Luminance: Stacking frame_003.fts (3/3)\n"
                                       "Luminance: Processing Luminance\n");
    // The nine characters are four spaces, 0.0s and a space. The first line must therefore be
    // printed before the clock shows a tenth of a second.
    EXPECT_EQ(err.str().substr(0, 9), "    0.0s ") << "each line starts with the seconds since the start";
}

TEST(ProgressPrinter, OnATerminalRewritesOneLine) {
    std::ostringstream err;
    CProgressPrinter printer(err, true);
    auto stack = MakeStack();
    stack->needsUpdate = true;
    stack->status = "Aligning frame_001.fts";
    printer.Poll(*stack);
    stack->status = "Processing Luminance";
    printer.Poll(*stack);
    printer.Finish();
    const std::string first = "Luminance: Aligning frame_001.fts (1/3)";
    const std::string second = "Luminance: Processing Luminance";
    // The first line has 39 characters after its time and the second 31, so 8 blanks cover the
    // rest. The only newline stands at the very end.
    EXPECT_EQ(WithoutTimes(err.str()),
              "\r" + first + "\r" + second + std::string(first.size() - second.size(), ' ') + "\n")
        << "the shorter line blanks out the rest of the longer one";
}

} // namespace

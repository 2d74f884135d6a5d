// The words and texts the Info views give for where a frame stands.
#include <gtest/gtest.h>

#include "app/FrameFigures.h"
#include "stacking/FrameAlignment.h"

namespace {

// Checks the two texts given for a frame's state, a short word and a whole description, and checks
// that a node that is no stack yields no frame figures. Both texts are tested from one table: each
// row is copied into a fresh figures record that goes to both functions, so a row ties the two
// texts to the same input.
struct SStateCase {
    int32_t state;
    int32_t alignStatus;
    const char* reason;
    const char* word;
    const char* text;
};

// State and alignment status vary separately. The two excluded rows share the word "excluded", but
// the text opens with "aligned" or "not aligned: no match" according to the status.
const SStateCase kStateCases[] = {
    {frameStatePending, alignPending, "", "pending", "pending"},
    {frameStateIncluded, alignAligned, "", "included", "aligned, included"},
    {frameStateLeftOut, alignAligned, "FWHM 4.8 > 4.0", "left out", "aligned, left out: FWHM 4.8 > 4.0"},
    {frameStateLeftOut, alignAligned, "not among the best 50 %", "left out",
     "aligned, left out: not among the best 50 %"},
    {frameStateNoMatch, alignNoMatch, "", "no match", "not aligned: no match"},
    {frameStateNoStars, alignNoStars, "", "no stars", "not aligned: no stars"},
    {frameStateExcluded, alignAligned, "", "excluded", "aligned, excluded"},
    {frameStateExcluded, alignNoMatch, "", "excluded", "not aligned: no match, excluded"},
};

TEST(FrameFiguresTest, EveryStateHasItsWordAndItsWholeText) {
    for (const SStateCase& c : kStateCases) {
        SFrameFigures figures;
        figures.state = c.state;
        figures.alignStatus = c.alignStatus;
        figures.reason = c.reason;
        EXPECT_EQ(FrameStateWord(figures).Std(), c.word)
            << "state " << c.state << ", alignment " << c.alignStatus;
        EXPECT_EQ(DescribeFrameState(figures).Std(), c.text)
            << "state " << c.state << ", alignment " << c.alignStatus;
    }
}

TEST(FrameFiguresTest, NodesThatAreNoStackHaveNoFrames) {
    // Only a stack holds frame records; anything else reads as no frames and no figures.
    class CPlainNode : public IImageNode {
    public:
        // The node is built without a parent, so it can be read neither as a stack nor as a frame
        // inside one.
        CPlainNode() : IImageNode(1) {}
        ImageNodeType GetNodeType() override { return typeFolder; }
    } node;
    EXPECT_TRUE(ReadStackFrameFigures(node).empty());
    SFrameFigures figures;
    EXPECT_FALSE(ReadFrameFigures(node, figures)) << "a node without a parent stack";
}

} // namespace

/*
 * Hands the workspace's node factories two creators for stacks: a bare one for stream loading, and
 * one that starts a named stack with its default processes.
 */
#include "stacking/StackNodeKind.h"

#include "base/Format.h"
#include "base/Random.h"
#include "processing/Process.h"
#include "stacking/ImageStack.h"
#include "workspace/NodeFactory.h"

namespace {

IImageNode* CreateStackFromStream(NodeId id) {
    return new CImageStack(id);
}

IImageNode* CreateNewStack(NodeId id, const CString& name) {
    // The eight-digit random suffix makes cache keys of stacks sharing a name unlikely to collide.
    CImageStack* stack =
        new CImageStack(id, name, FormatString("%s-%d", name, RandomInRange(10000000, 99999999)));
    stack->AddProcess(processHDRCurves);
    stack->AddProcess(processRLDeconvolution);
    return stack;
}

} // namespace

void RegisterStackNodeKind() {
    RegisterNodeKind(typeStack, SNodeKindCreators{&CreateStackFromStream, &CreateNewStack});
}

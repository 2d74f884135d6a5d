/*
 * Finds the bias, darks and flats groups that apply to a stack, brings their masters up to date
 * and packs them into one record for the frames. The group set comes from a walk up the node tree
 * and is then passed to the other functions, which keep no state of their own. Bias comes first in
 * both the currency test and the build, because the darks and flats masters are judged and made
 * against it. The record's tag carries the master stamps, so it has to be formed after the builds.
 */
#include "stacking/Calibration.h"

#include "base/Exception.h"
#include "base/Format.h"
#include "fits/CalibrationGroup.h"
#include "fits/FITSImage.h"
#include "workspace/UpdateSignals.h"

namespace {

SCalibrationGroups GroupsAmongChildren(IImageNode* node) {
    SCalibrationGroups groups;
    const int count = node->GetChildCount();
    for (int i = 0; i < count; ++i) {
        auto* group = dynamic_cast<CCalibrationGroup*>(node->GetChild(i));
        if (!group) continue;
        // A role that is neither bias nor darks lands in the flats slot.
        CCalibrationGroup*& slot = group->GetRole() == calibrationBias    ? groups.bias
                                   : group->GetRole() == calibrationDarks ? groups.darks
                                                                          : groups.flats;
        // The first child of each role wins; later groups of the same role are ignored.
        if (!slot) slot = group;
    }
    return groups;
}

// The size of a frame's raw planes; false for nodes that are not frames.
bool GetFrameSize(IImageNode* node, int& width, int& height) {
    auto* frame = dynamic_cast<CFITSImage*>(node);
    if (!frame) return false;
    width = frame->GetWidth();
    height = frame->GetHeight();
    return true;
}

// Nodes that are not frame files, such as nested stacks, are skipped, so a list without frame
// files passes unchecked.
void CheckMasterSize(CCalibrationGroup* group, const std::vector<IImageNode*>& frames) {
    if (!group) return;
    const SCalibrationMaster master = group->GetMaster();
    for (IImageNode* node : frames) {
        int width, height;
        if (!GetFrameSize(node, width, height)) continue;
        if (width != master.width || height != master.height)
            ThrowMessage(FormatString("%s are %d x %d, frames are %d x %d", group->GetName(), master.width,
                                      master.height, width, height));
    }
}

} // namespace

SCalibrationGroups FindCalibrationGroups(IImageNode* stack) {
    for (IImageNode* node = stack; node; node = node->GetParent()) {
        if (node->GetNodeType() != typeStack) continue;
        const SCalibrationGroups groups = GroupsAmongChildren(node);
        // Sets of two levels are never mixed: a stack with only darks gets no bias from its
        // ancestors.
        if (groups.Any()) return groups;
    }
    return SCalibrationGroups();
}

bool CalibrationMastersOutOfDate(const SCalibrationGroups& groups) {
    if (groups.bias && !groups.bias->IsMasterCurrent(nullptr)) return true;
    if (groups.darks && !groups.darks->IsMasterCurrent(groups.bias)) return true;
    if (groups.flats && !groups.flats->IsMasterCurrent(groups.bias)) return true;
    return false;
}

CString CalibrationTag(const CString& cacheKey, const SCalibrationGroups& groups) {
    if (!groups.Any()) return CString();
    // An absent group counts as 0: key K with bias stamp 12, no darks and flats stamp 15 gives
    // K-Calibrated-12-0-15.
    auto stamp = [](CCalibrationGroup* group) { return group ? int(group->GetMaster().stamp) : 0; };
    return FormatString("%s-Calibrated-%d-%d-%d", cacheKey, stamp(groups.bias), stamp(groups.darks),
                        stamp(groups.flats));
}

bool PrepareCalibration(const CString& cacheKey, const SCalibrationGroups& groups,
                        const std::vector<IImageNode*>& frames, const SUpdateSignals& signals,
                        FrameCalibrationPtr& calibration) {
    // Cleared first, so a restart or an exception below leaves the caller with no calibration
    // instead of an earlier one.
    calibration.reset();
    if (!groups.Any()) return true;
    if (groups.bias && !groups.bias->EnsureMaster(nullptr, &signals)) return false;
    if (groups.darks && !groups.darks->EnsureMaster(groups.bias, &signals)) return false;
    if (groups.flats && !groups.flats->EnsureMaster(groups.bias, &signals)) return false;
    CheckMasterSize(groups.bias, frames);
    CheckMasterSize(groups.darks, frames);
    CheckMasterSize(groups.flats, frames);

    auto record = std::make_shared<SFrameCalibration>();
    record->tag = CalibrationTag(cacheKey, groups);
    if (groups.bias) record->biasId = groups.bias->GetMasterId();
    if (groups.darks) {
        record->darkId = groups.darks->GetMasterId();
        record->darkExposure = groups.darks->GetMaster().exposure;
    }
    if (groups.flats) record->flatId = groups.flats->GetMasterId();
    for (CCalibrationGroup* group : {groups.bias, groups.darks, groups.flats})
        if (group) {
            // The last group present sets the size; once a frame file has passed the checks above,
            // all masters agree on it.
            record->width = group->GetMaster().width;
            record->height = group->GetMaster().height;
        }
    calibration = record;
    return true;
}

CString DescribeCalibrationGroups(const SCalibrationGroups& groups) {
    CString names[3];
    int count = 0;
    if (groups.bias) names[count++] = "bias";
    if (groups.darks) names[count++] = "darks";
    if (groups.flats) names[count++] = "flats";
    CString text;
    for (int i = 0; i < count; ++i) {
        // With three names, i = 1 adds a comma and i = 2 adds "and"; with two, i = 1 is already
        // the last and adds "and".
        if (i > 0) text += i == count - 1 ? " and " : ", ";
        text += names[i];
    }
    return text;
}

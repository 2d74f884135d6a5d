#pragma once
// Calibration of a stack's light frames with the masters of its calibration groups. A stack uses
// the Bias, Darks and Flats groups among its own children; a stack with none uses those of its
// nearest ancestor stack that has any, so one set serves every colour stack of a picture. Before
// its analysis the stack builds the masters that are out of date, checks them against its frames
// and hands every frame the calibration (see FrameCalibration.h), which the frames apply to their
// raw planes before anything reads them.
//
// Threading: FindCalibrationGroups and CalibrationTag only read the tree and the groups' records
// (each under its own lock); the stack calls them without holding its own lock, as they may walk
// up to its ancestors. PrepareCalibration runs on the stack's update worker.
#include <vector>

#include "base/CString.h"
#include "image/FrameCalibration.h"

class IImageNode;
class CCalibrationGroup;
struct SUpdateSignals;

struct SCalibrationGroups {
    CCalibrationGroup* bias = nullptr;
    CCalibrationGroup* darks = nullptr;
    CCalibrationGroup* flats = nullptr;

    bool Any() const { return bias || darks || flats; }
};

// The groups that calibrate `stack`'s frames (none: all null).
SCalibrationGroups FindCalibrationGroups(IImageNode* stack);

// True when a master of the groups must be built (again) before the stack can use them.
bool CalibrationMastersOutOfDate(const SCalibrationGroups& groups);

// The base of the ids of the calibrated planes of a stack with cache key `cacheKey`: it names
// the stack and the stamp of every master, so new masters give new planes; empty without groups.
CString CalibrationTag(const CString& cacheKey, const SCalibrationGroups& groups);

// Builds the masters (bias first), checks each against the frames and makes the calibration
// record (null without groups). False when the update was asked to restart meanwhile. Throws a
// CException with the reason when the frames cannot be calibrated: a master that cannot be
// built, or masters of another size than the frames ("Darks are 1360 x 1024, frames are
// 3040 x 2024").
bool PrepareCalibration(const CString& cacheKey, const SCalibrationGroups& groups,
                        const std::vector<IImageNode*>& frames, const SUpdateSignals& signals,
                        FrameCalibrationPtr& calibration);

// "bias, darks and flats" (the masters a tag's groups apply); empty without groups.
CString DescribeCalibrationGroups(const SCalibrationGroups& groups);

#pragma once
// The flat-frame group is the Flats role of the calibration groups.
#include "fits/CalibrationGroup.h"

using CFlatsStack = CCalibrationGroup;

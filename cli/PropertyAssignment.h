#pragma once
// Property assignments of the command line ("useDrizzle=true", "hdrCurvesIntensity=70"): the
// named properties a user may set, with their types and the ranges the desktop program's
// controls offer, and the checked setting of one of them on a node.
//
// Stacks take their flags, "filter", "name" and the parameters of their processes; a frame of a
// stack takes "stackShow", "stackShowChannel" and its level adjustments, which its stack keeps.
//
// Threading: the controlling thread, with the update engine stopped.
#include <string>

class IImageNode;

// One line per property the node takes from `set --list`: name, type, range or choices, the
// current value and a one-line meaning. States of the desktop's display are not listed.
std::string ListSettableProperties(IImageNode& node);

// Parses NAME=VALUE and sets the property on the node. Throws a CException, leaving the node as
// it was, when the text is not NAME=VALUE, the name is no settable property of that node, the
// value is not of the property's type or outside its range; and when the node did not take the
// value. States of the desktop's display (row collapsed, row buttons) are refused as such.
void ApplyPropertyAssignment(IImageNode& node, const std::string& assignment);

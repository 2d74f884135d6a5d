/*
 * Sets a property of a node from a NAME=VALUE text and lists the properties a node takes. Both
 * work from the table kProperties, which gives each property its type, its range and the kind of
 * node it belongs to. ApplyPropertyAssignment finds the entry, parses and checks the value, sets
 * it, and reads it back to see that the node took it; each failure ends in ThrowMessage. Level
 * adjustments take a detour through the parent stack, which must have the frame highlighted while
 * they are read or written.
 */
#include "cli/PropertyAssignment.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/Exception.h"
#include "base/Format.h"
#include "cli/CliSession.h"
#include "stacking/ImageStack.h"
#include "stacking/StackRejectionMethod.h"
#include "workspace/ImageNode.h"

namespace {

// typeCount: a whole number that the node takes as a float (the RL iterations).
enum PropertyType { typeBool, typeInt, typeCount, typeFloat, typeString };
// Decides which nodes a property applies to and which node is asked for the value. The last two
// both apply to children of a stack; they differ in whether the frame or its stack is called.
enum PropertyScope {
    scopeStack, // set on the stack itself
    scopeFrame, // set on a child of a stack, kept by the stack
    scopeLevel, // a frame's level adjustment, set through its stack's highlighted child
};

// One row of the table. The limits are inclusive and are checked for the integer, count and float
// types only; bool and text rows leave them at 0.
struct SSettableProperty {
    const char* name;
    PropertyType type;
    PropertyScope scope;
    double low = 0.0; // range of integers and numbers
    double high = 0.0;
    const char* meaning = "";
    const char* choices = nullptr; // what each integer value means, when it names a choice
    // A state of the desktop's display (tree rows, buttons): listed nowhere, refused by set.
    bool displayOnly = false;
};

// The order here is the order of the listing. Names are matched without regard to case, so no two
// may differ in case alone. The choices text is only printed, while low and high decide what is
// accepted: a new choice needs both changed. Rows that end in true are display states.
const SSettableProperty kProperties[] = {
    {"collapsed", typeBool, scopeStack, 0, 0, "the stack's row is collapsed in the tree", nullptr, true},
    {"hasAddImagesButton", typeBool, scopeStack, 0, 0, "the stack's row shows Add Images", nullptr, true},
    {"hasNewLuminanceButton", typeBool, scopeStack, 0, 0, "the row shows New Luminance", nullptr, true},
    {"hasNewRedButton", typeBool, scopeStack, 0, 0, "the row shows New Red", nullptr, true},
    {"hasNewGreenButton", typeBool, scopeStack, 0, 0, "the row shows New Green", nullptr, true},
    {"hasNewBlueButton", typeBool, scopeStack, 0, 0, "the row shows New Blue", nullptr, true},
    {"hasNewOneShotColorButton", typeBool, scopeStack, 0, 0, "the row shows New One-Shot Colour", nullptr,
     true},
    {"isMosaic", typeBool, scopeStack, 0, 0, "the canvas covers every frame (a mosaic), not only the first"},
    {"useDrizzle", typeBool, scopeStack, 0, 0, "stack at doubled resolution"},
    {"useSynthFlatField", typeBool, scopeStack, 0, 0,
     "even out the sky background with a synthetic flat field"},
    {"hdrCurvesProcessEnabled", typeBool, scopeStack, 0, 0, "brighten the picture with the HDR curve"},
    {"rlDeconvolutionProcessEnabled", typeBool, scopeStack, 0, 0,
     "sharpen the picture by Richardson-Lucy deconvolution"},
    {"filter", typeInt, scopeStack, channelLuminance, channelBlue, "the colour channel of a colour stack",
     "1 luminance, 2 red, 3 green, 4 blue"},
    {"name", typeString, scopeStack, 0, 0, "the stack's name in the tree"},
    {"rejection", typeInt, scopeStack, rejectionNone, rejectionMedian,
     "how each canvas pixel combines its frames' samples", "0 mean, 1 sigma, 2 winsorized, 3 median"},
    {"whiteBalance", typeInt, scopeStack, whiteBalanceNone, whiteBalanceCamera,
     "colour stacks: the as-shot white balance of the first frame applied to the stacked channels",
     "0 none, 1 camera"},
    {"kappaLow", typeFloat, scopeStack, kMinKappa, kMaxKappa,
     "clipping: samples this many sigma below are left out"},
    {"kappaHigh", typeFloat, scopeStack, kMinKappa, kMaxKappa,
     "clipping: samples this many sigma above are left out"},
    {"maxFwhm", typeFloat, scopeStack, 0, 1000, "frames whose stars are wider (FWHM, pixels) stay out; 0: none"},
    {"keepBest", typeFloat, scopeStack, 0.01, 100, "only this percentage of frames, the sharpest, is stacked"},
    {"referenceFrame", typeString, scopeStack, 0, 0, "the frame the others are aligned to (empty: most stars)"},
    {"hdrCurvesIntensity", typeFloat, scopeStack, 0, 100, "strength of the HDR brightening"},
    {"hdrCurvesLightAdj", typeFloat, scopeStack, -50, 50, "HDR adjustment of the bright parts"},
    {"hdrCurvesDarkAdj", typeFloat, scopeStack, -50, 50, "HDR adjustment of the dark parts"},
    {"hdrCurvesColorAdjRed", typeFloat, scopeStack, -100, 100, "HDR colour adjustment of red"},
    {"hdrCurvesColorAdjGreen", typeFloat, scopeStack, -100, 100, "HDR colour adjustment of green"},
    {"hdrCurvesColorAdjBlue", typeFloat, scopeStack, -100, 100, "HDR colour adjustment of blue"},
    {"rlDeconvolutionRadius", typeFloat, scopeStack, 0, 25, "radius of the RL sharpening, in pixels"},
    {"rlDeconvolutionIterations", typeCount, scopeStack, 1, 100, "iterations of the RL sharpening"},
    {"rlDeconvolutionRelaxAdj", typeFloat, scopeStack, -50, 50, "how much RL spares the bright stars"},
    {"stackShow", typeBool, scopeFrame, 0, 0, "the frame is included in its stack"},
    {"stackShowChannel", typeBool, scopeFrame, 0, 0, "the frame's channel is shown"},
    {"stackLevelAdj", typeFloat, scopeLevel, -100, 100, "level adjustment of the frame in its stack"},
    {"stackRedLevelAdj", typeFloat, scopeLevel, -100, 100, "level adjustment of the frame's red"},
    {"stackGreenLevelAdj", typeFloat, scopeLevel, -100, 100, "level adjustment of the frame's green"},
    {"stackBlueLevelAdj", typeFloat, scopeLevel, -100, 100, "level adjustment of the frame's blue"},
};

// The parent is tested first because a root has none.
bool IsStackFrame(IImageNode& node) {
    return node.GetParent() && node.GetParent()->GetNodeType() == typeStack;
}

// Frame and level properties share one test. A stack that is itself a child of a stack passes both
// tests and takes the properties of either kind.
bool Applies(const SSettableProperty& p, IImageNode& node) {
    return p.scope == scopeStack ? node.GetNodeType() == typeStack : IsStackFrame(node);
}

// The list for the refusal message, such as "stackShow, stackShowChannel, stackLevelAdj". It is
// empty for a node that is neither a stack nor the child of one, and the caller then leaves the
// list out.
std::string SettableNames(IImageNode& node) {
    std::string names;
    for (const SSettableProperty& p : kProperties)
        if (Applies(p, node) && !p.displayOnly) names += (names.empty() ? "" : ", ") + std::string(p.name);
    return names;
}

// Counts are shown as "integer" too: that they are kept as floats concerns only the calls to the
// node, not what may be typed.
const char* TypeName(PropertyType type) {
    switch (type) {
    case typeBool:
        return "bool";
    case typeInt:
    case typeCount:
        return "integer";
    case typeFloat:
        return "number";
    case typeString:
        return "text";
    }
    return "";
}

// The property's value on the node, as set would take it.
std::string CurrentValue(IImageNode& node, const SSettableProperty& p) {
    char text[64];
    switch (p.type) {
    case typeBool:
        return node.GetPropertyBool(p.name) ? "true" : "false";
    case typeInt:
        return std::to_string(node.GetPropertyInt(p.name));
    case typeCount:
        return std::to_string(int(node.GetPropertyFloat(p.name)));
    case typeFloat: {
        float value = 0.0f;
        // The stack answers for whichever child is highlighted, so the frame is highlighted for
        // the read and the highlight is set to 0 afterwards. Even listing values therefore touches
        // the stack's highlight.
        if (p.scope == scopeLevel) {
            IImageNode& stack = *node.GetParent();
            stack.SetHighlightedFrame(node.GetId());
            value = stack.GetPropertyFloat(p.name);
            stack.SetHighlightedFrame(0);
        } else {
            value = node.GetPropertyFloat(p.name);
        }
        // %g gives at most six significant digits and drops trailing zeros: 2.50 shows as 2.5.
        std::snprintf(text, sizeof text, "%g", double(value));
        return text;
    }
    case typeString:
        return "\"" + node.GetPropertyString(p.name).Std() + "\"";
    }
    return {};
}

// The wording for the listing: the named choices win over the bare range, so "whiteBalance" shows
// "0 none, 1 camera".
std::string RangeText(const SSettableProperty& p) {
    if (p.choices) return p.choices;
    if (p.type == typeBool) return "true or false";
    if (p.type == typeString) return "any text";
    char text[64];
    std::snprintf(text, sizeof text, "%g to %g", p.low, p.high);
    return text;
}

// The wording for error messages, which give the numeric limits even where choices have names:
// rlDeconvolutionIterations=101 is answered with "an integer from 1 to 100".
std::string Range(const SSettableProperty& p) {
    char text[80];
    std::snprintf(text, sizeof text, "%s from %g to %g", p.type == typeFloat ? "a number" : "an integer",
                  p.low, p.high);
    return text;
}

// Does not return, so callers can go on after the call as if the value were valid, without an
// else. The text case is reached for an empty value.
[[noreturn]] void BadValue(const SSettableProperty& p, const std::string& value) {
    std::string expected = p.type == typeBool ? "true or false" : p.type == typeString ? "a text" : Range(p);
    ThrowMessage(
        CString("\"" + value + "\" is not a valid value for " + p.name + " (expected " + expected + ")."));
}

// Takes "true" and "false" in any case; "1", "yes" and an empty text are refused and leave value
// unchanged.
bool ParseBool(const std::string& text, bool& value) {
    const CString t(text);
    if (t.EqualsNoCase("true"))
        value = true;
    else if (t.EqualsNoCase("false"))
        value = false;
    else
        return false;
    return true;
}

// The whole text must be the number. from_chars skips no leading space and takes no plus sign, it
// stops at the "p" of "12px" so that ptr falls short of the end, and it reports a number too large
// for int as an error.
bool ParseInt(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && ptr == end && !text.empty();
}

bool ParseFloat(const std::string& text, float& value) {
    // strtof would skip leading spaces, and for an empty text it would stop at once with end equal
    // to the end of the text, which the test below would accept as 0. Both are refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    // Trailing characters leave end short of the text's end. isfinite refuses "inf" and "nan",
    // which strtof reads, and also "1e50", which overflows a float to infinity.
    return end == text.c_str() + text.size() && std::isfinite(value);
}

// Raised when the value was valid but reading it back gave something else.
[[noreturn]] void NotTaken(IImageNode& node, const std::string& assignment) {
    ThrowMessage(CString(CCliSession::Describe(&node) + " did not take " + assignment + "."));
}

void SetLevel(IImageNode& frame, const SSettableProperty& p, float value, const std::string& assignment) {
    // The stack keeps the level adjustments of its highlighted child.
    IImageNode& stack = *frame.GetParent();
    // Order matters: highlight, write, read back, then clear. The stack keeps one adjustment per
    // child, and without the highlight the value would not go to this frame.
    stack.SetHighlightedFrame(frame.GetId());
    stack.SetPropertyFloat(p.name, value);
    // The result is kept and reported only after the highlight is cleared, so a refused value does
    // not leave the frame highlighted.
    const bool taken = stack.GetPropertyFloat(p.name) == value;
    stack.SetHighlightedFrame(0);
    if (!taken) NotTaken(frame, assignment);
}

} // namespace

// Nothing on the node changes until the name has been found and the value has passed its checks.
// For example, "stackLevelAdj=12.5" on a frame finds a float row of level scope, parses to 12.5,
// lies within -100 to 100 and goes to SetLevel.
void ApplyPropertyAssignment(IImageNode& node, const std::string& assignment) {
    // Splits at the first equals sign, so a value may hold more of them: "name=A=B" names the
    // stack "A=B". A text that starts with the sign has no name and is refused.
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0)
        ThrowMessage(CString("\"" + assignment + "\" is not of the form NAME=VALUE."));
    const std::string name = assignment.substr(0, equals), value = assignment.substr(equals + 1);

    const SSettableProperty* property = nullptr;
    for (const SSettableProperty& p : kProperties)
        if (CString(name).EqualsNoCase(p.name)) property = &p;
    // Comes before the general refusal so that the user learns why an existing name is refused. On
    // a node the property does not apply to, the general message below is used.
    if (property && property->displayOnly && Applies(*property, node))
        ThrowMessage(
            CString(std::string(property->name) +
                    " is a state of the desktop program's display and is not set from the command line."));
    if (!property || !Applies(*property, node)) {
        const std::string settable = SettableNames(node);
        ThrowMessage(CString(CCliSession::Describe(&node) + " has no settable property \"" + name + "\"" +
                             (settable.empty() ? std::string(".") : "; it has: " + settable + ".")));
    }
    const SSettableProperty& p = *property;
    // From here on the table's spelling of the name is used, not the one typed. Each case sets the
    // value and reads it back, so that one the node ignores or alters is reported instead of
    // passing unnoticed.
    switch (p.type) {
    case typeBool: {
        bool v = false;
        if (!ParseBool(value, v)) BadValue(p, value);
        node.SetPropertyBool(p.name, v);
        if (node.GetPropertyBool(p.name) != v) NotTaken(node, assignment);
        break;
    }
    case typeInt: {
        int v = 0;
        // The white balance also takes the names of its choices ("whiteBalance=camera").
        if (std::string(p.name) == "whiteBalance" && (value == "none" || value == "camera"))
            v = value == "camera" ? whiteBalanceCamera : whiteBalanceNone;
        else if (!ParseInt(value, v) || v < p.low || v > p.high)
            BadValue(p, value);
        node.SetPropertyInt(p.name, v);
        if (node.GetPropertyInt(p.name) != v) NotTaken(node, assignment);
        break;
    }
    // Parsed as an integer so that "2.5" is refused, then passed as a float. Whole numbers within
    // the table's range of 1 to 100 are exact in a float, so the comparison is reliable.
    case typeCount: {
        int v = 0;
        if (!ParseInt(value, v) || v < p.low || v > p.high) BadValue(p, value);
        node.SetPropertyFloat(p.name, float(v));
        if (node.GetPropertyFloat(p.name) != float(v)) NotTaken(node, assignment);
        break;
    }
    case typeFloat: {
        float v = 0.0f;
        // The value is parsed to the same float that the node is given, so the exact comparison
        // afterwards suffers no rounding of its own.
        if (!ParseFloat(value, v) || v < p.low || v > p.high) BadValue(p, value);
        if (p.scope == scopeLevel) {
            SetLevel(node, p, v, assignment);
        } else {
            node.SetPropertyFloat(p.name, v);
            if (node.GetPropertyFloat(p.name) != v) NotTaken(node, assignment);
        }
        break;
    }
    case typeString:
        // An empty text is refused for every text property.
        if (value.empty()) BadValue(p, value);
        node.SetPropertyString(p.name, CString(value));
        if (node.GetPropertyString(p.name).Std() != value) NotTaken(node, assignment);
        break;
    }
}

// One line per property with its type, accepted values, current value and meaning. The column
// widths are minimums: a longer entry pushes the rest of its line to the right. A node with
// nothing to set gets a sentence instead of an empty text.
std::string ListSettableProperties(IImageNode& node) {
    std::string text;
    for (const SSettableProperty& p : kProperties) {
        if (!Applies(p, node) || p.displayOnly) continue;
        char line[512];
        std::snprintf(line, sizeof line, "%-32s %-8s %-38s = %-10s %s\n", p.name, TypeName(p.type),
                      RangeText(p).c_str(), CurrentValue(node, p).c_str(), p.meaning);
        text += line;
    }
    if (text.empty()) text = CCliSession::Describe(&node) + " has no settable properties.\n";
    return text;
}

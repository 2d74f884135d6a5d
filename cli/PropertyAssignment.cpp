#include "cli/PropertyAssignment.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/Exception.h"
#include "base/Format.h"
#include "cli/CliSession.h"
#include "stacking/StackRejectionMethod.h"
#include "workspace/ImageNode.h"

namespace {

// typeCount: a whole number that the node takes as a float (the RL iterations).
enum PropertyType { typeBool, typeInt, typeCount, typeFloat, typeString };
enum PropertyScope {
    scopeStack, // set on the stack itself
    scopeFrame, // set on a child of a stack, kept by the stack
    scopeLevel, // a frame's level adjustment, set through its stack's highlighted child
};

struct SSettableProperty {
    const char* name;
    PropertyType type;
    PropertyScope scope;
    double low = 0.0; // range of integers and numbers
    double high = 0.0;
};

const SSettableProperty kProperties[] = {
    {"collapsed", typeBool, scopeStack},
    {"hasAddImagesButton", typeBool, scopeStack},
    {"hasNewLuminanceButton", typeBool, scopeStack},
    {"hasNewRedButton", typeBool, scopeStack},
    {"hasNewGreenButton", typeBool, scopeStack},
    {"hasNewBlueButton", typeBool, scopeStack},
    {"hasNewOneShotColorButton", typeBool, scopeStack},
    {"isMosaic", typeBool, scopeStack},
    {"useDrizzle", typeBool, scopeStack},
    {"useSynthFlatField", typeBool, scopeStack},
    {"hdrCurvesProcessEnabled", typeBool, scopeStack},
    {"rlDeconvolutionProcessEnabled", typeBool, scopeStack},
    {"filter", typeInt, scopeStack, channelLuminance, channelBlue},
    {"name", typeString, scopeStack},
    {"rejection", typeInt, scopeStack, rejectionNone, rejectionMedian},
    {"kappaLow", typeFloat, scopeStack, kMinKappa, kMaxKappa},
    {"kappaHigh", typeFloat, scopeStack, kMinKappa, kMaxKappa},
    {"hdrCurvesIntensity", typeFloat, scopeStack, 0, 100},
    {"hdrCurvesLightAdj", typeFloat, scopeStack, -50, 50},
    {"hdrCurvesDarkAdj", typeFloat, scopeStack, -50, 50},
    {"hdrCurvesColorAdjRed", typeFloat, scopeStack, -100, 100},
    {"hdrCurvesColorAdjGreen", typeFloat, scopeStack, -100, 100},
    {"hdrCurvesColorAdjBlue", typeFloat, scopeStack, -100, 100},
    {"rlDeconvolutionRadius", typeFloat, scopeStack, 0, 25},
    {"rlDeconvolutionIterations", typeCount, scopeStack, 1, 100},
    {"rlDeconvolutionRelaxAdj", typeFloat, scopeStack, -50, 50},
    {"stackShow", typeBool, scopeFrame},
    {"stackShowChannel", typeBool, scopeFrame},
    {"stackLevelAdj", typeFloat, scopeLevel, -100, 100},
    {"stackRedLevelAdj", typeFloat, scopeLevel, -100, 100},
    {"stackGreenLevelAdj", typeFloat, scopeLevel, -100, 100},
    {"stackBlueLevelAdj", typeFloat, scopeLevel, -100, 100},
};

bool IsStackFrame(IImageNode& node) {
    return node.GetParent() && node.GetParent()->GetNodeType() == typeStack;
}

bool Applies(const SSettableProperty& p, IImageNode& node) {
    return p.scope == scopeStack ? node.GetNodeType() == typeStack : IsStackFrame(node);
}

std::string SettableNames(IImageNode& node) {
    std::string names;
    for (const SSettableProperty& p : kProperties)
        if (Applies(p, node)) names += (names.empty() ? "" : ", ") + std::string(p.name);
    return names;
}

std::string Range(const SSettableProperty& p) {
    char text[80];
    std::snprintf(text, sizeof text, "%s from %g to %g", p.type == typeFloat ? "a number" : "an integer",
                  p.low, p.high);
    return text;
}

[[noreturn]] void BadValue(const SSettableProperty& p, const std::string& value) {
    std::string expected = p.type == typeBool ? "true or false" : p.type == typeString ? "a text" : Range(p);
    ThrowMessage(
        CString("\"" + value + "\" is not a valid value for " + p.name + " (expected " + expected + ")."));
}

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

bool ParseInt(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && ptr == end && !text.empty();
}

bool ParseFloat(const std::string& text, float& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

[[noreturn]] void NotTaken(IImageNode& node, const std::string& assignment) {
    ThrowMessage(CString(CCliSession::Describe(&node) + " did not take " + assignment + "."));
}

void SetLevel(IImageNode& frame, const SSettableProperty& p, float value, const std::string& assignment) {
    // The stack keeps the level adjustments of its highlighted child.
    IImageNode& stack = *frame.GetParent();
    stack.SetHighlightedFrame(frame.GetId());
    stack.SetPropertyFloat(p.name, value);
    const bool taken = stack.GetPropertyFloat(p.name) == value;
    stack.SetHighlightedFrame(0);
    if (!taken) NotTaken(frame, assignment);
}

} // namespace

void ApplyPropertyAssignment(IImageNode& node, const std::string& assignment) {
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0)
        ThrowMessage(CString("\"" + assignment + "\" is not of the form NAME=VALUE."));
    const std::string name = assignment.substr(0, equals), value = assignment.substr(equals + 1);

    const SSettableProperty* property = nullptr;
    for (const SSettableProperty& p : kProperties)
        if (CString(name).EqualsNoCase(p.name)) property = &p;
    if (!property || !Applies(*property, node)) {
        const std::string settable = SettableNames(node);
        ThrowMessage(CString(CCliSession::Describe(&node) + " has no settable property \"" + name + "\"" +
                             (settable.empty() ? std::string(".") : "; it has: " + settable + ".")));
    }
    const SSettableProperty& p = *property;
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
        if (!ParseInt(value, v) || v < p.low || v > p.high) BadValue(p, value);
        node.SetPropertyInt(p.name, v);
        if (node.GetPropertyInt(p.name) != v) NotTaken(node, assignment);
        break;
    }
    case typeCount: {
        int v = 0;
        if (!ParseInt(value, v) || v < p.low || v > p.high) BadValue(p, value);
        node.SetPropertyFloat(p.name, float(v));
        if (node.GetPropertyFloat(p.name) != float(v)) NotTaken(node, assignment);
        break;
    }
    case typeFloat: {
        float v = 0.0f;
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
        if (value.empty()) BadValue(p, value);
        node.SetPropertyString(p.name, CString(value));
        if (node.GetPropertyString(p.name).Std() != value) NotTaken(node, assignment);
        break;
    }
}

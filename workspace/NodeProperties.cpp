// The named properties every node kind answers through IImageNode, unless it knows better:
// command-group visibility derived from the tree, values a parent keeps for its children,
// exposure figures from the channels and the description texts.
#include <initializer_list>

#include "base/Format.h"
#include "workspace/DateTime.h"
#include "workspace/ImageNode.h"

namespace {

bool IsOneOf(const CString& name, std::initializer_list<const char*> names) {
    for (const char* candidate : names)
        if (name.EqualsNoCase(candidate)) return true;
    return false;
}

bool IsChildFloatName(const CString& base) {
    return IsOneOf(base, {"alignOffsetX", "alignOffsetY", "alignRotation", "histogramPeak", "stackLevelAdj",
                          "stackRedLevelAdj", "stackGreenLevelAdj", "stackBlueLevelAdj"});
}

bool IsLevelName(const CString& base) {
    return IsOneOf(base, {"stackLevelAdj", "stackRedLevelAdj", "stackGreenLevelAdj", "stackBlueLevelAdj"});
}

bool IsShowName(const CString& name) {
    return IsOneOf(name, {"stackShow", "stackShowChannel"});
}

} // namespace

bool IImageNode::GetPropertyBool(const CString& name) {
    if (IsOneOf(name, {"alignmentGroup", "stackLevelsGroup"}))
        return m_parent && m_parent->GetPropertyBool("isAligningNode");
    if (name.EqualsNoCase("stackHasRGBLevels")) return GetChannelCount() > 1;
    if (IsOneOf(name, {"histogramGroup", "imageInfoGroup"})) return GetChannelCount() > 0;
    if (IsOneOf(name, {"isTopLevelNode", "saveAsGroup"})) return m_parent && !m_parent->GetParent();
    if (IsShowName(name)) return !m_parent || m_parent->GetChildPropertyBool(this, name);
    // The Info tab's frame figures: a stack's table of its frames, and a frame's own figures
    // (a stack inside a stack shows its table instead; calibration groups are not aligned).
    if (name.EqualsNoCase("frameTableGroup")) return GetPropertyBool("isAligningNode");
    if (name.EqualsNoCase("frameFiguresGroup"))
        return m_parent && m_parent->GetPropertyBool("isAligningNode") &&
               !GetPropertyBool("isAligningNode") && !GetPropertyBool("isCalibrationGroup");
    return false;
}

int IImageNode::GetPropertyInt(const CString& /*name*/) {
    return 0;
}

SPropertyRange IImageNode::GetPropertyRange(const CString& name) {
    if (name.EqualsNoCase("temperature")) return SPropertyRange{-666.0f, -666.0f};
    return SPropertyRange{};
}

float IImageNode::GetPropertyFloat(const CString& name) {
    CString base, qualifier;
    SplitPropertyName(name, base, qualifier);

    if (IsChildFloatName(base)) return m_parent ? m_parent->GetChildPropertyFloat(this, name) : 0.0f;
    if (base.EqualsNoCase("totalExposure")) {
        if (GetChannelCount() <= 0) return 0.0f;
        SChannelInfo info;
        GetChannelInfo(0, info);
        const float seconds = float(info.exposure);
        return qualifier.EqualsNoCase("minutes") ? seconds / 60.0f : seconds;
    }
    if (base.EqualsNoCase("exposureLuminance")) return GetChannelExposure(channelLuminance) / 60.0f;
    if (base.EqualsNoCase("exposureRed")) return GetChannelExposure(channelRed) / 60.0f;
    if (base.EqualsNoCase("exposureGreen")) return GetChannelExposure(channelGreen) / 60.0f;
    if (base.EqualsNoCase("exposureBlue")) return GetChannelExposure(channelBlue) / 60.0f;
    return 0.0f;
}

CString IImageNode::GetPropertyString(const CString& name) {
    if (name.EqualsNoCase("name")) return GetName();
    // Kept by the stack that could not read this frame.
    if (name.EqualsNoCase("frameFailure"))
        return m_parent ? m_parent->GetChildPropertyString(this, name) : CString();
    if (name.EqualsNoCase("captureDateDesc")) {
        TArray<SCaptureDate> dates;
        GetCaptureDates(dates);
        return FormatCaptureDates(dates);
    }
    if (name.EqualsNoCase("exposureDesc")) return FormatExposure(*this);
    if (name.EqualsNoCase("totalExposure"))
        return FormatFixed(GetPropertyFloat("totalExposure") / 60.0f, 1) + " minutes";
    // Where the stack that holds the node stands with it ("aligned", "not aligned: no match").
    if (name.EqualsNoCase("alignmentStatus"))
        return m_parent ? m_parent->GetChildPropertyString(this, name) : CString();
    return CString();
}

void IImageNode::SetPropertyBool(const CString& name, bool value) {
    if (!m_parent || !IsShowName(name)) return;
    IImageNode* parent = m_parent;
    parent->SetChildPropertyBool(this, name, value);
    NotifyChanged(nullptr);
    parent->FireViewChanged();
}

void IImageNode::SetPropertyInt(const CString& /*name*/, int /*value*/) {}

void IImageNode::SetPropertyFloat(const CString& name, float /*value*/) {
    CString base, qualifier;
    SplitPropertyName(name, base, qualifier);
    if (m_parent && IsLevelName(base)) NotifyChanged(nullptr);
}

void IImageNode::SetPropertyString(const CString& /*name*/, const CString& /*value*/) {}

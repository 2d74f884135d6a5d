#pragma once
// What the command line tells about a workspace: the JSON object of `info --json` (the
// document's settings and every node with what its kind records), the indented tree of
// `info`, and the one-line summary of a stack that `stack` prints.
//
// JSON: {"version", "title", "zoom", "unit", "selection", "root"}; every node is {"id", "type"
// (folder, fits, stack or flats), "name", "stamp", "needsUpdate", "channels", "children"} plus
// the fields of its kind: a FITS image its file, camera, size, scales, missing and one-shot
// colour state; a stack its cache key, filter, flags, channel names and frame lists, process
// chain, pass state and one record per frame; a flats group its sequence.
//
// Threading: the controlling thread, with the update engine stopped.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

class CWorkspaceDoc;
class IImageNode;

using OrderedJson = nlohmann::ordered_json;

// The JSON text of an object, indented by two. File names on Linux are bytes, not always
// UTF-8: bytes that are not valid UTF-8 are written as U+FFFD instead of failing the output
// (the text output keeps the path as it is, byte for byte).
std::string JsonText(const OrderedJson& json);

// `fileVersion` is the version of the workspace file as read.
OrderedJson WorkspaceToJson(CWorkspaceDoc& doc, uint32_t fileVersion);
OrderedJson NodeToJson(IImageNode& node);
// One line per node, indented by depth: id, kind, name and state.
std::string WorkspaceToText(CWorkspaceDoc& doc, uint32_t fileVersion);
// "Luminance: 10 frames (10 aligned, 10 included), canvas 1400 x 1060, 5 minutes luminance".
std::string DescribeStack(IImageNode& stack);
// "luminance", "red", "green", "blue" or "none".
const char* ChannelKindName(int kind);

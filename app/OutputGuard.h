#pragma once
// Checks of the files a command is about to write, made before any work so that a refused
// request computes nothing and leaves its target untouched.
//
// Threading: any thread; they only look at the file system and the document's tree.
#include "base/Array.h"
#include "base/CString.h"

class CWorkspaceDoc;

// Throws a CException naming `output` unless it may be written: a regular file, or a new name
// in a folder that exists, and neither the workspace file of `doc` (when one is open), nor a
// frame of its tree, nor one of `inputs` (the frames a command reads). Devices, FIFOs, sockets
// and folders are refused.
void CheckOutputPath(const CString& output, const CWorkspaceDoc* doc, const TArray<CString>& inputs);
void CheckOutputPath(const CString& output, const CWorkspaceDoc* doc);

// True when `a` and `b` name one file: the same file on disk, or the same absolute name when
// either does not exist (yet).
bool IsSameFile(const CString& a, const CString& b);

// For a workspace file to be created: throws unless its folder exists. With `createFolders`,
// the missing folders are made instead (and a failure to make them is the error).
void CheckNewFileFolder(const CString& path, bool createFolders);

#pragma once
// Shared helpers of the robustness tests: every node kind of the program registered, files
// read and written whole, workspaces opened the way the controller opens them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/StarloomCore.h"
#include "base/Exception.h"
#include "base/FileBlock.h"
#include "base/Path.h"
#include "image/ImageStore.h"
#include "workspace/WorkspaceDoc.h"
#include "workspace/WorkspaceIO.h"

// The program's start-up: camera table, every node kind, the TIFF export.
inline void InitRobustnessCore() {
    InitStarloomCore();
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw CException(errorSaveFile, CString(path));
}

// Opens the workspace file as the controller does: a mapped file block and the file's folder.
// The missing folders found while opening are left in `missing` when it is given.
inline void OpenWorkspace(CWorkspaceDoc& doc, const std::string& path, TMap<CString>* missing = nullptr) {
    CFileBlock block{CString(path)};
    CWorkspaceIO io(&block, kWorkspaceVersion, GetFolderPart(CString(path)));
    doc.Load(io, CString(path));
    if (missing)
        io.GetMissingFolders().ForEach([&](const CString& key, CString& value) { missing->Add(key, value); });
}

// The message of the CException thrown while opening, or "<opened>".
inline std::string OpenFailure(CWorkspaceDoc& doc, const std::string& path) {
    try {
        OpenWorkspace(doc, path);
    } catch (const CException& e) {
        return e.GetErrorMessage().Std();
    }
    return "<opened>";
}

// The workspace file with its update stamp counter (offset 16, moved on by every save) zeroed.
inline std::vector<uint8_t> WithoutStampCounter(std::vector<uint8_t> bytes) {
    for (size_t i = 16; i < 20 && i < bytes.size(); ++i)
        bytes[i] = 0;
    return bytes;
}

// Drops every buffer and forgets the cache folder, so tests do not share the store's state.
class CStoreReset {
public:
    ~CStoreReset() {
        GetImageStore().FreeAll();
        GetImageStore().SetCacheFolder(CString());
    }
};

// A new, empty folder on a memory file system when the machine has one (syncs cost nothing
// there, which keeps tests that save hundreds of times fast), else in the temporary folder.
// Removed with its contents at the end of the scope. GetPath ends with '/'.
class CMemoryFolder {
public:
    explicit CMemoryFolder(const std::string& name) {
        std::string base = "/dev/shm";
        if (!std::filesystem::is_directory(base)) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp && *tmp ? tmp : "/tmp";
        }
        std::string pattern = base + "/starloom-" + name + "-XXXXXX";
        if (!mkdtemp(pattern.data())) throw CException(errorSaveFile, CString(pattern));
        m_path = pattern + "/";
    }
    ~CMemoryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    CMemoryFolder(const CMemoryFolder&) = delete;
    CMemoryFolder& operator=(const CMemoryFolder&) = delete;

    const std::string& GetPath() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + name; }

private:
    std::string m_path;
};

// The names in a folder (not recursive).
inline std::set<std::string> FolderEntries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

#pragma once
// A workspace for the image stack tests: a temporary folder with the workspace file and its
// cache folder, FITS frames of generated star fields written into it, stacks created through the
// node factories, and the update engine run until the workspace is up to date.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/FileBlock.h"
#include "base/Path.h"
#include "fits/FitsNodeKinds.h"
#include "fits/FitsWriter.h"
#include "image/ImageStore.h"
#include "stacking/ImageStack.h"
#include "stacking/StackNodeKind.h"
#include "tests/fixtures/StarField.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/fixtures/WorkspaceBytes.h"
#include "workspace/UpdateEngine.h"
#include "workspace/WorkspaceDoc.h"
#include "workspace/WorkspaceIO.h"

inline void RegisterStackTestKinds() {
    static const bool registered = [] {
        RegisterFitsNodeKinds();
        RegisterStackNodeKind();
        return true;
    }();
    (void)registered;
}

// A small frame of the common test sky: 240 x 180 pixels, about 25 stars in view.
inline SStarFieldOptions SkyFrame(float shiftX, float shiftY, float rotation, uint32_t noiseSeed) {
    SStarFieldOptions o;
    o.width = 240;
    o.height = 180;
    o.skyWidth = 320;
    o.skyHeight = 260;
    o.starCount = 40;
    o.seed = 7;
    o.noiseSeed = noiseSeed;
    o.shiftX = shiftX;
    o.shiftY = shiftY;
    o.rotation = rotation;
    o.skyLevel = 2000.0f;
    o.noiseSigma = 8.0f;
    o.minPeak = 4000.0f;
    o.maxPeak = 30000.0f;
    return o;
}

// Eight placements of the luminance test: shifted by up to 18 pixels, rotated by up to 0.08.
inline std::vector<SStarFieldOptions> EightFrames() {
    const float placements[8][3] = {{0, 0, 0},        {9, -6, 0.03f},  {-12, 5, -0.05f}, {15, 10, 0.08f},
                                    {-7, -14, 0.02f}, {4, 18, -0.07f}, {-18, 3, 0.06f},  {11, -11, -0.03f}};
    std::vector<SStarFieldOptions> frames;
    for (int i = 0; i < 8; ++i)
        frames.push_back(SkyFrame(placements[i][0], placements[i][1], placements[i][2], uint32_t(100 + i)));
    return frames;
}

class CStackWorkspace {
public:
    CStackWorkspace() {
        RegisterStackTestKinds();
        m_path = m_folder.File("test.starloom");
        m_doc.New(CString(m_path));
    }
    ~CStackWorkspace() {
        m_engine.Stop();
        m_doc.Reset();
        // Later tests must not write into the folder removed with this workspace.
        GetImageStore().FreeAll();
        GetImageStore().SetCacheFolder(CString());
    }
    CStackWorkspace(const CStackWorkspace&) = delete;
    CStackWorkspace& operator=(const CStackWorkspace&) = delete;

    CWorkspaceDoc& Doc() { return m_doc; }
    const CTempFolder& Folder() const { return m_folder; }
    std::string CacheFolder() const { return m_folder.File(kCacheFolderName); }

    // A new stack under `parent` (the root when null), created by the node factory.
    CImageStack* AddStack(IImageNode* parent, const char* name, int filter = 1) {
        IImageNode* node = CreateStackNode(m_doc.TakeNextNodeId(), CString(name));
        auto* stack = dynamic_cast<CImageStack*>(node);
        EXPECT_NE(stack, nullptr) << "CreateStackNode made no CImageStack";
        m_doc.AddNode(parent, node);
        if (filter != 1) stack->SetPropertyInt("filter", filter);
        return stack;
    }

    // Writes the frame as a FITS file and adds it to the stack.
    IImageNode* AddFrame(IImageNode* stack, const SStarFieldOptions& options, int exposure = 60,
                         const char* instrument = nullptr, double temperature = -1000.0) {
        const std::string path = m_folder.File("frame" + std::to_string(m_frameCount++) + ".fts");
        const SStarField field = GenerateStarField(options);
        CFitsWriter writer(16, field.plane.width, field.plane.height);
        writer.AddInteger("EXPTIME", exposure);
        if (instrument) writer.AddString("INSTRUME", instrument);
        if (temperature > -1000.0) writer.AddReal("CCD-TEMP", temperature);
        writer.SetWordSamples(field.plane.pixels, field.plane.GetPixelCount()).WriteFile(CString(path));
        IImageNode* frame = CreateImageNode(m_doc.TakeNextNodeId(), CString(path));
        m_doc.AddNode(stack, frame);
        return frame;
    }

    // Runs the engine (two workers) until every node is up to date.
    bool Run(int timeoutMs = 120000) {
        if (!m_engine.IsRunning()) m_engine.Start(&m_doc.GetRoot(), 2);
        return m_engine.WaitForIdle(timeoutMs);
    }
    void Stop() { m_engine.Stop(); }

    void Save() {
        m_engine.Stop();
        m_doc.Save();
    }
    // Saves, closes and opens the workspace file again (the store forgets every buffer).
    void Reopen() {
        Save();
        m_doc.Reset();
        CFileBlock block{CString(m_path)};
        CWorkspaceIO io(&block, kWorkspaceVersion, GetFolderPart(CString(m_path)));
        m_doc.Load(io, CString(m_path));
    }

    // Writes the bytes as the workspace file and opens it (the open workspace is not saved).
    void OpenBytes(const CWorkspaceBytes& bytes) {
        m_engine.Stop();
        m_doc.Reset();
        bytes.WriteFile(m_path);
        CFileBlock block{CString(m_path)};
        CWorkspaceIO io(&block, kWorkspaceVersion, GetFolderPart(CString(m_path)));
        m_doc.Load(io, CString(m_path));
    }

private:
    CTempFolder m_folder{"stack"};
    std::string m_path;
    CWorkspaceDoc m_doc;
    CUpdateEngine m_engine;
    int m_frameCount = 0;
};

// The stack at `index` under the root.
inline CImageStack* RootStack(CWorkspaceDoc& doc, int index) {
    return dynamic_cast<CImageStack*>(doc.GetRoot().GetChild(index));
}

// A copy of a 16-bit plane of the store, empty when it is not there.
inline std::vector<uint16_t> StoredWords(const CString& id) {
    CImagePlane16 plane;
    if (!GetImageStore().LockPlane(id, plane)) return {};
    std::vector<uint16_t> words(plane.pixels, plane.pixels + plane.GetPixelCount());
    GetImageStore().UnlockPlane(plane);
    return words;
}

#pragma once
// CRLDeconvolution ("RL Sharpen"), process kind 3: Richardson-Lucy style deconvolution with a
// Gaussian point-spread function, confined by a relax mask to the brighter parts of the image.
//
// Threading: as every IProcess (see Process.h). Run polls the restart event after every
// iteration and returns false when it stopped before finishing every channel; its pixel loops
// and blurs use OpenMP threads with static schedules.
#include "processing/Process.h"

class CRLDeconvolution : public IProcess {
public:
    // Iteration counts are kept within 0..kMaxIterations (the user interface offers 1..100).
    static constexpr int kMaxIterations = 1000;

    std::unique_ptr<IProcess> Clone() const override;
    bool GetPropertyBool(const CString& name, bool& value) const override;
    bool SetPropertyBool(const CString& name, bool value) override;
    bool GetPropertyFloat(const CString& name, float& value) const override;
    bool SetPropertyFloat(const CString& name, float value) override;
    CString GetName() const override;
    void CopyResultsFrom(const IProcess& other) override;
    // Iterations, radius, relax adjust (version 53 on; older files keep 0.0), relax mask stamp.
    void LoadData(CWorkspaceIO& io) override;
    // With fewer than one iteration every output is a copy of its input.
    bool Run(const SUpdateSignals& signals, SProcessJob& job) override;
    void SaveData(CWorkspaceIO& io) override;

    int GetIterations() const { return m_iterations; }
    UpdateStamp GetRelaxMaskStamp() const { return m_relaxMaskStamp; }

private:
    void BuildRelaxMask(const SProcessJob& job, CImagePlaneFloat& mask) const;

    float m_radius = 2.5f;
    int32_t m_iterations = 16;
    float m_relaxAdjust = 0.0f;
    // Input stamp of the job the relax mask was computed for; 0 = none.
    UpdateStamp m_relaxMaskStamp = 0;
};

// One iteration: destination = u x (m x (o / b - 1) + 1) clamped to 0..1, where b is u blurred
// with the radius and m the mask; pixels where b = 0 or m <= 0 keep u. The destination may be u;
// a destination that is u, empty or of another size gets a new plane of u's size under its own
// id. The observation and the mask must have u's size (a mask of another size counts as 0).
void RLStep(const CImagePlaneFloat& u, CImagePlaneFloat& destination, const CImagePlaneFloat& observed,
            const CImagePlaneFloat& mask, float radius);

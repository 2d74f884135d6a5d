#pragma once
// CHDRCurves ("HDR Brighten"), process kind 0: lifts the faint parts of a stacked image with the
// hyperbolic curve y = G x / (x + K) above a black point, and gives large bright regions (found
// by a blurred mask) a curve of their own.
//
// Threading: as every IProcess (see Process.h). Run reads and writes the image store, which has
// its own lock; its pixel loops use OpenMP threads with static schedules.
#include "processing/ChannelValues.h"
#include "processing/Process.h"

class CHDRCurves : public IProcess {
public:
    static constexpr int kStatisticCount = 8;

    std::unique_ptr<IProcess> Clone() const override;
    bool GetPropertyBool(const CString& name, bool& value) const override;
    bool SetPropertyBool(const CString& name, bool value) override;
    bool GetPropertyFloat(const CString& name, float& value) const override;
    bool SetPropertyFloat(const CString& name, float value) override;
    CString GetName() const override;
    void CopyResultsFrom(const IProcess& other) override;
    // Version 42 on: intensity, light adjust, dark adjust; 47 on: statistics stamp and the eight
    // statistics; 49 on: colour adjust. What a file lacks keeps its default.
    void LoadData(CWorkspaceIO& io) override;
    // Always completes (returns true).
    bool Run(const SUpdateSignals& signals, SProcessJob& job) override;
    void SaveData(CWorkspaceIO& io) override;

    // The curve constants for an intensity on the 0..100 scale and a background level s0.
    static float Knee(float intensity);
    static float Gain(float intensity, float s0);
    static float BlackPoint(float darkness, float knee, float s0);

    UpdateStamp GetStatisticsStamp() const { return m_statisticsStamp; }
    float GetBackgroundLevel() const { return m_statistics[0]; }

private:
    float m_intensity = 50.0f;
    float m_darkAdjust = 0.0f;
    float m_lightAdjust = 0.0f;
    SChannelValues m_colorAdjust;
    // Input stamp of the job the mask and statistics were computed for; 0 = none.
    UpdateStamp m_statisticsStamp = 0;
    // Slot 0 is the background level s0; the others are only carried along.
    float m_statistics[kStatisticCount] = {};
};

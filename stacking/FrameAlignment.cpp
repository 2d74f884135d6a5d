#include "stacking/FrameAlignment.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ComputeThreads.h"
#include "base/Format.h"
#include "base/Sync.h"
#include "image/ImageHistogram.h"
#include "stacking/FrameImage.h"
#include "stacking/StarDetection.h"
#include "stacking/StarMatching.h"

namespace {

bool RestartRequested(const CEvent* restart) {
    return restart && restart->Wait(0);
}

bool HasChannels(IImageNode* node) {
    return node && node->GetChannelCount() >= 1;
}

CString NodeName(IImageNode* node) {
    return node ? node->GetName() : CString();
}

void Report(const SAlignPassHooks& hooks, const char* format, IImageNode* node) {
    if (hooks.progress) hooks.progress(FormatString(format, NodeName(node)));
}

// Analyses every frame; false when the restart event stopped it. With several threads each
// frame is still analysed by exactly one of them into its own record, so the records come out
// as in the serial order; the first exception in frame order is passed on.
bool AnalyzeFrames(std::span<SAlignFrameRecord* const> frames, const CEvent* restart,
                   const SAlignPassHooks& hooks) {
    const int count = int(frames.size());
    const int threads = std::clamp(hooks.analysisThreads, 1, std::max(count, 1));
    if (threads == 1) {
        for (SAlignFrameRecord* record : frames) {
            if (RestartRequested(restart)) return false;
            Report(hooks, "Analyzing %s", record->node);
            AnalyzeFrame(*record);
        }
        return true;
    }

    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::mutex progressLock;
    std::vector<std::exception_ptr> errors(static_cast<size_t>(count));
    auto work = [&] {
        // Each thread works on whole frames; their pixel loops stay on that thread.
        const CSerialPixelLoops serial;
        for (;;) {
            const int i = next.fetch_add(1);
            if (i >= count || stop.load()) return;
            if (RestartRequested(restart)) {
                stop = true;
                return;
            }
            try {
                {
                    std::lock_guard<std::mutex> guard(progressLock);
                    Report(hooks, "Analyzing %s", frames[size_t(i)]->node);
                }
                AnalyzeFrame(*frames[size_t(i)]);
            } catch (...) {
                errors[size_t(i)] = std::current_exception();
                stop = true;
            }
        }
    };
    // The calling thread works too; helpers that cannot be started leave their share to it.
    std::vector<std::thread> helpers;
    try {
        for (int t = 1; t < threads; ++t)
            helpers.emplace_back(work);
    } catch (...) {
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
    return !RestartRequested(restart);
}

} // namespace

bool AlignFrame(CStarMap& map, const CEvent* restart, float halfWidth, float halfHeight,
                const CStarList& stars, SAlignment& result, bool forced) {
    if (map.IsEmpty()) {
        map.ExtendTo(stars);
        for (const SStar& s : stars)
            map.AddStar(SStar{s.x, s.y, 1.0f});
        map.AddFootprint(halfWidth, halfHeight, 0.0f, 0.0f, 0.0f);
        result = SAlignment();
        return true;
    }

    const SStarMatch match = MatchStars(restart, stars, map.GetStars());
    CStarList moved;
    moved.Reserve(stars.GetSize());
    for (const SStar& s : stars)
        moved.Add(s.x, s.y, 1.0f);
    ApplyTransform(Transform2D::Then(Transform2D::Rotation(match.rotation),
                                     Transform2D::Translation(match.offsetX, match.offsetY)),
                   moved);
    if (!forced && !IsMatchAccepted(map, moved)) return false;

    MergeStars(map, moved);
    map.AddFootprint(halfWidth, halfHeight, match.offsetX, match.offsetY, match.rotation);
    result.offsetX = match.offsetX;
    result.offsetY = match.offsetY;
    result.rotation = match.rotation;
    return true;
}

void AnalyzeFrame(SAlignFrameRecord& record) {
    IImageNode* node = record.node;
    record.stamp = node ? node->GetStamp() : 0;
    record.stars.RemoveAll();
    record.width = record.height = 0;
    record.scaleX = record.scaleY = 1.0f;
    record.centerX = record.centerY = 0.0f;
    record.histogramPeak = record.level25 = 0.0f;
    record.normalization = 1.0f;
    if (HasChannels(node)) {
        CFrameImage frame(node);
        DetectFrameStars(frame, record.stars);
        const CImagePlane16& plane = frame.GetPlane();
        record.width = plane.width;
        record.height = plane.height;
        record.scaleX = plane.scaleX;
        record.scaleY = plane.scaleY;
        frame.GetCenter(record.centerX, record.centerY);
        const CImageHistogram& histogram = frame.GetHistogram();
        record.histogramPeak = histogram.GetPeak();
        record.level25 = float(GetPercentileLevel(histogram, 0.25f));
    }
    if (record.stars.IsEmpty()) record.include = false;
}

bool RunAlignmentPass(std::span<SAlignFrameRecord* const> frames, const CEvent* restart,
                      const SAlignPassHooks& hooks, UpdateStamp& alignmentStamp) {
    const bool unchanged = std::all_of(frames.begin(), frames.end(), [](const SAlignFrameRecord* r) {
        return !r->node || r->stamp == r->node->GetStamp();
    });
    if (unchanged) return true;

    for (SAlignFrameRecord* record : frames)
        record->aligned = false;
    if (!AnalyzeFrames(frames, restart, hooks)) return false;

    const int n = int(frames.size());
    int reference = 0;
    for (int i = 1; i < n; ++i)
        if (frames[size_t(i)]->stars.GetSize() > frames[size_t(reference)]->stars.GetSize()) reference = i;

    // Records not aligned by this pass go back unaligned with stamp 0 when it stops early, so
    // the stack never mixes the alignments of two passes and analyses them again next time.
    auto giveBackUnaligned = [&] {
        if (!hooks.copyBack) return;
        for (SAlignFrameRecord* record : frames)
            if (!record->aligned) {
                SAlignFrameRecord stale = *record;
                stale.stamp = 0;
                hooks.copyBack(stale);
            }
    };

    CStarMap map;
    int remaining = n, failures = 0, cursor = reference;
    try {
        while (remaining > 0) {
            if (RestartRequested(restart)) {
                giveBackUnaligned();
                return false;
            }
            while (frames[size_t(cursor)]->aligned)
                cursor = (cursor + 1) % n;
            SAlignFrameRecord& record = *frames[size_t(cursor)];
            cursor = (cursor + 1) % n;

            if (!HasChannels(record.node)) {
                record.offsetX = record.offsetY = record.rotation = 0.0f;
                record.aligned = true;
            } else {
                Report(hooks, "Aligning %s", record.node);
                SAlignment alignment;
                if (AlignFrame(map, restart, record.centerX, record.centerY, record.stars, alignment,
                               failures >= remaining)) {
                    // A match whose search was cut short by the restart is not trusted.
                    if (RestartRequested(restart)) {
                        giveBackUnaligned();
                        return false;
                    }
                    record.offsetX = alignment.offsetX;
                    record.offsetY = alignment.offsetY;
                    record.rotation = alignment.rotation;
                    record.aligned = true;
                } else {
                    ++failures;
                }
            }
            if (record.aligned) {
                if (hooks.copyBack) hooks.copyBack(record);
                failures = 0;
                --remaining;
            }
        }
    } catch (...) {
        giveBackUnaligned();
        throw;
    }

    alignmentStamp = NextUpdateStamp();
    return !RestartRequested(restart);
}

bool RunAlignmentPass(TArray<SAlignFrameRecord>& frames, const CEvent* restart, const SAlignPassHooks& hooks,
                      UpdateStamp& alignmentStamp) {
    std::vector<SAlignFrameRecord*> pointers;
    pointers.reserve(size_t(frames.GetSize()));
    for (SAlignFrameRecord& record : frames)
        pointers.push_back(&record);
    return RunAlignmentPass(std::span<SAlignFrameRecord* const>(pointers), restart, hooks, alignmentStamp);
}

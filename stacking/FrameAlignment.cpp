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
#include "fits/FITSImage.h"
#include "image/ImageHistogram.h"
#include "stacking/BrightStarSearch.h"
#include "stacking/FrameImage.h"
#include "stacking/FrameQuality.h"
#include "stacking/MatchRefinement.h"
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

// The frame the pass starts from: the one asked for when it has stars, else the one with the
// most stars (the first on ties).
int PickReference(std::span<SAlignFrameRecord* const> frames, int requested) {
    const int n = int(frames.size());
    if (requested >= 0 && requested < n && !frames[size_t(requested)]->stars.IsEmpty()) return requested;
    int reference = 0;
    for (int i = 1; i < n; ++i)
        if (frames[size_t(i)]->stars.GetSize() > frames[size_t(reference)]->stars.GetSize()) reference = i;
    return reference;
}

// The quality figures and star fluxes of an analysed record, measured on its plane at the plane
// pixel positions of its stars.
void MeasureRecordQuality(const CImagePlane16& plane, SAlignFrameRecord& record) {
    CStarList pixels;
    pixels.Reserve(record.stars.GetSize());
    const float sx = record.scaleX != 0.0f ? record.scaleX : 1.0f,
                sy = record.scaleY != 0.0f ? record.scaleY : 1.0f;
    for (const SStar& s : record.stars)
        pixels.Add((s.x + record.centerX) / sx, (s.y + record.centerY) / sy);
    const SFrameQuality quality = MeasureFrameQuality(plane, pixels, &record.starFlux);
    record.fwhm = quality.fwhm;
    record.roundness = quality.roundness;
    record.background = quality.background;
    record.noise = quality.noise;
}

} // namespace

const char* const kUnreadableFrameMessage =
    "its image could not be read (the file is missing or cannot be opened)";

bool IsFrameFileNode(IImageNode* node) {
    return dynamic_cast<CFITSImage*>(node) != nullptr;
}

const char* AlignStatusName(int32_t status) {
    switch (status) {
    case alignAligned:
        return "aligned";
    case alignNoStars:
        return "no stars";
    case alignNoMatch:
        return "no match";
    case alignUnreadable:
        return "unreadable";
    default:
        return "pending";
    }
}

namespace {

// The refined form of a search's match, when it is real and fits the sky the map covers;
// `moved` receives the frame stars carried onto the map.
bool ConfirmMatch(const CStarMap& map, const CStarList& stars, const SStarMatch& match, SMatchFit& refined,
                  CStarList& moved) {
    refined = RefineMatch(map, stars, match.offsetX, match.offsetY, match.rotation);
    if (!IsHonestMatch(refined)) return false;
    moved.RemoveAll();
    moved.Reserve(stars.GetSize());
    for (const SStar& s : stars)
        moved.Add(s.x, s.y, 1.0f);
    ApplyTransform(Transform2D::Then(Transform2D::Rotation(refined.rotation),
                                     Transform2D::Translation(refined.offsetX, refined.offsetY)),
                   moved);
    return IsMatchAccepted(map, moved);
}

} // namespace

bool AlignFrame(CStarMap& map, const CEvent* restart, float halfWidth, float halfHeight,
                const CStarList& stars, SAlignment& result, SMatchFit* fit, std::span<const float> flux) {
    if (stars.IsEmpty()) return false;
    if (flux.size() != size_t(stars.GetSize())) flux = {};
    if (map.IsEmpty()) {
        map.ExtendTo(stars);
        map.Reserve(stars.GetSize());
        for (int i = 0; i < stars.GetSize(); ++i)
            map.AddStar(SStar{stars[i].x, stars[i].y, 1.0f}, flux.empty() ? 0.0f : flux[size_t(i)]);
        map.AddFootprint(halfWidth, halfHeight, 0.0f, 0.0f, 0.0f);
        result = SAlignment();
        return true;
    }

    SMatchFit refined;
    CStarList moved;
    bool accepted = false;
    bool searched = false;
    SStarMatch match;
    if (!flux.empty() && SearchBrightStars(restart, stars, flux, map, match) > 0) {
        searched = true;
        accepted = ConfirmMatch(map, stars, match, refined, moved);
    }
    const bool small = stars.GetSize() <= kPolarSearchStars && map.GetStars().GetSize() <= kPolarSearchStars;
    if (!accepted && (flux.empty() || small)) {
        match = MatchStars(restart, stars, map.GetStars());
        SMatchFit polar;
        CStarList polarMoved;
        accepted = ConfirmMatch(map, stars, match, polar, polarMoved);
        if (accepted || !searched) {
            refined = polar;
            moved = std::move(polarMoved);
        }
    }
    if (fit) *fit = refined;
    if (!accepted) return false;

    MergeStars(map, moved, flux);
    map.AddFootprint(halfWidth, halfHeight, refined.offsetX, refined.offsetY, refined.rotation);
    result.offsetX = refined.offsetX;
    result.offsetY = refined.offsetY;
    result.rotation = refined.rotation;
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
    record.fwhm = record.roundness = record.background = record.noise = 0.0f;
    record.starFlux.clear();
    record.failure = CString();
    if (!HasChannels(node)) return;
    CFrameImage frame(node);
    try {
        // The plane is read first, so a frame file that cannot be read is told from a frame
        // without stars.
        if (frame.GetPlane().IsEmpty() && IsFrameFileNode(node)) {
            record.failure = kUnreadableFrameMessage;
            return;
        }
    } catch (const CException& e) {
        if (e.GetCode() == errorOutOfMemory) throw;
        record.failure = e.GetErrorMessage();
        if (record.failure.IsEmpty()) record.failure = "its image could not be read";
        return;
    }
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
    MeasureRecordQuality(plane, record);
}

namespace {

// The first of the new frames when only new, never analysed frames at the end changed and the
// frames before them are placed (or starless) from a pass in frame order; 0 otherwise.
int FirstNewFrame(std::span<SAlignFrameRecord* const> frames, const SAlignPassHooks& hooks) {
    if (!hooks.previousInOrder || hooks.referenceIndex > 0) return 0;
    const int n = int(frames.size());
    int first = 0;
    while (first < n && frames[size_t(first)]->node &&
           frames[size_t(first)]->stamp == frames[size_t(first)]->node->GetStamp())
        ++first;
    if (first == 0 || first == n || frames[0]->alignStatus != alignAligned) return 0;
    // The map is rebuilt from each placed frame's stars and their flux, which only an analysis
    // in this run gives (a loaded record has stars but no flux): without it, a full pass.
    for (int i = 0; i < first; ++i) {
        const SAlignFrameRecord& record = *frames[size_t(i)];
        if (record.alignStatus == alignNoStars || record.alignStatus == alignUnreadable) continue;
        if (record.alignStatus != alignAligned || record.starFlux.size() != size_t(record.stars.GetSize()))
            return 0;
    }
    for (int i = first; i < n; ++i)
        if (!frames[size_t(i)]->node || frames[size_t(i)]->stamp != 0) return 0;
    return first;
}

// The star map of the placed frames, merged in frame order as the pass that placed them did,
// with each star's flux (the bright-star search of the next frame ranks the map's stars by it).
void RebuildStarMap(std::span<SAlignFrameRecord* const> placed, CStarMap& map) {
    for (const SAlignFrameRecord* record : placed) {
        if (record->alignStatus != alignAligned) continue;
        if (map.IsEmpty()) {
            SAlignment first;
            AlignFrame(map, nullptr, record->centerX, record->centerY, record->stars, first, nullptr,
                       record->starFlux);
            continue;
        }
        CStarList moved;
        moved.Reserve(record->stars.GetSize());
        for (const SStar& s : record->stars)
            moved.Add(s.x, s.y, 1.0f);
        ApplyTransform(Transform2D::Then(Transform2D::Rotation(record->rotation),
                                         Transform2D::Translation(record->offsetX, record->offsetY)),
                       moved);
        MergeStars(map, moved, record->starFlux);
        map.AddFootprint(record->centerX, record->centerY, record->offsetX, record->offsetY,
                         record->rotation);
    }
}

} // namespace

bool RunAlignmentPass(std::span<SAlignFrameRecord* const> frames, const CEvent* restart,
                      const SAlignPassHooks& hooks, UpdateStamp& alignmentStamp) {
    const bool unchanged = std::all_of(frames.begin(), frames.end(), [](const SAlignFrameRecord* r) {
        return !r->node || r->stamp == r->node->GetStamp();
    });
    if (unchanged) return true;
    if (hooks.inOrder) *hooks.inOrder = false;

    const int n = int(frames.size());
    int firstNew = FirstNewFrame(frames, hooks);
    if (firstNew > 0) {
        for (SAlignFrameRecord* record : frames.subspan(size_t(firstNew))) {
            record->aligned = false;
            record->alignStatus = alignPending;
        }
        if (!AnalyzeFrames(frames.subspan(size_t(firstNew)), restart, hooks)) return false;
        // A new frame that would be the reference changes every placement: a full pass.
        if (PickReference(frames, hooks.referenceIndex) != 0) firstNew = 0;
    }
    if (firstNew == 0) {
        for (SAlignFrameRecord* record : frames) {
            record->aligned = false;
            record->alignStatus = alignPending;
        }
        if (!AnalyzeFrames(frames, restart, hooks)) return false;
    }
    const int reference = firstNew > 0 ? 0 : PickReference(frames, hooks.referenceIndex);

    // Records not aligned by this pass go back unaligned with stamp 0 when it stops early, so
    // the stack never mixes the alignments of two passes and analyses them again next time.
    auto giveBackUnaligned = [&] {
        if (!hooks.copyBack) return;
        for (SAlignFrameRecord* record : frames)
            if (!record->aligned) {
                SAlignFrameRecord stale = *record;
                stale.stamp = 0;
                stale.alignStatus = alignPending;
                hooks.copyBack(stale);
            }
    };

    // Frames without stars are never tried; the others wait for their turn.
    int remaining = 0;
    for (SAlignFrameRecord* record : frames.subspan(size_t(firstNew))) {
        if (record->stars.IsEmpty())
            record->alignStatus = record->failure.IsEmpty() ? alignNoStars : alignUnreadable;
        else
            ++remaining;
    }
    auto waiting = [](const SAlignFrameRecord& r) { return r.alignStatus == alignPending; };

    CStarMap map;
    if (firstNew > 0) RebuildStarMap(frames.first(size_t(firstNew)), map);
    int failures = 0, cursor = firstNew > 0 ? firstNew : reference;
    bool refused = false;
    try {
        // Each refusal in a row is one more frame tried without success; when every frame left
        // has been refused since the last one aligned, no further frame can change their fate.
        while (remaining > 0 && failures < remaining) {
            if (RestartRequested(restart)) {
                giveBackUnaligned();
                return false;
            }
            while (!waiting(*frames[size_t(cursor)]))
                cursor = (cursor + 1) % n;
            SAlignFrameRecord& record = *frames[size_t(cursor)];
            cursor = (cursor + 1) % n;

            Report(hooks, "Aligning %s", record.node);
            SAlignment alignment;
            if (!AlignFrame(map, restart, record.centerX, record.centerY, record.stars, alignment, nullptr,
                            record.starFlux)) {
                ++failures;
                refused = true;
                continue;
            }
            // A match whose search was cut short by the restart is not trusted.
            if (RestartRequested(restart)) {
                giveBackUnaligned();
                return false;
            }
            record.offsetX = alignment.offsetX;
            record.offsetY = alignment.offsetY;
            record.rotation = alignment.rotation;
            record.aligned = true;
            record.alignStatus = alignAligned;
            if (hooks.copyBack) hooks.copyBack(record);
            failures = 0;
            --remaining;
        }
    } catch (...) {
        giveBackUnaligned();
        throw;
    }
    if (RestartRequested(restart)) {
        giveBackUnaligned();
        return false;
    }

    // What is left found no match; it keeps this pass's analysis and the place it had none of.
    for (SAlignFrameRecord* record : frames) {
        if (record->aligned) continue;
        if (record->alignStatus == alignPending) record->alignStatus = alignNoMatch;
        record->offsetX = record->offsetY = record->rotation = 0.0f;
        if (hooks.copyBack) hooks.copyBack(*record);
    }

    alignmentStamp = NextUpdateStamp();
    if (hooks.inOrder) *hooks.inOrder = reference == 0 && !refused;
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

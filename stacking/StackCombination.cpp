#include "stacking/StackCombination.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <omp.h>

#include "base/ComputeThreads.h"
#include "base/Exception.h"
#include "base/Format.h"
#include "base/Parallel.h"
#include "image/ImageHistogram.h"
#include "image/ImageStore.h"
#include "stacking/BilinearRow.h"
#include "stacking/HotPixelRow.h"
#include "stacking/SourcePipeline.h"
#include "stacking/StackRejection.h"
#include "stacking/StackResume.h"
#include "stacking/SyntheticFlat.h"
#include "workspace/ImageNode.h"

namespace {

bool IsRawWeight(const CImagePlaneFloat& weights) {
    return weights.width == 1 && weights.height == 1;
}

bool FitsFrame(const CImagePlane16& frame, const CImagePlaneFloat& weights) {
    if (frame.IsEmpty() || weights.IsEmpty()) return false;
    return IsRawWeight(weights) || (weights.width == frame.width && weights.height == frame.height);
}

void CheckCanvas(const CImagePlaneFloat& accumulator, const CImagePlaneFloat& weights) {
    if (accumulator.width != weights.width || accumulator.height != weights.height)
        ThrowMessage("Image planes differ in size.");
}

bool UsableScale(const SFramePlacement& placement) {
    return std::isfinite(placement.scaleX) && std::isfinite(placement.scaleY) && placement.scaleX != 0.0f &&
           placement.scaleY != 0.0f;
}

void FillZero(CImagePlaneFloat& plane) {
    if (plane.pixels) std::memset(plane.pixels, 0, size_t(plane.GetPixelCount()) * sizeof(float));
}

} // namespace

CFrameChannelSource::CFrameChannelSource(const SStackingFrame& frame, const SStackingChannel& channel,
                                         int index, const SStackOptions& options, const SStackPassState& state,
                                         CImagePlane16& prepared, bool prepareNow)
    : m_node(frame.record->node), m_prepared(prepared) {
    try {
        m_node->GetChannelImage(index, m_image);
    } catch (const CException& e) {
        if (e.GetCode() == errorOutOfMemory) throw;
        throw CFrameReadFailure(e, m_node);
    }
    // A frame file that lends no plane can no longer be read (it was analysed from one).
    if (m_image.IsEmpty() && IsFrameFileNode(m_node))
        throw CFrameReadFailure(CException(errorGeneral, kUnreadableFrameMessage), m_node);
    try {
        m_node->GetChannelWeights(index, m_weights);
    } catch (...) {
        m_node->ReleaseChannelImage(m_image);
        throw;
    }
    if (!prepareNow) return;
    try {
        Prepare(frame, channel, index, options, state);
    } catch (...) {
        m_node->ReleaseChannelWeights(m_weights);
        m_node->ReleaseChannelImage(m_image);
        throw;
    }
}

CFrameChannelSource::~CFrameChannelSource() {
    m_node->ReleaseChannelWeights(m_weights);
    m_node->ReleaseChannelImage(m_image);
}

void CFrameChannelSource::Prepare(const SStackingFrame& frame, const SStackingChannel& channel, int index,
                                  const SStackOptions& options, const SStackPassState& state) {
    const SAlignFrameRecord& record = *frame.record;
    if (m_image.IsEmpty()) return;
    IImageNode* node = m_node;
    const CImagePlane16* plane = &m_image;
    CImagePlane16& prepared = m_prepared;
    if (node->GetPropertyBool("isCCDImage")) {
        RemoveHotPixels(*plane, prepared);
        plane = &prepared;
    }
    bool corrected = false;
    if (options.useSynthFlatField) {
        CImageHistogram histogram;
        node->GetChannelHistogram(index, histogram);
        uint16_t low = 0, high = 0;
        GetBackgroundRange(histogram, low, high);
        const float peak = histogram.GetPeak();
        const float level = peak + (float(high) - peak) * 0.5f;
        CImagePlane16 correction;
        correction.Allocate(CString(), plane->width, plane->height);
        correction.scaleX = plane->scaleX;
        correction.scaleY = plane->scaleY;
        std::memset(correction.pixels, 0, size_t(correction.GetPixelCount()) * sizeof(uint16_t));
        // The flag is read once, so the correction and its use agree even while it is toggled.
        const bool showModel = GetShowGradient();
        BuildSyntheticFlat(*plane, histogram, int(level), correction, showModel);
        if (showModel) {
            CopyPlane(correction, prepared);
            prepared.scaleX = correction.scaleX;
            prepared.scaleY = correction.scaleY;
        } else
            AddSignedDelta(*plane, correction, prepared);
        plane = &prepared;
        corrected = true;
    }

    float background = record.histogramPeak;
    if (index != 0 || corrected) {
        CImageHistogram histogram;
        BuildHistogram(histogram, *plane);
        background = histogram.GetPeak();
    }
    const float target = state.referenceBackground * ChannelLevelFactor(frame.levels, channel.kind);

    m_plane = plane;
    if (!FitsFrame(*plane, m_weights)) return;
    const float f = options.resolution;
    m_placement.positionX = record.offsetX * f + state.canvasOriginX;
    m_placement.positionY = record.offsetY * f + state.canvasOriginY;
    m_placement.rotation = record.rotation;
    m_placement.scaleX = f * plane->scaleX;
    m_placement.scaleY = f * plane->scaleY;
    m_placement.valueFactor = LevelMatchFactor(target, background);
    m_usable = true;
}

bool CFrameChannelSource::HasPixelWeights() const {
    return m_usable && !IsRawWeight(m_weights);
}

void CFrameChannelSource::AddTo(CImagePlaneFloat& accumulator, CImagePlaneFloat& weights, bool asDrops,
                                const SCanvasRows& rows) const {
    if (!m_usable) return;
    if (asDrops)
        StackFrameDrizzle(accumulator, weights, *m_plane, m_weights, m_placement, 1.0f, rows);
    else
        StackFrameBilinear(accumulator, weights, *m_plane, m_weights, m_placement, rows);
}

namespace {

// The frame rows top .. bottom - 1 that a kernel may read for canvas rows firstRow ..
// firstRow + count - 1 of a canvas canvasWidth wide: found from the placement in double
// precision with two rows to spare on each side, far beyond the rounding of the kernels' own
// float positions. Empty (top == bottom) when no frame row reaches the band.
void FrameRowsOfBand(int frameWidth, int frameHeight, const SFramePlacement& placement, bool asDrops,
                     int firstRow, int count, int canvasWidth, int& top, int& bottom) {
    top = 0;
    bottom = frameHeight;
    const double cosT = std::cos(double(placement.rotation)), sinT = std::sin(double(placement.rotation));
    const double sx = placement.scaleX, sy = placement.scaleY;
    const double px = placement.positionX, py = placement.positionY;
    double low = 0.0, high = 0.0; // the frame rows reached
    if (!asDrops) {
        // Canvas (u, v) lies at frame row (-(u - px) sin + (v - py) cos) / sy + H / 2, which is
        // linear in u and v: its extremes over the band are at the band's corners.
        const double u1 = double(canvasWidth - 1), v0 = double(firstRow), v1 = double(firstRow + count - 1);
        const double corners[4] = {(px * sinT + (v0 - py) * cosT), (-(u1 - px) * sinT + (v0 - py) * cosT),
                                   (px * sinT + (v1 - py) * cosT), (-(u1 - px) * sinT + (v1 - py) * cosT)};
        low = high = corners[0] / sy;
        for (const double c : corners) {
            low = std::min(low, c / sy);
            high = std::max(high, c / sy);
        }
        low += double(frameHeight) / 2.0 - 2.0;
        high += double(frameHeight) / 2.0 + 3.0; // the row below the last one is read too
    } else {
        // Frame row j drops onto canvas rows (i - W / 2) sx sin + (j - H / 2) sy cos + py, plus
        // the drop offsets (under 0.75 of a frame pixel's steps), for i = 0 .. W - 1.
        const double stepI = sx * sinT, stepJ = sy * cosT;
        const double spread = 0.75 * (std::fabs(stepI) + std::fabs(stepJ)) + 2.0;
        const double rowLow = double(firstRow) - spread, rowHigh = double(firstRow + count) + spread;
        const double i0 = -double(frameWidth) / 2.0, i1 = double(frameWidth - 1) - double(frameWidth) / 2.0;
        const double offset = std::min(i0 * stepI, i1 * stepI) + py, reach = std::fabs((i1 - i0) * stepI);
        // Rows j whose canvas rows offset + (j - H / 2) stepJ .. + reach meet rowLow .. rowHigh.
        if (stepJ == 0.0) {
            if (!(offset + reach >= rowLow && offset <= rowHigh)) top = bottom = 0;
            return;
        }
        const double a = (rowLow - reach - offset) / stepJ + double(frameHeight) / 2.0;
        const double b = (rowHigh - offset) / stepJ + double(frameHeight) / 2.0;
        low = std::min(a, b) - 1.0;
        high = std::max(a, b) + 2.0;
    }
    if (!(std::isfinite(low) && std::isfinite(high))) return; // the whole frame
    if (high < 0.0 || low > double(frameHeight)) {
        top = bottom = 0;
        return;
    }
    top = int(std::max(0.0, std::floor(low)));
    bottom = int(std::min(double(frameHeight), std::floor(high) + 1.0));
    // The bilinear kernel reads a row and the one below it.
    if (bottom - top < 2 && frameHeight >= 2) {
        top = std::min(top, frameHeight - 2);
        bottom = top + 2;
    }
}

} // namespace

void CFrameChannelSource::CopyRows(int firstRow, int count, int canvasWidth, bool asDrops, CFrameStrip& strip,
                                   bool inPlace) const {
    strip.m_usable = false;
    strip.m_rows = 0;
    if (!m_usable || count <= 0) return;
    const CImagePlane16& plane = *m_plane;
    int top = 0, bottom = 0;
    FrameRowsOfBand(plane.width, plane.height, m_placement, asDrops, firstRow, count, canvasWidth, top, bottom);
    if (bottom <= top) return;
    const size_t rowPixels = size_t(plane.width);
    const size_t pixels = rowPixels * size_t(bottom - top);
    strip.m_pixelWeights = !IsRawWeight(m_weights);
    const size_t weightCount = strip.m_pixelWeights ? pixels : 1;
    const float* weightRows = m_weights.Row(strip.m_pixelWeights ? top : 0);
    if (inPlace) {
        strip.m_pixels = plane.Row(top);
        strip.m_weights = weightRows;
    } else {
        if (strip.m_pixelRoom < pixels) {
            strip.m_pixelBuffer.reset();
            strip.m_pixelRoom = 0;
            strip.m_pixelBuffer.reset(new uint16_t[pixels]);
            strip.m_pixelRoom = pixels;
        }
        if (strip.m_weightRoom < weightCount) {
            strip.m_weightBuffer.reset();
            strip.m_weightRoom = 0;
            strip.m_weightBuffer.reset(new float[weightCount]);
            strip.m_weightRoom = weightCount;
        }
        std::memcpy(strip.m_pixelBuffer.get(), plane.Row(top), pixels * sizeof(uint16_t));
        std::memcpy(strip.m_weightBuffer.get(), weightRows, weightCount * sizeof(float));
        strip.m_pixels = strip.m_pixelBuffer.get();
        strip.m_weights = strip.m_weightBuffer.get();
    }
    strip.m_width = plane.width;
    strip.m_rows = bottom - top;
    strip.m_frameRows = SFrameRows{top, plane.height};
    strip.m_placement = m_placement;
    strip.m_asDrops = asDrops;
    strip.m_usable = true;
}

void CFrameStrip::AddTo(CImagePlaneFloat& accumulator, CImagePlaneFloat& weights, const SCanvasRows& rows) const {
    if (!m_usable) return;
    // The kernels only read the frame planes they are handed.
    TPlaneView<uint16_t> pixels(const_cast<uint16_t*>(m_pixels), m_width, m_rows);
    TPlaneView<float> frameWeights(const_cast<float*>(m_weights), m_pixelWeights ? m_width : 1,
                                   m_pixelWeights ? m_rows : 1);
    if (m_asDrops)
        StackFrameDrizzle(accumulator, weights, pixels.Plane(), frameWeights.Plane(), m_placement, 1.0f, rows,
                          m_frameRows);
    else
        StackFrameBilinear(accumulator, weights, pixels.Plane(), frameWeights.Plane(), m_placement, rows,
                           m_frameRows);
}

void ForEachFrameChannel(std::span<const SStackingFrame> frames, const SStackingChannel& channel,
                         const SStackOptions& options,
                         const std::function<void(const SStackingFrame& frame, int index, bool asDrops)>& visit) {
    for (int entry = 0; entry < channel.frames.GetSize(); ++entry) {
        const int32_t index = channel.frames[entry];
        if (index < 0 || size_t(index) >= frames.size()) continue;
        const SStackingFrame& frame = frames[size_t(index)];
        // Frames the alignment could not place stay out, whatever their include flag.
        if (!frame.record || !frame.record->include || !frame.record->aligned || !frame.record->node) continue;
        IImageNode* node = frame.record->node;
        if (options.progress) options.progress(FormatString("Stacking %s", node->GetName()));
        // The first entry of the list always fills the canvas by interpolation.
        const bool asDrops = options.useDrizzle && entry > 0;
        const int channelCount = node->GetChannelCount();
        for (int i = 0; i < channelCount; ++i) {
            SChannelInfo info;
            node->GetChannelInfo(i, info);
            const int kind = info.kind == channelLuminance ? options.filter : info.kind;
            if (kind != channel.kind) continue;
            visit(frame, i, asDrops);
        }
    }
}

void StackFrameBilinear(CImagePlaneFloat& accumulator, CImagePlaneFloat& weights, const CImagePlane16& frame,
                        const CImagePlaneFloat& frameWeights, const SFramePlacement& placement,
                        const SCanvasRows& rows, const SFrameRows& frameRows) {
    CheckCanvas(accumulator, weights);
    if (accumulator.IsEmpty() || !FitsFrame(frame, frameWeights) || !UsableScale(placement)) return;
    const int frameHeight = frameRows.frameHeight < 0 ? frame.height : frameRows.frameHeight;
    const int firstFrameRow = frameRows.frameHeight < 0 ? 0 : frameRows.firstRow;
    // No position has a 2 x 2 neighbourhood in a frame (or a band of its rows) narrower than 2.
    if (frame.width < 2 || frame.height < 2 || frameHeight < 2) return;

    const int canvasWidth = accumulator.width, canvasHeight = accumulator.height;
    const double cosT = std::cos(double(placement.rotation)), sinT = std::sin(double(placement.rotation));
    const double sx = placement.scaleX, sy = placement.scaleY;
    // Canvas (u, v) to frame: rotate (u, v) - position by -rotation, divide by the scale, add
    // the frame centre. Rows start from a direct evaluation, so a row's positions do not depend
    // on the rows before it.
    const double px = placement.positionX, py = placement.positionY;
    const double originX = (-px * cosT - py * sinT) / sx + double(frame.width) / 2.0;
    const double originY = (px * sinT - py * cosT) / sy + double(frameHeight) / 2.0;
    SBilinearFrame source;
    source.pixels = frame.pixels;
    source.weights = IsRawWeight(frameWeights) ? nullptr : frameWeights.pixels;
    source.rawWeight = frameWeights.pixels[0];
    source.width = frame.width;
    // A position is usable when its 2 x 2 neighbourhood lies in the frame: 0 <= X < W - 1.
    source.limitX = float(frame.width - 1);
    source.limitY = float(frameHeight - 1);
    source.firstRow = firstFrameRow;
    source.lastRow = firstFrameRow + frame.height - 2;
    source.stepXu = float(cosT / sx);
    source.stepYu = float(-sinT / sy);
    source.factor = placement.valueFactor;
    source.offset = kWordScale - placement.valueFactor * kWordScale;
    const double stepXv = sinT / sx, stepYv = cosT / sy;
    const int firstRow = rows.firstRow;
    const BilinearRowFunction addRow = GetBilinearRow();

    // Rows are handed out in small groups as threads become free: a row takes a few
    // microseconds, and with fixed shares the whole team waits for its slowest thread. Every
    // row is computed alone, so the split changes no bit.
#pragma omp parallel for schedule(dynamic, 16) if (UseParallelLoop(int64_t(canvasWidth) * canvasHeight))
    for (int v = 0; v < canvasHeight; ++v) {
        const double canvasRow = double(v + firstRow);
        const float rowX = float(originX + canvasRow * stepXv);
        const float rowY = float(originY + canvasRow * stepYv);
        addRow(source, rowX, rowY, canvasWidth, accumulator.Row(v), weights.Row(v));
    }
}

void StackFrameDrizzle(CImagePlaneFloat& accumulator, CImagePlaneFloat& weights, const CImagePlane16& frame,
                       const CImagePlaneFloat& frameWeights, const SFramePlacement& placement,
                       float dropSize, const SCanvasRows& rows, const SFrameRows& frameRows) {
    CheckCanvas(accumulator, weights);
    if (accumulator.IsEmpty() || !FitsFrame(frame, frameWeights) || !UsableScale(placement)) return;
    const int frameHeight = frameRows.frameHeight < 0 ? frame.height : frameRows.frameHeight;
    const int firstFrameRow = frameRows.frameHeight < 0 ? 0 : frameRows.firstRow;

    const int canvasWidth = accumulator.width;
    const int canvasHeight = rows.canvasHeight < 0 ? accumulator.height : rows.canvasHeight;
    // The canvas rows the planes hold.
    const int planeTop = rows.canvasHeight < 0 ? 0 : rows.firstRow;
    const int planeRows = accumulator.height;
    const double cosT = std::cos(double(placement.rotation)), sinT = std::sin(double(placement.rotation));
    const double sx = placement.scaleX, sy = placement.scaleY;
    // Canvas steps of one frame pixel along the frame's x and y axes.
    const double axXx = sx * cosT, axXy = sx * sinT;
    const double axYx = -sy * sinT, axYy = sy * cosT;
    const double drop = dropSize;

    double dropX[16], dropY[16];
    double loX = 0.0, loY = 0.0, hiX = 0.0, hiY = 0.0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            const int k = a * 4 + b;
            dropX[k] = a * (drop * axXx) / 4.0 + b * (drop * axYx) / 4.0;
            dropY[k] = a * (drop * axXy) / 4.0 + b * (drop * axYy) / 4.0;
            loX = std::min(loX, dropX[k]);
            loY = std::min(loY, dropY[k]);
            hiX = std::max(hiX, dropX[k]);
            hiY = std::max(hiY, dropY[k]);
        }
    const double minQx = -loX, maxQx = double(canvasWidth) - hiX;
    const double minQy = -loY, maxQy = double(canvasHeight) - hiY;

    const float c = placement.valueFactor;
    const float offset = kWordScale - c * kWordScale;
    const bool raw = IsRawWeight(frameWeights);
    const double halfWidth = double(frame.width) / 2.0, halfHeight = double(frameHeight) / 2.0;
    const double px = placement.positionX, py = placement.positionY;
    float* const sums = accumulator.pixels;
    float* const weightSums = weights.pixels;

    // The canvas rows are cut into bands; a band walks every frame pixel in order, adding only
    // the drops that land in it, so each canvas pixel receives its drops in frame order whichever
    // thread takes the band. Frame rows (and pixels) whose drops cannot reach the band are
    // skipped. Several bands per thread, handed out as threads become free, keep the threads
    // busy when some of them run slower (a busy machine) or some bands hold more of the frame.
    const double rowSpanY = double(frame.width - 1) * axXy;
    const int teamSize = omp_in_parallel() ? 1 : ParallelTeamSize(int64_t(frame.width) * frame.height);
    const int bandCount = teamSize == 1 ? 1 : std::max(1, std::min(teamSize * 4, planeRows / 16));
#pragma omp parallel for schedule(dynamic, 1) num_threads(teamSize) if (teamSize > 1)
    for (int band = 0; band < bandCount; ++band) {
        const int bandTop = planeTop + int(int64_t(planeRows) * band / bandCount);
        const int bandBottom = planeTop + int(int64_t(planeRows) * (band + 1) / bandCount);
        for (int j = firstFrameRow; j < firstFrameRow + frame.height; ++j) {
            const double fy = double(j) - halfHeight;
            double qx = -halfWidth * axXx + fy * axYx + px;
            double qy = -halfWidth * axXy + fy * axYy + py;
            const double reachTop = std::min(qy, qy + rowSpanY) + loY - 2.0;
            const double reachBottom = std::max(qy, qy + rowSpanY) + hiY + 2.0;
            if (!(reachBottom >= double(bandTop) && reachTop < double(bandBottom))) continue;
            const uint16_t* row = frame.Row(j - firstFrameRow);
            const float* weightRow = raw ? nullptr : frameWeights.Row(j - firstFrameRow);
            for (int i = 0; i < frame.width; ++i, qx += axXx, qy += axXy) {
                if (!(qx >= minQx && qx < maxQx && qy >= minQy && qy < maxQy)) continue;
                // Every drop lands between rows trunc(qy + loY) and trunc(qy + hiY).
                if (qy + hiY < double(bandTop) || qy + loY >= double(bandBottom)) continue;
                const float matched = c * float(row[i]) + offset;
                const float w = raw ? frameWeights.pixels[0] : weightRow[i];
                const float contribution = matched * w;
                // Consecutive drops often land on the same canvas pixel: their sums are kept in
                // registers and stored when the next drop lands elsewhere, the same additions in
                // the same order as adding each drop to the planes.
                int64_t runAt = -1;
                float runSum = 0.0f, runWeight = 0.0f;
                for (int k = 0; k < 16; ++k) {
                    const int dy = int(qy + dropY[k]);
                    if (dy < bandTop || dy >= bandBottom) continue;
                    const int dx = int(qx + dropX[k]);
                    // Guards against a drop that rounding puts one pixel past the edge.
                    if (unsigned(dx) >= unsigned(canvasWidth)) continue;
                    const int64_t at = int64_t(dy - planeTop) * canvasWidth + dx;
                    if (at == runAt) {
                        runSum += contribution;
                        runWeight += w;
                        continue;
                    }
                    if (runAt >= 0) {
                        sums[runAt] = runSum;
                        weightSums[runAt] = runWeight;
                    }
                    runAt = at;
                    runSum = sums[at] + contribution;
                    runWeight = weightSums[at] + w;
                }
                if (runAt >= 0) {
                    sums[runAt] = runSum;
                    weightSums[runAt] = runWeight;
                }
            }
        }
    }
}

void RemoveHotPixels(const CImagePlane16& plane, CImagePlane16& cleaned) {
    if (plane.IsEmpty()) {
        cleaned.Free();
        cleaned.id = CString();
        return;
    }
    if (&cleaned == &plane) ThrowMessage("Image planes overlap.");
    const int width = plane.width, height = plane.height;
    if (cleaned.IsEmpty() || cleaned.width != width || cleaned.height != height) {
        cleaned.Free();
        cleaned.Allocate(CString(), width, height);
    }
    cleaned.scaleX = plane.scaleX;
    cleaned.scaleY = plane.scaleY;
    const size_t rowBytes = size_t(width) * sizeof(uint16_t);
    std::memcpy(cleaned.Row(0), plane.Row(0), rowBytes);
    if (height > 1) std::memcpy(cleaned.Row(height - 1), plane.Row(height - 1), rowBytes);
#pragma omp parallel for schedule(static) if (UseParallelLoop(plane.GetPixelCount()))
    for (int y = 1; y < height - 1; ++y)
        RemoveHotPixelsRow(plane.Row(y - 1), plane.Row(y), plane.Row(y + 1), cleaned.Row(y), width);
}

CImagePlane16 RemoveHotPixels(const CImagePlane16& plane) {
    CImagePlane16 cleaned;
    RemoveHotPixels(plane, cleaned);
    return cleaned;
}

void NormalizeStack(CImagePlaneFloat& accumulator, const CImagePlaneFloat& weights) {
    CheckCanvas(accumulator, weights);
    if (accumulator.IsEmpty()) return;
    const int width = accumulator.width, height = accumulator.height;
#pragma omp parallel for schedule(static) if (UseParallelLoop(accumulator.GetPixelCount()))
    for (int y = 0; y < height; ++y) {
        float* s = accumulator.Row(y);
        const float* w = weights.Row(y);
        // NaN (from a corrupt brightness factor) counts as no data.
        for (int x = 0; x < width; ++x)
            s[x] = NormalizedSample(s[x], w[x]);
    }
}

void StackChannel(std::span<const SStackingFrame> frames, const SStackingChannel& channel,
                  const SStackOptions& options, const SStackPassState& state, SChannelStackCounts* counts) {
    if (counts) *counts = SChannelStackCounts();
    if (state.canvasWidth <= 0 || state.canvasHeight <= 0) return;
    if (int64_t(state.canvasWidth) * state.canvasHeight > kMaxCanvasPixels) ThrowOutOfMemory();
    CImagePlaneFloat stacked, weight;
    stacked.Allocate(FormatString("%s-Stacked", channel.name), state.canvasWidth, state.canvasHeight);
    weight.Allocate(FormatString("%s-Weight", channel.name), state.canvasWidth, state.canvasHeight);
    const float scale = options.useDrizzle && options.resolution > 1.0f ? 1.0f / options.resolution : 1.0f;
    stacked.scaleX = stacked.scaleY = scale;
    weight.scaleX = weight.scaleY = scale;

    if (options.rejection.method == rejectionNone) {
        const std::vector<SFrameChannelVisit> visits = ListFrameChannels(frames, channel, options);
        // Live stacking starts from the kept sums of the frames before and adds only the rest.
        const bool keepSums = KeepsStackSums();
        std::vector<uint32_t> keys;
        uint32_t canvasKey = 0;
        int resumed = 0;
        if (keepSums) {
            for (const SFrameChannelVisit& visit : visits)
                keys.push_back(StackSumsContributionKey(*visit.frame, channel, visit.index, visit.asDrops));
            canvasKey = StackSumsCanvasKey(channel, options, state);
            resumed = ResumeStackSums(channel.name, canvasKey, keys, stacked, weight);
        }
        // Kept sums fill both planes; otherwise the sums start from zero.
        if (resumed == 0) {
            FillZero(stacked);
            FillZero(weight);
        }
        const std::span<const SFrameChannelVisit> rest =
            std::span<const SFrameChannelVisit>(visits).subspan(size_t(std::clamp(resumed, 0, int(visits.size()))));
        ForEachPreparedSource(rest, channel, options, state,
                              PreparationHelpers(GetCallingThreadShare(), int(rest.size())),
                              [&](const CFrameChannelSource& source, const SFrameChannelVisit& visit) {
                                  source.AddTo(stacked, weight, visit.asDrops);
                              });
        if (keepSums) KeepStackSums(channel.name, canvasKey, keys, stacked, weight);
        NormalizeStack(stacked, weight);
    } else {
        FillZero(stacked);
        FillZero(weight);
        SChannelStackCounts found;
        StackChannelWithRejection(frames, channel, options, state, stacked, weight, found);
        if (counts) *counts = found;
    }
    CImageStore& store = GetImageStore();
    SaveStackResult(stacked);
    SaveStackResult(weight);
    // The weights first: a "-Stacked" plane in the store always has its weights beside it.
    store.UnlockPlane(weight);
    store.UnlockPlane(stacked);
}

bool StackChannels(const CEvent* restart, std::span<const SStackingFrame> frames,
                   std::span<const SStackingChannel> channels, const SStackOptions& options,
                   SStackPassState& state, TArray<SChannelStackCounts>* counts) {
    if (state.stackingStamp > state.canvasStamp) {
        CImageStore& store = GetImageStore();
        bool complete = true;
        // Both planes of every channel, valid and of the canvas size; anything else is stacked again.
        for (const SStackingChannel& channel : channels)
            if (!store.HasBuffer(FormatString("%s-Stacked", channel.name), 4, state.canvasWidth, state.canvasHeight) ||
                !store.HasBuffer(FormatString("%s-Weight", channel.name), 4, state.canvasWidth, state.canvasHeight))
                complete = false;
        if (complete) return true;
    }
    for (const SStackingChannel& channel : channels) {
        SChannelStackCounts found;
        StackChannel(frames, channel, options, state, &found);
        if (counts) counts->Add(found);
        if (restart && restart->Wait(0)) return false;
    }
    state.stackingStamp = NextUpdateStamp();
    return true;
}

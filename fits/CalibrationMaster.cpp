#include "fits/CalibrationMaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ComputeThreads.h"
#include "base/Exception.h"
#include "base/Format.h"
#include "base/FrameFiles.h"
#include "base/Parallel.h"
#include "fits/FitsDecode.h"
#include "image/ImageStore.h"
#include "workspace/UpdateSignals.h"

namespace {

constexpr float kClipKappa = 3.0f;
constexpr int kClipRounds = 2;
constexpr int kClippedMeanMinFrames = 5;

// The median in linear time: the upper middle value by selection, and for an even count the
// largest of the values below it.
float Median(float* values, int count) {
    float* middle = values + count / 2;
    std::nth_element(values, middle, values + count);
    if (count % 2 == 1) return *middle;
    const float lower = *std::max_element(values, middle);
    return (lower + *middle) / 2.0f;
}

// Comparators (a < b) of a sorting network for `count` values: Batcher's odd-even merge sort
// for the next power of two, less the comparators that would touch values beyond `count` (as
// if those were +infinity, which no comparator moves).
std::vector<std::pair<int, int>> SortingNetwork(int count) {
    std::vector<std::pair<int, int>> pairs;
    int n = 1;
    while (n < count)
        n *= 2;
    for (int p = 1; p < n; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < n; j += 2 * k)
                for (int i = 0; i < k && i + j + k < n; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < count)
                        pairs.emplace_back(i + j, i + j + k);
    return pairs;
}

// Pixels of a row the block combiner takes at once.
constexpr int kBlockPixels = 16;

// CombinePixelValues of kBlockPixels neighbouring pixels of a band row at once, for five frames
// or more, with the same result bit for bit. The first round's sums are the same additions in
// the same order, and its median the same value, from a sorting network over a copy instead of
// a selection. Almost every pixel of a master keeps all its values in that round, and its result
// is the mean of all values: their sum is exact in any order, since the values are 16-bit whole
// numbers, so it equals the sum over the values the selection reordered. The few pixels whose
// first round leaves out values take the second round on their own (SecondRound).
static_assert(kClipRounds == 2, "the block combiner takes two clipping rounds");
class CBlockCombiner {
public:
    CBlockCombiner(int count, const std::vector<std::pair<int, int>>& network)
        : m_count(count), m_network(network), m_values(size_t(count) * kBlockPixels),
          m_sorted(size_t(count) * kBlockPixels), m_pixel(size_t(count)) {}

    // Pixels x .. x + kBlockPixels - 1 of row r of the bands into out[0 .. kBlockPixels - 1].
    void Combine(const std::vector<CImagePlane16>& bands, int r, int x, float* out) {
        const int n = m_count;
        float* values = m_values.data();
        for (int i = 0; i < n; ++i) {
            const uint16_t* source = bands[size_t(i)].Row(r) + x;
            for (int l = 0; l < kBlockPixels; ++l)
                values[i * kBlockPixels + l] = float(source[l]);
        }
        double sum[kBlockPixels] = {}, squares[kBlockPixels] = {}, mean[kBlockPixels], limit[kBlockPixels];
        for (int i = 0; i < n; ++i)
            for (int l = 0; l < kBlockPixels; ++l)
                sum[l] += values[i * kBlockPixels + l];
        for (int l = 0; l < kBlockPixels; ++l)
            mean[l] = sum[l] / n;
        for (int i = 0; i < n; ++i)
            for (int l = 0; l < kBlockPixels; ++l)
                squares[l] += (values[i * kBlockPixels + l] - mean[l]) * (values[i * kBlockPixels + l] - mean[l]);
        for (int l = 0; l < kBlockPixels; ++l)
            limit[l] = double(kClipKappa) * std::sqrt(squares[l] / n);

        float* sorted = m_sorted.data();
        std::memcpy(sorted, values, m_sorted.size() * sizeof(float));
        for (const auto& [a, b] : m_network) {
            float* low = sorted + a * kBlockPixels;
            float* high = sorted + b * kBlockPixels;
#if defined(__SSE2__)
            // The values are whole numbers, never NaN or -0, so the packed minimum and maximum
            // are exact.
            for (int l = 0; l < kBlockPixels; l += 4) {
                const __m128 u = _mm_loadu_ps(low + l), v = _mm_loadu_ps(high + l);
                _mm_storeu_ps(low + l, _mm_min_ps(u, v));
                _mm_storeu_ps(high + l, _mm_max_ps(u, v));
            }
#else
            for (int l = 0; l < kBlockPixels; ++l) {
                const float u = low[l], v = high[l];
                low[l] = std::min(u, v);
                high[l] = std::max(u, v);
            }
#endif
        }
        float centre[kBlockPixels];
        const float* middle = sorted + (n / 2) * kBlockPixels;
        const float* below = sorted + (n / 2 - 1) * kBlockPixels;
        for (int l = 0; l < kBlockPixels; ++l)
            centre[l] = n % 2 == 1 ? middle[l] : (below[l] + middle[l]) / 2.0f;

        int kept[kBlockPixels] = {};
        for (int i = 0; i < n; ++i)
            for (int l = 0; l < kBlockPixels; ++l)
                kept[l] += std::fabs(values[i * kBlockPixels + l] - centre[l]) <= limit[l] ? 1 : 0;
        for (int l = 0; l < kBlockPixels; ++l) {
            if (kept[l] == n || kept[l] == 0)
                out[l] = float(sum[l] / n);
            else if (!SecondRound(l, centre[l], limit[l], out[l]))
                out[l] = CombinePixelValues(Gather(l), n);
        }
    }

private:
    // Pixel l's values in frame order.
    float* Gather(int l) {
        for (int i = 0; i < m_count; ++i)
            m_pixel[size_t(i)] = m_values[size_t(i) * kBlockPixels + size_t(l)];
        return m_pixel.data();
    }

    // The second clipping round of pixel l, whose first round (median `centre`, `limit`) left
    // out some values. The values kept are a run of the sorted copy, so both medians and sums
    // come from it; sums of whole numbers are exact in any order. Only the sum of squares
    // depends on the order of the values, which the selection changed: it is taken in frame
    // order, with a bound on how far any other order's sum can lie from it, and a value whose
    // fate that could change makes this return false (the caller then runs
    // CombinePixelValues itself).
    bool SecondRound(int l, float centre, double limit, float& result) {
        const int n = m_count;
        auto sorted = [&](int i) { return m_sorted[size_t(i) * kBlockPixels + size_t(l)]; };
        auto keptFirst = [&](float v) { return std::fabs(v - centre) <= limit; };
        int first = 0;
        while (first < n && !keptFirst(sorted(first)))
            ++first;
        int end = first;
        while (end < n && keptFirst(sorted(end)))
            ++end;
        for (int i = end; i < n; ++i)
            if (keptFirst(sorted(i))) return false; // not one run: no such pixel is known
        const int kept = end - first;
        double sum = 0.0;
        for (int i = first; i < end; ++i)
            sum += sorted(i);
        const double mean = sum / kept;
        double squares = 0.0;
        for (int i = 0; i < n; ++i) {
            const float v = m_values[size_t(i) * kBlockPixels + size_t(l)];
            if (keptFirst(v)) squares += (v - mean) * (v - mean);
        }
        // Any order of these non-negative terms sums to within 2 (kept - 1) 2^-53 of their sum;
        // the bound below is 16 times that.
        const double slack = squares * double(kept) * 0x1p-49;
        const double lowest = double(kClipKappa) * std::sqrt(std::max(squares - slack, 0.0) / kept);
        const double highest = double(kClipKappa) * std::sqrt((squares + slack) / kept);
        const int half = first + kept / 2;
        const float middle = kept % 2 == 1 ? sorted(half) : (sorted(half - 1) + sorted(half)) / 2.0f;
        int keptSecond = 0;
        double sumSecond = 0.0;
        for (int i = first; i < end; ++i) {
            const float distance = std::fabs(sorted(i) - middle);
            if (distance <= lowest) {
                ++keptSecond;
                sumSecond += sorted(i);
            } else if (distance <= highest) {
                return false;
            }
        }
        result = keptSecond == 0 || keptSecond == kept ? float(sum / kept) : float(sumSecond / keptSecond);
        return true;
    }

    int m_count;
    const std::vector<std::pair<int, int>>& m_network;
    std::vector<float> m_values; // frame i, pixel l at i * kBlockPixels + l
    std::vector<float> m_sorted;
    std::vector<float> m_pixel;
};

} // namespace

float CombinePixelValues(float* values, int count) {
    if (count <= 0) return 0.0f;
    if (count < kClippedMeanMinFrames) return Median(values, count);
    // Each round keeps the values within kappa standard deviations of the kept values' median:
    // the median, unlike the mean, is not pulled toward the outlier being judged.
    int kept = count;
    for (int round = 0; round < kClipRounds; ++round) {
        double sum = 0.0;
        for (int i = 0; i < kept; ++i)
            sum += values[i];
        const double mean = sum / kept;
        double squares = 0.0;
        for (int i = 0; i < kept; ++i)
            squares += (values[i] - mean) * (values[i] - mean);
        const double limit = double(kClipKappa) * std::sqrt(squares / kept);
        const double centre = Median(values, kept);
        int next = 0;
        for (int i = 0; i < kept; ++i)
            if (std::fabs(values[i] - centre) <= limit) values[next++] = values[i];
        if (next == 0 || next == kept) break;
        kept = next;
    }
    double sum = 0.0;
    for (int i = 0; i < kept; ++i)
        sum += values[i];
    return float(sum / kept);
}

void ReadFrameFileRows(const CString& path, int first, int rows, CImagePlane16& band) {
    if (!IsRawFrameFileName(path)) {
        DecodePlaneRows(path, first, rows, band);
        return;
    }
    CImageStore& store = GetImageStore();
    CImagePlane16 plane;
    if (!store.LockPlane(FormatString("%s:%d", path, 0), plane))
        ThrowMessage(FormatString("Unable to load %s", path));
    const bool inside = first >= 0 && rows >= 0 && first + rows <= plane.height;
    if (inside) {
        EnsurePlaneSize(band, plane.width, rows);
        std::memcpy(band.pixels, plane.Row(first), size_t(plane.width) * size_t(rows) * 2);
    }
    store.UnlockPlane(plane);
    if (!inside) ThrowMessage(FormatString("%s has fewer rows than the other frames.", path));
}

bool CombineFrameFiles(const std::vector<CString>& paths, int width, int height, CImagePlaneFloat& master,
                       const SUpdateSignals* signals, int64_t bandBytes) {
    return CombineFrames(
        int(paths.size()),
        [&paths](int frame, int first, int rows, CImagePlane16& band) {
            ReadFrameFileRows(paths[size_t(frame)], first, rows, band);
        },
        width, height, master, signals, bandBytes);
}

bool CombineFrames(int count, const FReadFrameRows& read, int width, int height, CImagePlaneFloat& master,
                   const SUpdateSignals* signals, int64_t bandBytes) {
    if (count <= 0 || width <= 0 || height <= 0) ThrowMessage("There are no frames to combine.");
    EnsurePlaneSize(master, width, height);
    const int64_t rowBytes = int64_t(width) * 2 * count;
    const int bandRows = int(std::clamp<int64_t>(bandBytes / rowBytes, 1, height));
    std::vector<CImagePlane16> bands(static_cast<size_t>(count));
    const std::vector<std::pair<int, int>> network = SortingNetwork(count);
    for (int first = 0; first < height; first += bandRows) {
        if (signals && signals->RestartRequested()) return false;
        // Frames that were read beside the first bands may be done: their threads serve here.
        RefreshComputeShare();
        const int rows = std::min(bandRows, height - first);
        // Each frame's rows come from a file of its own: they are read side by side, and the
        // first failure in frame order is the one reported.
        std::vector<std::exception_ptr> failures(static_cast<size_t>(count));
        const int readers = ParallelTeamsAllowed() ? std::clamp(GetCallingThreadShare(), 1, count) : 1;
#pragma omp parallel for schedule(dynamic) num_threads(readers)
        for (int i = 0; i < count; ++i) {
            try {
                read(i, first, rows, bands[size_t(i)]);
            } catch (...) {
                failures[size_t(i)] = std::current_exception();
            }
        }
        for (int i = 0; i < count; ++i) {
            if (failures[size_t(i)]) std::rethrow_exception(failures[size_t(i)]);
            if (bands[size_t(i)].width != width || bands[size_t(i)].height != rows)
                ThrowMessage(FormatString("A frame is not %d pixels wide.", width));
        }
        const int threads = ParallelTeamSize(int64_t(rows) * width * count);
#pragma omp parallel num_threads(threads)
        {
            std::vector<float> values(static_cast<size_t>(count));
            CBlockCombiner blocks(count, network);
#pragma omp for schedule(static)
            for (int r = 0; r < rows; ++r) {
                float* out = master.Row(first + r);
                int x = 0;
                if (count >= kClippedMeanMinFrames)
                    for (; x + kBlockPixels <= width; x += kBlockPixels)
                        blocks.Combine(bands, r, x, out + x);
                for (; x < width; ++x) {
                    for (int i = 0; i < count; ++i)
                        values[size_t(i)] = float(bands[size_t(i)].Row(r)[x]);
                    out[x] = CombinePixelValues(values.data(), count);
                }
            }
        }
    }
    return true;
}

void SubtractMaster(CImagePlaneFloat& master, const CImagePlaneFloat& bias) {
    const int64_t count = master.GetPixelCount();
    for (int64_t i = 0; i < count; ++i)
        master.pixels[i] -= bias.pixels[i];
}

void NormalizeFlat(CImagePlaneFloat& master, bool mosaic, const CString& groupName) {
    // The mean of each site of the 2 x 2 cell (one site for monochrome frames), summed row by row.
    double sums[4] = {0.0, 0.0, 0.0, 0.0};
    int64_t counts[4] = {0, 0, 0, 0};
    auto site = [mosaic](int x, int y) { return mosaic ? (y % 2) * 2 + (x % 2) : 0; };
    for (int y = 0; y < master.height; ++y) {
        const float* row = master.Row(y);
        for (int x = 0; x < master.width; ++x) {
            if (!(row[x] > 0.0f))
                ThrowMessage(FormatString("The %s master is 0 or less at pixel %d, %d: the frames "
                                          "cannot be divided by it.",
                                          groupName, x, y));
            sums[site(x, y)] += row[x];
            ++counts[site(x, y)];
        }
    }
    float means[4];
    for (int i = 0; i < 4; ++i)
        means[i] = counts[i] > 0 ? float(sums[i] / double(counts[i])) : 1.0f;
    for (int y = 0; y < master.height; ++y) {
        float* row = master.Row(y);
        for (int x = 0; x < master.width; ++x)
            row[x] /= means[site(x, y)];
    }
}

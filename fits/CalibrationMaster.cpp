/*
 * Combines equally sized frames into one float plane and prepares it as a calibration master.
 * CombineFrameFiles hands ReadFrameFileRows to CombineFrames as its reader; CombineFrames reads a
 * band from every frame, then combines the pixels in blocks through a kernel picked for the
 * processor, or singly through CombinePixelValues. SubtractMaster and NormalizeFlat change a
 * finished master in place. A bias has to be subtracted before normalising, because the division
 * brings the values to about 1 while the bias stays in 16-bit units.
 */
#include "fits/CalibrationMaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "base/ComputeThreads.h"
#include "base/Exception.h"
#include "base/Format.h"
#include "base/FrameFiles.h"
#include "base/Parallel.h"
#include "base/VectorLevel.h"
#include "fits/FitsDecode.h"
#include "fits/MasterBlock.h"
#include "fits/MasterBlockKernel.h"
#include "image/ImageStore.h"
#include "workspace/UpdateSignals.h"

namespace {

// The median in linear time: the upper middle value by selection, and for an even count the
// largest of the values below it.
float Median(float* values, int count) {
    // Needs a count of at least 1. For 4, 1, 3, 2 the selection puts 3 at index 2, the largest
    // value before it is 2, and the result is 2.5.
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
    // The order of the pairs matters, since later comparators rely on earlier ones. For a count of
    // 3, n is 4 and the pairs are (0,1), (0,2), (1,2); (2,3) and (1,3) are left out because index
    // 3 holds no value.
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

} // namespace

void CombineMasterBlockBaseline(SMasterBlock& block, float* out) {
    CombineMasterBlockKernel(block, out);
}

float CombinePixelValues(float* values, int count) {
    if (count <= 0) return 0.0f;
    if (count < kClippedMeanMinFrames) return Median(values, count);
    // Each round keeps the values within kappa standard deviations of the kept values' median:
    // the median, unlike the mean, is not pulled toward the outlier being judged.
    int kept = count;
    // With nine values of 100 and one of 1100 the mean is 200 and the deviation 300, so the limit
    // is 900 around the median 100: 1100 is dropped, the second round drops nothing, and the
    // result is 100.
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
        // A round that drops nothing would only repeat itself. When no value passes, kept stays as
        // it was, so the divisions by it never see zero.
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
    // The range error waits until the plane is unlocked, so that a refused frame does not stay
    // locked in the store.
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
    // With 20 frames 3000 pixels wide a row takes 120000 bytes, so 32 MiB allows bands of 279
    // rows. A row larger than bandBytes divides to 0 and is raised to 1.
    const int bandRows = int(std::clamp<int64_t>(bandBytes / rowBytes, 1, height));
    std::vector<CImagePlane16> bands(static_cast<size_t>(count));
    const std::vector<std::pair<int, int>> network = SortingNetwork(count);
    const FCombineMasterBlock combine = GetVectorLevel() == vectorAvx512 ? CombineMasterBlockAvx512
                                        : GetVectorLevel() == vectorAvx2 ? CombineMasterBlockAvx2
                                                                         : CombineMasterBlockBaseline;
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
                // An exception must not leave an OpenMP loop body, so it is kept in the frame's
                // own slot, which no other thread writes, and rethrown after the loop.
                failures[size_t(i)] = std::current_exception();
            }
        }
        for (int i = 0; i < count; ++i) {
            if (failures[size_t(i)]) std::rethrow_exception(failures[size_t(i)]);
            // The pixel loop indexes the bands without checks, so a frame of another size has to
            // be stopped here.
            if (bands[size_t(i)].width != width || bands[size_t(i)].height != rows)
                ThrowMessage(FormatString("A frame is not %d pixels wide.", width));
        }
        const int threads = ParallelTeamSize(int64_t(rows) * width * count);
#pragma omp parallel num_threads(threads)
        {
            // One per thread, because the row pointers and scratch values are overwritten from
            // pixel to pixel.
            SMasterBlock blocks(count, network);
            float* values = blocks.pixel.data();
#pragma omp for schedule(static)
            for (int r = 0; r < rows; ++r) {
                float* out = master.Row(first + r);
                int x = 0;
                if (count >= kClippedMeanMinFrames)
                    for (; x + kMasterBlockPixels <= width; x += kMasterBlockPixels) {
                        for (int i = 0; i < count; ++i)
                            blocks.rows[size_t(i)] = bands[size_t(i)].Row(r) + x;
                        combine(blocks, out + x);
                    }
                // Takes the pixels left at the end of the row, or the whole row when there are too
                // few frames for clipping, since x is then still 0.
                for (; x < width; ++x) {
                    for (int i = 0; i < count; ++i)
                        values[i] = float(bands[size_t(i)].Row(r)[x]);
                    out[x] = CombinePixelValues(values, count);
                }
            }
        }
    }
    return true;
}

// One index runs over both planes, so a bias of another width would pair the wrong pixels.
// Differences may be 0 or negative.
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
            // The negated comparison also catches NaN. The whole plane is checked before the first
            // division, so a refused master keeps its values.
            if (!(row[x] > 0.0f))
                ThrowMessage(FormatString("The %s master is 0 or less at pixel %d, %d: the frames "
                                          "cannot be divided by it.",
                                          groupName, x, y));
            sums[site(x, y)] += row[x];
            ++counts[site(x, y)];
        }
    }
    float means[4];
    // A site without pixels, such as sites 1 to 3 of a monochrome frame, gets 1 instead of 0 / 0.
    for (int i = 0; i < 4; ++i)
        means[i] = counts[i] > 0 ? float(sums[i] / double(counts[i])) : 1.0f;
    for (int y = 0; y < master.height; ++y) {
        float* row = master.Row(y);
        for (int x = 0; x < master.width; ++x)
            row[x] /= means[site(x, y)];
    }
}

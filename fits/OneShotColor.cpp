#include "fits/OneShotColor.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/Exception.h"
#include "base/Parallel.h"
#include "fits/DemosaicTaps.h"
#include "fits/MosaicHotPixelRow.h"
#include "workspace/ImageNode.h"

namespace {

// One tap of an interpolation kernel: source offset and weight. The kernels sum their taps in
// the order listed (top to bottom, left to right) in single precision.
struct STap {
    int dx;
    int dy;
    float weight;
};

constexpr float Eighths(float w) {
    return w / 8.0f;
}

// Green at a red or a blue site.
constexpr STap kGreenKernel[] = {
    {0, -2, Eighths(-1)}, {0, -1, Eighths(2)}, {-2, 0, Eighths(-1)}, {-1, 0, Eighths(2)}, {0, 0, Eighths(4)},
    {1, 0, Eighths(2)},   {2, 0, Eighths(-1)}, {0, 1, Eighths(2)},   {0, 2, Eighths(-1)},
};
// At a green site, the colour of its row neighbours.
constexpr STap kRowKernel[] = {
    {0, -2, Eighths(0.5f)}, {-1, -1, Eighths(-1)}, {1, -1, Eighths(-1)},  {-2, 0, Eighths(-1)},
    {-1, 0, Eighths(4)},    {0, 0, Eighths(5)},    {1, 0, Eighths(4)},    {2, 0, Eighths(-1)},
    {-1, 1, Eighths(-1)},   {1, 1, Eighths(-1)},   {0, 2, Eighths(0.5f)},
};
// At a green site, the colour of its column neighbours.
constexpr STap kColumnKernel[] = {
    {0, -2, Eighths(-1)},   {-1, -1, Eighths(-1)}, {0, -1, Eighths(4)},   {1, -1, Eighths(-1)},
    {-2, 0, Eighths(0.5f)}, {0, 0, Eighths(5)},    {2, 0, Eighths(0.5f)}, {-1, 1, Eighths(-1)},
    {0, 1, Eighths(4)},     {1, 1, Eighths(-1)},   {0, 2, Eighths(-1)},
};
// Red at a blue site, or blue at a red site.
constexpr STap kRedBlueKernel[] = {
    {0, -2, Eighths(-1.5f)}, {-1, -1, Eighths(2)}, {1, -1, Eighths(2)},
    {-2, 0, Eighths(-1.5f)}, {0, 0, Eighths(6)},   {2, 0, Eighths(-1.5f)},
    {-1, 1, Eighths(2)},     {1, 1, Eighths(2)},   {0, 2, Eighths(-1.5f)},
};

struct SKernel {
    const STap* taps = nullptr;
    int count = 0; // 0: the site already has the colour; the raw value is copied
};

template <size_t N> constexpr SKernel MakeKernel(const STap (&taps)[N]) {
    static_assert(N == 9 || N == 11, "the interior sums kernels of 9 or 11 taps");
    return SKernel{taps, int(N)};
}

// The kernel that gives colour `kind` at a site of the given row and column parity.
SKernel SelectKernel(int kind, int rowOdd, int columnOdd) {
    const bool greenSite = rowOdd == columnOdd;
    if (kind == channelGreen) return greenSite ? SKernel() : MakeKernel(kGreenKernel);
    const bool redSite = rowOdd && !columnOdd;
    const bool blueSite = !rowOdd && columnOdd;
    if (greenSite) {
        // Even rows have blue row neighbours and red column neighbours; odd rows the reverse.
        const bool rowNeighboursBlue = !rowOdd;
        const bool wantRowNeighbours = (kind == channelBlue) == rowNeighboursBlue;
        return wantRowNeighbours ? MakeKernel(kRowKernel) : MakeKernel(kColumnKernel);
    }
    if ((kind == channelRed && redSite) || (kind == channelBlue && blueSite)) return SKernel();
    return MakeKernel(kRedBlueKernel);
}

inline uint16_t ToPixel(float sum) {
    if (sum < 0.0f) return 0;
    if (sum >= 65535.0f) return 65535;
    return uint16_t(sum);
}

// Pixel storage for an output plane, installed once it is complete so that the output may be
// the input plane itself and stays untouched when a step fails.
std::unique_ptr<uint16_t[]> AllocatePixels(int64_t count) {
    std::unique_ptr<uint16_t[]> pixels;
    if (count > 0) {
        pixels.reset(AllocateRecyclable<uint16_t>(size_t(count)));
        if (!pixels) ThrowOutOfMemory();
    }
    return pixels;
}

void InstallPixels(CImagePlane16& output, std::unique_ptr<uint16_t[]> pixels, int width, int height,
                   float scaleX, float scaleY) {
    if (output.owns) FreeRecyclable(output.pixels);
    output.pixels = pixels.release();
    output.width = output.pixels ? width : 0;
    output.height = output.pixels ? height : 0;
    output.scaleX = scaleX;
    output.scaleY = scaleY;
    output.owns = true;
}

// A pixel near the border: only the taps inside the image count, and the sum is divided by
// their total weight.
uint16_t EdgePixel(const uint16_t* src, int width, int height, int x, int y, const SKernel& kernel) {
    if (kernel.count == 0) return src[int64_t(y) * width + x];
    float sum = 0.0f;
    float weights = 0.0f;
    for (int t = 0; t < kernel.count; ++t) {
        const STap& tap = kernel.taps[t];
        const int sx = x + tap.dx;
        const int sy = y + tap.dy;
        if (sx < 0 || sx >= width || sy < 0 || sy >= height) continue;
        sum += float(src[int64_t(sy) * width + sx]) * tap.weight;
        weights += tap.weight;
    }
    if (weights <= 0.0f) return 0;
    return ToPixel(sum / weights);
}

// The interior rows of one thread. Each source row is kept as floats split into its even and
// its odd columns, so that every tap of a kernel reads a contiguous run for all the output
// pixels of one column parity; five rows (y - 2 .. y + 2) are cached.
class CInteriorRows {
public:
    CInteriorRows(const uint16_t* src, int width, uint16_t* dst)
        : m_src(src), m_width(width), m_dst(dst), m_evenCount((width + 1) / 2) {
        m_rows.assign(size_t(kSlots) * (size_t(width) + 2), 0.0f);
        m_values.assign(size_t(2 * m_evenCount), 0);
    }

    // `phase` moves the position into the GBRG layout the kernels are chosen by.
    void ComputeRow(int y, int kind, SBayerPhase phase) {
        for (int r = y - 2; r <= y + 2; ++r)
            Load(r);
        for (int columnOdd = 0; columnOdd < 2; ++columnOdd)
            ComputeParity(y, columnOdd, SelectKernel(kind, (y + phase.y) & 1, (columnOdd + phase.x) & 1));
        // Output columns 2 .. width - 3: pixels j = 1 .. of both parities.
        uint16_t* out = m_dst + int64_t(y) * m_width;
        const int lastEven = (m_width - 3) / 2;
        const int lastOdd = (m_width - 4) / 2;
        StoreDemosaicRow(Values(0), Values(1), 1, lastOdd, out);
        if (lastEven > lastOdd) out[2 * lastEven] = Values(0)[lastEven];
    }

private:
    static constexpr int kSlots = 5;
    static constexpr int kMaxTaps = 11;

    // Each slot has a leading float so that a tap one element left of the even part still
    // points into the buffer.
    float* Even(int row) { return m_rows.data() + size_t(row % kSlots) * (size_t(m_width) + 2) + 1; }
    float* Odd(int row) { return Even(row) + m_evenCount; }
    uint16_t* Values(int columnOdd) { return m_values.data() + size_t(columnOdd) * size_t(m_evenCount); }

    void Load(int row) {
        int& cached = m_slotRow[row % kSlots];
        if (cached == row) return;
        SplitDemosaicRow(m_src + int64_t(row) * m_width, m_width, Even(row), Odd(row));
        cached = row;
    }

    // Pixels j of output columns x = 2j + columnOdd with 2 <= x <= width - 3.
    void ComputeParity(int y, int columnOdd, const SKernel& kernel) {
        const int first = 1;
        const int last = (m_width - 3 - columnOdd) / 2;
        if (last < first) return;
        uint16_t* values = Values(columnOdd);
        if (kernel.count == 0) {
            // The site has the colour: the raw value, exact in its float copy.
            CopyDemosaicValues(columnOdd ? Odd(y) : Even(y), first, last, values);
            return;
        }
        const float* sources[kMaxTaps];
        float weights[kMaxTaps];
        for (int t = 0; t < kernel.count; ++t) {
            const STap& tap = kernel.taps[t];
            const int column = columnOdd + tap.dx; // source column of pixel j is 2j + column
            const int row = y + tap.dy;
            // j + (column >> 1) >= 0 for every j >= first.
            sources[t] = ((column & 1) ? Odd(row) : Even(row)) + (column >> 1);
            weights[t] = tap.weight;
        }
        SumDemosaicTaps(kernel.count, sources, weights, first, last, values);
    }

    const uint16_t* m_src;
    int m_width;
    uint16_t* m_dst;
    int m_evenCount;
    int m_slotRow[kSlots] = {-1, -1, -1, -1, -1};
    std::vector<float> m_rows;
    std::vector<uint16_t> m_values;
};

} // namespace

void SuppressHotPixels(const CImagePlane16& raw, CImagePlane16& cleaned, BayerPattern pattern) {
    const int width = raw.IsEmpty() ? 0 : raw.width;
    const int height = raw.IsEmpty() ? 0 : raw.height;
    const int64_t count = int64_t(width) * height;
    const uint16_t* src = raw.pixels;
    std::unique_ptr<uint16_t[]> dst = AllocatePixels(count);
    uint16_t* out = dst.get();

    // The filtered pixels are those of the 2 x 2 cells whose top-left pixel (x, y) has even x and
    // y with 2 <= x < width - 2 and 2 <= y < height - 2: rows 2 .. height - 3 at columns
    // 2 .. width - 3, and with an odd width (height) the green pixels of the last column (row)
    // of cells. The blue (red) pixel of such a last cell has its right (lower) neighbour outside
    // the image and is kept.
    const int lastColumn = width - 3;
    // Greens are the pixels whose x + y has this parity.
    const SBayerPhase phase = GetBayerPhase(pattern);
    const int greenParity = (phase.x ^ phase.y) & 1;
    // Each row is copied and filtered by one thread; the filter reads only the input.
#pragma omp parallel for schedule(static) if (UseParallelLoop(count))
    for (int y = 0; y < height; ++y) {
        const uint16_t* r0 = src + int64_t(y) * width;
        uint16_t* o = out + int64_t(y) * width;
        std::memcpy(o, r0, size_t(width) * sizeof(uint16_t));
        if (width <= 4 || y < 2 || y > height - 2) continue;
        const uint16_t* rm1 = r0 - width;
        const uint16_t* r1 = r0 + width;
        if (y == height - 2) {
            // With an odd height this row belongs to the last cell row: only its greens.
            if (!(height & 1)) continue;
            for (int x = 2 + ((y ^ greenParity) & 1); x <= width - 2; x += 2)
                o[x] = FilterMosaicPixel(r0[x], rm1[x - 1], rm1[x + 1], r1[x - 1], r1[x + 1]);
            continue;
        }
        const uint16_t* const rows[5] = {rm1 - width, rm1, r0, r1, r1 + width};
        SuppressHotPixelsRow(rows, o, y, lastColumn, greenParity);
        // The green of a row in the last cell column of an odd width.
        if ((width & 1) && (((width - 2) ^ y ^ greenParity) & 1) == 0) {
            const int x = width - 2;
            o[x] = FilterMosaicPixel(r0[x], rm1[x - 1], rm1[x + 1], r1[x - 1], r1[x + 1]);
        }
    }
    InstallPixels(cleaned, std::move(dst), width, height, raw.scaleX, raw.scaleY);
}

void Demosaic(const CImagePlane16& cleaned, int kind, CImagePlane16& channel, BayerPattern pattern) {
    if (kind != channelRed && kind != channelGreen && kind != channelBlue)
        ThrowMessage("Only red, green and blue channels can be interpolated from a colour mosaic.");
    const int width = cleaned.IsEmpty() ? 0 : cleaned.width;
    const int height = cleaned.IsEmpty() ? 0 : cleaned.height;
    const uint16_t* src = cleaned.pixels;
    std::unique_ptr<uint16_t[]> dst = AllocatePixels(int64_t(width) * height);
    uint16_t* out = dst.get();

    const SBayerPhase phase = GetBayerPhase(pattern);
    auto edgeRow = [&](int y, int x0, int x1) {
        for (int x = std::max(x0, 0); x < std::min(x1, width); ++x)
            out[int64_t(y) * width + x] =
                EdgePixel(src, width, height, x, y, SelectKernel(kind, (y + phase.y) & 1, (x + phase.x) & 1));
    };
    const int threads = ParallelTeamSize(int64_t(width) * height);
    // One row cache per thread, allocated before the threads start so that a failure throws on
    // this thread.
    std::vector<std::unique_ptr<CInteriorRows>> caches;
    if (width >= 5 && height >= 5) {
        try {
            for (int t = 0; t < threads; ++t)
                caches.push_back(std::make_unique<CInteriorRows>(src, width, out));
        } catch (const std::bad_alloc&) {
            ThrowOutOfMemory();
        }
    }

    // Top two rows, bottom two rows, the two columns at either side of the other rows, then the
    // interior. Every output pixel depends on the input only, so the rows of each pass may be
    // shared out; the same static schedule gives each thread the same rows in every pass.
#pragma omp parallel num_threads(threads)
    {
#pragma omp single
        {
            for (int y = 0; y < std::min(2, height); ++y)
                edgeRow(y, 0, width);
            for (int y = std::max(height - 2, 0); y < height; ++y)
                edgeRow(y, 0, width);
        }
#pragma omp for schedule(static)
        for (int y = 2; y < height - 2; ++y)
            edgeRow(y, 0, 2);
#pragma omp for schedule(static)
        for (int y = 2; y < height - 2; ++y)
            edgeRow(y, width - 2, width);
        if (!caches.empty()) {
            CInteriorRows& rows = *caches[size_t(omp_get_thread_num())];
#pragma omp for schedule(static)
            for (int y = 2; y < height - 2; ++y)
                rows.ComputeRow(y, kind, phase);
        }
    }
    InstallPixels(channel, std::move(dst), width, height, cleaned.scaleX, cleaned.scaleY);
}

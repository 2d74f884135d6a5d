// The image pane's render after a change of view: only the part of the view inside the pane
// (1600 x 1000 pixels) of a 6000 x 4000 RGB stack, at the View menu's scales, drawn by the
// node's RenderViewPart; the goal is well under 100 ms at 400 %.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "image/DisplayComposition.h"
#include "workspace/ImageNode.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kPaneWidth = 1600;
constexpr int kPaneHeight = 1000;

// A colour node of fixed planes, lent without copying.
class CLargeNode : public IImageNode {
public:
    CLargeNode() : IImageNode(10) {
        std::mt19937 random(5);
        std::uniform_int_distribution<int> value(0, 65535);
        for (CImagePlane16& plane : m_planes) {
            plane.Allocate(CString(), kWidth, kHeight);
            for (int64_t i = 0; i < plane.GetPixelCount(); ++i)
                plane.pixels[i] = uint16_t(value(random));
        }
    }
    int GetChannelCount() override { return 3; }
    void GetChannelInfo(int index, SChannelInfo& info) override {
        info.kind = ChannelKind(channelRed + index);
    }
    void GetChannelImage(int index, CImagePlane16& plane) override {
        const CImagePlane16& source = m_planes[index];
        plane.Adopt(CString(), source.width, source.height, source.pixels);
    }
    void ReleaseChannelImage(CImagePlane16& plane) override { plane.Reset(); }
    ImageNodeType GetNodeType() override { return typeStack; }

private:
    CImagePlane16 m_planes[3];
};

void BM_RenderVisiblePart(benchmark::State& state) {
    static CLargeNode node;
    const float scale = float(state.range(0)) / 100.0f;
    // A window in the middle of the view, moved a little every time as a drag moves it.
    const int viewWidth = int(float(kWidth) * scale + 0.5f);
    const int viewHeight = int(float(kHeight) * scale + 0.5f);
    SViewWindow window{(viewWidth - kPaneWidth) / 2, (viewHeight - kPaneHeight) / 2, kPaneWidth, kPaneHeight};
    std::unique_ptr<CDisplayBitmap> bitmap;
    SViewPlacement placement;
    for (auto _ : state) {
        window.left += 7;
        node.RenderViewPart(scale, scale, window, bitmap, placement);
        benchmark::DoNotOptimize(bitmap->Bits());
    }
    state.SetLabel("1600 x 1000 of a 6000 x 4000 RGB view at scale " + std::to_string(scale));
}
BENCHMARK(BM_RenderVisiblePart)->Arg(400)->Arg(200)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
BENCHMARK_MAIN();

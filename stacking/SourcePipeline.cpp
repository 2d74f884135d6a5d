#include "stacking/SourcePipeline.h"

#include <omp.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/ComputeThreads.h"
#include "base/Format.h"
#include "workspace/ImageNode.h"

namespace {

// More helpers than this hold more frames in memory than they save time.
constexpr int kMaxPreparationHelpers = 4;

// A source read ahead, waiting for its turn.
struct SPreparedSlot {
    int item = -1; // the visit this slot holds or is being read for; -1 when free
    bool ready = false;
    std::optional<CFrameChannelSource> source;
    std::exception_ptr failure;
};

class CSourcePipeline {
public:
    CSourcePipeline(std::span<const SFrameChannelVisit> visits, const SStackingChannel& channel,
                    const SStackOptions& options, const SStackPassState& state, int helpers)
        : m_visits(visits), m_channel(channel), m_options(options), m_state(state),
          m_slots(size_t(std::max(helpers, 0)) + 1) {
        try {
            for (int t = 0; t < helpers; ++t)
                m_helpers.emplace_back([this] { HelperLoop(); });
        } catch (...) {
            // Helpers that cannot be started leave their frames to the calling thread.
        }
    }
    ~CSourcePipeline() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread& helper : m_helpers)
            helper.join();
    }
    CSourcePipeline(const CSourcePipeline&) = delete;
    CSourcePipeline& operator=(const CSourcePipeline&) = delete;

    // The source of visit `item` (visits are taken in order), read by a helper or, when no
    // helper has taken it yet, by the calling thread now, then prepared on the calling thread:
    // the hot-pixel pass and the gradient use the team and one scratch plane for every frame.
    // Throws what reading or preparing it threw.
    const CFrameChannelSource& Take(int item) {
        SPreparedSlot& slot = SlotOf(item);
        std::unique_lock<std::mutex> guard(m_lock);
        // Nobody reads it yet: the calling thread does, with its own team.
        if (m_next == item) ReadNext(guard);
        m_changed.wait(guard, [&] { return slot.item == item && slot.ready; });
        if (slot.failure) std::rethrow_exception(slot.failure);
        guard.unlock();
        const SFrameChannelVisit& visit = m_visits[size_t(item)];
        slot.source->Prepare(*visit.frame, m_channel, visit.index, m_options, m_state);
        return *slot.source;
    }
    // Gives back the source of `item` once it is added, freeing its slot for a later visit.
    void Release(int item) {
        SPreparedSlot& slot = SlotOf(item);
        slot.source.reset();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            slot.item = -1;
            slot.ready = false;
            slot.failure = nullptr;
        }
        m_changed.notify_all();
    }

private:
    SPreparedSlot& SlotOf(int item) { return m_slots[size_t(item) % m_slots.size()]; }

    // Takes the first visit nobody has taken and reads it into its slot, outside the lock
    // (`guard` holds m_lock on entry and on return).
    void ReadNext(std::unique_lock<std::mutex>& guard) {
        const int item = m_next++;
        SPreparedSlot& slot = SlotOf(item);
        slot.item = item;
        guard.unlock();
        Read(slot, item);
        guard.lock();
    }

    void Read(SPreparedSlot& slot, int item) {
        const SFrameChannelVisit& visit = m_visits[size_t(item)];
        std::exception_ptr failure;
        try {
            slot.source.emplace(*visit.frame, m_channel, visit.index, m_options, m_state, m_prepared,
                                /*prepareNow=*/false);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            slot.failure = failure;
            slot.ready = true;
            // After a failure no later frame is needed: the calling thread stops at this one.
            if (failure) m_failed = true;
        }
        m_changed.notify_all();
    }

    void HelperLoop() {
        // Each helper works on whole frames; their pixel loops stay on the helper.
        const CSerialPixelLoops serial;
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            // The next visit whose slot is free (the calling thread is done with the visit a
            // whole ring before it).
            m_changed.wait(guard, [&] {
                return m_stop || m_failed || m_next >= int(m_visits.size()) || SlotOf(m_next).item < 0;
            });
            if (m_stop || m_failed || m_next >= int(m_visits.size())) return;
            ReadNext(guard);
        }
    }

    std::span<const SFrameChannelVisit> m_visits;
    const SStackingChannel& m_channel;
    const SStackOptions& m_options;
    const SStackPassState& m_state;
    // The one scratch plane the calling thread prepares every frame into; declared before the
    // slots, whose sources refer to it, so that it outlives them.
    CImagePlane16 m_prepared;
    std::vector<SPreparedSlot> m_slots;
    std::vector<std::thread> m_helpers;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_next = 0; // the first visit nobody has taken yet
    bool m_failed = false;
    bool m_stop = false;
};

// Gives the calling thread's team the threads the helpers leave, while it lives.
class CTeamShare {
public:
    explicit CTeamShare(int helpers) : m_before(omp_get_max_threads()) {
        if (helpers > 0) omp_set_num_threads(std::max(m_before - helpers, 1));
    }
    ~CTeamShare() { omp_set_num_threads(m_before); }
    CTeamShare(const CTeamShare&) = delete;
    CTeamShare& operator=(const CTeamShare&) = delete;

private:
    int m_before;
};

} // namespace

std::vector<SFrameChannelVisit> ListFrameChannels(std::span<const SStackingFrame> frames,
                                                  const SStackingChannel& channel,
                                                  const SStackOptions& options) {
    SStackOptions quiet = options;
    quiet.progress = nullptr;
    std::vector<SFrameChannelVisit> visits;
    ForEachFrameChannel(frames, channel, quiet, [&](const SStackingFrame& frame, int index, bool asDrops) {
        visits.push_back(SFrameChannelVisit{&frame, index, asDrops});
    });
    return visits;
}

int PreparationHelpers(int share, int count) {
    return std::clamp(std::min(share / 2, count - 1), 0, kMaxPreparationHelpers);
}

void ForEachPreparedSource(
    std::span<const SFrameChannelVisit> visits, const SStackingChannel& channel, const SStackOptions& options,
    const SStackPassState& state, int helpers,
    const std::function<void(const CFrameChannelSource& source, const SFrameChannelVisit& visit)>& add) {
    if (visits.empty()) return;
    const CTeamShare team(helpers);
    CSourcePipeline pipeline(visits, channel, options, state, helpers);
    for (size_t i = 0; i < visits.size(); ++i) {
        const SFrameChannelVisit& visit = visits[i];
        if (options.progress && (i == 0 || visits[i - 1].frame != visit.frame))
            options.progress(FormatString("Stacking %s", visit.frame->record->node->GetName()));
        add(pipeline.Take(int(i)), visit);
        pipeline.Release(int(i));
    }
}

/*
 * Runs the update engine over a tree of three stacks with four leaves each while five threads
 * change settings and add or remove nodes. An update step compares the input it last computed from
 * with the current one and, if they differ, does a short interruptible computation, stores that
 * input and takes a new stamp. Leaf stamps are part of their stack's input, so a changed setting
 * travels upwards. Once the threads have joined and the engine is idle, the stored inputs must
 * match the current ones, however the changes interleaved.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "UpdateEngineTestNodes.h"
#include "workspace/ImageFolder.h"
#include "workspace/UpdateEngine.h"

namespace {

using enginetest::CTestNode;

// A node's computation: a leaf follows its "setting", a container follows its children's
// stamps. Both poll the restart event while they compute and store a new stamp when done.
struct SNodeState {
    std::atomic<int> setting{0};
    // Settings start at 0 and only rise, so -1 matches none of them and the first update always
    // computes.
    std::atomic<int> computedSetting{-1};
    // InputSignature gives 0 for an empty child list, so a container without children counts as up
    // to date from the start.
    std::atomic<uint64_t> computedInputs{0};
    std::atomic<int> computations{0};
};

std::vector<IImageNode*> ChildrenOf(CTestNode& node) {
    std::vector<IImageNode*> children;
    for (int i = 0, n = node.GetChildCount(); i < n; ++i)
        children.push_back(node.GetChild(i));
    return children;
}

// Mixes count, order, stamps and ids, with unsigned arithmetic that may wrap. One child with stamp
// 2 and id 101 gives 1000003 + 62 + 101 = 1000166; a new stamp of 3 gives 1000197.
uint64_t InputSignature(const std::vector<IImageNode*>& children) {
    uint64_t signature = children.size();
    for (IImageNode* child : children)
        signature = signature * 1000003u + uint64_t(child->GetStamp()) * 31u + uint64_t(child->GetId());
    return signature;
}

// Takes at least 20 x 20 = 400 microseconds and checks for a restart before each sleep. False
// means the caller must store nothing.
bool Compute(const SUpdateSignals& signals) {
    for (int step = 0; step < 20; ++step) {
        if (signals.RestartRequested()) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
}

void LeafUpdate(SNodeState& state, CTestNode& node, const SUpdateSignals& signals) {
    // Read once, so the value stored is the one computed from. If 5 is read and the setting
    // becomes 6 meanwhile, 5 is stored and the next pass sees the difference.
    const int setting = state.setting.load();
    if (state.computedSetting.load() == setting) return;
    // An abandoned computation leaves computedSetting as it was, so a later pass tries again.
    if (!Compute(signals)) return;
    state.computedSetting = setting;
    ++state.computations;
    // The new stamp changes the parent's signature, which is what makes the stack compute again.
    node.SetStamp(NextUpdateStamp());
}

// Children are listed under the container's lock into a copy: a child removed meanwhile stays
// allocated until the next rebuild, which cannot happen while this step runs.
void ContainerUpdate(SNodeState& state, CTestNode& node, const SUpdateSignals& signals) {
    // Taken before the computation, so a child that changes during it makes the next comparison
    // fail instead of being missed.
    const uint64_t inputs = InputSignature(ChildrenOf(node));
    if (state.computedInputs.load() == inputs) return;
    if (!Compute(signals)) return;
    state.computedInputs = inputs;
    ++state.computations;
    node.SetStamp(NextUpdateStamp());
}

TEST(UpdateEngineStress, ConcurrentChangesConvergeWhenTheyStop) {
    constexpr int kStacks = 3, kLeaves = 4;
    // Declared before the tree because the onBuild callbacks hold a reference to it.
    std::atomic<int> builds{0};
    // States outlive the engine and the tree.
    std::vector<std::unique_ptr<SNodeState>> stackStates, leafStates;
    CImageFolder root(1);
    std::vector<CTestNode*> stacks, leaves;
    for (int s = 0; s < kStacks; ++s) {
        stackStates.push_back(std::make_unique<SNodeState>());
        auto* stack = new CTestNode(100 * (s + 1), nullptr);
        // Points to the heap object, not into the vector, so it stays valid when the vector grows.
        SNodeState* stackState = stackStates.back().get();
        stack->onUpdate = [stackState](CTestNode& n, const SUpdateSignals& sig) {
            ContainerUpdate(*stackState, n, sig);
        };
        stack->onBuild = [&builds](CTestNode&) { ++builds; };
        root.AddChild(stack, -1);
        stacks.push_back(stack);
        for (int l = 0; l < kLeaves; ++l) {
            leafStates.push_back(std::make_unique<SNodeState>());
            // Leaves of the first stack get ids 101 to 104, those of the second 201 to 204. Nodes
            // added later count up from 10000, so ids do not collide.
            auto* leaf = new CTestNode(100 * (s + 1) + l + 1, nullptr);
            SNodeState* leafState = leafStates.back().get();
            leaf->onUpdate = [leafState](CTestNode& n, const SUpdateSignals& sig) {
                LeafUpdate(*leafState, n, sig);
            };
            stack->AddChild(leaf, -1);
            leaves.push_back(leaf);
        }
    }

    CUpdateEngine engine;
    // The starting tree and its callbacks are complete before the engine begins to use them.
    engine.Start(&root, 4);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    std::atomic<int> nextId{10000};

    // Settings: two threads change leaf settings and notify.
    auto changeSettings = [&](unsigned seed) {
        std::mt19937 random(seed);
        while (std::chrono::steady_clock::now() < deadline) {
            size_t i = random() % leaves.size();
            // The setting must change before the notification; otherwise the engine could finish
            // its pass with the old value and hear nothing more.
            ++leafStates[i]->setting;
            leaves[i]->NotifyChanged(nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    // Tree below the stacks: nodes added and removed (removed ones wait for the rebuild).
    auto changeStacks = [&](unsigned seed) {
        std::mt19937 random(seed);
        // Each thread removes only nodes it added itself, so two threads never remove the same
        // one.
        std::vector<std::pair<CTestNode*, CTestNode*>> added; // (parent, node)
        while (std::chrono::steady_clock::now() < deadline) {
            if (added.size() < 6 && random() % 2) {
                CTestNode* parent = stacks[random() % stacks.size()];
                // These nodes get no onUpdate; they matter by changing the signature of the stack
                // they join or leave.
                auto* node = new CTestNode(nextId++, nullptr);
                // The index is -1, 0 or 1, so insertion is tried at different places in the list.
                parent->AddChild(node, int(random() % 3) - 1);
                added.push_back({parent, node});
            } else if (!added.empty()) {
                size_t i = random() % added.size();
                int index = -1;
                added[i].first->RemoveChild(added[i].second, index);
                EXPECT_GE(index, 0);
                added.erase(added.begin() + long(i));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    };
    // The root's own child list has one changing thread, as on the user-interface thread.
    auto changeRoot = [&](unsigned seed) {
        std::mt19937 random(seed);
        std::vector<CTestNode*> added;
        while (std::chrono::steady_clock::now() < deadline) {
            if (added.size() < 4 && random() % 2) {
                auto* node = new CTestNode(nextId++, nullptr);
                root.AddChild(node, int(random() % 2) - 1);
                added.push_back(node);
            } else if (!added.empty()) {
                // Starts at -1 so that a removal which does not find the node fails the check
                // below.
                int index = -1;
                root.RemoveChild(added.back(), index);
                EXPECT_GE(index, 0);
                added.pop_back();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    };

    std::vector<std::thread> threads;
    threads.emplace_back(changeSettings, 1u);
    threads.emplace_back(changeSettings, 2u);
    threads.emplace_back(changeStacks, 3u);
    threads.emplace_back(changeStacks, 4u);
    threads.emplace_back(changeRoot, 5u);
    // All changes must have ended before the wait, or idle would not be a final state.
    for (std::thread& t : threads)
        t.join();

    ASSERT_TRUE(engine.WaitForIdle(30000)) << "the engine did not settle after the changes stopped";
    for (size_t i = 0; i < leaves.size(); ++i)
        EXPECT_EQ(leafStates[i]->computedSetting.load(), leafStates[i]->setting.load())
            << "leaf " << leaves[i]->GetId() << " is not up to date with its setting";
    // The signature is computed afresh and includes added nodes that were never removed, so the
    // stack must have followed those too.
    for (size_t s = 0; s < stacks.size(); ++s)
        EXPECT_EQ(stackStates[s]->computedInputs.load(), InputSignature(ChildrenOf(*stacks[s])))
            << "stack " << stacks[s]->GetId() << " did not follow its children's last results";
    // Every stack adds to the same counter, so the total must exceed 10 x 3 = 30.
    EXPECT_GT(builds.load(), 10 * kStacks) << "work list rebuilds during the run";
    engine.Stop();
    EXPECT_EQ(root.GetDeferredCount(), 0) << "removed nodes left after the last rebuild";
}

} // namespace

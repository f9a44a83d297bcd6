// Message and visibility tracks: their text, binding to a clump, the
// events and render callbacks they drive, and the track text kept by the
// "vxID_EXTENSION" resource handler.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "MG/animblend/animtracks.h"
#include "MG/event/gevent.h"
#include "MG/hooks/hooks.h"
#include "ResourceManager/resource.h"
#include "anim_fixtures.h"
#include "framework_run.h"
#include "ps2/testing/alloc.h"
#include "resource_load.h"
#include "vpclump.h"

namespace animtracks_test {
namespace {

using namespace VXS;
using namespace VXS::MG;
using namespace anim_fixtures;

// Records every event it is sent, with its data.
struct Listener : GEventHandler {
    // Subscribes to every name given and keeps id and name together, so that events, which carry
    // only the id, can be reported by name. The event system is handed this object's address, so a
    // listener must not be copied or moved.
    explicit Listener(std::vector<const char*> names) {
        for (const char* n : names) {
            ids.push_back({GameEventIdFromName(n), n});
            SubscribeGameEvent(this, ids.back().first);
        }
    }
    // Every subscription is taken back, or later events would be sent to a dead object.
    ~Listener() {
        for (const auto& id : ids) UnsubscribeGameEvent(this, id.first);
    }
    void HandleEvent(GEventId id, void* data) override {
        for (const auto& known : ids)
            if (known.first == id) heard.push_back({known.second, data});
    }
    std::vector<std::pair<GEventId, std::string>> ids;
    // In order of arrival; tests clear it between steps so that each step sees only its own
    // events.
    std::vector<std::pair<std::string, void*>> heard;
};

TEST(TrackText, BadTextIsRefused) {
    // One character more than the longest name allowed.
    const std::string longName(128, 'n');
    // A node line is a name, an id, the name count, the names, the key count and then that many
    // pairs of frame and name number. Each case breaks one of these, or the header's node count.
    const struct {
        const char* name;
        std::string text;
    } messageCases[] = {
        {"one header number", "1 0\nn 2 1 a 1 30 1\n"},
        {"node count 0", "0 0 0\n"},
        {"no header", ""},
        {"more nodes than lines", "2 0 0\nn 2 1 a 1 30 1\n"},
        {"a count the text cannot hold", "4000000000 0 0\nn 2 0 0\n"},
        {"node line without its name count", "1 0 0\nn 2\n"},
        {"fewer names than counted", "1 0 0\nn 2 3 a b\n"},
        {"no key count", "1 0 0\nn 2 1 a\n"},
        {"fewer keys than counted", "1 0 0\nn 2 1 a 2 30 1\n"},
        {"a huge key count", "1 0 0\nn 2 1 a 1000000000 30 1\n"},
        {"a name longer than 127 characters", "1 0 0\nn 2 1 " + longName + " 1 30 1\n"},
    };
    for (const auto& c : messageCases) {
        SCOPED_TRACE(c.name);
        // The watch shows that a count is checked against the text before memory is taken for it:
        // a text of a few dozen bytes claiming 4000000000 nodes must fail without an allocation
        // above 4096 bytes.
        ps2::testing::LargestAllocation watch;
        AnimMessageTrack track;
        EXPECT_FALSE(track.Read(c.text.c_str()));
        EXPECT_LE(watch.Bytes(), 4096u);
    }
    // Visibility nodes have no names: after the id come the key count and pairs of frame and shown
    // flag. Their counts are signed, hence the negative cases.
    const struct {
        const char* name;
        const char* text;
    } visibilityCases[] = {
        {"node count 0", "0 0 0\nn 2 0\n"},
        {"negative node count", "-1 0 0\nn 2 0\n"},
        {"one header number", "1 0\nn 2 0\n"},
        {"negative key count", "1 0 0\nn 2 -1\n"},
        {"fewer keys than counted", "1 0 0\nn 2 2 0 1\n"},
        {"a huge key count", "1 0 0\nn 2 1000000000 0 1\n"},
    };
    for (const auto& c : visibilityCases) {
        SCOPED_TRACE(c.name);
        ps2::testing::LargestAllocation watch;
        VisibilityTrack track;
        EXPECT_FALSE(track.Read(c.text));
        EXPECT_LE(watch.Bytes(), 4096u);
    }
}

TEST(TrackText, GoodTextIsReadInFramesOfTheHeadersTime) {
    AnimMessageTrack m;
    // The lines end in CR LF, which must read like plain LF. With no frame time in the header a
    // frame lasts 1/60 s, so frame 30 becomes 0.5 s.
    ASSERT_TRUE(m.Read("2 7 8\r\nfoot 3 2 l_step r_step 2 30 2 60 1\r\nhand 1 1 grab 0\r\n"));
    ASSERT_EQ(m.nodeCount, 2u);
    const MessageTrackNode& foot = m.nodes[0];
    EXPECT_EQ(foot.nodeId, 3u);
    ASSERT_EQ(foot.nameCount, 2u);
    EXPECT_STREQ(foot.names[1], "r_step");
    ASSERT_EQ(foot.keyCount, 2u);
    EXPECT_FLOAT_EQ(foot.keys[0].time, 0.5f);
    // Names are numbered from 1 in the text and from 0 in memory: the key's 2 is stored as 1,
    // which is "r_step".
    EXPECT_EQ(foot.keys[0].nameIndex, 1u);
    EXPECT_FLOAT_EQ(foot.keys[1].time, 1.0f);
    EXPECT_EQ(m.nodes[1].keyCount, 0u);

    VisibilityTrack v;
    // A fourth header number is the seconds per frame and replaces the default. Node ids may be
    // negative.
    ASSERT_TRUE(v.Read("1 0 0 0.1\nn -4 2 10 0 20 1\n"));
    ASSERT_EQ(v.nodeCount, 1);
    EXPECT_EQ(v.nodes[0].nodeId, -4);
    ASSERT_EQ(v.nodes[0].keyCount, 2);
    EXPECT_FLOAT_EQ(v.nodes[0].keys[0].time, 1.0f) << "frame 10 at 0.1 s a frame";
    EXPECT_EQ(v.nodes[0].keys[1].shown, 1u);
}

TEST(MessageTrack, FiresPassedKeysOnceAPassInKeyOrder) {
    WithFramework([] {
        Skeleton skeleton;
        // It also listens for "never", so that the unbound node would be noticed if it fired.
        Listener listener({"r_step", "l_step", "never"});
        AnimMessageTrack track;
        // Bone 2: r_step at frame 30, l_step at frame 40; a key of name 0
        // and one past the names never fire. Node 9 binds to nothing.
        ASSERT_TRUE(
            track.Read("2 0 0\nfoot 2 2 r_step l_step 4 30 1 40 2 45 0 50 3\nnone 9 1 never 1 1 1\n"));
        track.Bind(skeleton.clump);
        // Ids follow the skeleton's bones from 1, so id 2 is bones[1]. An id with no bone leaves a
        // null frame and is not an error.
        EXPECT_EQ(track.nodes[0].frame, skeleton.bones[1]);
        EXPECT_EQ(track.nodes[1].frame, nullptr);

        // The track remembers the last time and fires the keys after it, up to and including the
        // new one. r_step is due at 30 / 60 = 0.5 and l_step at 40 / 60 = 0.667, so the step from
        // 0.6 to 0.9 fires l_step alone. A time lower than the last one starts a new pass.
        const struct {
            float time;
            std::vector<std::string> heard;
        } steps[] = {
            {0.0f, {}},
            {0.49f, {}},
            {0.5f, {"r_step"}},  // a key fires when the time reaches it
            {0.6f, {}},
            {0.9f, {"l_step"}},
            {0.1f, {}},                    // wrapped
            {1.0f, {"r_step", "l_step"}},  // both in one step, in key order
            {1.5f, {}},
        };
        for (const auto& s : steps) {
            SCOPED_TRACE(s.time);
            listener.heard.clear();
            track.Update(s.time);
            std::vector<std::string> names;
            for (const auto& h : listener.heard) {
                names.push_back(h.first);
                EXPECT_EQ(h.second, skeleton.bones[1]) << "the node's frame is the event's data";
            }
            // Whole lists are compared, so a missing event, a repeated one or a wrong order fails
            // alike.
            EXPECT_EQ(names, s.heard);
        }
        // A key at time 0 fires only after a wrap.
        AnimMessageTrack start;
        ASSERT_TRUE(start.Read("1 0 0\nfoot 2 1 r_step 1 0 1\n"));
        start.Bind(skeleton.clump);
        listener.heard.clear();
        // The track starts out at time 0, so a key at 0 is not after it and stays silent. Going
        // back from 0.5 to 0 begins a new pass, which does include time 0.
        start.Update(0);
        start.Update(0.5f);
        EXPECT_TRUE(listener.heard.empty());
        start.Update(0);
        EXPECT_EQ(listener.heard.size(), 1u);
    });
}

TEST(VisibilityTrack, ShowsAndHidesTheBoundAtomics) {
    WithFramework([] {
        Skeleton skeleton;
        VisibilityTrack track;
        // Bone 2 hidden from frame 10 to 20; bone 3 has no keys and stays
        // shown; node 7 binds to nothing.
        ASSERT_TRUE(track.Read("3 0 0\na 2 2 10 0 20 1\nb 3 0\nc 7 1 0 0\n"));
        track.Bind(skeleton.clump);
        EXPECT_EQ(track.nodes[0].atomic, skeleton.atomics[1]);
        EXPECT_EQ(track.nodes[1].atomic, skeleton.atomics[2]);
        EXPECT_EQ(track.nodes[2].atomic, nullptr);
        // Set to hidden after binding, so the first step proves that the update itself restores
        // the normal callback when no key has been reached.
        VpAtomicSetRenderCallback(skeleton.atomics[1], HiddenRenderCallback);
        const struct {
            float frame;
            bool shown;
        } steps[] = {{0, true}, {9.9f, true}, {10, false}, {15, false}, {20, true}, {5, true}};
        for (const auto& s : steps) {
            SCOPED_TRACE(s.frame);
            // Frames are turned into seconds with the same factor the reader applies, so 10 and 20
            // land on the keys themselves, and 9.9 just before the first.
            track.Update(s.frame * kTrackDefaultFrameTime);
            EXPECT_EQ(skeleton.atomics[1]->renderCallBack,
                      s.shown ? VpAtomicDefaultRenderCallback : HiddenRenderCallback);
            EXPECT_EQ(skeleton.atomics[2]->renderCallBack, VpAtomicDefaultRenderCallback);
        }
        // The hidden callback still returns its atomic, as a callback that draws would; only the
        // drawing is left out.
        EXPECT_EQ(HiddenRenderCallback(skeleton.atomics[0]), skeleton.atomics[0]);
    });
}

TEST(ExtensionTextResource, KeepsTheTextTerminated) {
    WithFramework([] {
        // These 11 bytes have neither a final newline nor a NUL, so the terminator can only come
        // from the resource handler.
        const std::string text = "1 0 0\nn 2 0";
        const char* kept = static_cast<const char*>(
            LoadBytes("WALK.AVF", "vxID_EXTENSION", Bytes(text.begin(), text.end())));
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(std::string(kept), text);
        uint32_t size = 0;
        FindResourceByName("WALK.AVF", nullptr, nullptr, &size);
        // The recorded size stays that of the text, 11, and leaves out the added terminator.
        EXPECT_EQ(size, text.size());
        VisibilityTrack track;
        // The last number runs right up to the end of the text, so reading it depends on that
        // terminator.
        EXPECT_TRUE(track.Read(kept));
        FreeAllResources();
        EXPECT_EQ(FirstResource(), nullptr);
    });
}

}  // namespace
}  // namespace animtracks_test

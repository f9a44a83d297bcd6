// The hero's resources as mklevel writes them, read back by the engine: the
// skinned clump and its bone tree, one animation per row of the hero's
// table, and the stepping tracks of the walk, run and crouch-walk rows.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MG/vxs_utils/skeleton.h"
#include "animblend/heroanimtable.h"
#include "animcat.h"
#include "engineres.h"
#include "framework_run.h"
#include "hero_resources.h"
#include "herores.h"
#include "maths/mgmaths.h"
#include "plugin/hanim/vphanim.h"
#include "plugin/skin/vpskin.h"
#include "resource_load.h"
#include "tool/anim/vtanim.h"
#include "vexilresource.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vxframe.h"

namespace heroresources_test {
namespace {

using VXS::MG::HeroAnimTable;
using VXS::MG::HeroJointTable;
using VXS::MG::kHeroAnimRows;
using VXS::MG::kHeroJoints;
// Little-endian. The bytes are widened before shifting so the top one cannot reach a sign bit.
// There is no bounds check: the caller makes sure that at + 4 lies inside.
uint32_t U32(const mklevel::Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Owns copies of both, so entries outlive the image they were read from; the animation test passes
// a temporary.
struct Entry {
    std::string name;
    mklevel::Bytes payload;
};

// A catalogue image's entries, each payload checked to lie inside it.
std::vector<Entry> Entries(const mklevel::Bytes& image) {
    // The image has an 8-byte head with the count at 4, then 56-byte records: 48 bytes of name,
    // the offset from the image's start, the size. With two entries no payload may start below 8 +
    // 112 = 120.
    std::vector<Entry> out;
    if (image.size() < 8) return out;
    const uint32_t n = U32(image, 4);
    EXPECT_LE(8 + 56ull * n, image.size());
    // EXPECT records a failure and runs on, so the loop condition itself keeps a count that is too
    // large from reading past the image. 56ull makes the products 64-bit, where a huge count
    // cannot wrap.
    for (uint32_t i = 0; i < n && 8 + 56ull * (i + 1) <= image.size(); ++i) {
        const char* name = reinterpret_cast<const char*>(image.data() + 8 + 56 * i);
        const uint32_t offset = U32(image, 8 + 56 * i + 48), size = U32(image, 8 + 56 * i + 52);
        // A name must leave room for its terminating zero, so 47 characters at most.
        EXPECT_LT(strnlen(name, 48), 48u);
        EXPECT_GE(offset, 8 + 56 * n);
        EXPECT_LE(uint64_t(offset) + size, image.size()) << name;
        // The checks above do not stop the function, and the copy below needs a range inside the
        // image.
        if (uint64_t(offset) + size > image.size()) break;
        out.push_back({std::string(name, strnlen(name, 48)),
                       mklevel::Bytes(image.begin() + offset, image.begin() + offset + size)});
    }
    return out;
}

// Returns the index in HeroJointTable, or -1 for an unknown id. The cast brings the CRC to the
// signed type of the node ids.
int JointOfId(VxInt32 id) {
    for (int j = 0; j < kHeroJoints; ++j)
        if (VxInt32(Crc32String(HeroJointTable[j].name)) == id) return j;
    return -1;
}

// Maps null and unknown ids to "(none)", so it can be used on parents and in failure messages.
const char* JointName(VxFrame* f) {
    const int j = f ? JointOfId(VpFrameNodeId(f)) : -1;
    return j < 0 ? "(none)" : HeroJointTable[j].name;
}

TEST(HeroResources, ClumpCarriesTheJointsInTheRigTree) {
    const hero_fixture::Made& made = hero_fixture::HeroResources();
    WithFramework([&] {
        ASSERT_NE(LoadBytes("TXD", "vxID_TEXDICTIONARY", made.at("texdict")), nullptr);
        VXS::CVexilResource vexil;
        auto* clump = static_cast<VpClump*>(LoadWith(vexil, made.at("hero")));
        ASSERT_NE(clump, nullptr);
        VpHierarchy* h = nullptr;
        ASSERT_TRUE(VXS::FindHierarchyInFrameTree(VpClumpGetFrame(clump), &h));
        ASSERT_EQ(h->numNodes, kHeroJoints);
        // The frame pointers of the nodes are read from here on, so the frames are attached first.
        VpHierarchyAttachFrames(h);
        // Every joint once, its node id the CRC-32 of its name; none is the
        // engine's "no id".
        std::set<int> joints;
        for (int i = 0; i < h->numNodes; ++i) {
            EXPECT_NE(h->nodes[i].nodeId, -1);
            const int j = JointOfId(h->nodes[i].nodeId);
            EXPECT_GE(j, 0) << "node " << i;
            joints.insert(j);
            ASSERT_NE(h->nodes[i].frame, nullptr) << HeroJointTable[j].name;
        }
        // With the node count already equal to kHeroJoints, a joint used twice would make the set
        // smaller.
        EXPECT_EQ(joints.size(), size_t(kHeroJoints));

        // The frames' tree: each joint's parent, and the child orders.
        struct Link {
            const char* joint;
            const char* parent;
        } const links[] = {
            {"ROOT2", "ROOT"},
            {"Move_UPPERBODY", "ROOT2"},
            {"joint_Hips", "Move_UPPERBODY"},
            {"joint_RightThigh", "joint_Hips"},
            {"joint_LeftThigh", "joint_Hips"},
            {"joint_Spine1", "joint_Hips"},
            {"joint_RightLowerLeg", "joint_RightThigh"},
            {"joint_RightFoot", "joint_RightLowerLeg"},
            {"joint_RightToe", "joint_RightFoot"},
            {"joint_LeftLowerLeg", "joint_LeftThigh"},
            {"joint_LeftFoot", "joint_LeftLowerLeg"},
            {"joint_LeftToe", "joint_LeftFoot"},
            {"joint_Spine2", "joint_Spine1"},
            {"joint_Spine3", "joint_Spine2"},
            {"joint_Neck", "joint_Spine3"},
            {"joint_LeftShoulder", "joint_Neck"},
            {"joint_RightShoulder", "joint_Neck"},
            {"joint_Head", "joint_Neck"},
            {"joint_LeftUpperArm", "joint_LeftShoulder"},
            {"joint_LeftForearm1", "joint_LeftUpperArm"},
            {"joint_LeftHand", "joint_LeftForearm1"},
            {"M60_2", "joint_LeftHand"},
            {"gun_fire2", "M60_2"},
            {"joint_RightUpperArm", "joint_RightShoulder"},
            {"joint_RightForearm1", "joint_RightUpperArm"},
            {"joint_RightHand", "joint_RightForearm1"},
            {"M60", "joint_RightHand"},
            {"gun_fire", "M60"},
        };
        std::map<std::string, VxFrame*> frames;
        for (int i = 0; i < h->numNodes; ++i) frames[JointName(h->nodes[i].frame)] = h->nodes[i].frame;
        for (const Link& l : links) {
            // Operator [] would add a null frame for a missing name, so presence is asserted
            // first.
            ASSERT_TRUE(frames.count(l.joint)) << l.joint;
            EXPECT_STREQ(JointName(static_cast<VxFrame*>(frames[l.joint]->object.parent)), l.parent)
                << l.joint;
        }
        // The 28 links cover all joints but ROOT, whose parent is the clump's own frame and no
        // joint.
        EXPECT_EQ(frames["ROOT"]->object.parent, VpClumpGetFrame(clump));
        // Follows child and next, so the order of siblings counts. Names end in a blank, as do the
        // expected strings.
        const auto children = [&](const char* joint) {
            std::string names;
            for (VxFrame* c = frames[joint]->child; c; c = c->next) names += std::string(JointName(c)) + " ";
            return names;
        };
        EXPECT_EQ(children("joint_Neck"), "joint_LeftShoulder joint_RightShoulder joint_Head ");
        EXPECT_EQ(children("joint_Hips"), "joint_RightThigh joint_LeftThigh joint_Spine1 ");

        // The hierarchy's push and pop flags give each node the parent its
        // frame has.
        std::vector<int> stack;
        // The parent of the node about to be visited, as an index; -1 stands for the clump's
        // frame.
        int parent = -1;
        for (int i = 0; i < h->numNodes; ++i) {
            VxFrame* up = static_cast<VxFrame*>(h->nodes[i].frame->object.parent);
            EXPECT_EQ(parent < 0 ? VpClumpGetFrame(clump) : h->nodes[parent].frame, up)
                << JointName(h->nodes[i].frame);
            const VxInt32 f = h->nodes[i].flags & (vpHANIMPUSHPARENTMATRIX | vpHANIMPOPPARENTMATRIX);
            // Push saves the current parent and descends into the node, for a node with a later
            // sibling. Pop goes back to the saved parent, for the last leaf of a branch. Neither
            // flag just descends. Both together cancel out and keep the parent, for a leaf with a
            // later sibling. So a push at joint_LeftShoulder would keep joint_Neck until the pop
            // at gun_fire2, and joint_RightShoulder gets it back.
            if (f == vpHANIMPOPPARENTMATRIX) {
                // A pop with nothing saved falls back to the clump's frame; back() on an empty
                // vector would be undefined.
                parent = stack.empty() ? -1 : stack.back();
                if (!stack.empty()) stack.pop_back();
            } else if (f == vpHANIMPUSHPARENTMATRIX) {
                stack.push_back(parent);
                parent = i;
            } else if (f == 0) {
                parent = i;
            }
        }

        // One skinned atomic: 29 bones whose inverse bind matrices undo the
        // frames' rest places, and a colour per bone.
        VpAtomic* atomic = nullptr;
        VpClumpEachAtomic(
            clump, [](VpAtomic* a, void* d) { return *static_cast<VpAtomic**>(d) = a, a; }, &atomic);
        ASSERT_NE(atomic, nullptr);
        VpGeometry* g = atomic->geometry;
        VpSkin* skin = VpSkinOfGeometry(g);
        ASSERT_NE(skin, nullptr);
        ASSERT_EQ(VpSkinBoneCount(skin), kHeroJoints);
        // Bones are in hierarchy order, so node i goes with matrix i. The inverse of a place
        // without rotation is its negated translation: a joint at height 1.5 needs -1.5. A rotated
        // rest pose would in general fail here.
        for (int i = 0; i < h->numNodes; ++i) {
            const VxMatrix* ltm = VxFrameGetLTM(h->nodes[i].frame);
            const VxMatrix& inverse = VpSkinInverseMatrices(skin)[i];
            EXPECT_NEAR(inverse.pos.x, -ltm->pos.x, 1e-5f) << JointName(h->nodes[i].frame);
            EXPECT_NEAR(inverse.pos.y, -ltm->pos.y, 1e-5f) << JointName(h->nodes[i].frame);
            EXPECT_NEAR(inverse.pos.z, -ltm->pos.z, 1e-5f) << JointName(h->nodes[i].frame);
        }
        // The pipelines tint by the materials' colours only with this flag.
        EXPECT_NE(g->flags & vpGEOMETRYPIPEFLAG2, 0u);
        std::set<uint32_t> colours;
        for (VxInt32 m = 0; m < g->matList.numMaterials; ++m) {
            const VxRGBA c = g->matList.materials[m]->color;
            colours.insert(uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue);
        }
        EXPECT_GE(colours.size(), size_t(kHeroJoints));
        VpClumpDestroy(clump);
        FreeAllResources();
    });
}

TEST(HeroResources, OneAnimationPerRowInPlace) {
    const hero_fixture::Made& made = hero_fixture::HeroResources();
    const mklevel::Bytes& data = made.at("heroanim");
    // 12 bytes of chunk header and 8 of catalogue head, so the reads at 0 and 4 below stay in
    // range.
    ASSERT_GT(data.size(), 20u);
    EXPECT_EQ(U32(data, 0), mklevel::kAnimCatWrapperChunk);
    ASSERT_EQ(U32(data, 4), data.size() - 12);
    const std::vector<Entry> entries = Entries(mklevel::Bytes(data.begin() + 12, data.end()));
    // The loop below indexes the entries by table row, so a wrong count has to stop the test.
    ASSERT_EQ(entries.size(), size_t(kHeroAnimRows));
    WithFramework([&] {
        VXS::CVexilResource vexil;
        for (int row = 0; row < kHeroAnimRows; ++row) {
            const char* name = HeroAnimTable[row].name;
            EXPECT_EQ(entries[size_t(row)].name, std::string(name) + ".ANM");
            auto* a = static_cast<VtAnimAnimation*>(LoadWith(vexil, entries[size_t(row)].payload));
            ASSERT_NE(a, nullptr) << name;
            // This type id stands for the VpStdKeyFrame layout, which the casts below rely on.
            EXPECT_EQ(a->scheme->typeId, vpSTDKEYTYPEID) << name;
            if (HeroAnimTable[row].loop == 0) {
                EXPECT_GE(a->duration, 0.3f) << name;
                EXPECT_LE(a->duration, 1.0f) << name;
            }
            ASSERT_GE(a->numKeys, 2 * kHeroJoints) << name;
            for (int k = 0; k < a->numKeys; ++k) {
                const auto* key = reinterpret_cast<const VpStdKeyFrame*>(VtAnimAnimationKey(a, k));
                EXPECT_GE(key->header.time, 0.0f) << name;
                EXPECT_LE(key->header.time, a->duration) << name;
                // The first key of every node comes first, at time 0, then
                // the second of every node, each after its node's first.
                if (k < kHeroJoints) {
                    EXPECT_EQ(key->header.time, 0.0f) << name << " key " << k;
                    EXPECT_EQ(key->header.prevKey, vtANIMNOKEY) << name << " key " << k;
                } else if (k < 2 * kHeroJoints) {
                    // With 29 joints key 29 links back to key 0, key 30 to key 1 and so on. Keys
                    // after the second block are held to the time range alone.
                    EXPECT_EQ(key->header.prevKey, _vtAnimKeyLink(a, VtAnimAnimationKey(a, k - kHeroJoints)))
                        << name << " key " << k;
                }
            }
            // In place: the root bones and the hips do not travel.
            for (int n = 0; n < 4; ++n) {
                const auto* key = reinterpret_cast<const VpStdKeyFrame*>(VtAnimAnimationKey(a, n));
                EXPECT_EQ(key->t.x, 0.0f) << name << " node " << n;
                EXPECT_EQ(key->t.z, 0.0f) << name << " node " << n;
            }
            VtAnimAnimationDestroy(a);
        }
    });
    // The cycles' lengths, and one-shots: transitions short, others longer.
    struct Case {
        int row;
        float duration;
    } const durations[] = {{14, 1.0f}, {21, 1.0f}, {36, 40.0f / 60}, {52, 40.0f / 60},
                           {66, 1.2f}, {74, 1.2f}, {0, 2.0f},        {9, 0.4f},
                           {5, 0.6f},  {6, 0.8f},  {198, 1.0f},      {12, 0.5f}};
    // These lengths come from the generator's own function, not from the loaded animations. At 60
    // frames a second, 40.0f / 60 is a cycle of 40 frames.
    for (const Case& c : durations) EXPECT_FLOAT_EQ(mklevel::HeroAnimDuration(c.row), c.duration) << c.row;
}

TEST(HeroResources, StepTracksOnTheWalkRunAndCrouchWalkCycles) {
    const hero_fixture::Made& made = hero_fixture::HeroResources();
    const std::vector<Entry> entries = Entries(made.at("heromsganim"));
    // Walk 14-27, run 36-52, crouch walk 66-74.
    std::vector<std::string> want;
    // Both ends count: 14 + 17 + 9 = 40 tracks. Comparing the lists fixes their number and their
    // order.
    for (const auto& [from, to] : {std::pair{14, 27}, std::pair{36, 52}, std::pair{66, 74}})
        for (int row = from; row <= to; ++row) want.push_back(std::string(HeroAnimTable[row].name) + ".AMF");
    std::vector<std::string> got;
    for (const Entry& e : entries) got.push_back(e.name);
    EXPECT_EQ(got, want);

    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        ASSERT_GE(e.payload.size(), 13u);
        EXPECT_EQ(U32(e.payload, 0), mklevel::kTrackChunk);
        EXPECT_EQ(U32(e.payload, 4), e.payload.size() - 12);
        // The payload is the header and a text ended by a zero byte, which the string stream below
        // needs to find its end.
        EXPECT_EQ(e.payload.back(), 0);
        int row = -1;
        for (int r = 0; r < kHeroAnimRows; ++r)
            if (e.name == std::string(HeroAnimTable[r].name) + ".AMF") row = r;
        ASSERT_GE(row, 0);
        // Adding a half rounds: a product that lands just under 40 would otherwise be cut to 39. A
        // cycle of 40 frames steps at 10 and 30.
        const int frames = int(mklevel::HeroAnimDuration(row) * 60 + 0.5f);
        std::istringstream text(reinterpret_cast<const char*>(e.payload.data() + 12));
        int nodes = 0, first = -1, last = -1;
        text >> nodes >> first >> last;
        EXPECT_EQ(nodes, 2);
        struct Step {
            const char* joint;
            const char* event;
            int frame;
        } const steps[] = {{"joint_RightFoot", "r_step", frames / 4},
                           {"joint_LeftFoot", "l_step", 3 * frames / 4}};
        for (const Step& s : steps) {
            std::string label, event;
            uint32_t id = 0;
            int names = 0, keys = 0, frame = -1, number = 0;
            // Fields are in the order of the text. The starting values differ from the expected
            // ones, so a text that ends early fails.
            text >> label >> id >> names >> event >> keys >> frame >> number;
            EXPECT_EQ(id, Crc32String(s.joint)) << s.event;
            EXPECT_EQ(names, 1);
            EXPECT_EQ(event, s.event);
            EXPECT_EQ(keys, 1);
            EXPECT_EQ(frame, s.frame);
            EXPECT_EQ(number, 1);
        }
    }
    // The catalogue is searched by characters 1-3 of a name: every row finds
    // its own track or none, never another row's (the cover rows that share
    // codes, "H011_pc2left" and "H011_sc2left", have no tracks).
    for (int row = 0; row < kHeroAnimRows; ++row) {
        const std::string name = HeroAnimTable[row].name;
        // The first entry with the same three characters decides. "H011_pc2left" and
        // "H011_sc2left" both give 011, so a track for one would also be taken for the other.
        for (const Entry& e : entries)
            if (e.name.compare(1, 3, name, 1, 3) == 0) {
                EXPECT_EQ(e.name, name + ".AMF") << "row " << row;
                break;
            }
    }
}

}  // namespace
}  // namespace heroresources_test

#include "herores.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "animblend/heroanimtable.h"
#include "enemy/enemyanimtable.h"
#include "animcat.h"
#include "engineparts.h"
#include "maths/mgmaths.h"
#include "plugin/hanim/vphanim.h"
#include "plugin/skin/vpskin.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vxframe.h"

namespace mklevel {

using VXS::MG::HeroAnimTable;
using VXS::MG::kHeroAnimRows;

namespace {

constexpr const char* kHeroKinds[] = {"hero",       "heroanim",    "heromsganim", "twoboxes",
                                      "hold",       "soldier",     "soldieranim", "soldiermsganim",
                                      "helicopter", "chopperanim", "vaultmarker"};
constexpr float kDegrees = 3.1415927f / 180.0f;
// The second pipeline flag: the pipelines tint a geometry by its materials'
// colours.
constexpr VxUInt32 kModulateMaterialColour = vpGEOMETRYPIPEFLAG2;

// ---------------------------------------------------------------- the skeleton

// The hero's bones in hierarchy order (depth first, children in the order
// of the pose rig's tree), each with its parent's place in this list and
// its rest offset from the parent. The body faces +z with y up; its right
// is -x. "gun_fire" and "gun_fire2" are the guns' muzzles.
struct Bone {
    int joint;
    int parent;  // index in kBones, -1 for the root
    VxV3d offset;
};
constexpr Bone kBones[] = {
    {0, -1, {0, 0, 0}},            // ROOT
    {1, 0, {0, 0, 0}},             // ROOT2
    {2, 1, {0, 0, 0}},             // Move_UPPERBODY
    {3, 2, {0, 1.0f, 0}},          // joint_Hips
    {25, 3, {-0.1f, -0.05f, 0}},   // joint_RightThigh
    {26, 4, {0, -0.45f, 0}},       // joint_RightLowerLeg
    {27, 5, {0, -0.42f, 0}},       // joint_RightFoot
    {28, 6, {0, -0.06f, 0.14f}},   // joint_RightToe
    {21, 3, {0.1f, -0.05f, 0}},    // joint_LeftThigh
    {22, 8, {0, -0.45f, 0}},       // joint_LeftLowerLeg
    {23, 9, {0, -0.42f, 0}},       // joint_LeftFoot
    {24, 10, {0, -0.06f, 0.14f}},  // joint_LeftToe
    {11, 3, {0, 0.12f, 0}},        // joint_Spine1
    {12, 12, {0, 0.12f, 0}},       // joint_Spine2
    {4, 13, {0, 0.12f, 0}},        // joint_Spine3
    {7, 14, {0, 0.16f, 0}},        // joint_Neck
    {17, 15, {0.1f, -0.04f, 0}},   // joint_LeftShoulder
    {13, 16, {0.1f, 0, 0}},        // joint_LeftUpperArm
    {18, 17, {0, -0.28f, 0}},      // joint_LeftForearm1
    {20, 18, {0, -0.25f, 0}},      // joint_LeftHand
    {15, 19, {0, -0.04f, 0.04f}},  // M60_2
    {5, 20, {0, 0, 0.5f}},         // gun_fire2
    {8, 15, {-0.1f, -0.04f, 0}},   // joint_RightShoulder
    {9, 22, {-0.1f, 0, 0}},        // joint_RightUpperArm
    {10, 23, {0, -0.28f, 0}},      // joint_RightForearm1
    {19, 24, {0, -0.25f, 0}},      // joint_RightHand
    {14, 25, {0, -0.04f, 0.04f}},  // M60
    {6, 26, {0, 0, 0.5f}},         // gun_fire
    {16, 15, {0, 0.1f, 0}},        // joint_Head
};
constexpr int kBoneCount = int(std::size(kBones));
// The joints the collision proxy's parts ride on: joint_Spine2, joint_Head.
constexpr int kProxyChestJoint = 12, kProxyHeadJoint = 16;
static_assert(kBoneCount == VXS::MG::kHeroJoints);

int BoneOfJoint(int joint) {
    for (int i = 0; i < kBoneCount; ++i)
        if (kBones[i].joint == joint) return i;
    return -1;
}

// Push and pop flags of the bones in this order: a bone with a later
// sibling pushes its parent's matrix; a bone without children pops one.
std::vector<VxInt32> BoneFlags() {
    std::vector<VxInt32> flags(kBoneCount, 0);
    for (int i = 0; i < kBoneCount; ++i) {
        const bool children = i + 1 < kBoneCount && kBones[i + 1].parent == i;
        bool laterSibling = false;
        for (int j = i + 1; j < kBoneCount; ++j) laterSibling |= kBones[j].parent == kBones[i].parent;
        if (laterSibling) flags[size_t(i)] |= vpHANIMPUSHPARENTMATRIX;
        if (!children) flags[size_t(i)] |= vpHANIMPOPPARENTMATRIX;
    }
    return flags;
}

VxV3d RestPosition(int bone) {
    VxV3d p{0, 0, 0};
    for (int b = bone; b >= 0; b = kBones[b].parent) {
        p.x += kBones[b].offset.x;
        p.y += kBones[b].offset.y;
        p.z += kBones[b].offset.z;
    }
    return p;
}

// Colour number i of n around the hue circle, full saturation.
VxRGBA Hue(int i, int n) {
    const float h = 6.0f * float(i) / float(n);
    const int sector = int(h);
    const auto f = uint8_t(255.0f * (h - float(sector)));
    const auto g = uint8_t(255 - f);
    switch (sector % 6) {
    case 0: return {255, f, 0, 255};
    case 1: return {g, 255, 0, 255};
    case 2: return {0, 255, f, 255};
    case 3: return {0, g, 255, 255};
    case 4: return {f, 0, 255, 255};
    default: return {255, 0, g, 255};
    }
}

// A clump of one skinned atomic on the clump's frame, the skeleton's frames
// below it carrying the hierarchy on the root bone.
bool WriteHeroClump(Bytes& out) {
    constexpr int kGuns = 2, kBoxes = kBoneCount + kGuns;
    VpGeometry* g =
        VpGeometryCreate(24 * kBoxes, 12 * kBoxes,
                         vpGEOMETRYNORMALS | vpGEOMETRYTEXTURED | vpGEOMETRYLIGHT | kModulateMaterialColour);
    if (!g) return false;
    std::vector<VxUInt32> boneOfBox;
    for (int b = 0; b < kBoneCount; ++b) {
        VpMaterial* m = EngineNamedMaterial("box");
        if (!m) {
            VpGeometryDestroy(g);
            return false;
        }
        m->color = Hue(b, kBoneCount);
        EngineAddBox(g, m, 24 * b, {0.05f, 0.05f, 0.05f}, RestPosition(b));
        VpMaterialDestroy(m);  // the geometry holds it
        boneOfBox.push_back(VxUInt32(b));
    }
    // The guns: grey bars from each gun bone to its muzzle.
    for (const int joint : {VXS::MG::kHeroGunRight, VXS::MG::kHeroGunLeft}) {
        const int bone = BoneOfJoint(joint);
        VpMaterial* m = EngineNamedMaterial("box");
        if (!m) {
            VpGeometryDestroy(g);
            return false;
        }
        m->color = {96, 96, 96, 255};
        VxV3d centre = RestPosition(bone);
        centre.z += 0.25f;
        EngineAddBox(g, m, 24 * int(boneOfBox.size()), {0.03f, 0.05f, 0.25f}, centre);
        VpMaterialDestroy(m);
        boneOfBox.push_back(VxUInt32(bone));
    }
    VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
    VpGeometryBuildMeshes(g);

    std::vector<VxReal> weights(size_t(4 * g->numVertices), 0.0f);
    std::vector<VxUInt32> indices(size_t(g->numVertices));
    for (VxInt32 v = 0; v < g->numVertices; ++v) {
        weights[size_t(4 * v)] = 1;
        indices[size_t(v)] = boneOfBox[size_t(v / 24)];
    }
    VxMatrix inverse[kBoneCount];
    for (int b = 0; b < kBoneCount; ++b) {
        const VxV3d p = RestPosition(b), back{-p.x, -p.y, -p.z};
        VxMatrixTranslate(&inverse[b], &back, vxCOMBINEREPLACE);
    }
    VpSkin* skin = VpSkinCreate(g->numVertices, kBoneCount, weights.data(), indices.data(), inverse);
    if (!skin) {
        VpGeometryDestroy(g);
        return false;
    }
    VpSkinSetOnGeometry(g, skin);  // the geometry owns it
    return EngineWriteClump(
        g,
        [](VxFrame* root) {
            VxFrame* frames[kBoneCount] = {};
            bool ok = true;
            for (VxFrame*& f : frames) ok &= (f = VxFrameCreate()) != nullptr;
            std::vector<VxInt32> ids(kBoneCount);
            for (int b = 0; b < kBoneCount; ++b) ids[size_t(b)] = VxInt32(HeroJointNodeId(kBones[b].joint));
            const std::vector<VxInt32> flags = BoneFlags();
            VpHierarchy* h =
                ok ? VpHierarchyCreate(kBoneCount, flags.data(), ids.data(), 0, sizeof(VpStdInterpKey))
                   : nullptr;
            if (!h) {
                for (VxFrame* f : frames)
                    if (f) VxFrameDestroy(f);
                return false;
            }
            // Children go in at the head of their parent's list, and the
            // clump's reader puts them back the same way, reversing the
            // order written: added first bone first, each list reads back
            // in the tree's order.
            for (int b = 0; b < kBoneCount; ++b) {
                VxFrameTranslate(frames[b], &kBones[b].offset, vxCOMBINEREPLACE);
                VpFrameSetNodeId(frames[b], ids[size_t(b)]);
            }
            for (int b = 1; b < kBoneCount; ++b) VxFrameAddChild(frames[kBones[b].parent], frames[b]);
            VxFrameAddChild(root, frames[0]);
            VpHierarchySetOnFrame(frames[0], h);  // the frame owns it
            // The collision proxy shots and blasts test: the body about the
            // chest and the head, each a box in its joint's frame.
            const std::string proxy =
                EngineProxyBox(VxInt32(HeroJointNodeId(kProxyChestJoint)), "default_surface",
                               {-0.2f, -0.4f, -0.15f}, {0.2f, 0.25f, 0.15f}) +
                " " +
                EngineProxyBox(VxInt32(HeroJointNodeId(kProxyHeadJoint)), "default_surface",
                               {-0.1f, -0.02f, -0.1f}, {0.1f, 0.22f, 0.12f});
            return EngineFrameInt(frames[1], ".NumProxyStrings", 2) &&
                   EngineFrameString(frames[1], ".CProxyString", proxy);
        },
        out);
}

// ---------------------------------------------------------------- animations

struct Key {
    float time;
    VtQuat q;
    VxV3d t;
};

// An animation of standard keys; nodeKeys[n] holds node n's keys in time
// order, the first at 0 and the last at the duration. The stored order: the
// first key of every node, then the second of every node, then the later
// keys by the time of the key each follows.
bool WriteKeys(const std::vector<std::vector<Key>>& nodeKeys, float duration, Bytes& out) {
    struct Placed {
        int node, index;
        float after;  // time of the key this one follows
    };
    std::vector<Placed> order;
    for (int round = 0; round < 2; ++round)
        for (int n = 0; n < int(nodeKeys.size()); ++n) order.push_back({n, round, 0});
    std::vector<Placed> later;
    for (int n = 0; n < int(nodeKeys.size()); ++n)
        for (int k = 2; k < int(nodeKeys[size_t(n)].size()); ++k)
            later.push_back({n, k, nodeKeys[size_t(n)][size_t(k - 1)].time});
    std::stable_sort(later.begin(), later.end(),
                     [](const Placed& a, const Placed& b) { return a.after < b.after; });
    order.insert(order.end(), later.begin(), later.end());

    VtAnimAnimation* a = VtAnimAnimationCreate(vpSTDKEYTYPEID, VxInt32(order.size()), 0, duration);
    if (!a) return false;
    std::vector<std::vector<int>> stored(nodeKeys.size());
    for (size_t i = 0; i < nodeKeys.size(); ++i) stored[i].resize(nodeKeys[i].size(), -1);
    for (int i = 0; i < int(order.size()); ++i) {
        const Placed& p = order[size_t(i)];
        const Key& k = nodeKeys[size_t(p.node)][size_t(p.index)];
        auto* key = reinterpret_cast<VpStdKeyFrame*>(VtAnimAnimationKey(a, i));
        key->header.time = k.time;
        key->header.prevKey =
            p.index == 0
                ? vtANIMNOKEY
                : _vtAnimKeyLink(a, VtAnimAnimationKey(a, stored[size_t(p.node)][size_t(p.index - 1)]));
        key->q = k.q;
        key->t = k.t;
        stored[size_t(p.node)][size_t(p.index)] = i;
    }
    const bool ok =
        EngineWrittenChunk([a](VxStream* s) { return VtAnimAnimationStreamWrite(a, s) != 0; }, out);
    VtAnimAnimationDestroy(a);
    return ok;
}

// Turns in degrees: yaw about y, then pitch about x, then roll about z.
struct Turn {
    float yaw = 0, pitch = 0, roll = 0;
};

VtQuat Multiply(const VtQuat& a, const VtQuat& b) {
    return {{a.real * b.imag.x + b.real * a.imag.x + a.imag.y * b.imag.z - a.imag.z * b.imag.y,
             a.real * b.imag.y + b.real * a.imag.y + a.imag.z * b.imag.x - a.imag.x * b.imag.z,
             a.real * b.imag.z + b.real * a.imag.z + a.imag.x * b.imag.y - a.imag.y * b.imag.x},
            a.real * b.real - a.imag.x * b.imag.x - a.imag.y * b.imag.y - a.imag.z * b.imag.z};
}

VtQuat QuatOf(const Turn& turn) {
    const auto axis = [](float degrees, int which) {
        const float h = 0.5f * degrees * kDegrees, s = std::sin(h);
        VtQuat q{{0, 0, 0}, std::cos(h)};
        (which == 0 ? q.imag.x : which == 1 ? q.imag.y : q.imag.z) = s;
        return q;
    };
    return Multiply(Multiply(axis(turn.yaw, 1), axis(turn.pitch, 0)), axis(turn.roll, 2));
}

std::string Lower(const char* s) {
    std::string l(s);
    for (char& c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
    return l;
}

bool Has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Names of the crouch rows: "H024_c_forward", "H083_c_shoot", ...
bool CrouchName(const std::string& l) { return l.size() > 5 && l.compare(4, 3, "_c_") == 0; }

// The pose of one bone of a row's family at phase s (0 to 1 over the
// animation), and the hips' height.
struct PoseAt {
    const VXS::MG::HeroAnimRow& row;
    HeroPose pose;

    static float Wave(float s, float shift = 0) { return std::sin(2.0f * 3.1415927f * (s + shift)); }

    float HipHeight(float s) const {
        switch (pose) {
        case HeroPose::Crouch:
        case HeroPose::CrouchWalk:
        case HeroPose::CrouchCover:
        case HeroPose::BlindFire: return 0.62f;
        case HeroPose::Dive:
        case HeroPose::Roll: return 1.0f - 0.5f * s;
        case HeroPose::Death: return 1.0f - 0.6f * s;
        case HeroPose::Fall: return 0.9f;
        case HeroPose::Rope: return RopeHipHeight(s);
        default: return 1.0f;
        }
    }

    // The climb steps shift the body against the rope hand by 2 units:
    // where the grip follows the hand ("H208_ROPE_UP2" up,
    // "H221_rope_climb_down" down) the hand rises or sinks against the feet;
    // where the grip holds ("H208_ROPE_UP1", "H222_rope_climb_down2") it
    // comes back and the body follows it. A climb cycle moves the hero 2
    // along the rope.
    float RopeHipHeight(float s) const {
        const std::string l = Lower(row.name);
        if (Has(l, "climb_down2") || Has(l, "rope_up2")) return -1.0f + 2.0f * s;
        if (Has(l, "climb_down") || Has(l, "rope_up1")) return 1.0f - 2.0f * s;
        return 1.0f;
    }

    Turn operator()(int joint, float s) const {
        const bool left = Has(Lower(row.name), "left");
        const float side = left ? 1.0f : -1.0f;
        const float yaw = row.direction > 0 ? -45.0f * float(row.direction - 1) : 0.0f;
        Turn t;
        // The arms hold the gun ahead unless the family moves them. The
        // guns lie along the hands, their barrels (+z) the way the
        // forearms point: with the arms raised ahead, the barrels and
        // their muzzles' frames point ahead too.
        switch (joint) {
        case 9: t.pitch = -45; break;   // RightUpperArm
        case 10: t.pitch = -45; break;  // RightForearm1
        case 13: t.pitch = -55; break;  // LeftUpperArm
        case 18: t.pitch = -50; break;  // LeftForearm1
        case 14:                        // M60
        case 15: t.pitch = 90; break;   // M60_2
        default: break;
        }
        const bool crouched = pose == HeroPose::Crouch || pose == HeroPose::CrouchWalk ||
                              pose == HeroPose::CrouchCover || pose == HeroPose::BlindFire;
        if (crouched) {
            if (joint == 25 || joint == 21) t.pitch = -70;
            if (joint == 26 || joint == 22) t.pitch = 110;
            if (joint == 27 || joint == 23) t.pitch = -40;
        }
        switch (pose) {
        case HeroPose::Stand:
            if (joint == 11) t.pitch = 2 * Wave(s);
            break;
        case HeroPose::Walk:
        case HeroPose::Run:
        case HeroPose::CrouchWalk: {
            const float swing = pose == HeroPose::Run ? 40 : pose == HeroPose::Walk ? 25 : 15;
            if (joint == 3) t.yaw = yaw;
            if (joint == 11) t.yaw = -yaw, t.pitch = pose == HeroPose::Run ? 10 : 0;
            if (joint == 25) t.pitch += -swing * Wave(s);
            if (joint == 21) t.pitch += swing * Wave(s);
            if (joint == 26) t.pitch += swing * (1 + Wave(s, 0.25f));
            if (joint == 22) t.pitch += swing * (1 - Wave(s, 0.25f));
            break;
        }
        case HeroPose::Crouch:
            if (joint == 11) t.pitch = 10 + 2 * Wave(s);
            break;
        case HeroPose::Cover:
        case HeroPose::CrouchCover:
            if (joint == 2) t.yaw = 180;  // back to the wall
            if (joint == 11) t.roll = 5 * side * Wave(s);
            break;
        case HeroPose::Poke:
            if (joint == 11) t.roll = 20 * side * (row.loop ? 1.0f : s);
            if (joint == 16) t.roll = -10 * side;
            break;
        case HeroPose::BlindFire:
            if (joint == 9 || joint == 13) t.pitch = -160 + 5 * Wave(s);
            if (joint == 10 || joint == 18) t.pitch = -10;
            break;
        case HeroPose::Throw:
            if (joint == 9) t.pitch = -150 + 120 * s;
            if (joint == 11) t.pitch = -10 + 30 * s;
            break;
        case HeroPose::Bash:
            // The arm and the gun along it swung from straight up toward
            // level ahead: through the middle of the swing they point
            // forward and up.
            if (joint == 9) t.pitch = -135 + 75 * s;
            if (joint == 11) t.pitch = 10 * s;
            break;
        case HeroPose::Dive:
            if (joint == 3) t.pitch = 80 * s;
            if (joint == 9 || joint == 13) t.pitch = -170;
            break;
        case HeroPose::Roll:
            if (joint == 1) t.pitch = 360 * s;
            if (joint == 25 || joint == 21) t.pitch = -100;
            if (joint == 26 || joint == 22) t.pitch = 120;
            break;
        case HeroPose::Fall:
            if (joint == 9 || joint == 13) t.roll = (joint == 9 ? -1 : 1) * (100 + 20 * Wave(s));
            if (joint == 25 || joint == 21) t.pitch = -30;
            if (joint == 26 || joint == 22) t.pitch = 40;
            break;
        case HeroPose::Rope:
            if (joint == 9) t.pitch = -170 + 15 * Wave(s);
            if (joint == 13) t.pitch = -170 - 15 * Wave(s);
            if (joint == 25 || joint == 21) t.pitch = -20;
            break;
        case HeroPose::Turret:
            if (joint == 9 || joint == 13) t.pitch = -90;
            if (joint == 11)
                t.yaw = Has(Lower(row.name), "left") ? 30 * s : Has(Lower(row.name), "right") ? -30 * s : 0;
            break;
        case HeroPose::Death:
            if (joint == 3) t.pitch = -90 * s;
            if (joint == 1 && Has(Lower(row.name), "spin")) t.yaw = 360 * s;
            if (joint == 26 || joint == 22) t.pitch = 60 * s;
            break;
        }
        return t;
    }
};

// Sample phases of a row: quarters of a looping animation; for one-shots
// the start, middle and end; thirds where a bone turns a whole circle.
std::vector<float> Phases(int row, HeroPose pose) {
    if (pose == HeroPose::Roll || pose == HeroPose::Death) return {0, 1.0f / 3, 2.0f / 3, 1};
    if (HeroAnimTable[row].loop) return {0, 0.25f, 0.5f, 0.75f, 1};
    return {0, 0.5f, 1};
}

bool SameTurn(const Turn& a, const Turn& b) {
    return std::fabs(a.yaw - b.yaw) < 1e-3f && std::fabs(a.pitch - b.pitch) < 1e-3f &&
           std::fabs(a.roll - b.roll) < 1e-3f;
}

bool WriteHeroAnimation(int row, Bytes& out) {
    const HeroPose pose = HeroPoseOfRow(row);
    const float duration = HeroAnimDuration(row);
    const PoseAt at{HeroAnimTable[row], pose};
    const std::vector<float> phases = Phases(row, pose);
    std::vector<std::vector<Key>> nodes(kBoneCount);
    for (int b = 0; b < kBoneCount; ++b) {
        const int joint = kBones[b].joint;
        bool still = true;
        for (float s : phases)
            still &=
                SameTurn(at(joint, s), at(joint, 0)) && (joint != 3 || at.HipHeight(s) == at.HipHeight(0));
        for (float s : phases) {
            if (still && s != 0 && s != 1) continue;
            VxV3d offset = kBones[b].offset;
            if (joint == 3) offset.y = at.HipHeight(s);
            nodes[size_t(b)].push_back({s * duration, QuatOf(at(joint, s)), offset});
        }
    }
    return WriteKeys(nodes, duration, out);
}

bool WriteHeroAnimations(Bytes& out) {
    std::vector<AnimCatFile> files;
    for (int row = 0; row < kHeroAnimRows; ++row) {
        AnimCatFile f;
        f.name = std::string(HeroAnimTable[row].name) + ".ANM";
        if (!WriteHeroAnimation(row, f.payload)) return false;
        files.push_back(std::move(f));
    }
    std::string error;
    return WriteAnimCatResource(files, out, error);
}

bool WriteHeroMessageTracks(Bytes& out) {
    std::vector<AnimCatFile> files;
    for (int row = 0; row < kHeroAnimRows; ++row)
        if (HeroRowSteps(row))
            files.push_back({std::string(HeroAnimTable[row].name) + ".AMF", TrackChunk(HeroStepTrack(row))});
    std::string error;
    return WriteAnimCatalogue(files, out, error);
}

// Two boxes half a unit across and 1 high, from y = 0 to 1, side by side:
// the first about x = 0 on node 1's frame, the second about x = 1 on node
// 2's frame, 1 to the right of node 1 and below it in the tree.
bool WriteTwoBoxes(Bytes& out) {
    VpClump* clump = VpClumpCreate();
    VxFrame* root = VxFrameCreate();
    VxFrame* bones[2] = {VxFrameCreate(), VxFrameCreate()};
    const VxInt32 flags[2] = {0, vpHANIMPOPPARENTMATRIX}, ids[2] = {1, 2};
    VpHierarchy* h = VpHierarchyCreate(2, flags, ids, 0, sizeof(VpStdInterpKey));
    if (!clump || !root || !bones[0] || !bones[1] || !h) {
        if (clump) VpClumpDestroy(clump);
        for (VxFrame* f : {root, bones[0], bones[1]})
            if (f) VxFrameDestroy(f);
        if (h) VpHierarchyDestroy(h);
        return false;
    }
    VxFrameSetIdentity(root);
    VpClumpSetFrame(clump, root);
    VxFrameSetIdentity(bones[0]);
    const VxV3d right{1, 0, 0};
    VxFrameTranslate(bones[1], &right, vxCOMBINEREPLACE);
    VxFrameAddChild(root, bones[0]);
    VxFrameAddChild(bones[0], bones[1]);
    VpFrameSetNodeId(bones[0], 1);
    VpFrameSetNodeId(bones[1], 2);
    VpHierarchySetOnFrame(bones[0], h);  // the frame owns it
    bool ok = true;
    for (VxFrame* bone : bones) {
        VpGeometry* g = EngineBox({0.25f, 0.5f, 0.25f}, {0, 0.5f, 0});
        VpAtomic* atomic = g ? VpAtomicCreate() : nullptr;
        if (!atomic) {
            if (g) VpGeometryDestroy(g);
            ok = false;
            break;
        }
        VpAtomicSetFrame(atomic, bone);
        VpAtomicSetGeometry(atomic, g, 0);
        VpGeometryDestroy(g);  // the atomic holds it
        VpClumpAddAtomic(clump, atomic);
    }
    ok = ok &&
         EngineWrittenChunk([clump](VxStream* s) { return VpClumpStreamWrite(clump, s) != nullptr; }, out);
    VpClumpDestroy(clump);
    return ok;
}

// Two nodes held at rest for 1 s: node 2 one unit right of node 1.
bool WriteHold(Bytes& out) {
    const VtQuat still{{0, 0, 0}, 1};
    const std::vector<std::vector<Key>> nodes = {
        {{0, still, {0, 0, 0}}, {1, still, {0, 0, 0}}},
        {{0, still, {1, 0, 0}}, {1, still, {1, 0, 0}}},
    };
    return WriteKeys(nodes, 1.0f, out);
}

// ---------------------------------------------------------------- the soldier

// The enemy soldier's figure, at world size (hips 10 above its feet): the
// joints its movement, sight and appearance use, depth first, with the gun
// joint "MP47" under the right hand. The body faces +z with y up.
struct SoldierBone {
    const char* name;
    int parent;  // index in kSoldierBones, -1 for the root
    VxV3d offset;
};
constexpr SoldierBone kSoldierBones[] = {
    {"joint_Hips", -1, {0, 10, 0}},
    {"joint_LeftThigh", 0, {1, -0.5f, 0}},
    {"joint_LeftLowerLeg", 1, {0, -4.5f, 0}},
    {"joint_LeftPivotEnd", 2, {0, -4.2f, 0}},
    {"joint_LeftFoot", 3, {0, -0.6f, 0}},
    {"joint_LeftToe", 4, {0, -0.2f, 1.4f}},
    {"joint_LeftToeEnd", 5, {0, 0, 0.6f}},
    {"joint_RightThigh", 0, {-1, -0.5f, 0}},
    {"joint_RightLowerLeg", 7, {0, -4.5f, 0}},
    {"joint_RightPivotEnd", 8, {0, -4.2f, 0}},
    {"joint_RightFoot", 9, {0, -0.6f, 0}},
    {"joint_RightToe", 10, {0, -0.2f, 1.4f}},
    {"joint_RightToeEnd", 11, {0, 0, 0.6f}},
    {"joint_Spine1", 0, {0, 1.2f, 0}},
    {"joint_Spine2", 13, {0, 1.2f, 0}},
    {"joint_Spine3", 14, {0, 1.2f, 0}},
    {"joint_Neck", 15, {0, 1.6f, 0}},
    {"joint_Head", 16, {0, 1.0f, 0}},
    {"joint_HeadEnd", 17, {0, 1.5f, 0}},
    {"joint_LeftShoulder", 15, {1, 1.2f, 0}},
    {"joint_LeftUpperArm", 19, {1, 0, 0}},
    {"joint_LeftForearm1", 20, {0, -2.8f, 0}},
    {"joint_LeftForearm2", 21, {0, -1.2f, 0}},
    {"joint_LeftHand", 22, {0, -1.3f, 0}},
    {"joint_Lefthandparented", 23, {0, 0, 0.3f}},
    {"joint_RightShoulder", 15, {-1, 1.2f, 0}},
    {"joint_RightUpperArm", 25, {-1, 0, 0}},
    {"joint_RightForearm1", 26, {0, -2.8f, 0}},
    {"joint_RightForearm2", 27, {0, -1.2f, 0}},
    {"joint_RightHand", 28, {0, -1.3f, 0}},
    {"joint_RightFingers", 29, {0, -0.5f, 0}},
    {"MP47", 29, {0, -0.3f, 0.4f}},
};
constexpr int kSoldierBoneCount = int(std::size(kSoldierBones));
constexpr int kSoldierHips = 0, kSoldierLeftThigh = 1, kSoldierRightThigh = 7, kSoldierLeftKnee = 2,
              kSoldierRightKnee = 8, kSoldierChest = 14, kSoldierHead = 17, kSoldierLeftFoot = 4,
              kSoldierRightFoot = 10, kSoldierLeftUpperArm = 20, kSoldierRightUpperArm = 26, kSoldierGun = 31;

uint32_t SoldierNodeId(int bone) { return Crc32String(kSoldierBones[bone].name); }

VxV3d SoldierRest(int bone) {
    VxV3d p{0, 0, 0};
    for (int b = bone; b >= 0; b = kSoldierBones[b].parent)
        p = {p.x + kSoldierBones[b].offset.x, p.y + kSoldierBones[b].offset.y,
             p.z + kSoldierBones[b].offset.z};
    return p;
}

std::vector<VxInt32> SoldierBoneFlags() {
    std::vector<VxInt32> flags(kSoldierBoneCount, 0);
    for (int i = 0; i < kSoldierBoneCount; ++i) {
        const bool children = i + 1 < kSoldierBoneCount && kSoldierBones[i + 1].parent == i;
        bool laterSibling = false;
        for (int j = i + 1; j < kSoldierBoneCount; ++j)
            laterSibling |= kSoldierBones[j].parent == kSoldierBones[i].parent;
        if (laterSibling) flags[size_t(i)] |= vpHANIMPUSHPARENTMATRIX;
        if (!children) flags[size_t(i)] |= vpHANIMPOPPARENTMATRIX;
    }
    return flags;
}

// The figure's boxes, each riding on one bone: a box at every joint in a
// colour of its own, none reaching below the soles; a limb from every joint
// to each of its children, riding on the joint it hangs from, so the body
// reads as one piece from the head down to the feet; a dark bar for the gun.
struct SoldierBox {
    int bone;
    VxV3d half, centre;
    VxRGBA colour;
};

std::vector<SoldierBox> SoldierBoxes() {
    constexpr float kJointHalf = 0.6f, kLimbHalf = 0.4f;
    std::vector<SoldierBox> boxes;
    // A box reaching below the soles' plane is cut off at it.
    const auto add = [&boxes](int bone, VxV3d half, VxV3d centre, VxRGBA colour) {
        if (centre.y < half.y) {
            half.y = 0.5f * (centre.y + half.y);
            centre.y = half.y;
        }
        boxes.push_back({bone, half, centre, colour});
    };
    for (int b = 0; b < kSoldierBoneCount; ++b)
        if (b != kSoldierGun)
            add(b, {kJointHalf, kJointHalf, kJointHalf}, SoldierRest(b), Hue(b, kSoldierBoneCount));
    for (int b = 1; b < kSoldierBoneCount; ++b) {
        const int p = kSoldierBones[b].parent;
        if (b == kSoldierGun) continue;
        const VxV3d from = SoldierRest(p), to = SoldierRest(b);
        const auto span = [&](float a, float c) { return std::max(kLimbHalf, 0.5f * std::fabs(c - a)); };
        add(p, {span(from.x, to.x), span(from.y, to.y), span(from.z, to.z)},
            {0.5f * (from.x + to.x), 0.5f * (from.y + to.y), 0.5f * (from.z + to.z)},
            Hue(p, kSoldierBoneCount));
    }
    VxV3d gun = SoldierRest(kSoldierGun);
    gun.z += 2.5f;
    boxes.push_back({kSoldierGun, {0.3f, 0.4f, 2.5f}, gun, {40, 40, 40, 255}});
    return boxes;
}

// The soldier's appearance parts: the frame each hangs on (named, under a
// joint, at an offset from it) and its box there, in a colour of its own.
struct SoldierPart {
    const char* name;
    int bone;
    VxV3d offset, half;
    VxRGBA colour;
};
constexpr SoldierPart kSoldierParts[] = {
    {"iraqfacea", kSoldierHead, {0, 0.8f, 0.7f}, {0.5f, 0.5f, 0.15f}, {230, 180, 140, 255}},
    {"hat", kSoldierHead, {0, 1.9f, 0}, {0.8f, 0.3f, 0.8f}, {120, 90, 40, 255}},
    {"ammopouch", 13, {0, 0, 0.7f}, {0.5f, 0.35f, 0.2f}, {200, 60, 60, 255}},
    {"chestradio", 15, {0.5f, 0, 0.7f}, {0.3f, 0.4f, 0.2f}, {60, 200, 60, 255}},
    {"backradio", 15, {0, 0, -0.8f}, {0.5f, 0.6f, 0.25f}, {60, 60, 200, 255}},
    {"butttbag", kSoldierHips, {0, 0, -0.8f}, {0.5f, 0.4f, 0.25f}, {200, 200, 60, 255}},
    {"rightbag", kSoldierHips, {-1.2f, 0, 0}, {0.25f, 0.4f, 0.4f}, {200, 60, 200, 255}},
    {"leftbag", kSoldierHips, {1.2f, 0, 0}, {0.25f, 0.4f, 0.4f}, {60, 200, 200, 255}},
    {"rightknif", kSoldierRightThigh, {-0.55f, -2.0f, 0}, {0.15f, 0.6f, 0.15f}, {250, 130, 0, 255}},
    {"leftknif", kSoldierLeftThigh, {0.55f, -2.0f, 0}, {0.15f, 0.6f, 0.15f}, {0, 130, 250, 255}},
    {"rightpistol", kSoldierHips, {-1.35f, -0.9f, 0.3f}, {0.2f, 0.5f, 0.3f}, {130, 0, 250, 255}},
    {"leftpistol", kSoldierHips, {1.35f, -0.9f, 0.3f}, {0.2f, 0.5f, 0.3f}, {250, 0, 130, 255}},
};

// A geometry of one box of half size `half` about `centre` in `colour`.
VpGeometry* ColouredBox(VxV3d half, VxV3d centre, VxRGBA colour) {
    VpGeometry* g = VpGeometryCreate(
        24, 12, vpGEOMETRYNORMALS | vpGEOMETRYTEXTURED | vpGEOMETRYLIGHT | kModulateMaterialColour);
    VpMaterial* m = g ? EngineNamedMaterial("box") : nullptr;
    if (!m) {
        if (g) VpGeometryDestroy(g);
        return nullptr;
    }
    m->color = colour;
    EngineAddBox(g, m, 0, half, centre);
    VpMaterialDestroy(m);  // the geometry holds it
    VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
    VpGeometryBuildMeshes(g);
    return g;
}

// How a soldier figure is dressed: the plain figure with its appearance
// parts ("V001_Run"), a plain body alone (a body's level of detail), or a
// uniform alone: its joints in `joints` (material 0) and its limbs in a
// second material, white, which the game textures.
enum class SoldierDress { WithParts, Body, Uniform };

// The figure: one skinned atomic of the boxes above, with the collision
// proxy about the chest and the head; with its parts, a rigid atomic for
// each on a frame of its own (named in its ".crc32name"), the body atomic
// written first.
bool WriteSoldierFigure(Bytes& out, SoldierDress dress, VxRGBA joints = {0, 0, 0, 255}) {
    const std::vector<SoldierBox> boxes = SoldierBoxes();
    const auto count = VxInt32(boxes.size());
    VpGeometry* g =
        VpGeometryCreate(24 * count, 12 * count,
                         vpGEOMETRYNORMALS | vpGEOMETRYTEXTURED | vpGEOMETRYLIGHT | kModulateMaterialColour);
    if (!g) return false;
    VpMaterial* jointCloth = nullptr;
    VpMaterial* limbCloth = nullptr;
    if (dress == SoldierDress::Uniform) {
        jointCloth = EngineNamedMaterial("box");
        limbCloth = EngineNamedMaterial("box");
        if (!jointCloth || !limbCloth) {
            if (jointCloth) VpMaterialDestroy(jointCloth);
            if (limbCloth) VpMaterialDestroy(limbCloth);
            VpGeometryDestroy(g);
            return false;
        }
        jointCloth->color = joints;
        limbCloth->color = {255, 255, 255, 255};
    }
    // The joint boxes come first in SoldierBoxes, one a bone but the gun's.
    const VxInt32 jointBoxes = kSoldierBoneCount - 1;
    for (VxInt32 i = 0; i < count; ++i) {
        const SoldierBox& box = boxes[size_t(i)];
        VpMaterial* m = dress == SoldierDress::Uniform ? (i < jointBoxes ? jointCloth : limbCloth)
                                                       : EngineNamedMaterial("box");
        if (!m) {
            VpGeometryDestroy(g);
            return false;
        }
        if (dress != SoldierDress::Uniform) m->color = box.colour;
        EngineAddBox(g, m, 24 * i, box.half, box.centre);
        if (dress != SoldierDress::Uniform) VpMaterialDestroy(m);
    }
    if (jointCloth) VpMaterialDestroy(jointCloth);  // the geometry holds them
    if (limbCloth) VpMaterialDestroy(limbCloth);
    VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
    VpGeometryBuildMeshes(g);
    std::vector<VxReal> weights(size_t(4 * g->numVertices), 0.0f);
    std::vector<VxUInt32> indices(size_t(g->numVertices));
    for (VxInt32 v = 0; v < g->numVertices; ++v) {
        weights[size_t(4 * v)] = 1;
        indices[size_t(v)] = VxUInt32(boxes[size_t(v / 24)].bone);
    }
    std::vector<VxMatrix> inverse(kSoldierBoneCount);
    for (int b = 0; b < kSoldierBoneCount; ++b) {
        const VxV3d p = SoldierRest(b), back{-p.x, -p.y, -p.z};
        VxMatrixTranslate(&inverse[size_t(b)], &back, vxCOMBINEREPLACE);
    }
    VpSkin* skin =
        VpSkinCreate(g->numVertices, kSoldierBoneCount, weights.data(), indices.data(), inverse.data());
    if (!skin) {
        VpGeometryDestroy(g);
        return false;
    }
    VpSkinSetOnGeometry(g, skin);
    const bool parts = dress == SoldierDress::WithParts;
    return EngineWriteClumpWithAtomics(
        g,
        [parts](VxFrame* root, std::vector<std::pair<VxFrame*, VpGeometry*>>& atomics) {
            VxFrame* frames[kSoldierBoneCount] = {};
            bool ok = true;
            for (VxFrame*& f : frames) ok &= (f = VxFrameCreate()) != nullptr;
            std::vector<VxInt32> ids(kSoldierBoneCount);
            for (int b = 0; b < kSoldierBoneCount; ++b) ids[size_t(b)] = VxInt32(SoldierNodeId(b));
            const std::vector<VxInt32> flags = SoldierBoneFlags();
            VpHierarchy* h =
                ok ? VpHierarchyCreate(kSoldierBoneCount, flags.data(), ids.data(), 0, sizeof(VpStdInterpKey))
                   : nullptr;
            if (!h) {
                for (VxFrame* f : frames)
                    if (f) VxFrameDestroy(f);
                return false;
            }
            for (int b = 0; b < kSoldierBoneCount; ++b) {
                VxFrameTranslate(frames[b], &kSoldierBones[b].offset, vxCOMBINEREPLACE);
                VpFrameSetNodeId(frames[b], ids[size_t(b)]);
            }
            for (int b = 1; b < kSoldierBoneCount; ++b)
                VxFrameAddChild(frames[kSoldierBones[b].parent], frames[b]);
            VxFrameAddChild(root, frames[0]);
            VpHierarchySetOnFrame(frames[0], h);
            const std::string proxy =
                EngineProxyBox(VxInt32(SoldierNodeId(kSoldierChest)), "default_surface", {-2, -4, -1.5f},
                               {2, 2.5f, 1.5f}) +
                " " +
                EngineProxyBox(VxInt32(SoldierNodeId(kSoldierHead)), "default_surface", {-1, -0.2f, -1},
                               {1, 2.2f, 1.2f}) +
                // The arms, shoulder to hand, beside the chest's box.
                " " +
                EngineProxyBox(VxInt32(SoldierNodeId(kSoldierLeftUpperArm)), "default_surface",
                               {0, -5.8f, -1.2f}, {1.6f, 0.4f, 1.2f}) +
                " " +
                EngineProxyBox(VxInt32(SoldierNodeId(kSoldierRightUpperArm)), "default_surface",
                               {-1.6f, -5.8f, -1.2f}, {0, 0.4f, 1.2f});
            ok = EngineFrameInt(frames[0], ".NumProxyStrings", 4) &&
                 EngineFrameString(frames[0], ".CProxyString", proxy);
            for (const SoldierPart& part :
                 parts ? std::span(kSoldierParts) : std::span<const SoldierPart>()) {
                VxFrame* f = ok ? VxFrameCreate() : nullptr;
                if (!f) return false;
                VxFrameTranslate(f, &part.offset, vxCOMBINEREPLACE);
                VxFrameAddChild(frames[part.bone], f);
                ok = EngineFrameInt(f, ".crc32name", VxInt32(Crc32String(part.name)));
                VpGeometry* box = ok ? ColouredBox(part.half, {0, 0, 0}, part.colour) : nullptr;
                if (!box) return false;
                atomics.emplace_back(f, box);
            }
            return ok;
        },
        out);
}

bool WriteSoldierClump(Bytes& out) { return WriteSoldierFigure(out, SoldierDress::WithParts); }

// ------------------------------------------------------- the soldier's looks

// A part clump of the soldier's appearance sets: one box about the origin
// of the frame the part hangs on.
struct SoldierLook {
    const char* name;
    VxV3d half;
    VxRGBA colour;
};
constexpr SoldierLook kSoldierHats[] = {
    {"headwraper", {0.8f, 0.3f, 0.8f}, {240, 240, 240, 255}},
    {"iraqbarret", {0.8f, 0.2f, 0.9f}, {200, 0, 0, 255}},
    {"iraqhelmet1", {0.9f, 0.5f, 0.9f}, {0, 120, 0, 255}},
    {"iraqhelmet2", {0.9f, 0.5f, 0.9f}, {0, 0, 200, 255}},
    {"iraqsmallhat", {0.6f, 0.25f, 0.6f}, {230, 200, 0, 255}},
};
constexpr SoldierLook kSoldierFaces[] = {
    {"iraqfacea", {0.5f, 0.5f, 0.15f}, {230, 180, 140, 255}},
    {"iraqfaceb", {0.5f, 0.5f, 0.15f}, {150, 100, 60, 255}},
    {"iraqfacec", {0.5f, 0.5f, 0.15f}, {90, 60, 30, 255}},
    {"iraqmask", {0.55f, 0.55f, 0.2f}, {20, 20, 20, 255}},
};
// The uniforms' joints, one colour a level.
constexpr VxRGBA kUniformJoints[] = {
    {30, 40, 90, 255}, {40, 50, 100, 255}, {50, 60, 110, 255}, {60, 70, 120, 255}};

const SoldierLook* FindSoldierLook(const std::string& kind) {
    for (const SoldierLook& l : kSoldierHats)
        if (kind == l.name) return &l;
    for (const SoldierLook& l : kSoldierFaces)
        if (kind == l.name) return &l;
    return nullptr;
}

// A hat flies off as a rigid body: four points within its box.
std::string HatSimplex(const VxV3d& h) {
    char text[256];
    std::snprintf(text, sizeof text, "1 4 %g %g %g %g %g %g 0 %g %g 0 %g 0", -h.x, -h.y, -h.z, h.x, -h.y,
                  -h.z, -h.y, h.z, h.y);
    return text;
}

bool WriteSoldierLook(const std::string& kind, Bytes& out) {
    for (const SoldierLook& hat : kSoldierHats)
        if (kind == hat.name)
            return EngineWriteClump(
                ColouredBox(hat.half, {0, 0, 0}, hat.colour),
                [&](VxFrame* root) {
                    return EngineFrameInt(root, ".NumSimplexStrings", 1) &&
                           EngineFrameString(root, ".CSimplexString", HatSimplex(hat.half));
                },
                out);
    if (const SoldierLook* look = FindSoldierLook(kind))
        return EngineWriteClump(
            ColouredBox(look->half, {0, 0, 0}, look->colour), [](VxFrame*) { return true; }, out);
    for (int i = 1; i <= 3; ++i)
        if (kind == "soldierbody" + std::to_string(i)) return WriteSoldierFigure(out, SoldierDress::Body);
    for (int i = 0; i < 4; ++i)
        if (kind == "swatuniform" + std::to_string(i))
            return WriteSoldierFigure(out, SoldierDress::Uniform, kUniformJoints[i]);
    return false;
}

bool IsSoldierLookKind(const std::string& kind) {
    if (FindSoldierLook(kind)) return true;
    for (int i = 1; i <= 3; ++i)
        if (kind == "soldierbody" + std::to_string(i)) return true;
    for (int i = 0; i < 4; ++i)
        if (kind == "swatuniform" + std::to_string(i)) return true;
    return false;
}

// The soldier's animations by family, from the row's name and posture.
enum class SoldierPose { Stand, Walk, Run, Crouch, CrouchWalk, Death };

SoldierPose SoldierPoseOfRow(int id) {
    const VXS::enemy::EnemyAnimRow& r = VXS::enemy::EnemyAnimTable[id];
    const std::string l = Lower(r.name);
    if (Has(l, "death") || Has(l, "die") || Has(l, "dead")) return SoldierPose::Death;
    const bool crouched = r.posture == 2 || r.posture == 3 || r.posture == 5;
    if (r.loops && (Has(l, "run") || Has(l, "walk") || Has(l, "c_forward") || Has(l, "c_back") ||
                    Has(l, "c_left") || Has(l, "c_right")))
        return crouched ? SoldierPose::CrouchWalk : Has(l, "walk") ? SoldierPose::Walk : SoldierPose::Run;
    return crouched ? SoldierPose::Crouch : SoldierPose::Stand;
}

float SoldierAnimDuration(int id) {
    switch (SoldierPoseOfRow(id)) {
    case SoldierPose::Run: return 40.0f / 60.0f;
    case SoldierPose::Walk: return 1.0f;
    case SoldierPose::CrouchWalk: return 1.2f;
    case SoldierPose::Death: return 1.0f;
    default: return VXS::enemy::EnemyAnimTable[id].loops ? 2.0f : 0.5f;
    }
}

bool SoldierRowSteps(int id) {
    const SoldierPose p = SoldierPoseOfRow(id);
    return p == SoldierPose::Run || p == SoldierPose::Walk || p == SoldierPose::CrouchWalk;
}

// Out of a crouch cover: the poke rows (their hit reactions too) carry the
// body sideways past the cover's edge (left is the figure's own left, +x)
// or up over its top, far enough that the gun in the right hand clears a
// wall 6 wide the cover stands behind, near enough that the arms stay
// within the 10 about the feet where shots test a soldier; the rows into a
// poke ease out of the cover pose, the rows back ease into it. The hips'
// offset at phase s (0 to 1) of row `id`.
constexpr float kSoldierPokeSide = 6.0f, kSoldierPokeSideLift = 2.0f, kSoldierPokeUpLift = 8.0f;

VxV3d SoldierPokeShift(int id, float s) {
    const std::string l = Lower(VXS::enemy::EnemyAnimTable[id].name);
    if (!Has(l, "poke") || !(Has(l, "cc_") || Has(l, "cc2"))) return {0, 0, 0};
    const bool in = Has(l, "2poke") || l.ends_with("poke_up");
    const bool back = Has(l, "2cc") || Has(l, "2down");
    const float a = in ? s : back ? 1 - s : 1;
    if (Has(l, "up")) return {0, kSoldierPokeUpLift * a, 0};
    return {(Has(l, "left") ? kSoldierPokeSide : -kSoldierPokeSide) * a, kSoldierPokeSideLift * a, 0};
}

bool WriteSoldierAnimation(int id, Bytes& out) {
    const SoldierPose pose = SoldierPoseOfRow(id);
    const float duration = SoldierAnimDuration(id);
    const bool cycle = SoldierRowSteps(id);
    const std::vector<float> phases = cycle || pose == SoldierPose::Death
                                          ? std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1}
                                          : std::vector<float>{0, 1};
    const float swing = pose == SoldierPose::Run ? 35 : pose == SoldierPose::Walk ? 20 : 15;
    const bool low = pose == SoldierPose::Crouch || pose == SoldierPose::CrouchWalk;
    std::vector<std::vector<Key>> nodes(kSoldierBoneCount);
    for (int b = 0; b < kSoldierBoneCount; ++b) {
        for (float s : phases) {
            Turn t;
            VxV3d offset = kSoldierBones[b].offset;
            const float wave = std::sin(2.0f * 3.1415927f * s);
            if (cycle && (b == kSoldierLeftThigh || b == kSoldierRightThigh))
                t.pitch = (b == kSoldierLeftThigh ? swing : -swing) * wave;
            if (low && (b == kSoldierLeftKnee || b == kSoldierRightKnee)) t.pitch = 60;
            if (low && (b == kSoldierLeftThigh || b == kSoldierRightThigh)) t.pitch -= 60;
            if (b == kSoldierHips) {
                if (low) offset.y = 6;
                const VxV3d poke = SoldierPokeShift(id, s);
                offset = {offset.x + poke.x, offset.y + poke.y, offset.z + poke.z};
                if (pose == SoldierPose::Death) {
                    offset.y = 10 - 9 * std::min(1.0f, 2 * s);  // down onto the ground and lying
                    t.pitch = -90 * std::min(1.0f, 2 * s);
                }
            }
            nodes[size_t(b)].push_back({s * duration, QuatOf(t), offset});
        }
    }
    return WriteKeys(nodes, duration, out);
}

bool WriteSoldierAnimations(Bytes& out) {
    std::vector<AnimCatFile> files;
    for (int id = 0; id < VXS::enemy::kEnemyAnimationCount; ++id) {
        const std::string name = std::string(VXS::enemy::EnemyAnimTable[id].name) + ".ANM";
        bool seen = false;  // two rows may share one animation
        for (const AnimCatFile& f : files) seen |= f.name == name;
        if (seen) continue;
        AnimCatFile f;
        f.name = name;
        if (!WriteSoldierAnimation(id, f.payload)) return false;
        files.push_back(std::move(f));
    }
    std::string error;
    return WriteAnimCatResource(files, out, error);
}

// "v_r_step" on the right foot a quarter into a stepping cycle and
// "v_l_step" on the left three quarters in.
std::string SoldierStepTrack(int id) {
    const int frames = int(std::lround(SoldierAnimDuration(id) * 60.0f));
    char text[256];
    std::snprintf(text, sizeof text,
                  "2 0 %d\n"
                  "r_foot %u 1 v_r_step 1 %d 1\n"
                  "l_foot %u 1 v_l_step 1 %d 1\n",
                  frames, SoldierNodeId(kSoldierRightFoot), frames / 4, SoldierNodeId(kSoldierLeftFoot),
                  3 * frames / 4);
    return text;
}

bool WriteSoldierMessageTracks(Bytes& out) {
    std::vector<AnimCatFile> files;
    for (int id = 0; id < VXS::enemy::kEnemyAnimationCount; ++id) {
        if (!SoldierRowSteps(id)) continue;
        const std::string name = std::string(VXS::enemy::EnemyAnimTable[id].name) + ".AMF";
        bool seen = false;
        for (const AnimCatFile& f : files) seen |= f.name == name;
        if (!seen) files.push_back({name, TrackChunk(SoldierStepTrack(id))});
    }
    std::string error;
    return WriteAnimCatalogue(files, out, error);
}

// ---------------------------------------------------------------- the helicopter

// The helicopter at world size, nose along +z: a body (the hierarchy's
// root) with its tail boom, the main rotor "prop" on the mast, the tail
// rotor "tailprop" at the tail's right, and "rope_node" under the belly
// where a rope hangs. Every node id is the CRC-32 of its name; the rotor
// frames carry their name's hash as a locator (".crc32name") as well.
struct ChopperNode {
    const char* name;
    VxV3d offset;  // from the body
    VxV3d half;    // the box on the node
    VxV3d centre;  // the box's centre in the node's frame
    VxRGBA colour;
};
constexpr ChopperNode kChopperNodes[] = {
    {"chopper_body", {0, 0, 0}, {6, 4, 11}, {0, 0, 0}, {70, 90, 60, 255}},
    {"prop", {0, 6, 0}, {20, 0.3f, 1.2f}, {0, 0, 0}, {40, 40, 40, 255}},
    {"tailprop", {1.5f, 2, -26}, {0.3f, 3.5f, 0.6f}, {0, 0, 0}, {40, 40, 40, 255}},
    {"rope_node", {0, -4, 2}, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, {20, 20, 20, 255}},
};
constexpr int kChopperNodeCount = int(std::size(kChopperNodes));
// The tail boom, on the body.
constexpr VxV3d kChopperBoomHalf{1.2f, 1.2f, 8};
constexpr VxV3d kChopperBoomCentre{0, 1, -18};
// The rotors' turns a second in the looping animation.
constexpr float kChopperAnimSeconds = 0.5f;

VpGeometry* ChopperGeometry(int node) {
    const ChopperNode& n = kChopperNodes[node];
    const VxInt32 boxes = node == 0 ? 2 : 1;
    VpGeometry* g =
        VpGeometryCreate(24 * boxes, 12 * boxes,
                         vpGEOMETRYNORMALS | vpGEOMETRYTEXTURED | vpGEOMETRYLIGHT | kModulateMaterialColour);
    if (!g) return nullptr;
    for (VxInt32 b = 0; b < boxes; ++b) {
        VpMaterial* m = EngineNamedMaterial("box");
        if (!m) {
            VpGeometryDestroy(g);
            return nullptr;
        }
        m->color = n.colour;
        EngineAddBox(g, m, 24 * b, b == 0 ? n.half : kChopperBoomHalf,
                     b == 0 ? n.centre : kChopperBoomCentre);
        VpMaterialDestroy(m);  // the geometry holds it
    }
    VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
    VpGeometryBuildMeshes(g);
    return g;
}

bool WriteChopperClump(Bytes& out) {
    VpClump* clump = VpClumpCreate();
    VxFrame* root = VxFrameCreate();
    VxFrame* frames[kChopperNodeCount] = {};
    bool ok = clump && root;
    for (VxFrame*& f : frames) ok &= (f = VxFrameCreate()) != nullptr;
    VxInt32 ids[kChopperNodeCount], flags[kChopperNodeCount];
    for (int i = 0; i < kChopperNodeCount; ++i) {
        ids[i] = VxInt32(Crc32String(kChopperNodes[i].name));
        // The body has the three others as children; each child but the
        // last has a later sibling.
        flags[i] =
            i == 0 ? 0 : vpHANIMPOPPARENTMATRIX | (i + 1 < kChopperNodeCount ? vpHANIMPUSHPARENTMATRIX : 0);
    }
    VpHierarchy* h =
        ok ? VpHierarchyCreate(kChopperNodeCount, flags, ids, 0, sizeof(VpStdInterpKey)) : nullptr;
    if (!h) {
        if (clump) VpClumpDestroy(clump);
        if (root) VxFrameDestroy(root);
        for (VxFrame* f : frames)
            if (f) VxFrameDestroy(f);
        return false;
    }
    VxFrameSetIdentity(root);
    VpClumpSetFrame(clump, root);
    for (int i = 0; i < kChopperNodeCount; ++i) {
        VxFrameTranslate(frames[i], &kChopperNodes[i].offset, vxCOMBINEREPLACE);
        VpFrameSetNodeId(frames[i], ids[i]);
    }
    VxFrameAddChild(root, frames[0]);
    for (int i = 1; i < kChopperNodeCount; ++i) VxFrameAddChild(frames[0], frames[i]);
    VpHierarchySetOnFrame(frames[0], h);  // the frame owns it
    for (int i = 0; ok && i < kChopperNodeCount; ++i) {
        ok = EngineFrameInt(frames[i], ".crc32name", ids[i]);
        VpGeometry* g = ok ? ChopperGeometry(i) : nullptr;
        VpAtomic* atomic = g ? VpAtomicCreate() : nullptr;
        if (!atomic) {
            if (g) VpGeometryDestroy(g);
            ok = false;
            break;
        }
        VpAtomicSetFrame(atomic, frames[i]);
        VpAtomicSetGeometry(atomic, g, 0);
        VpGeometryDestroy(g);  // the atomic holds it
        VpClumpAddAtomic(clump, atomic);
    }
    // Shots strike the body and the boom.
    const std::string proxy =
        EngineProxyBox(ids[0], "default_surface", {-6, -4, -11}, {6, 4, 11}) + " " +
        EngineProxyBox(ids[0], "default_surface", {-1.2f, -0.2f, -26}, {1.2f, 2.2f, -10});
    ok = ok && EngineFrameInt(frames[0], ".NumProxyStrings", 2) &&
         EngineFrameString(frames[0], ".CProxyString", proxy) &&
         EngineWrittenChunk([clump](VxStream* s) { return VpClumpStreamWrite(clump, s) != nullptr; }, out);
    VpClumpDestroy(clump);
    return ok;
}

// The rotors' loop: the main rotor a whole turn about y, the tail rotor a
// whole turn about x, the body and the rope node still.
bool WriteChopperAnimation(Bytes& out) {
    constexpr float kPhases[] = {0, 0.25f, 0.5f, 0.75f, 1};
    std::vector<std::vector<Key>> nodes(kChopperNodeCount);
    for (int i = 0; i < kChopperNodeCount; ++i)
        for (float s : kPhases) {
            Turn t;
            if (i == 1) t.yaw = 360 * s;
            if (i == 2) t.pitch = 360 * s;
            nodes[size_t(i)].push_back({s * kChopperAnimSeconds, QuatOf(t), kChopperNodes[i].offset});
        }
    return WriteKeys(nodes, kChopperAnimSeconds, out);
}

// ---------------------------------------------------------------- the vault marker

// The marker a "vault" state carries, set before an obstacle: a yellow bar
// across the way on the ground and a pointer along +z, the way over.
bool WriteVaultMarker(Bytes& out) {
    struct Box {
        VxV3d half, centre;
    };
    constexpr Box kBoxes[] = {{{4, 0.25f, 0.5f}, {0, 0.25f, 0}}, {{0.5f, 0.25f, 2}, {0, 0.25f, 2.5f}}};
    const auto count = VxInt32(std::size(kBoxes));
    VpGeometry* g =
        VpGeometryCreate(24 * count, 12 * count,
                         vpGEOMETRYNORMALS | vpGEOMETRYTEXTURED | vpGEOMETRYLIGHT | kModulateMaterialColour);
    if (!g) return false;
    for (VxInt32 i = 0; i < count; ++i) {
        VpMaterial* m = EngineNamedMaterial("box");
        if (!m) {
            VpGeometryDestroy(g);
            return false;
        }
        m->color = {230, 200, 40, 255};
        EngineAddBox(g, m, 24 * i, kBoxes[i].half, kBoxes[i].centre);
        VpMaterialDestroy(m);
    }
    VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
    VpGeometryBuildMeshes(g);
    return EngineWriteClump(
        g, [](VxFrame*) { return true; }, out);
}

}  // namespace

uint32_t HeroJointNodeId(int joint) { return Crc32String(VXS::MG::HeroJointTable[joint].name); }

HeroPose HeroPoseOfRow(int row) {
    const VXS::MG::HeroAnimRow& r = HeroAnimTable[row];
    const std::string l = Lower(r.name);
    if (Has(l, "die") || Has(l, "death") || Has(l, "hit_back")) return HeroPose::Death;
    if (Has(l, "rope")) return HeroPose::Rope;
    if (Has(l, "turret") || Has(l, "minigun")) return HeroPose::Turret;
    if (Has(l, "dive")) return Has(l, "role") ? HeroPose::Roll : HeroPose::Dive;
    if (Has(l, "fall") || Has(l, "land")) return HeroPose::Fall;
    if (Has(l, "bash")) return HeroPose::Bash;
    if (Has(l, "throw") || Has(l, "grenade")) return HeroPose::Throw;
    if (Has(l, "blindfire")) return HeroPose::BlindFire;
    if (Has(l, "poke")) return HeroPose::Poke;
    if (Has(l, "cc_") || Has(l, "2cc")) return HeroPose::CrouchCover;
    if (Has(l, "pc_") || Has(l, "sc_") || Has(l, "pc2") || Has(l, "sc2") || Has(l, "2pc") || Has(l, "2sc") ||
        r.movementCategory == VXS::MG::kHeroCategoryCover)
        return HeroPose::Cover;
    if (CrouchName(l) || Has(l, "c2stand")) {
        const bool moving =
            Has(l, "forward") || Has(l, "walk") || Has(l, "right") || Has(l, "left") || Has(l, "back");
        return moving && r.loop ? HeroPose::CrouchWalk : HeroPose::Crouch;
    }
    if (Has(l, "run") && r.loop) return HeroPose::Run;
    if (Has(l, "walk") && r.loop) return HeroPose::Walk;
    return HeroPose::Stand;
}

float HeroAnimDuration(int row) {
    const HeroPose pose = HeroPoseOfRow(row);
    if (HeroAnimTable[row].loop) {
        switch (pose) {
        case HeroPose::Walk: return 1.0f;
        case HeroPose::Run: return 40.0f / 60.0f;
        case HeroPose::CrouchWalk: return 1.2f;
        default: return 2.0f;
        }
    }
    switch (pose) {
    case HeroPose::Dive:
    case HeroPose::Roll:
    case HeroPose::Death: return 1.0f;
    case HeroPose::Throw:
    case HeroPose::Bash: return 0.8f;
    case HeroPose::Fall: return 0.5f;
    default:
        // Transitions ("stance2relax", "pc2left") are short.
        return std::string(HeroAnimTable[row].name).find('2', 5) != std::string::npos ? 0.4f : 0.6f;
    }
}

bool HeroRowSteps(int row) {
    const HeroPose pose = HeroPoseOfRow(row);
    return pose == HeroPose::Walk || pose == HeroPose::Run || pose == HeroPose::CrouchWalk;
}

std::string HeroStepTrack(int row) {
    const int frames = int(std::lround(HeroAnimDuration(row) * 60.0f));
    char text[256];
    std::snprintf(text, sizeof text,
                  "2 0 %d\n"
                  "r_foot %u 1 r_step 1 %d 1\n"
                  "l_foot %u 1 l_step 1 %d 1\n",
                  frames, HeroJointNodeId(27), frames / 4, HeroJointNodeId(23), 3 * frames / 4);
    return text;
}

bool IsHeroResourceKind(const std::string& kind) {
    return std::find(std::begin(kHeroKinds), std::end(kHeroKinds), kind) != std::end(kHeroKinds) ||
           IsSoldierLookKind(kind);
}

bool WriteHeroResource(const std::string& kind, Bytes& out) {
    if (kind == "hero") return WriteHeroClump(out);
    if (kind == "heroanim") return WriteHeroAnimations(out);
    if (kind == "heromsganim") return WriteHeroMessageTracks(out);
    if (kind == "twoboxes") return WriteTwoBoxes(out);
    if (kind == "hold") return WriteHold(out);
    if (kind == "soldier") return WriteSoldierClump(out);
    if (kind == "soldieranim") return WriteSoldierAnimations(out);
    if (kind == "soldiermsganim") return WriteSoldierMessageTracks(out);
    if (IsSoldierLookKind(kind)) return WriteSoldierLook(kind, out);
    if (kind == "helicopter") return WriteChopperClump(out);
    if (kind == "chopperanim") return WriteChopperAnimation(out);
    if (kind == "vaultmarker") return WriteVaultMarker(out);
    return false;
}

}  // namespace mklevel

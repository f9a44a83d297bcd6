// Attribute variables (176 numbered engine values of a strat) and public
// variables (frame slots a strat type exports under keys).
#include <cmath>
#include <cstring>

#include "basiccollider.h"
#include "gamedata.h"
#include "persistentdata.h"
#include "skeleton.h"
#include "stratmgr.h"
#include "stratregion.h"

using MathLib::Vec3f;

namespace {

constexpr int kAVarReadCount = 176;
// One less than the read count: index 175, the build address, can be read but not written.
constexpr int kAVarWriteCount = 175;

// The first index of each three-slot variable.
constexpr int kVectors[] = {8,  12, 16, 20,  24,  31,  39,  58,  62,  66, 76,
                            82, 92, 96, 128, 134, 149, 153, 157, 161, 166};

// True only for a vector's first index; its component indices, such as 9, count as single values.
bool IsVector(int i) {
    for (int v : kVectors)
        if (v == i) return true;
    return false;
}

// A full turn is 4096 units, so a quarter turn gives 1024.
float AngleUnits(float radians) { return radians * 4096.0f / (MathLib::gPI + MathLib::gPI); }
// Heading measured from +z towards +x: (0, 0, 1) gives 0 and (1, 0, 0) gives 1024.
float Yaw(const Vec3f& n) { return AngleUnits(std::atan2(n.x, n.z)); }
// Tilt away from straight up: (0, 1, 0) gives 0, a level direction 1024 and straight down 2048.
float Pitch(const Vec3f& n) { return AngleUnits(std::atan2(std::sqrt(n.x * n.x + n.z * n.z), n.y)); }

void Put(MurlVar* d, float x, float y, float z) {
    d[0].f = x;
    d[1].f = y;
    d[2].f = z;
}
void Put(MurlVar* d, const Vec3f& v) { Put(d, v.x, v.y, v.z); }

// The vector variable whose component i is (and which component), or -1.
int VectorOf(int i, int* component) {
    // A vector at v is followed by its x, y and z at v + 1 to v + 3. Index 10 belongs to vector 8
    // with component 10 - 8 - 1 = 1, its y. When nothing matches, *component is left unset.
    for (int v : kVectors)
        if (i > v && i <= v + 3) {
            *component = i - v - 1;
            return v;
        }
    return -1;
}

// Controller words in the order the attribute variables give them.
constexpr int kControllerOrder[11] = {
    CStratMgr::kCHeld,   CStratMgr::kCReleased, CStratMgr::kCPressed,    CStratMgr::kCLeftX,
    CStratMgr::kCLeftY,  CStratMgr::kCLeftMag,  CStratMgr::kCLeftAngle,  CStratMgr::kCRightX,
    CStratMgr::kCRightY, CStratMgr::kCRightMag, CStratMgr::kCRightAngle,
};

// The shared record that index 172 answers the address of.
u32 gModelHandle[2];

}  // namespace

// Tells how many slots a read fills, so a caller can reserve room; 0 marks an index that ReadAVar
// ignores.
int AVarSlots(int index) {
    if (index < 0 || index >= kAVarReadCount) return 0;
    return IsVector(index) ? 3 : 1;
}

// Searches in table order, so the first entry wins if a key occurs twice.
const CPublicVar* CStrat::FindPublicVar(u32 key) const {
    if (!mType || !mType->mPublicVars) return nullptr;
    const CPublicVar* v = mType->PublicVars();
    for (u32 i = 0; i < mType->mPublicVarCount; ++i)
        if (v[i].mKey == key) return &v[i];
    return nullptr;
}

void CStrat::ReadPublicVar(MurlVar* dst, CStrat*, u32 key) {
    const CPublicVar* v = FindPublicVar(key);
    // On an unknown key or a strat without a frame, dst keeps its old contents.
    if (!v || !mFrame) return;
    // A size other than 3 is treated as a single slot.
    u32 n = v->mSize == 3 ? 3 : 1;
    // Keeps the copy within the frame: with 10 slots, a vector at slot 7 just fits, and one at
    // slot 8 is refused.
    if (u32(v->mSlot) + n > mType->mFrameSize) return;
    std::memcpy(dst, &mFrame[v->mSlot], n * 4);
}

void CStrat::WritePublicVar(CStrat*, u32 key, const MurlVar* src) {
    const CPublicVar* v = FindPublicVar(key);
    if (!v || !mFrame) return;
    u32 n = v->mSize == 3 ? 3 : 1;
    // The same bound as in ReadPublicVar; here it stops a write past the frame's end.
    if (u32(v->mSlot) + n > mType->mFrameSize) return;
    std::memcpy(&mFrame[v->mSlot], src, n * 4);
}

// Component indices are resolved first, then waypoint words, then the switch, and last the
// controller range. The requester matters only to the direction and distance values, 122 to 127.
void CStrat::ReadAVar(MurlVar* d, CStrat* requester, int i) {
    if (i < 0 || i >= kAVarReadCount) return;
    int component;
    if (int v = VectorOf(i, &component); v >= 0) {
        MurlVar all[3];
        std::memset(all, 0, sizeof all);
        // Reads the whole vector and picks one slot. The recursion is one level deep, because a
        // vector's first index is never a component of another.
        ReadAVar(all, requester, v);
        d[0] = all[component];
        return;
    }
    CStratMgr& m = *mMgr;
    const Vec3f pos = mPos.pos.XYZ();
    // Without a requester the strat measures from itself, so the distances come out as 0.
    const Vec3f from = requester ? requester->mPos.pos.XYZ() : pos;
    CWayPoint* wp = mWayPoint;
    // Null when there is no collider or it has no spheres; indices 82, 86 and 87 then give zeros.
    const STreeNode* sphere =
        mWallCollider && mWallCollider->Spheres().mCount > 0 ? &mWallCollider->Spheres().mNodes[0] : nullptr;
    if (i < 8) {  // waypoint data words
        d[0].u = wp ? wp->mData[i] : 0;
        return;
    }
    switch (i) {
    case 8: Put(d, pos); return;
    case 12:
        // The remainder keeps the sign of the angle: 5000 becomes 904, while -100 stays -100.
        Put(d, std::fmod(mPos.ang[0], 4096.0f), std::fmod(mPos.ang[1], 4096.0f),
            std::fmod(mPos.ang[2], 4096.0f));
        return;
    case 16: Put(d, AngleDiff(mPos.ang[0]), AngleDiff(mPos.ang[1]), AngleDiff(mPos.ang[2])); return;
    case 20: Put(d, mOldPos.pos.XYZ()); return;
    case 24:
        Put(d, std::fmod(mOldPos.ang[0], 4096.0f), std::fmod(mOldPos.ang[1], 4096.0f),
            std::fmod(mOldPos.ang[2], 4096.0f));
        return;
    case 28: d[0].i = mSkeleton && mSkeleton->GetAnimationController(0) ? 1 : 0; return;
    case 29: d[0].i = (mStratFlags & kOnGround) ? 1 : 0; return;
    case 30: d[0].f = mAlphaMultiplier; return;
    case 31: Put(d, mScale.x, mScale.y, mScale.z); return;
    case 35: d[0].i = Suspended() ? 1 : 0; return;
    case 36: d[0].i = (mStratFlags & kNotDrawn1) ? 1 : 0; return;
    case 37: d[0].i = (mStratFlags & (kNotDrawn1 | kNotDrawn2)) ? 0 : 1; return;
    case 38: d[0].i = mCurrentAnim; return;
    case 39: Put(d, mRootMotion.x, mRootMotion.y, mRootMotion.z); return;
    case 43: d[0].f = mRootMotionYRot; return;
    case 44: d[0].u = mGroupMask; return;
    case 45: d[0].u = GameData.mSaveData ? ToAddr(GameData.mSaveData->mVars) : 0; return;
    case 46: d[0].u = mTouchMask; return;
    case 47: d[0].u = mReboundMask; return;
    case 48: d[0].u = Handle(m.mPendingExclusive); return;
    case 49: d[0].u = m.mPendingActiveGroups; return;
    case 50: d[0] = m.mWorld[CStratMgr::kWCollisionOff]; return;
    case 51: d[0] = m.mWorld[CStratMgr::kWGameSpeed]; return;
    case 52: d[0].u = Handle(wp); return;
    case 53: d[0].i = wp ? 1 : 0; return;
    case 54: {
        int n = 0;
        if (wp) {
            // Around the ring once; a chain that never comes back counts up to the pool's worth.
            CWayPoint* w = wp;
            // At an open end the walk resumes from the first node, so the count is the same from
            // each node of the chain: for A, B, C started at B, it visits B, C and A and gives 3.
            do {
                ++n;
                w = w->Next() ? w->Next() : w->GetFirst();
            } while (w != wp && n < 65536);
        }
        d[0].i = n;
        return;
    }
    case 55: {
        int n = 0;
        // Counts the node itself, so the first node of a chain gives 1, and no waypoint gives 0.
        if (wp)
            for (CWayPoint* w = wp; w && n < 65536; w = w->Prev()) ++n;
        d[0].i = n;
        return;
    }
    // No waypoint gives 0, the same as a node that is not first; index 53 tells the two apart.
    case 56: d[0].i = wp ? (wp->Prev() ? 0 : 1) : 0; return;
    case 57: d[0].i = wp ? (wp->Next() ? 0 : 1) : 0; return;
    case 58:
        if (wp)
            Put(d, wp->mPos);
        else
            Put(d, 0, 0, 0);
        return;
    case 62:
        if (wp)
            Put(d, wp->mRot);
        else
            Put(d, 0, 0, 0);
        return;
    case 66: Put(d, mCollOffset.x, mCollOffset.y, mCollOffset.z); return;
    case 70: d[0].f = mCollRadius; return;
    case 71: d[0].f = mGroundHeight; return;
    case 72: d[0].i = mGroundHit; return;
    case 73:
    // Leaves d untouched, so the caller sees what the slot already held.
    case 74: return;
    case 75: d[0].u = Handle(mGroundStrat); return;
    case 76: Put(d, mGroundNormal); return;
    case 80: d[0].f = Yaw(mGroundNormal); return;
    case 81: d[0].f = Pitch(mGroundNormal); return;
    case 82:
        if (sphere)
            Put(d, sphere->mCentre.x, sphere->mCentre.y, sphere->mCentre.z);
        else
            Put(d, 0, 0, 0);
        return;
    case 86: d[0].f = sphere ? mWallCollider->InnerRadius(0) : 0.0f; return;
    case 87: d[0].f = sphere ? sphere->mR : 0.0f; return;
    case 88: d[0].f = Yaw(mWallNormal); return;
    case 89: d[0].f = Pitch(mWallNormal); return;
    case 90: d[0].i = mWallHit; return;
    case 91: d[0].u = Handle(mWallStrat); return;
    case 92: Put(d, mWallPoint); return;
    case 96: Put(d, mWallNormal); return;
    case 122: d[0].f = VectorAngY(from, pos); return;
    case 123: d[0].f = VectorAngX(from, pos); return;
    case 124: d[0].f = (pos - from).Length(); return;
    case 125: d[0].f = VectorDistXZ(from, pos); return;
    case 126: d[0].f = (pos - from).LengthSq(); return;
    case 127: d[0].f = VectorDistXZQ(from, pos); return;
    case 128: Put(d, mBonePos.x, mBonePos.y, mBonePos.z); return;
    case 132: d[0] = m.mWorld[CStratMgr::kWResetWord]; return;
    case 133: d[0].i = (GameData.mInitData.flags & 0x10) ? 1 : 0; return;
    case 134: Put(d, mRebound); return;
    case 138: d[0].f = GameData.mSaveData ? GameData.mSaveData->mSetting[0] : 0.0f; return;
    case 139: d[0] = m.mWorld[CStratMgr::kWFrameCounter]; return;
    case 140: d[0].u = Handle(CollideStrat); return;
    case 141: d[0].u = Handle(mLastSpawned); return;
    case 142: d[0].u = Handle(mParent); return;
    case 143: d[0] = m.mWorld[CStratMgr::kWRef3]; return;
    case 144: d[0] = m.mWorld[CStratMgr::kWPlayer]; return;
    case 145: d[0] = m.mWorld[CStratMgr::kWCamera]; return;
    case 146: d[0].u = Handle(this); return;
    case 147: d[0].f = MessageParam; return;
    case 148: d[0].u = Handle(MessageSender); return;
    case 149:
        if (!(mStratFlags & kUseQuat)) {
            // The table has 8192 steps a turn against 4096 angle units, hence the doubling.
            auto index = [](float a) { return MathLib::FloatToInt(a * (8192.0f / 4096.0f)); };
            int ix = index(mPos.ang[0]), iy = index(mPos.ang[1]);
            const float(&t)[10240] = MathLib::Sine_Table;
            // The mask wraps an index into one turn, negative ones included, and adding 0x800, a
            // quarter turn, reads the cosine from the sine table.
            float sx = t[ix & 0x1FFF], cx = t[(ix + 0x800) & 0x1FFF];
            float sy = t[iy & 0x1FFF], cy = t[(iy + 0x800) & 0x1FFF];
            // The third angle is not needed, as a turn about the forward axis does not move that
            // axis. Angles (0, 1024, 0) give (1, 0, 0).
            Put(d, sy * cx, sx, cy * cx);
            return;
        }
        // A strat that uses a quaternion has its forward direction taken from the matrix instead
        // of the angles.
        [[fallthrough]];
    case 153:
    case 157: {
        MathLib::Matrix mat;
        GetMatrix(mat, mPos);
        // Index 149 takes row 2, 153 row 0 and 157 row 1.
        int row = i == 149 ? 2 : i == 153 ? 0 : 1;
        Put(d, mat.m[row][0], mat.m[row][1], mat.m[row][2]);
        return;
    }
    case 161:
        for (int k = 0; k < 3; ++k) d[k] = m.mWorld[CStratMgr::kWWorldVector + k];
        return;
    case 165: d[0].u = Handle(mAttachedTo); return;
    case 166: Put(d, AttachToDeltaPos); return;
    case 170: d[0].f = AttachToDeltaYRot; return;
    case 171: d[0].u = MessageFlags; return;
    case 172:
        if (!mModel) {
            d[0].u = 0;
            return;
        }
        // The record is shared by all strats, so the address returned describes this model only
        // until index 172 is next read for a strat with a model.
        gModelHandle[0] = ToAddr(mModel);
        gModelHandle[1] = 0;
        d[0].u = ToAddr(gModelHandle);
        return;
    case 173: d[0].u = GameData.mInitData.flags; return;
    case 174: d[0].u = mSurfaceMask; return;
    case 175: d[0].u = ToAddr(GameData.mInitData.build); return;
    default: break;
    }
    // Two blocks of 11 words: 100 to 110 for the first controller and 111 to 121 for the second.
    // Index 113 gives (113 - 100) % 11 = 2, the pressed word of the second.
    if (i >= 100 && i <= 121) {
        int block = i <= 110 ? CStratMgr::kWController0 : CStratMgr::kWController1;
        d[0] = m.mWorld[block + kControllerOrder[(i - 100) % 11]];
    }
}

void CStrat::WriteAVar(CStrat*, int i, const MurlVar* s) {
    if (i < 0 || i >= kAVarWriteCount) return;
    int component;
    if (int v = VectorOf(i, &component); v >= 0) {
        // One component of a writable vector.
        MurlVar all[3];
        std::memset(all, 0, sizeof all);
        // Reads the other two components so that they survive the write. For vector 12 that read
        // reduces the angles, so writing 13 also turns a stored x angle of 5000 into 904.
        ReadAVar(all, nullptr, v);
        all[component] = s[0];
        // Only these vectors have a whole write below; a component of another vector is dropped
        // silently.
        if (v == 8 || v == 12 || v == 58 || v == 62 || v == 161) WriteAVar(nullptr, v, all);
        return;
    }
    CStratMgr& m = *mMgr;
    CWayPoint* wp = mWayPoint;
    auto mask = [&](u32& word) {
        // The comparison must come before the store: pairs are marked dirty only when the word
        // really changes, so rewriting the same mask costs nothing.
        if (word != s[0].u) m.mPairsDirty = true;
        word = s[0].u;
    };
    if (i < 8) {
        // Writes into the waypoint node itself, not a copy held by the strat, so anything else
        // that reads the node sees the change.
        if (wp) wp->mData[i] = s[0].u;
        return;
    }
    switch (i) {
    case 8:
        mPos.pos.x = s[0].f;
        mPos.pos.y = s[1].f;
        mPos.pos.z = s[2].f;
        return;
    case 12:
        for (int k = 0; k < 3; ++k) mPos.ang[k] = s[k].f;
        return;
    // Limited to 0 to 1: 1.5 is stored as 1 and -0.2 as 0.
    case 30: mAlphaMultiplier = s[0].f > 1.0f ? 1.0f : s[0].f < 0.0f ? 0.0f : s[0].f; return;
    case 44: mask(mGroupMask); return;
    case 46: mask(mTouchMask); return;
    case 47: mask(mReboundMask); return;
    // Strat handles go through the manager's PoolElement, here and for 141 to 145 and 165; the
    // waypoint in index 52 is converted directly.
    case 48: m.mPendingExclusive = m.PoolElement(s[0].u); return;
    case 49: m.mPendingActiveGroups = s[0].u; return;
    case 50: mask(m.mWorld[CStratMgr::kWCollisionOff].u); return;
    case 51: m.mWorld[CStratMgr::kWGameSpeed] = s[0]; return;
    case 52: mWayPoint = FromHandle<CWayPoint>(s[0].u); return;
    case 58:
        // Moves the node in place; without a waypoint the write is dropped.
        if (wp) wp->mPos = Vec3f(s[0].f, s[1].f, s[2].f);
        return;
    case 62:
        if (wp) wp->mRot = Vec3f(s[0].f, s[1].f, s[2].f);
        return;
    case 138:
        if (GameData.mSaveData) GameData.mSaveData->mSetting[0] = s[0].f;
        return;
    case 139: m.mWorld[CStratMgr::kWFrameCounter] = s[0]; return;
    case 141: mLastSpawned = m.PoolElement(s[0].u); return;
    case 142: mParent = m.PoolElement(s[0].u); return;
    // These three world references are set through SetWorldStrat, not by storing into mWorld as
    // the plain words above are.
    case 143: m.SetWorldStrat(CStratMgr::kWRef3, m.PoolElement(s[0].u)); return;
    case 144: m.SetWorldStrat(CStratMgr::kWPlayer, m.PoolElement(s[0].u)); return;
    case 145: m.SetWorldStrat(CStratMgr::kWCamera, m.PoolElement(s[0].u)); return;
    case 161:
        for (int k = 0; k < 3; ++k) m.mWorld[CStratMgr::kWWorldVector + k] = s[k];
        return;
    case 165: mAttachedTo = m.PoolElement(s[0].u); return;
    // Only the low 8 bits are kept, so 0x1FF is stored as 0xFF.
    case 174: mSurfaceMask = u8(s[0].u); return;
    // An index that can only be read, such as 16 or 146, is ignored without any sign to the
    // caller.
    default: return;
    }
}

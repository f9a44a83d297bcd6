// Deformers: objects that recompute a model's vertex data in place before it
// is drawn. A Skin blends each vertex between up to three bone matrices on
// VU0; a TMorph adds weighted morph-target offsets to a base shape on the EE.
// Both come ready-made inside WAD data; their virtual-table word is set
// through the WAD pointer table at load.
#pragma once
#include <cstddef>

#include "types.h"

class model;

namespace MathLib {
struct Matrix;
}

class TModelUpdater;

// A deformer kind's table: a word nothing calls, then Update.
struct TModelUpdaterVtbl {
    const void* mSlot0;
    void (*Update)(TModelUpdater&, model* m, MathLib::Matrix* boneMatrices);
};

// The head of every deformer: its virtual-table word.
class TModelUpdater {
public:
    void Update(model* m, MathLib::Matrix* boneMatrices) { Vtbl().Update(*this, m, boneMatrices); }
    const TModelUpdaterVtbl& Vtbl() const;

    u32 mVtbl;
};
static_assert(sizeof(TModelUpdater) == 4);

// A run of vertices in the model's drawing data.
struct SkinVertexGroup {
    u16 mPositionOffset;  // skin: from the previous group's positions; morph: from the model
    i16 mNormalOffset;    // from the group's positions; 0 = no normals
    u16 mVertexCount;
};
static_assert(sizeof(SkinVertexGroup) == 6);
static_assert(offsetof(SkinVertexGroup, mNormalOffset) == 2 && offsetof(SkinVertexGroup, mVertexCount) == 4);

// A skin source vertex. The three matrix addresses (quadword addresses in
// VU0 data memory) select the matrices of the next vertex of its batch; the
// batch's last vertex selects those of its first.
struct SkinVertex {
    float mX, mY, mZ;
    u32 mMatrixA;
    i16 mNx, mNy, mNz;  // 4,096 = 1.0
    i16 mMatrixB;
    i16 mWa, mWb, mWc;  // 4,096 = 1.0
    i16 mMatrixC;
};
static_assert(sizeof(SkinVertex) == 32);
static_assert(offsetof(SkinVertex, mMatrixA) == 12 && offsetof(SkinVertex, mNx) == 16 &&
              offsetof(SkinVertex, mMatrixB) == 22 && offsetof(SkinVertex, mWa) == 24 &&
              offsetof(SkinVertex, mMatrixC) == 30);

// Vertices sharing one palette of up to kSkinMaxMatrices bone matrices.
struct SkinBatch {
    i32 mMatrixCount;
    u32 mMatrixIndices;  // const i16[mMatrixCount]: bones into the bone matrices
    u32 mVertices;       // SkinVertex[mVertexCount]
    i32 mVertexCount;
};
static_assert(sizeof(SkinBatch) == 16);
static_assert(offsetof(SkinBatch, mMatrixIndices) == 4 && offsetof(SkinBatch, mVertices) == 8 &&
              offsetof(SkinBatch, mVertexCount) == 12);

// Source vertices go through scratch memory in chunks of this many.
constexpr int kSkinChunkVertices = 168;
// Bone matrices that fit VU0 data memory.
constexpr int kSkinMaxMatrices = 64;
// Scratch memory: the two input buffers and the staged results.
constexpr u32 kSkinInputBuffer0 = 0x0000;
constexpr u32 kSkinInputBuffer1 = 0x2000;
constexpr u32 kSkinStagedPositions = 0x1540;
constexpr u32 kSkinStagedNormals = 0x1D40;

// The VU0 code manager's two calls as skinning makes them; start-up hands
// Skin::Init the VU0 manager.
class SkinCodeManager {
public:
    virtual ~SkinCodeManager() = default;
    virtual int AssignIdForMicroCode(unsigned int* start, unsigned int* end) = 0;
    virtual void SetMicroCode(int id) = 0;
};

class Skin {
public:
    // Registers the skinning microprogram with the VU0 code manager.
    static void Init(SkinCodeManager* codeManager);
    // Recomputes the model's skinned positions and normals.
    void Update(model* m, MathLib::Matrix* boneMatrices);

    const SkinVertexGroup* GetGroups() const;
    const SkinBatch* GetBatches() const;

    TModelUpdater mBase;
    u32 mGroupCount;
    u32 mGroups;  // SkinVertexGroup[mGroupCount]
    i32 mBatchCount;
    u32 mBatches;  // SkinBatch[mBatchCount]

    static int fSkinMicrocodeID;
    static const TModelUpdaterVtbl kVtbl;
    static void InstallVirtualTable();

private:
    static SkinCodeManager* sCodeManager;
};
static_assert(sizeof(Skin) == 20);
static_assert(offsetof(Skin, mGroupCount) == 4 && offsetof(Skin, mGroups) == 8 &&
              offsetof(Skin, mBatchCount) == 12 && offsetof(Skin, mBatches) == 16);

// The write cursor over a skin's groups. Vertices beyond the last group are
// dropped.
class TSkinUpdater {
public:
    TSkinUpdater(Skin* s, model* m);
    // Copies n results (12-byte positions, 3-byte normals) into the model.
    void Write(const u8* positions, const u8* normals, int n);

private:
    void NextGroup();

    const SkinVertexGroup* mGroup;
    const SkinVertexGroup* mEnd;
    i32 mDone;  // vertices written into the current group
    u8* mPositions;
    u8* mNormals;  // null = none
};

class TMorph {
public:
    // Blends the shapes into the model while updates are pending.
    void Update(model* m);

    TModelUpdater mBase;
    u32 mGroupCount;
    u32 mGroups;  // SkinVertexGroup[mGroupCount]
    i32 mPendingUpdates;
    u32 mReserved16;
    u32 mShapeCount;  // N; shape 0 is the base
    u32 mShapes;      // u32[N]: vertex arrays of 12-byte positions
    u32 mWeights;     // float[N]

    static const TModelUpdaterVtbl kVtbl;
    static void InstallVirtualTable();
};
static_assert(sizeof(TMorph) == 32);
static_assert(offsetof(TMorph, mGroupCount) == 4 && offsetof(TMorph, mGroups) == 8 &&
              offsetof(TMorph, mPendingUpdates) == 12 && offsetof(TMorph, mShapeCount) == 20 &&
              offsetof(TMorph, mShapes) == 24 && offsetof(TMorph, mWeights) == 28);

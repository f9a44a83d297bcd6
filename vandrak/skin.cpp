/*
 * Writes deformed vertices into a model, either by skinning or by morphing. Skin::Update streams
 * each batch through scratchpad memory in chunks, has a VU0 microprogram transform them with the
 * batch's bone matrices, and hands the staged results to a TSkinUpdater, which spreads them over
 * the model's vertex groups. TMorph::Update adds weighted shapes to a base shape on the main
 * processor. Both are reached through function tables whose addresses gInstaller puts into
 * gWadPointerTable at start-up.
 */
#include "skin.h"

#include <algorithm>
#include <cstring>

#include "Ps2/skinmicro.h"
#include "matrix.h"
#include "ps2/addr.h"
#include "ps2/dma_lib.h"
#include "ps2/kernel.h"
#include "ps2/vu.h"
#include "wadfile.h"

const TModelUpdaterVtbl& TModelUpdater::Vtbl() const { return *FromAddr<const TModelUpdaterVtbl>(mVtbl); }

// ---- Skin ----

int Skin::fSkinMicrocodeID = -1;
SkinCodeManager* Skin::sCodeManager = nullptr;

// Has to run before Update for the microprogram to be selected. With a null manager the ID is -1
// and Update skips the selection.
void Skin::Init(SkinCodeManager* codeManager) {
    sCodeManager = codeManager;
    fSkinMicrocodeID = codeManager ? codeManager->AssignIdForMicroCode(Skin_DMA_Start, Skin_DMA_End) : -1;
}

const SkinVertexGroup* Skin::GetGroups() const { return FromAddr<const SkinVertexGroup>(mGroups); }
const SkinBatch* Skin::GetBatches() const { return FromAddr<const SkinBatch>(mBatches); }

namespace {

// On the PS2 this is the DMA channel from main memory to scratchpad.
constexpr int kToScratchChannel = 9;

u8* Scratch(u32 offset) { return ps2::g_scratchpad + offset; }

// Only starts the transfer, whose length is counted in quadwords of 16 bytes. The caller has to
// sync the channel before it reads the chunk or starts another.
void StartChunk(sceDmaChan* ch, const SkinVertex* src, int count, u32 offset) {
    ch->sadr = offset;
    sceDmaSendN(ch, src, count * int(sizeof(SkinVertex) / 16));
}

// The batch's palette into VU0 data memory from quadword 0. What does not
// fit VU0 is left out, and a negative bone number gives the identity.
void UploadMatrices(const SkinBatch& b, const MathLib::Matrix* bones) {
    ps2::vu::Vu& vu = ps2::vu::Unit(0);
    const int n = std::clamp(b.mMatrixCount, 0, kSkinMaxMatrices);
    const i16* index = n ? FromAddr<const i16>(b.mMatrixIndices) : nullptr;
    for (int i = 0; i < n; ++i) {
        const MathLib::Matrix& m = index[i] >= 0 ? bones[index[i]] : MathLib::Matrix::_identity;
        // A matrix fills four quadwords, so palette entry 5 starts at quadword 20.
        std::memcpy(vu.Q(4 * u32(i)), &m, sizeof(MathLib::Matrix));
    }
}

// A vertex fills two registers. A null one loads zeros, so the unused half of a pair does not keep
// values from an earlier vertex.
void FeedVertex(int reg, const SkinVertex* v) {
    float q[8] = {};
    if (v) std::memcpy(q, v, sizeof(q));
    Vu0WriteVf(reg, q);
    Vu0WriteVf(reg + 1, q + 4);
}

// Runs the microprogram over one chunk in scratch memory and stages its
// results there.
void SkinChunk(const SkinVertex* in, int count) {
    Vu0WriteControl(4, u32(count));
    u8* positions = Scratch(kSkinStagedPositions);
    u8* normals = Scratch(kSkinStagedNormals);
    // Vertices go through in pairs. A chunk of 5 takes three calls, and the last one stores a
    // single result.
    for (int i = 0; i < count; i += 2) {
        FeedVertex(kSkinVfIn, &in[i]);
        FeedVertex(kSkinVfIn + 2, i + 1 < count ? &in[i + 1] : nullptr);
        // The entry points are counted in instruction pairs of 8 bytes, hence the factor. The
        // first pair of a chunk enters at a different point from the later ones.
        Vu0CallMs(8 * (i == 0 ? kSkinUpdate3Pair : kSkinUpdate3LoopPair));
        for (int k = 0; k < 2 && i + k < count; ++k) {
            float pos[4], raw[4];
            i32 normal[4];
            Vu0ReadVf(kSkinVfOut + 2 * k, pos);
            Vu0ReadVf(kSkinVfOut + 2 * k + 1, raw);
            std::memcpy(normal, raw, sizeof(normal));
            std::memcpy(positions + 12 * (i + k), pos, 12);
            // The normal's lanes hold integers, which is why their bits are copied and not
            // converted from float. The low byte is kept, so -1 is stored as 0xFF.
            for (int c = 0; c < 3; ++c) normals[3 * (i + k) + c] = u8(normal[c]);
        }
    }
}

}  // namespace

// One writer serves all the batches, so their vertices form a single run in batch order and a
// group may begin or end in the middle of a batch.
void Skin::Update(model* m, MathLib::Matrix* boneMatrices) {
    if (sCodeManager) sCodeManager->SetMicroCode(fSkinMicrocodeID);
    TSkinUpdater writer(this, m);
    sceDmaChan* toScratch = sceDmaGetChan(kToScratchChannel);
    const SkinBatch* batches = mBatchCount > 0 ? GetBatches() : nullptr;

    for (int b = 0; b < mBatchCount; ++b) {
        const SkinBatch& batch = batches[b];
        const int total = std::max(batch.mVertexCount, 0);
        if (total == 0) continue;
        const SkinVertex* src = FromAddr<const SkinVertex>(batch.mVertices);
        // Interrupts stay off while a batch uses VU0 and the scratchpad, and come back on between
        // batches only if they were on before.
        const int wasEnabled = DIntr();

        u32 buffer = kSkinInputBuffer0;
        StartChunk(toScratch, src, std::min(total, kSkinChunkVertices), buffer);
        UploadMatrices(batch, boneMatrices);
        // The first vertex takes the matrices its batch's last one selects.
        const SkinVertex& last = src[total - 1];
        // Read from main memory, because the batch's last vertex may lie outside the first chunk.
        // These registers are set once a batch; SkinChunk itself sets only register 4.
        Vu0WriteControl(1, last.mMatrixA);
        Vu0WriteControl(2, u16(last.mMatrixB));
        Vu0WriteControl(3, u16(last.mMatrixC));

        for (int done = 0; done < total;) {
            const int count = std::min(total - done, kSkinChunkVertices);
            // The current chunk must have arrived before it is skinned, and the channel must be
            // idle before the next transfer starts. The last round starts none, so no transfer is
            // left running after the loop.
            sceDmaSync(toScratch, 0, 0);
            // The XOR switches between the two input buffers, so the next chunk loads into one
            // while the other is skinned.
            const u32 next = buffer ^ (kSkinInputBuffer0 ^ kSkinInputBuffer1);
            const int following = std::min(total - done - count, kSkinChunkVertices);
            if (following > 0) StartChunk(toScratch, src + done + count, following, next);
            SkinChunk(reinterpret_cast<const SkinVertex*>(Scratch(buffer)), count);
            writer.Write(Scratch(kSkinStagedPositions), Scratch(kSkinStagedNormals), count);
            done += count;
            buffer = next;
        }
        if (wasEnabled == 1) EIntr();
    }
}

namespace {

void UpdateSkin(TModelUpdater& self, model* m, MathLib::Matrix* boneMatrices) {
    // The cast adjusts no address, so it relies on the TModelUpdater part lying at the very start
    // of Skin.
    reinterpret_cast<Skin&>(self).Update(m, boneMatrices);
}

}  // namespace

const TModelUpdaterVtbl Skin::kVtbl = {nullptr, UpdateSkin};

void Skin::InstallVirtualTable() { gWadPointerTable[kWadPtrSkinVtbl] = ToAddr(&kVtbl); }

// ---- TSkinUpdater ----

TSkinUpdater::TSkinUpdater(Skin* s, model* m)
    : mGroup(s->mGroupCount ? s->GetGroups() : nullptr),
      mEnd(mGroup ? mGroup + s->mGroupCount : nullptr),
      mDone(0),
      mPositions(nullptr),
      mNormals(nullptr) {
    // Without groups both pointers are null and therefore equal, and Write then does nothing.
    if (mGroup == mEnd) return;
    // Written through the uncached-accelerated view, so that the model's
    // DMA sees the data without a cache flush.
    mPositions = UNCACHED_ACCEL(reinterpret_cast<u8*>(m)) + mGroup->mPositionOffset;
    // The normal offset counts from the group's positions, and 0 means that the group has no
    // normals.
    mNormals = mGroup->mNormalOffset ? mPositions + mGroup->mNormalOffset : nullptr;
}

void TSkinUpdater::NextGroup() {
    ++mGroup;
    mDone = 0;
    if (mGroup == mEnd) return;
    mPositions += mGroup->mPositionOffset;
    mNormals = mGroup->mNormalOffset ? mPositions + mGroup->mNormalOffset : nullptr;
}

// Splits a run wherever a group ends: with 10 vertices left in the group, a run of 16 is copied as
// 10 and then 6. An empty group is passed over with a copy of 0, and vertices beyond the last
// group are dropped.
void TSkinUpdater::Write(const u8* positions, const u8* normals, int n) {
    while (n > 0 && mGroup != mEnd) {
        const int take = std::min(int(mGroup->mVertexCount) - mDone, n);
        std::memcpy(mPositions + 12 * mDone, positions, 12 * size_t(take));
        if (mNormals) std::memcpy(mNormals + 3 * mDone, normals, 3 * size_t(take));
        positions += 12 * take;
        normals += 3 * take;
        n -= take;
        mDone += take;
        if (mDone == mGroup->mVertexCount) NextGroup();
    }
}

// ---- TMorph ----

void TMorph::Update(model* m) {
    // Each call uses up one pending update, even when there is nothing to write. At 0 the model
    // keeps its last shape, so new weights show only after the count is raised.
    if (mPendingUpdates == 0) return;
    --mPendingUpdates;
    // Without even a base shape there is nothing to write.
    if (mGroupCount == 0 || mShapeCount == 0) return;
    const SkinVertexGroup* groups = FromAddr<const SkinVertexGroup>(mGroups);
    const u32* shapes = FromAddr<const u32>(mShapes);
    const float* weights = FromAddr<const float>(mWeights);
    const float* base = FromAddr<const float>(shapes[0]);
    u8* modelBase = reinterpret_cast<u8*>(m);

    // v runs on across the groups because a shape is one array for all of them. After a first
    // group of 4 vertices, the second starts at float 12.
    u32 v = 0;
    for (u32 g = 0; g < mGroupCount; ++g) {
        u8* dst = modelBase + groups[g].mPositionOffset;
        for (u32 i = 0; i < groups[g].mVertexCount; ++i, ++v, dst += 12) {
            float out[3] = {base[3 * v], base[3 * v + 1], base[3 * v + 2]};
            for (u32 k = 2; k < mShapeCount; ++k) {
                const float* s = FromAddr<const float>(shapes[k]);
                const float w = weights[k - 1];
                // Shapes are added as differences from the base: a value of 2 at weight 0.5 moves
                // the coordinate by 1.
                for (int c = 0; c < 3; ++c) out[c] += s[3 * v + c] * w;
            }
            std::memcpy(dst, out, 12);
        }
    }
}

namespace {

void UpdateMorph(TModelUpdater& self, model* m, MathLib::Matrix*) {
    reinterpret_cast<TMorph&>(self).Update(m);
}

// Runs during static initialisation. Only the addresses of the tables are taken, so it does not
// matter that TMorph::kVtbl is defined further down.
struct Installer {
    Installer() {
        Skin::InstallVirtualTable();
        TMorph::InstallVirtualTable();
    }
} gInstaller;

}  // namespace

const TModelUpdaterVtbl TMorph::kVtbl = {nullptr, UpdateMorph};

void TMorph::InstallVirtualTable() { gWadPointerTable[kWadPtrMorphVtbl] = ToAddr(&kVtbl); }

/*
 * Fills render-state vectors, which are plain copies of device render states, and sorts raw
 * records in place by a 32-bit key. A default vector lives in the pipeline module block: it is
 * seeded from a constant while the engine is not yet started, and afterwards copied out to other
 * vectors, while a second path queries the states from the device instead. Handing out the default
 * needs both a started engine and an existing module block. The two sorts are independent of the
 * vectors; they share one argument check and the same key and swap helpers, and leave keys
 * ascending.
 */
#include "pipe/p2/vxrenderstate.h"

#include <cstring>

#include "pipe/p2/vxpipeline.h"
#include "plcore/vxengine.h"
#include "vxdevice.h"

namespace {

// Initialised by position, so the entries must keep the field order of VxRenderStateVector. The
// state 12 flag is the one left clear, and no raster is set.
const VxRenderStateVector builtInDefault = {
    vxRENDERSTATEFLAG_STATE5 | vxRENDERSTATEFLAG_STATE6 | vxRENDERSTATEFLAG_STATE8,
    2,
    5,
    6,
    nullptr,
    1,
    1,
    2,
    {255, 255, 255, 255},
    0,
    {255, 255, 255, 255},
};

bool engineStarted() { return ourGlobals.state == vxENGINESTATESTARTED; }

// Null when there is no module block; the callers treat that the same as an engine that is not
// started.
VxRenderStateVector *moduleDefault()
{
    _VxPipelineModuleBlock *block = _vxPipelineModuleBlock();
    return block != nullptr ? &block->defaultRenderState : nullptr;
}

VxUInt32 readState(VxInt32 state)
{
    // The getter's result is ignored, so the zero set here is what a state reads as if the query
    // leaves the value untouched.
    VxInt32 value = 0;
    VxRenderStateGet(state, &value);
    return VxUInt32(value);
}

VxRGBA readColour(VxInt32 state)
{
    // Colours come back as four bytes that need not be word aligned.
    VxUInt8 bytes[4] = {};
    VxRenderStateGet(state, bytes);
    VxRGBA colour;
    std::memcpy(&colour, bytes, 4);
    return colour;
}

VxUInt32 keyAt(const VxUInt8 *records, VxUInt32 index, VxUInt32 stride, VxUInt32 keyOffset)
{
    VxUInt32 key;
    // Copied bytewise because stride and keyOffset need not put the key on a word boundary. The
    // index is widened before the multiplication so that a large array does not wrap at 32 bits.
    std::memcpy(&key, records + size_t(index) * stride + keyOffset, 4);
    return key;
}

void swapRecords(VxUInt8 *records, VxUInt32 a, VxUInt32 b, VxUInt32 stride)
{
    VxUInt8 *pa = records + size_t(a) * stride;
    VxUInt8 *pb = records + size_t(b) * stride;
    for (VxUInt32 i = 0; i < stride; i++) {
        VxUInt8 t = pa[i];
        pa[i] = pb[i];
        pb[i] = t;
    }
}

bool sortable(const void *records, VxUInt32 stride, VxUInt32 keyOffset, VxUInt32 minKey,
              VxUInt32 maxKey)
{
    // The whole four-byte key must lie inside the record: stride 12 allows offset 8 but not 9. The
    // sum is 64-bit because an offset near the 32-bit maximum would otherwise wrap to a small
    // number and pass. A key range that is empty, reversed or a single value is refused too, and
    // the sorts then return with the records untouched.
    return records != nullptr && uint64_t(stride) >= uint64_t(keyOffset) + 4 && minKey < maxKey;
}

} // namespace

VxRenderStateVector *_vxRenderStateVectorSetDefault(VxRenderStateVector *vector)
{
    if (vector == nullptr) {
        _vxErrorPost(0, VX_E_BADARG);
        return nullptr;
    }
    // The module's own vector is a special argument. Before the engine is started it is the only
    // one accepted and receives the built-in constant; once started it is returned unchanged, and
    // any other vector gets a copy of it.
    VxRenderStateVector *own = moduleDefault();
    if (engineStarted() && own != nullptr) {
        if (vector != own) {
            *vector = *own;
        }
        return vector;
    }
    if (vector != own) {
        _vxErrorPost(0, VX_E_NOTSTARTED);
        return nullptr;
    }
    *vector = builtInDefault;
    return vector;
}

VxRenderStateVector *VxRenderStateVectorLoadDriverState(VxRenderStateVector *vector)
{
    if (vector == nullptr) {
        _vxErrorPost(0, VX_E_BADARG);
        return nullptr;
    }
    // Cleared first because the loop below only ever sets bits, and a vector from
    // VxRenderStateVectorCreate arrives uninitialised.
    vector->flags = 0;
    const struct {
        VxInt32 state;
        VxUInt32 bit;
    } flagStates[] = {{vxRENDERSTATETEXTUREPERSPECTIVE, vxRENDERSTATEFLAG_STATE5},
                      {vxRENDERSTATEZTESTENABLE, vxRENDERSTATEFLAG_STATE6},
                      {vxRENDERSTATEZWRITEENABLE, vxRENDERSTATEFLAG_STATE8},
                      {vxRENDERSTATEVERTEXALPHAENABLE, vxRENDERSTATEFLAG_STATE12}};
    for (const auto &f : flagStates) {
        if (readState(f.state) != 0) {
            vector->flags |= f.bit;
        }
    }
    vector->shadeMode = readState(vxRENDERSTATESHADEMODE);
    vector->sourceBlend = readState(vxRENDERSTATESRCBLEND);
    vector->destBlend = readState(vxRENDERSTATEDESTBLEND);
    void *raster = nullptr;
    VxRenderStateGet(vxRENDERSTATETEXTURERASTER, &raster);
    vector->textureRaster = raster;
    VxInt32 address = 0;
    // One successful combined query serves both axes. If it fails, U and V are read separately, so
    // they may differ.
    if (VxRenderStateGet(vxRENDERSTATETEXTUREADDRESS, &address)) {
        vector->textureAddressU = vector->textureAddressV = VxUInt32(address);
    } else {
        vector->textureAddressU = readState(vxRENDERSTATETEXTUREADDRESSU);
        vector->textureAddressV = readState(vxRENDERSTATETEXTUREADDRESSV);
    }
    vector->textureFilter = readState(vxRENDERSTATETEXTUREFILTER);
    vector->state13Colour = readColour(13);
    vector->fogType = readState(vxRENDERSTATEFOGTYPE);
    vector->fogColour = readColour(vxRENDERSTATEFOGCOLOUR);
    return vector;
}

const VxRenderStateVector *VxRenderStateVectorGetDefault()
{
    if (!engineStarted() || moduleDefault() == nullptr) {
        _vxErrorPost(0, VX_E_NOTSTARTED);
        return nullptr;
    }
    // This is the module's storage, not a copy, so later changes to the default show through the
    // pointer and the caller must not free it.
    return moduleDefault();
}

// The caller owns the result and releases it with VxRenderStateVectorDestroy. A started engine is
// required even when the values come from the device.
VxRenderStateVector *VxRenderStateVectorCreate(VxBool fromDevice)
{
    if (!engineStarted() || moduleDefault() == nullptr) {
        _vxErrorPost(0, VX_E_NOTSTARTED);
        return nullptr;
    }
    auto *vector = static_cast<VxRenderStateVector *>(_vxMalloc(sizeof(VxRenderStateVector)));
    if (vector == nullptr) {
        _vxErrorPost(0, VX_E_NOMEM);
        return nullptr;
    }
    if (!fromDevice) {
        *vector = *moduleDefault();
    } else if (VxRenderStateVectorLoadDriverState(vector) == nullptr) {
        _vxFree(vector);
        return nullptr;
    }
    return vector;
}

void VxRenderStateVectorDestroy(VxRenderStateVector *vector)
{
    if (vector == nullptr) {
        _vxErrorPost(0, VX_E_BADARG);
        return;
    }
    // Only the vector's memory goes; the raster it points to is left alone. Pass vectors from
    // VxRenderStateVectorCreate, not the module default, which lies inside a larger block.
    _vxFree(vector);
}

void _vxResortRadix(void *records, VxUInt32 count, VxUInt32 stride, VxUInt32 keyOffset,
                    VxUInt32 minKey, VxUInt32 maxKey)
{
    if (!sortable(records, stride, keyOffset, minKey, maxKey)) {
        return;
    }
    auto *r = static_cast<VxUInt8 *>(records);
    constexpr VxUInt32 smallPart = 5;

    // 1. Partition by the key bits, highest first, until parts are small.
    if (count > smallPart) {
        VxInt32 bit = 0;
        // Partitioning starts at the highest set bit of maxKey, for example bit 4 (16) when maxKey
        // is 20. maxKey exceeds minKey here, so it is nonzero and a bit is found. Higher bits in
        // out-of-range keys are left to the insertion pass.
        for (VxInt32 b = 31; b >= 0; b--) {
            if (maxKey & (1u << b)) {
                bit = b;
                break;
            }
        }
        struct Range {
            VxUInt32 first, last;
            VxInt32 bit;
        };
        // The lower part is pushed last and popped first, so at most one upper part waits per bit
        // level and the stack cannot outgrow 66 entries.
        Range stack[33 * 2];
        VxUInt32 depth = 0;
        stack[depth++] = {0, count - 1, bit};
        while (depth > 0) {
            Range p = stack[--depth];
            VxUInt32 mask = 1u << p.bit;
            VxUInt32 lo = p.first;
            VxUInt32 hi = p.last + 1; // one past
            while (true) {
                while (lo < hi && !(keyAt(r, lo, stride, keyOffset) & mask)) {
                    lo++;
                }
                while (hi > lo && (keyAt(r, hi - 1, stride, keyOffset) & mask)) {
                    hi--;
                }
                if (lo >= hi) {
                    break;
                }
                // Here lo has the bit set and hi - 1 has it clear, so one swap settles both. With
                // bit 4, keys 3 18 7 20 1 9 become 3 9 7 1 20 18 after two swaps. Such
                // long-distance swaps mean equal keys may lose their original order.
                swapRecords(r, lo, hi - 1, stride);
            }
            // [first, lo) has the bit clear, [lo, last] has it set.
            if (p.bit > 0) {
                VxUInt32 lowerCount = lo - p.first;
                VxUInt32 upperCount = p.last + 1 - lo;
                if (upperCount > smallPart) {
                    stack[depth++] = {lo, p.last, p.bit - 1};
                }
                if (lowerCount > smallPart) {
                    stack[depth++] = {p.first, lo - 1, p.bit - 1}; // continued first
                }
            }
        }
    }

    // 2. Bring the smallest key of the first window to the front.
    if (count > 1) {
        VxUInt32 window = count < smallPart ? count : smallPart;
        // Scanning backwards with <= picks the earliest of equal keys. For in-range keys the front
        // part holds at most five records or equal keys, so the window contains the overall
        // minimum and the insertion below rarely has to reach the front.
        VxUInt32 best = window - 1;
        for (VxUInt32 i = window - 1; i-- > 0;) {
            if (keyAt(r, i, stride, keyOffset) <= keyAt(r, best, stride, keyOffset)) {
                best = i;
            }
        }
        if (best != 0) {
            swapRecords(r, 0, best, stride);
        }
    }

    // 3. Straight insertion. The bound check keeps keys outside the given
    // range from running off the front.
    for (VxUInt32 i = 1; i < count; i++) {
        for (VxUInt32 j = i;
             j > 0 && keyAt(r, j - 1, stride, keyOffset) > keyAt(r, j, stride, keyOffset); j--) {
            swapRecords(r, j - 1, j, stride);
        }
    }
}

void _vxResortSelection(void *records, VxUInt32 count, VxUInt32 stride, VxUInt32 keyOffset,
                        VxUInt32 minKey, VxUInt32 maxKey)
{
    if (!sortable(records, stride, keyOffset, minKey, maxKey)) {
        return;
    }
    auto *r = static_cast<VxUInt8 *>(records);
    // Writing the bound as first + 1 < count lets counts of 0 and 1 fall straight through. Each
    // pass makes at most one swap, which suits large records, but that swap can reorder equal
    // keys.
    for (VxUInt32 first = 0; first + 1 < count; first++) {
        VxUInt32 best = first;
        for (VxUInt32 i = first + 1; i < count; i++) {
            if (keyAt(r, i, stride, keyOffset) < keyAt(r, best, stride, keyOffset)) {
                best = i;
            }
        }
        if (best != first) {
            swapRecords(r, first, best, stride);
        }
    }
}

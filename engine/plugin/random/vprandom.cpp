/*
 * Draws pseudo-random numbers by adding the word at one pointer into the word three places ahead
 * of it and stepping both pointers round a ring. Opening the module records the block's offset,
 * allocates the table and seeds it; closing frees the table. Drawing and seeding both reach the
 * state through that recorded offset, so neither can run before the module is open.
 */
#include "vprandom.h"

#include "plcore/vxengine.h"

namespace {

VxInt32 randomOffset = -1;

VpRandomState &state() { return *_vxEngineBlockAs<VpRandomState>(randomOffset); }

// Discarded after seeding so that the first values no longer show the
// congruential sequence.
constexpr VxInt32 seedWarmUp = 310;

} // namespace

VxUInt32 VpRandom()
{
    VpRandomState &s = state();
    *s.front += *s.rear;
    VxUInt32 result = *s.front >> 1;
    if (++s.front == s.end) {
        s.front = s.table;
        // No end check is needed: front wraps when leaving word 30, and rear then only moves from
        // 27 to 28.
        s.rear++;
    } else if (++s.rear == s.end) {
        s.rear = s.table;
    }
    return result;
}

void VpRandomSeed(VxUInt32 seed)
{
    VpRandomState &s = state();
    s.table[0] = seed;
    for (VxInt32 i = 1; i < vpRANDOMTABLESIZE; i++) {
        s.table[i] = s.table[i - 1] * 1103515245u + 12345u;
    }
    s.rear = s.table;
    s.front = s.table + vpRANDOMLAG;
    for (VxInt32 i = 0; i < seedWarmUp; i++) {
        VpRandom();
    }
}

void *_vpRandomModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    // Must be set before seeding, which finds the state through it.
    randomOffset = offset;
    auto *s = static_cast<VpRandomState *>(_vxEngineBlock(globals, offset));
    s->table = static_cast<VxUInt32 *>(_vxMalloc(vpRANDOMTABLESIZE * sizeof(VxUInt32)));
    if (s->table == nullptr) {
        return nullptr;
    }
    s->end = s->table + vpRANDOMTABLESIZE;
    VpRandomSeed(vpRANDOMDEFAULTSEED);
    return globals;
}

void *_vpRandomModuleClose(void *globals, VxInt32 offset, VxInt32)
{
    auto *s = static_cast<VpRandomState *>(_vxEngineBlock(globals, offset));
    _vxFree(s->table);
    *s = VpRandomState{nullptr, nullptr, nullptr, nullptr};
    return globals;
}

VxBool VpRandomPluginAttach()
{
    return VxEngineRegisterPlugin(sizeof(VpRandomState), vpID_RANDOMPLUGIN, _vpRandomModuleOpen,
                                  _vpRandomModuleClose) >= 0;
}

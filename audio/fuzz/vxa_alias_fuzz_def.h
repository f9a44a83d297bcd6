// The definition the alias fuzz target and its seed writer share: a voice
// with an int32 and a real input, its aliases kept.
#pragma once
#include <cstdlib>
#include <cstring>

#include "plcore/vxmemory.h"
#include "vxa_core_ee.h"

namespace vxa_alias_fuzz {

inline constexpr ee::VxaUUID kVoiceId{0x70ce, 1, 2, {3}};
inline constexpr ee::VxaUUID kGainIn{0x61, 0, 0, {1}}, kPitchIn{0x62, 0, 0, {2}};

inline ee::VxaObj* Store(ee::VxaObj* o, uint32_t index, void* v) {
    memcpy(static_cast<uint8_t*>(o->data) + 4 * index, v, 4);
    return o;
}

// Opens the core and makes the definition; null when that fails.
inline ee::VxaObjDef* OpenVoice() {
    using namespace ee;
    static const VxMemoryInterface heap{&std::malloc, &std::free, &std::realloc, &std::calloc};
    static VxaParamDesc inputs[2] = {{{&kGainIn, "gain", 0}, {&vxaPARAMTYPE_INT32, 1}, &Store},
                                     {{&kPitchIn, "pitch", 0}, {&vxaPARAMTYPE_REAL, 1}, &Store}};
    if (!_vxaCoreOpen(&heap, 1)) return nullptr;
    VxaObjDef* def =
        VxaObjDefCreate(nullptr, kVxaDefHasInterfaceData | kVxaDefHasAliases, nullptr, nullptr, nullptr);
    if (!def) return nullptr;
    VxaObjDefAssignID(def, &kVoiceId, "voice");
    def->instanceLayout = VxaInstanceLayout(8, 2);
    return VxaObjDefSetupParams(def, inputs, 2, nullptr, 0);
}

}  // namespace vxa_alias_fuzz

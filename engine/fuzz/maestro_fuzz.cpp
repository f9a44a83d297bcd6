// Fuzz target: a maestro chunk read by VtMaestroStreamRead. A maestro that
// reads is played for a few steps with pointer and button messages, locked,
// unlocked and written, so that whatever indices it carries are used; then
// it is destroyed, and a read must leave no block behind.
#include "engine_up.h"
#include "fuzz_support.h"
#include "tool/2danim/vt2danim.h"

namespace {

void play(VtMaestro *m)
{
    const Vt2dMessage pointer[4] = {{vt2dMESSAGEPOINTERMOVED, -1, 300, 200},
                                    {vt2dMESSAGEPOINTERBUTTON, -1, 1, 0},
                                    {vt2dMESSAGEPOINTERBUTTON, -1, 0, 0},
                                    {vt2dMESSAGEPOINTERMOVED, -1, 0, 0}};
    for (int i = 0; i < 6; i++) {
        VtMaestroPostMessages(m, &pointer[i % 4], 1);
        VtMaestroUpdateAnimations(m, 0.3f);
        VtMaestroApplyChanges(m);
    }
    const VxInt32 lists = m->listStarts != nullptr ? VxGrowListGetCount(m->listStarts) : 0;
    for (VxInt32 i = 0; i < lists; i++) {
        VtMaestroPostMessageList(m, i);
        VtMaestroProcessMessages(m);
    }
    if (VtMaestroLock(m) != nullptr) {
        VtMaestroUnlock(m);
    }
    VxMemory memory{nullptr, 0};
    VxStream *out = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &memory);
    VtMaestroStreamWrite(m, out);
    VxStreamClose(out, &memory);
    _vxFree(memory.base);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    enginefuzz::EngineUp();
    static const bool open = Vt2dAnimOpen() != 0;
    if (!open) {
        return 0;
    }
    const long before = enginefuzz::LiveBlocks();
    VxStream *s = enginefuzz::OpenInput(data, size);
    if (s == nullptr) {
        return 0;
    }
    if (VxStreamFindChunk(s, vtID_MAESTRO, nullptr, nullptr)) {
        if (VtMaestro *m = VtMaestroStreamRead(nullptr, s)) {
            play(m);
            VtMaestroDestroy(m);
        }
    }
    VxStreamClose(s, nullptr);
    enginefuzz::CheckNoLeak(before);
    return 0;
}

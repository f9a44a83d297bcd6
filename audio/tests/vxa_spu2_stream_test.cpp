// The SPU2 IOP stream object's stream interface: the state block carries
// what the EE sets and asks, so each parameter has a handler that neither
// takes nor gives anything.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vxa_model.h"
#include "vxa_spu2_stream.h"

namespace vxa_spu2_stream_test {
namespace {

using namespace iop;
using vxa_test::WithModel;

TEST(VxaSPU2IOPStream, EachStreamParameterHasAHandlerThatSetsNothingAndGivesZero) {
    WithModel([] {
        // The interface, the definition, the object and the binding are made in this order because
        // each later call takes or builds on the earlier results.
        VxaObjInterfaceDef* stream = VxaStreamInterfaceRegister();
        ASSERT_NE(stream, nullptr);
        VxaObjDef* def = VxaSPU2IOPStreamRegisterUsingInterface();
        ASSERT_NE(def, nullptr);
        VxaObj* obj = VxaObjCreate(def, nullptr, 0, nullptr, nullptr, nullptr);
        ASSERT_NE(obj, nullptr);
        VxaObjIntBinding* b = VxaObjInterfaceAttach(stream, def, nullptr, nullptr);
        ASSERT_NE(b, nullptr);
        // One expected handler. The index counts separately for inputs and outputs, and width is
        // the number of bytes a getter has to zero. For setters it is 0: the value passed in must
        // come back unchanged.
        struct Case {
            const char* what;
            bool input;
            uint32_t index;  // in the stream interface
            VxaParamRoutine routine;
            size_t width;  // of a getter's value
        };
        const Case cases[] = {
            {"set stream position", true, 0, &_VxaSPU2IOPStreamSetStreamPos, 0},
            {"set loop segment", true, 1, &_VxaSPU2IOPStreamSetLoopSegment, 0},
            {"set media", true, 2, &_VxaSPU2IOPStreamSetMedia, 0},
            {"set play state", true, 3, &_VxaSPU2IOPStreamSetPlayState, 0},
            {"set stream gain", true, 4, &_VxaSPU2IOPStreamSetStreamGain, 0},
            {"set pitch", true, 5, &_VxaSPU2IOPStreamSetPitch, 0},
            {"get stream position", false, 0, &_VxaSPU2IOPStreamGetStreamPos, sizeof(void*)},
            {"get status", false, 1, &_VxaSPU2IOPStreamGetStatus, sizeof(uint32_t)},
            {"get media status", false, 2, &_VxaSPU2IOPStreamGetMediaStatus, sizeof(uint32_t)},
            {"get render status", false, 3, &_VxaSPU2IOPStreamGetRenderStatus, sizeof(uint32_t)},
            {"get stream gain", false, 4, &_VxaSPU2IOPStreamGetStreamGain, sizeof(void*)},
            {"get pitch", false, 5, &_VxaSPU2IOPStreamGetPitch, sizeof(float)},
        };
        const VxaObjDefInterfaceData* d = def->interfaceData;
        // The counts are asserted first because the loop indexes both arrays up to 5.
        ASSERT_EQ(d->inputCount, 6u);
        ASSERT_EQ(d->outputCount, 6u);
        const auto* bytes = static_cast<const uint8_t*>(obj->data);
        // A byte copy of the whole object, so that a change to any field is caught without naming
        // the fields.
        const std::vector<uint8_t> before(bytes, bytes + sizeof(VxaSPU2IOPStream));
        for (const Case& c : cases) {
            // Checks the registered routine itself, since two handlers that do nothing would
            // behave alike and a swapped pair would go unnoticed.
            EXPECT_EQ((c.input ? d->inputs : d->outputs)[c.index].routine, c.routine) << c.what;
            uint8_t value[16];
            // A non-zero fill separates bytes set to zero from bytes left alone. For the pitch, a
            // 4-byte float, bytes 0 to 3 must be 0 and bytes 4 to 15 still 0xA5.
            memset(value, 0xA5, sizeof value);
            // Both calls return the object itself on success, so a missing or failing handler
            // shows in the result.
            if (c.input) {
                EXPECT_EQ(VxaObjIntSetParamPointer(obj, b, c.index, value), obj) << c.what;
            } else {
                EXPECT_EQ(VxaObjIntGetParamData(obj, b, c.index, value), obj) << c.what;
            }
            for (size_t i = 0; i < sizeof value; ++i)
                ASSERT_EQ(value[i], i < c.width ? 0 : 0xA5) << c.what << ": byte " << i;
            EXPECT_EQ(memcmp(bytes, before.data(), before.size()), 0) << c.what << ": the object changed";
        }
        // Taken down in the reverse order of creation, so nothing is destroyed while something
        // built on it still exists.
        VxaObjInterfaceRemove(b);
        VxaObjDestroy(obj, nullptr, nullptr);
        VxaObjDefDestroy(def);
        VxaObjInterfaceDefDestroy(stream);
    });
}

}  // namespace
}  // namespace vxa_spu2_stream_test

// VXA's object model on a fresh IOP: identifiers, parameter types,
// definitions, the object tree and its execution, interfaces and handles.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iop/kernel.h"
#include "ps2/testing.h"
#include "vxa_model.h"
#include "vxa_object.h"

namespace vxa_object_test {
namespace {

using namespace iop;
using ps2::testing::RunOnIOP;
using vxa_test::WithModel;

// Identifiers within a group differ in their first word alone.
constexpr VxaUUID kDefA{0xa0000001, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr VxaUUID kDefB{0xa0000002, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr VxaUUID kDefC{0xa0000003, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr VxaUUID kInGain{0xb0000001, 0, 0, {0}};
constexpr VxaUUID kInPitch{0xb0000002, 0, 0, {0}};
constexpr VxaUUID kOutLevel{0xb0000003, 0, 0, {0}};
constexpr VxaUUID kIfaceId{0xc0000001, 0, 0, {0}};
constexpr VxaUUID kOtherIfaceId{0xc0000002, 0, 0, {0}};

TEST(VxaIdentifiers, CompareSerialiseAndCaseBlindCompare) {
    // The copy lies at another address, so equality has to come from the contents.
    VxaUUID copy = vxaSTREAMINTERFACEID;
    EXPECT_EQ(VxaUUIDCompare(&copy, &vxaSTREAMINTERFACEID), 0);
    EXPECT_NE(VxaUUIDCompare(&vxaSTREAMIDI_PITCH, &vxaSTREAMIDO_PITCH), 0);
    // 55ad338c-145e-457e-a75b-1f55dd97b7ef
    uint8_t plain[16], swapped[16];
    // The last argument picks the byte order of the three leading integer fields: 0 writes
    // 55ad338c as 8c 33 ad 55, 1 writes it as 55 ad 33 8c. The final eight bytes are the same
    // either way.
    _vxaUUIDSerialize(&vxaVXAOBJECTUUID, plain, 0);
    _vxaUUIDSerialize(&vxaVXAOBJECTUUID, swapped, 1);
    const uint8_t wantPlain[16] = {0x8c, 0x33, 0xad, 0x55, 0x5e, 0x14, 0x7e, 0x45,
                                   0xa7, 0x5b, 0x1f, 0x55, 0xdd, 0x97, 0xb7, 0xef};
    const uint8_t wantSwapped[16] = {0x55, 0xad, 0x33, 0x8c, 0x14, 0x5e, 0x45, 0x7e,
                                     0xa7, 0x5b, 0x1f, 0x55, 0xdd, 0x97, 0xb7, 0xef};
    EXPECT_EQ(memcmp(plain, wantPlain, 16), 0);
    EXPECT_EQ(memcmp(swapped, wantSwapped, 16), 0);
    EXPECT_EQ(_vxamemicmp("Vag.VXS", "VAG.vxs", 7), 0);
    EXPECT_NE(_vxamemicmp("vag", "vah", 3), 0);
}

TEST(VxaParamTypes, BuiltInTypesAndSizes) {
    struct Size {
        uint16_t code;
        uint32_t size;
    };
    // The bit 0x4000 has no size of its own: alone it gives 0, while 0x4020 takes the 4 bytes of
    // 0x0020.
    for (Size s : {Size{0x0001, 1}, Size{0x0002, 1}, Size{0x0004, 2}, Size{0x0008, 2}, Size{0x0010, 4},
                   Size{0x0020, 4}, Size{0x0040, 8}, Size{0x0080, 8}, Size{0x0100, 16}, Size{0x0400, 4},
                   Size{0x1000, 4}, Size{0x2000, 4}, Size{0x4000, 0}, Size{0x4020, 4}})
        EXPECT_EQ(VxaSizeOf(s.code), s.size) << std::hex << s.code;

    WithModel([] {
        // Opening the modules has already registered the built-in types, so this is the count
        // before a test adds its own.
        EXPECT_EQ(_vxaGsymbolTable.count, 14u);
        struct Want {
            const VxaUUID* uuid;
            uint16_t code;
            const VxaUUID* base;
        };
        // A type built on another carries its base's code plus further bits: VXBOOL is 0x4000 |
        // 0x0020, and VXV2D is 0x6000 | 0x0001.
        for (Want w : {Want{&vxaPARAMTYPE_REAL, 0x0400, nullptr}, Want{&vxaPARAMTYPE_INT8, 0x0002, nullptr},
                       Want{&vxaPARAMTYPE_UINT64, 0x0040, nullptr},
                       Want{&vxaPARAMTYPE_VXV2D, 0x6001, &vxaPARAMTYPE_UINT8},
                       Want{&vxaPARAMTYPE_VXV3D, 0x6001, &vxaPARAMTYPE_UINT8},
                       Want{&vxaPARAMTYPE_VXBOOL, 0x4020, &vxaPARAMTYPE_INT32},
                       Want{&vxaPARAMTYPE_POINTER, 0x1000, nullptr},
                       Want{&vxaPARAMTYPE_VXMATRIX, 0x7000, &vxaPARAMTYPE_POINTER}}) {
            VxaParamType* t = _vxaSymbolTableFindParamTypeByUUID(w.uuid);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->code, w.code) << t->id.name;
            // The record refers to its base by pointer to the registered type, so the wanted
            // identifier is looked up before comparing.
            EXPECT_EQ(t->base, w.base ? _vxaSymbolTableFindParamTypeByUUID(w.base) : nullptr) << t->id.name;
        }
        // Reads the bounds as wide as the type is. For one byte the minimum is taken as signed and
        // the maximum as unsigned, so the byte 0x80 reads as -128. Types of other sizes leave lo
        // and hi unchanged.
        auto range = [](const VxaUUID* u, int64_t* lo, int64_t* hi) {
            VxaParamType* t = _vxaSymbolTableFindParamTypeByUUID(u);
            switch (VxaSizeOf(t->code)) {
            case 1:
                *lo = int8_t(*static_cast<uint8_t*>(t->min));
                *hi = *static_cast<uint8_t*>(t->max);
                break;
            case 4:
                *lo = *static_cast<int32_t*>(t->min);
                *hi = *static_cast<int32_t*>(t->max);
                break;
            }
        };
        int64_t lo = 0, hi = 0;
        range(&vxaPARAMTYPE_INT8, &lo, &hi);
        EXPECT_EQ(lo, -128);
        EXPECT_EQ(hi, 127);
        range(&vxaPARAMTYPE_VXBOOL, &lo, &hi);
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(hi, 1);
        range(&vxaPARAMTYPE_VXMATRIX, &lo, &hi);
        // Before this call hi was 1 from VXBOOL, so 64 can only have come from the type's own
        // maximum.
        EXPECT_EQ(hi, 64);
        VxaParamType* ptr = _vxaSymbolTableFindParamTypeByUUID(&vxaPARAMTYPE_POINTER);
        // A pointer type has no range, and both bounds stay null.
        EXPECT_EQ(ptr->min, nullptr);
        EXPECT_EQ(ptr->max, nullptr);
        // The newest type is index 0.
        EXPECT_EQ(_vxaSymbolTableFindParamTypeByIndex(0),
                  _vxaSymbolTableFindParamTypeByUUID(&vxaPARAMTYPE_VXMATRIX));
    });
}

TEST(VxaParamTypes, DestroyingABaseTakesItsDependantsWhenAsked) {
    WithModel([] {
        const uint32_t builtIn = _vxaGsymbolTable.count;
        // Both rounds build the same chain, base, alias and alias of the alias, and must end with
        // the built-in types alone so that the next count starts right.
        for (int withDependants : {0, 1}) {
            const uint16_t lo = 10, hi = 20;
            VxaParamType* base = VxaParamTypeCreateAtomic(kVxaTypeU16, &lo, &hi, nullptr, nullptr);
            ASSERT_NE(base, nullptr);
            const uint16_t aliasMax = 15;
            VxaParamType* alias = VxaParamTypeCreateAlias(nullptr, &aliasMax, base, nullptr, nullptr);
            ASSERT_NE(alias, nullptr);
            // The alias bit 0x4000 is added to the base's code 0x0004.
            EXPECT_EQ(alias->code, 0x4004);
            EXPECT_EQ(*static_cast<uint16_t*>(alias->min), 10) << "missing bound taken from the base";
            EXPECT_EQ(*static_cast<uint16_t*>(alias->max), 15);
            VxaParamType* aliasOfAlias = VxaParamTypeCreateAlias(nullptr, nullptr, alias, nullptr, nullptr);
            ASSERT_NE(aliasOfAlias, nullptr);
            EXPECT_EQ(_vxaGsymbolTable.count, builtIn + 3);
            VxaParamTypeDestroy(base, withDependants);
            // Without dependants only the base goes and two types remain. With them the removal
            // has to follow the chain through the alias to the alias of the alias.
            EXPECT_EQ(_vxaGsymbolTable.count, withDependants ? builtIn : builtIn + 2);
            if (!withDependants) {
                // The outer alias goes first, while the type it is built on still exists.
                VxaParamTypeDestroy(aliasOfAlias, 0);
                VxaParamTypeDestroy(alias, 0);
            }
        }
        // Caller storage: the minimum, then the maximum right after it.
        static VxaParamType record;
        // Two 4-byte bounds fill the eight bytes exactly, and the alignment lets them be read as
        // int32_t.
        alignas(8) static uint8_t storage[8];
        const int32_t lo = -5, hi = 5;
        VxaParamType* t = VxaParamTypeCreateAtomic(kVxaTypeS32, &lo, &hi, &record, storage);
        ASSERT_EQ(t, &record);
        EXPECT_EQ(t->min, storage);
        EXPECT_EQ(t->max, storage + 4);
        EXPECT_EQ(*reinterpret_cast<int32_t*>(storage + 4), 5);
        VxaParamTypeDestroy(t, 1);
        // A type in caller storage counts in the table like the others and must leave it when
        // destroyed.
        EXPECT_EQ(_vxaGsymbolTable.count, builtIn);
    });
}

// A definition whose routines record what they are called with.
struct Log {
    // Calls in the order they were made, as a verb with the definition's name or the parameter's
    // number, such as "start A" or "set1".
    std::vector<std::string> calls;
    // While set, the create routine still fills the instance and notes its call, then returns 0
    // for failure.
    bool failCreate = false;
    bool failStart = false;
};
// The routines below capture nothing, so they reach the running test's log through this pointer.
// It is null outside the body of WithLog.
Log* gLog = nullptr;

// The model with the recording routines writing to a fresh log.
void WithLog(const std::function<void(Log&)>& body) {
    WithModel([&] {
        Log log;
        gLog = &log;
        body(log);
        // WithModel closes the modules after this function returns, and closing can still destroy
        // objects. Their destroy routines must then find null here and not a log that has gone out
        // of scope.
        gLog = nullptr;
    });
}
void Note(const std::string& s) {
    if (gLog) gLog->calls.push_back(s);
}

// What an object's data points to. The create routine keeps the creation parameters and the name
// here, so that tests can check the first and later routines can report the second.
struct Instance {
    uint32_t gain, pitch, level;
    uint8_t params[600];
    const char* name;
};

// The index is the definition's own parameter number, whatever number an interface uses for it;
// the binding test depends on seeing that in the log. Returning the object reports success.
VxaObj* SetGain(VxaObj* o, uint32_t index, void* v) {
    Note("set" + std::to_string(index));
    static_cast<Instance*>(o->data)->gain = *static_cast<uint32_t*>(v);
    return o;
}
VxaObj* SetPitch(VxaObj* o, uint32_t index, void* v) {
    Note("set" + std::to_string(index));
    static_cast<Instance*>(o->data)->pitch = *static_cast<uint32_t*>(v);
    return o;
}
VxaObj* GetLevel(VxaObj* o, uint32_t index, void* v) {
    Note("get" + std::to_string(index));
    *static_cast<uint32_t*>(v) = static_cast<Instance*>(o->data)->level;
    return o;
}

// Shared by the definitions MakeDef builds. Each call writes the same values again, so making a
// second definition does not alter the first one's parameters.
VxaParamDesc gInputs[2];
// Must not exceed the creation parameter size of the definition in use, because the routine is
// given a buffer without its length.
uint32_t gFill = 16;  // bytes the default-params routine writes
VxaParamDesc gOutputs[1];

// Builds a definition below the given parent, or below the root for null, with two inputs, one
// output and routines that write to the log. Returns null on failure, after destroying a
// definition whose parameters could not be set up.
VxaObjDef* MakeDef(VxaObjDef* parent, const VxaUUID* uuid, const char* name, uint16_t paramsSize = 16) {
    VxaObjDef* d = VxaObjDefCreate(parent, kVxaDefHasInterfaceData, nullptr, nullptr, nullptr);
    if (!d) return nullptr;
    VxaObjDefAssignID(d, uuid, name);
    d->instanceLayout = VxaInstanceLayout(sizeof(Instance), 4);
    d->creationParamsSize = paramsSize;
    // 0x5A marks parameters that came from this routine and not from the caller.
    d->getParams = [](VxaObj*, void* buffer) { memset(buffer, 0x5A, gFill); };
    d->create = [](VxaObj* o, VxaObj*, void* params, VxaObjAllocFn, void*) {
        auto* in = static_cast<Instance*>(o->data);
        in->name = o->def->id.name;
        // The copy is capped at the size of the instance's array, whatever size the definition
        // declares.
        memcpy(in->params, params, o->def->creationParamsSize < 600 ? o->def->creationParamsSize : 600);
        Note(std::string("create ") + in->name);
        return gLog && gLog->failCreate ? 0 : 1;
    };
    d->startExecute = [](VxaObj* o) {
        Note(std::string("start ") + static_cast<Instance*>(o->data)->name);
        return gLog && gLog->failStart ? 0 : 1;
    };
    d->finishExecute = [](VxaObj* o) {
        Note(std::string("finish ") + static_cast<Instance*>(o->data)->name);
        return 1;
    };
    d->destroy = [](VxaObj* o, VxaObjFreeFn, void*) {
        Note(std::string("destroy ") + static_cast<Instance*>(o->data)->name);
    };
    // Gain is input 0 and pitch input 1 here. The binding test lists them the other way round on
    // purpose.
    gInputs[0] = VxaParamDesc{{&kInGain, "gain", 0}, {&vxaPARAMTYPE_UINT32, 1}, &SetGain};
    gInputs[1] = VxaParamDesc{{&kInPitch, "pitch", 0}, {&vxaPARAMTYPE_UINT32, 1}, &SetPitch};
    gOutputs[0] = VxaParamDesc{{&kOutLevel, "level", 0}, {&vxaPARAMTYPE_UINT32, 1}, nullptr};
    gOutputs[0].routine = &GetLevel;
    if (!VxaObjDefSetupParams(d, gInputs, 2, gOutputs, 1)) {
        VxaObjDefDestroy(d);
        return nullptr;
    }
    return d;
}

TEST(VxaObjects, ChildDefinitionsOnlyAndExecutionNewestFirst) {
    WithLog([](Log& log) {
        VxaObjDef* a = MakeDef(nullptr, &kDefA, "A");
        VxaObjDef* b = MakeDef(a, &kDefB, "B");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        VxaObjDef* parent = nullptr;
        // The search starts at the root for null and goes down the tree: B is found below A, and A
        // is reported as its parent.
        EXPECT_EQ(_vxaObjDefFindByUUID(nullptr, &kDefB, &parent), b);
        EXPECT_EQ(parent, a);
        EXPECT_EQ(_vxaObjDefFindByUUID(nullptr, &kDefC, &parent), nullptr);

        VxaObj* top = VxaObjGetTopLevelObject();
        ASSERT_NE(top, nullptr);
        // Taken once the top-level object exists, so the later checks count only what this test
        // creates.
        const uint32_t count = VxaObjInstanceCount();
        EXPECT_EQ(VxaObjCreate(b, nullptr, 0, nullptr, nullptr, nullptr), nullptr)
            << "B is not a child of the root";
        VxaObj* a1 = VxaObjCreate(a, nullptr, 0, nullptr, nullptr, nullptr);
        VxaObj* a2 = VxaObjCreate(a, nullptr, 0, nullptr, nullptr, nullptr);
        ASSERT_NE(a1, nullptr);
        ASSERT_NE(a2, nullptr);
        // A null parent puts the object under the top-level object.
        EXPECT_EQ(a1->parent, top);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a1->data) % 16, 0u);
        // No parameters were passed, so the definition's own routine filled them in.
        EXPECT_EQ(static_cast<Instance*>(a1->data)->params[0], 0x5A) << "default creation parameters";
        EXPECT_EQ(VxaObjCreate(a, a1, 0, nullptr, nullptr, nullptr), nullptr) << "A is not a child of A";
        VxaObj* b1 = VxaObjCreate(b, a1, 0, nullptr, nullptr, nullptr);
        ASSERT_NE(b1, nullptr);
        EXPECT_EQ(VxaObjInstanceCount(), count + 3);

        log.calls.clear();
        // Execution acts on the children and not on the object passed in. With 0 the two A objects
        // are started but not B, which lies one level further down.
        EXPECT_EQ(VxaObjStartExecute(top, 0), top);
        EXPECT_EQ(log.calls, (std::vector<std::string>{"start A", "start A"}));
        log.calls.clear();
        EXPECT_EQ(VxaObjFinishExecute(a1, 1), a1);
        // The same holds here: a1 itself is not finished, only its child b1.
        EXPECT_EQ(log.calls, (std::vector<std::string>{"finish B"}));
        log.failStart = true;
        // A start routine that returns 0 makes the call return null in place of the object.
        EXPECT_EQ(VxaObjStartExecute(top, 1), nullptr);
        log.failStart = false;

        // A failing create routine leaves nothing behind.
        log.failCreate = true;
        EXPECT_EQ(VxaObjCreate(a, nullptr, 0, nullptr, nullptr, nullptr), nullptr);
        log.failCreate = false;
        EXPECT_EQ(VxaObjInstanceCount(), count + 3);

        log.calls.clear();
        // The child goes before its parent, so destroying a1 afterwards logs a single "destroy A".
        VxaObjDestroy(b1, nullptr, nullptr);
        VxaObjDestroy(a2, nullptr, nullptr);
        VxaObjDestroy(a1, nullptr, nullptr);
        EXPECT_EQ(log.calls, (std::vector<std::string>{"destroy B", "destroy A", "destroy A"}));
        EXPECT_EQ(VxaObjInstanceCount(), count);
    });
}

TEST(VxaObjects, LargeCreationParametersComeFromTheHeap) {
    WithLog([](Log&) {
        VxaObjDef* a = MakeDef(nullptr, &kDefA, "A", 600);
        ASSERT_NE(a, nullptr);
        // The routine has to fill the whole enlarged buffer, because the test looks at the last
        // byte, 599.
        gFill = 600;
        VxaObj* o = VxaObjCreate(a, nullptr, kVxaObjFreeList, nullptr, nullptr, nullptr);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(static_cast<Instance*>(o->data)->params[599], 0x5A);
        // MakeDef did not ask for this flag; creating an object with kVxaObjFreeList leaves it set
        // on the definition.
        EXPECT_TRUE(a->flags & kVxaDefFreeListInstances);
        VxaObjDestroy(o, nullptr, nullptr);
        // The variable is global, and the other tests' definitions have room for only 16 bytes.
        gFill = 16;
    });
}

TEST(VxaObjects, CallerAllocatorsWithFallbackAndFreeRoutine) {
    WithLog([](Log&) {
        VxaObjDef* a = MakeDef(nullptr, &kDefA, "A");
        ASSERT_NE(a, nullptr);
        alignas(16) static uint8_t arena[2048];
        static int freed;
        // A capture-free lambda can reach only a static, which would keep its value if the test
        // were repeated in the same process.
        freed = 0;
        // The argument decides the outcome: arena itself gets the buffer, while null makes the
        // allocator decline and so brings on the fallback.
        auto fromArena = [](VxaObjDef*, void* arg, void*, uint32_t size) -> void* {
            return arg && size <= sizeof arena ? arena : nullptr;
        };
        auto toArena = [](VxaObjDef*, void*, void* memory) {
            if (memory == arena) ++freed;
        };
        VxaObj* mine = VxaObjCreate(a, nullptr, 0, nullptr, fromArena, arena);
        // The object lies at the very start of the memory the allocator returned.
        ASSERT_EQ(static_cast<void*>(mine), static_cast<void*>(arena));
        VxaObj* fallback = VxaObjCreate(a, nullptr, 0, nullptr, fromArena, nullptr);
        ASSERT_NE(fallback, nullptr);
        EXPECT_NE(static_cast<void*>(fallback), static_cast<void*>(arena))
            << "the definition's own allocator";
        // Memory from the caller's allocator goes back through the caller's routine. The fallback
        // object came from the definition's allocator, so it is destroyed without one and freed
        // stays at 1.
        VxaObjDestroy(mine, toArena, nullptr);
        EXPECT_EQ(freed, 1);
        VxaObjDestroy(fallback, nullptr, nullptr);
        EXPECT_EQ(freed, 1);
    });
}

TEST(VxaInterfaces, BindingsMapInterfaceNumbersAndAreShared) {
    WithLog([](Log& log) {
        VxaObjDef* a = MakeDef(nullptr, &kDefA, "A");
        ASSERT_NE(a, nullptr);
        // The interface lists pitch before gain.
        static VxaIntParamDesc in[2] = {{{&kInPitch, "pitch", 0}, {&vxaPARAMTYPE_UINT32, 1}},
                                        {{&kInGain, "gain", 0}, {&vxaPARAMTYPE_UINT32, 1}}};
        static VxaIntParamDesc out[1] = {{{&kOutLevel, "level", 0}, {&vxaPARAMTYPE_UINT32, 1}}};
        VxaObjInterfaceDef* iface = VxaObjInterfaceDefCreate(nullptr);
        ASSERT_NE(VxaObjInterfaceDefSetup(iface, in, 2, out, 1), nullptr);
        VxaObjInterfaceDefAssignID(iface, &kIfaceId, "iface");
        static VxaIntParamDesc unknown[1] = {{{&kDefC, "nope", 0}, {&vxaPARAMTYPE_UINT32, 1}}};
        static VxaIntParamDesc badType[1] = {{{&kInGain, "gain", 0}, {&kDefC, 1}}};
        VxaObjInterfaceDef* other = VxaObjInterfaceDefCreate(nullptr);
        // Setup looks up the parameter types but not the parameters' identifiers, since no
        // definition is involved yet. An unknown type fails here, an unknown parameter only when
        // the interface is attached.
        EXPECT_EQ(VxaObjInterfaceDefSetup(other, badType, 1, out, 1), nullptr) << "unknown type";
        ASSERT_NE(VxaObjInterfaceDefSetup(other, unknown, 1, out, 1), nullptr);
        VxaObjInterfaceDefAssignID(other, &kOtherIfaceId, "other");
        EXPECT_EQ(VxaObjInterfaceDefFindByUUID(&kOtherIfaceId), other);

        EXPECT_EQ(VxaObjInterfaceAttach(other, a, nullptr, nullptr), nullptr) << "not supported";
        VxaObjIntBinding* b1 = VxaObjInterfaceAttach(iface, a, nullptr, nullptr);
        VxaObjIntBinding* b2 = VxaObjInterfaceAttach(iface, a, nullptr, nullptr);
        ASSERT_NE(b1, nullptr);
        EXPECT_EQ(b1, b2);
        // Two attaches make the count 2, this remove lowers it to 1 and the next attach raises it
        // again. That is why the test ends with two removes, of which the last returns 1.
        EXPECT_EQ(VxaObjInterfaceRemove(b2), 0) << "the first remove only counts down";
        EXPECT_EQ(VxaObjInterfaceAttach(iface, a, nullptr, nullptr), b1);

        VxaObj* o = VxaObjCreate(a, nullptr, 0, nullptr, nullptr, nullptr);
        ASSERT_NE(o, nullptr);
        static_cast<Instance*>(o->data)->level = 77;
        // Drops the entry left by the create routine, so the list below holds parameter calls
        // alone.
        log.calls.clear();
        // Interface input 0 is pitch, the definition's input 1, so 300 is logged as set1 and
        // stored in pitch. Interface input 1 leads to set0 and gain in the same way.
        EXPECT_EQ(VxaObjIntSetParamUInt32(o, b1, 0, 300), o);
        EXPECT_EQ(VxaObjIntSetParamUInt32(o, b1, 1, 200), o);
        EXPECT_EQ(VxaObjIntGetParamUInt32(o, b1, 0), 77u);
        // The number is refused before a routine is called, which is why the log has three entries
        // and not four.
        EXPECT_EQ(VxaObjIntSetParamUInt32(o, b1, 2, 1), nullptr) << "no third input";
        EXPECT_EQ(log.calls, (std::vector<std::string>{"set1", "set0", "get0"}));
        EXPECT_EQ(static_cast<Instance*>(o->data)->pitch, 300u);
        EXPECT_EQ(static_cast<Instance*>(o->data)->gain, 200u);
        VxaObjDestroy(o, nullptr, nullptr);

        VxaLList list;
        VxaLListInit(&list);
        // Searching from the root collects the definitions that offer the interface's parameters,
        // here just A. The caller sets the list up beforehand and empties it afterwards, which
        // gives its nodes back.
        EXPECT_EQ(_vxaObjDefBuildSupportedList(nullptr, iface, &list), 1);
        ASSERT_NE(list.next, &list);
        EXPECT_EQ(list.next->data, a);
        EXPECT_EQ(list.next->next, &list);
        VxaLListEmpty(&list);
        EXPECT_EQ(VxaObjInterfaceRemove(b1), 0);
        EXPECT_EQ(VxaObjInterfaceRemove(b1), 1);
    });
}

TEST(VxaHandles, ReferenceCountsKeepObjectsAlive) {
    WithLog([](Log& log) {
        VxaObjDef* a = MakeDef(nullptr, &kDefA, "A");
        VxaObjDef* b = MakeDef(a, &kDefB, "B");
        static VxaIntParamDesc in[1] = {{{&kInGain, "gain", 0}, {&vxaPARAMTYPE_UINT32, 1}}};
        static VxaIntParamDesc out[1] = {{{&kOutLevel, "level", 0}, {&vxaPARAMTYPE_UINT32, 1}}};
        VxaObjInterfaceDef* iface = VxaObjInterfaceDefCreate(nullptr);
        ASSERT_NE(VxaObjInterfaceDefSetup(iface, in, 1, out, 1), nullptr);
        // Gives A a default interface, which a handle uses when its creation names none.
        VxaObjDefSetInterface(a, iface);

        VxaObjHandle* h = VxaObjHandleCreateUsingInterface(a, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(h->binding, nullptr) << "the definition's default interface";
        EXPECT_EQ(*h->obj->refCount, 1u);
        EXPECT_TRUE(VxaObjHandleIsListed(h));
        // The handle passed as parent supplies the parent object, so B is created under h's
        // object, where its definition allows it.
        VxaObjHandle* child = VxaObjHandleCreateUsingInterface(b, h, nullptr, iface, nullptr);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->obj->parent, h->obj);
        EXPECT_EQ(VxaObjHandleCreateUsingInterface(b, nullptr, nullptr, iface, nullptr), nullptr)
            << "B under the top-level object";
        static VxaObjInterfaceDef otherRecord;
        VxaObjInterfaceDef* other = VxaObjInterfaceDefCreate(&otherRecord);
        static VxaIntParamDesc unknown[1] = {{{&kDefC, "nope", 0}, {&vxaPARAMTYPE_UINT32, 1}}};
        // Setup accepts the parameter although A has none like it; the failure comes when a handle
        // needs the binding.
        ASSERT_NE(VxaObjInterfaceDefSetup(other, unknown, 1, out, 1), nullptr);
        const uint32_t count = VxaObjInstanceCount();
        EXPECT_EQ(VxaObjHandleCreateUsingInterface(a, nullptr, nullptr, other, nullptr), nullptr);
        // No handle is returned that could release an object, so none may remain counted.
        EXPECT_EQ(VxaObjInstanceCount(), count) << "the object goes with the failed handle";

        // One extra reference: the first release uses it up and destroys nothing, and the second
        // destroys the object and takes the handle off the list.
        h->extra = 1;
        log.calls.clear();
        VxaObjHandleRelease(h, nullptr);
        EXPECT_TRUE(log.calls.empty());
        EXPECT_TRUE(VxaObjHandleIsListed(h));
        // Zeroed so that what is found in it afterwards must come from the release.
        VxaObjHandleReleaseInfo info{};
        VxaObjHandleRelease(h, &info);
        // There is no "destroy B" in the log: the child's object outlives this release although it
        // was created under h's object.
        EXPECT_EQ(log.calls, (std::vector<std::string>{"destroy A"}));
        EXPECT_EQ(info.released, h);
        // The child uses the same interface but on definition B, so its binding is a separate one
        // and does not keep A's in use.
        EXPECT_NE(info.removedBinding, nullptr) << "the last user of the binding";
        EXPECT_FALSE(VxaObjHandleIsListed(h));
        // The child handle stays listed; the module's close releases it.
        EXPECT_TRUE(VxaObjHandleIsListed(child));
    });
}

}  // namespace

}  // namespace vxa_object_test

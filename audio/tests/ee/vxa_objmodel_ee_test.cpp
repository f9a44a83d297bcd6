// The EE's object-model routines: typed access through handles and through
// connections, connection cursors, parameter sizes and type queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/align.h"
#include "plcore/vxengine.h"
#include "plcore/vxstream.h"
#include "vxa_core_ee.h"
#include "vxa_ee_fixture.h"
#include "vxa_globals.h"
#include "vxa_objmodel_ee.h"
#include "vxa_uuid_ee.h"

namespace vxa_objmodel_ee_test {
namespace {

using namespace ee;

// These identifiers sit at namespace scope because the tables and definitions below keep their
// addresses, and those must stay valid for as long as the definitions do.
constexpr VxaUUID kCellId{0xce11, 1, 1, {1}};
constexpr VxaUUID kCellInterfaceId{0xce11, 2, 2, {2}};
constexpr VxaUUID kByteIn{0xb1, 0, 0, {1}};
constexpr VxaUUID kRefusedIn{0xb2, 0, 0, {2}};
constexpr VxaUUID kByteOut{0xb3, 0, 0, {3}};

// A cell holds one byte: input 0 sets it, input 1 refuses, output 0 reads it.
struct Cell {
    uint8_t byte;
};
// The object's data is a Cell only because the fixture's definition gives its instances room for
// one; use this only on objects of that definition.
Cell* Data(VxaObj* o) { return static_cast<Cell*>(o->data); }
// An accessor answers with the object when it accepts the value and with null when it refuses. The
// typed calls turn that answer into their own success or failure.
VxaObj* SetByte(VxaObj* o, uint32_t, void* v) {
    Data(o)->byte = *static_cast<uint8_t*>(v);
    return o;
}
VxaObj* Refuse(VxaObj*, uint32_t, void*) { return nullptr; }
VxaObj* GetByte(VxaObj* o, uint32_t, void* v) {
    *static_cast<uint8_t*>(v) = Data(o)->byte;
    return o;
}

// The parameter tables, made fresh for each test (the library resolves
// their types in place).
VxaParamDesc inputs[2];
VxaParamDesc outputs[1];
// The interface side lists the same parameters by identifier, in the same order, but has no
// accessors: a handle reaches those of the definition by matching identifiers.
VxaIntParamDesc intInputs[2];
VxaIntParamDesc intOutputs[1];
void MakeTables() {
    // State 1 means that the pointer leads to a type's identifier and not yet to the type. Setup
    // looks it up and overwrites the reference, so a table from an earlier test would hold stale
    // pointers.
    const VxaParamTypeRef u8{&vxaPARAMTYPE_UINT8, 1};
    inputs[0] = {{&kByteIn, "byte", 0}, u8, &SetByte};
    inputs[1] = {{&kRefusedIn, "refused", 0}, u8, &Refuse};
    outputs[0] = {{&kByteOut, "byte", 0}, u8, &GetByte};
    intInputs[0] = {{&kByteIn, nullptr, 0}, u8};
    intInputs[1] = {{&kRefusedIn, nullptr, 0}, u8};
    intOutputs[0] = {{&kByteOut, nullptr, 0}, u8};
}

// Every test gets a new core holding one cell definition and one interface with matching
// parameters. The definitions are left for the core's close to remove, while a test destroys or
// releases the objects and handles it makes.
class VxaObjModelEe : public ::testing::Test {
protected:
    void SetUp() override {
        // The resets come before the open so that nothing registered by an earlier test survives
        // into this one.
        _vxaMemoryReset();
        _vxaObjectModelReset();
        MakeTables();
        vxa_ee_test::Counting::live = 0;
        ASSERT_EQ(_vxaCoreOpen(&vxa_ee_test::kCounting, 1), 1);
        def_ = VxaObjDefCreate(nullptr, kVxaDefHasInterfaceData, nullptr, nullptr, nullptr);
        ASSERT_NE(def_, nullptr);
        VxaObjDefAssignID(def_, &kCellId, "cell");
        // The layout is set before any object exists, because it decides how much room each
        // instance has for its Cell and its inputs' connections.
        def_->instanceLayout = VxaInstanceLayout(sizeof(Cell), 2);
        ASSERT_NE(VxaObjDefSetupParams(def_, inputs, 2, outputs, 1), nullptr);
        interface_ = VxaObjInterfaceDefCreate(nullptr);
        ASSERT_NE(VxaObjInterfaceDefSetup(interface_, intInputs, 2, intOutputs, 1), nullptr);
        VxaObjInterfaceDefAssignID(interface_, &kCellInterfaceId, "cell interface");
    }
    void TearDown() override {
        VxaCoreClose();
        EXPECT_EQ(vxa_ee_test::Counting::live, 0) << "blocks left, owned identities included";
        // The count is read after the close, since the definitions and their copied names still
        // hold blocks until then.
        ee::ourGlobals.memory = {};
        ::ourGlobals.memoryInterface = {};
    }
    // The result has no reference count and no handle, so it is ended with VxaObjDestroy. Null is
    // passed on to the caller when creation fails.
    VxaObj* Make(uint8_t byte) {
        VxaObj* o = VxaObjCreate(def_, nullptr, kVxaObjConnections, nullptr, nullptr, nullptr);
        if (o) Data(o)->byte = byte;
        return o;
    }
    // Objects made this way are counted, unlike those from Make, and go when their last handle is
    // released with VxaObjHandleRelease.
    VxaObjHandle* Handle() {
        VxaObjHandleOptions options{
            kVxaObjConnections | kVxaObjRefCount, nullptr, nullptr, nullptr, nullptr, nullptr};
        return VxaObjHandleCreateUsingInterface(def_, nullptr, nullptr, interface_, &options);
    }
    VxaObjDef* def_ = nullptr;
    VxaObjInterfaceDef* interface_ = nullptr;
};

TEST_F(VxaObjModelEe, AnInputReadsItsConnectionsNewestFirst) {
    VxaObj* older = Make(1);
    VxaObj* newer = Make(2);
    VxaObj* sink = Make(0);
    ASSERT_TRUE(older && newer && sink);
    ASSERT_EQ(VxaObjConnectParam(older, 0, sink, 0), older);
    ASSERT_EQ(VxaObjConnectParam(newer, 0, sink, 0), newer);
    EXPECT_EQ(VxaObjCountConnections(sink, 0, kVxaInputs), 2u);
    EXPECT_EQ(VxaObjCountConnections(older, 0, kVxaOutputs), 1u);
    struct Read {
        uint8_t value;
        int ok;
    };
    // Each read takes the next connection: 2 from newer, then 1 from older, and after that
    // failure. The end is not a wrap-around, since the fourth read fails as well.
    for (Read want : {Read{2, 1}, Read{1, 1}, Read{0, 0}, Read{0, 0}}) {
        // Starting from -1 tells a flag that was written as 0 from one that was never written.
        int ok = -1;
        const uint8_t v = VxaObjGetParamUInt8(sink, 0, kVxaInputs, &ok);
        EXPECT_EQ(ok, want.ok);
        if (ok) {
            EXPECT_EQ(v, want.value);
        }
    }
    // A new connection starts the reads again from the newest.
    VxaObj* newest = Make(3);
    ASSERT_EQ(VxaObjConnectParam(newest, 0, sink, 0), newest);
    EXPECT_EQ(VxaObjGetParamUInt8(sink, 0, kVxaInputs, nullptr), 3);
    // The connection the cursor stands on goes with its source: the cursor moves on.
    VxaObjDestroy(newer, nullptr, nullptr);
    int ok = -1;
    // The read of 3 left the cursor on the connection from newer. With that object destroyed, the
    // next value is the 1 from older, not a failure.
    EXPECT_EQ(VxaObjGetParamUInt8(sink, 0, kVxaInputs, &ok), 1);
    EXPECT_EQ(ok, 1);
    // Outputs read the object's own accessor.
    EXPECT_EQ(VxaObjGetParamUInt8(older, 0, kVxaOutputs, &ok), 1);
    EXPECT_EQ(VxaObjSetParamUInt8(sink, 0, 0, 0x7F), 1);
    // The output gives the sink's own byte, untouched by the values read through its connections.
    // 0x7F is the same number signed and unsigned.
    EXPECT_EQ(VxaObjGetParamInt8(sink, 0, kVxaOutputs, nullptr), 0x7F);
    EXPECT_EQ(VxaObjSetParamUInt8(sink, 1, 0, 1), 0) << "the refusing accessor";
    EXPECT_EQ(VxaObjSetParamUInt8(nullptr, 0, 0, 1), 0);
    // The object named newer was destroyed above and must not be in this list.
    for (VxaObj* o : {older, sink, newest}) VxaObjDestroy(o, nullptr, nullptr);
}

TEST_F(VxaObjModelEe, HandlesReadAndWriteByInterfacePosition) {
    VxaObjHandle* h = Handle();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(VxaObjHandleSetParamUInt8(h, 0, 0, 0xFF), h);
    int ok = -1;
    // The stored byte 0xFF is read as signed here and as unsigned below, giving -1 and 255 from
    // the same bits.
    EXPECT_EQ(VxaObjHandleGetParamInt8(h, 0, 0, &ok), -1);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(VxaObjHandleGetParamUInt8(h, 0, 0, &ok), 255);
    // The accessor writes a single byte, so a four-byte read gives 255 only if the other three
    // bytes were zero beforehand.
    EXPECT_EQ(VxaObjHandleGetParamUInt32(h, 0, 0, nullptr), 255u) << "the rest of the buffer is clear";
    EXPECT_EQ(VxaObjHandleSetParamInt8(h, 1, 0, 1), nullptr) << "the accessor refused";
    EXPECT_EQ(VxaObjHandleSetParamInt8(nullptr, 0, 0, 1), nullptr);
    EXPECT_EQ(VxaObjHandleSetParamReal(nullptr, 0, 0, 1), nullptr);
    // The interface has two inputs and one output, so input 5 here and output 3 below lie past the
    // end. The set answers null, the get clears ok.
    EXPECT_EQ(VxaObjHandleSetParamInt8(h, 5, 0, 1), nullptr) << "no such position";
    VxaObjHandleGetParamUInt8(h, 3, 0, &ok);
    EXPECT_EQ(ok, 0);
    uint8_t byte = 9;
    EXPECT_EQ(VxaObjHandleSetParamData(h, 0, 0, &byte), h);
    uint8_t back = 0;
    EXPECT_EQ(VxaObjHandleGetParamData(h, 0, 0, &back), h);
    EXPECT_EQ(back, 9);

    // Connections by identifier.
    VxaObjHandle* source = Handle();
    ASSERT_NE(source, nullptr);
    VxaObjHandleSetParamUInt8(source, 0, 0, 42);
    // Success gives back the sink's handle, whereas VxaObjConnectParam gives back the source
    // object.
    EXPECT_EQ(VxaObjHandleConnectParam(source, &kByteOut, h, &kByteIn), h);
    EXPECT_EQ(VxaObjHandleConnectParam(source, &kByteIn, h, &kByteIn), nullptr) << "not an output";
    // The 42 comes over the connection; the object's own byte is still the 9 written above.
    EXPECT_EQ(VxaObjGetParamUInt8(h->obj, 0, kVxaInputs, &ok), 42);
    // Disconnecting at the input must remove the connection from both ends, so the counts of the
    // sink and of the source are both checked.
    EXPECT_EQ(VxaObjHandleDisconnectParam(h, &kByteIn), h);
    EXPECT_EQ(VxaObjCountConnections(h->obj, 0, kVxaInputs), 0u);
    EXPECT_EQ(VxaObjCountConnections(source->obj, 0, kVxaOutputs), 0u);
    VxaObjHandleRelease(source, nullptr);
    VxaObjHandleRelease(h, nullptr);
}

TEST_F(VxaObjModelEe, HandlesAreFoundAcquiredAndDerived) {
    VxaObjHandle* older = Handle();
    VxaObjHandle* newer = Handle();
    ASSERT_TRUE(older && newer);
    // This object is made without a handle, to show that instances are counted whether or not a
    // handle refers to them.
    VxaObj* loose = VxaObjCreate(def_, nullptr, kVxaObjFreeList, nullptr, nullptr, nullptr);
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(VxaObjCountInstances(def_), 3u);
    // The loose object was created last and with flags unlike the handles' objects, so the flags
    // reported are those of the newest instance.
    EXPECT_EQ(VxaObjFindInstanceFlags(def_), loose->flags);
    EXPECT_EQ(VxaObjHandleFindByDef(def_), newer);
    // A lambda without captures converts to the plain function pointer the call needs, and it can
    // still reach a static local. The clear matters when the test runs more than once in a
    // process.
    static std::vector<VxaObjHandle*> seen;
    seen.clear();
    VxaObjHandleForEach(
        [](VxaObjHandle* h, void*) {
            seen.push_back(h);
            return 0;
        },
        nullptr);
    EXPECT_EQ(seen, std::vector<VxaObjHandle*>{newer}) << "newest first, stopping at 0";

    EXPECT_EQ(VxaObjHandleAcquire(loose, interface_, nullptr), nullptr) << "no handle on it";
    EXPECT_EQ(VxaObjHandleAcquire(older->obj, interface_, nullptr), older);
    // Acquiring again through the same interface makes no new handle but counts one extra use,
    // which the release below gives back while the handle itself stays valid.
    EXPECT_EQ(older->extra, 1u);
    VxaObjHandleRelease(older, nullptr);

    // Another interface on the same object: a handle of its own, one more reference.
    VxaObjInterfaceDef* reader = VxaObjInterfaceDefCreate(nullptr);
    ASSERT_NE(VxaObjInterfaceDefSetup(reader, intInputs, 0, intOutputs, 1), nullptr);
    VxaObjInterfaceDefAssignID(reader, &kCellId, "reader");
    VxaObjHandle* derived = VxaObjHandleDerive(older, reader, nullptr);
    ASSERT_NE(derived, nullptr);
    EXPECT_NE(derived, older);
    EXPECT_EQ(derived->obj, older->obj);
    // The two handles share one object, each holding one reference to it.
    EXPECT_EQ(*older->obj->refCount, 2u);
    EXPECT_EQ(VxaObjHandleAcquire(older->obj, reader, nullptr), derived);
    // This release only undoes the acquire just before it, so derived can still be read below.
    VxaObjHandleRelease(derived, nullptr);
    int ok = 0;
    VxaObjHandleSetParamUInt8(older, 0, 0, 5);
    EXPECT_EQ(VxaObjHandleGetParamUInt8(derived, 0, 0, &ok), 5);
    VxaObjHandleRelease(derived, nullptr);
    EXPECT_EQ(VxaObjCountInstances(def_), 3u) << "the first handle still holds it";
    // Releasing the last handle on the object destroys it, leaving newer's object and the loose
    // one.
    VxaObjHandleRelease(older, nullptr);
    EXPECT_EQ(VxaObjCountInstances(def_), 2u);

    // Definitions that support an interface: the cell, and a child of it with the same parameters.
    VxaObjDef* child = VxaObjDefCreate(def_, kVxaDefHasInterfaceData, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    ASSERT_NE(VxaObjDefSetupParams(child, inputs, 2, outputs, 1), nullptr);
    // Null searches all definitions, while a given definition limits the search to itself and its
    // descendants: from child only child counts.
    EXPECT_EQ(VxaObjDefCountSupporting(nullptr, reader), 2u);
    EXPECT_EQ(VxaObjDefCountSupporting(child, reader), 1u);
    VxaObjDef* list[2] = {};
    // The room is given in bytes, not entries. One pointer's worth takes just the first match, and
    // the returned count is what was stored.
    EXPECT_EQ(VxaObjDefListSupporting(def_, reader, list, sizeof list[0]), 1u) << "room for one";
    EXPECT_EQ(list[0], def_);
    EXPECT_EQ(VxaObjDefListSupporting(def_, reader, list, sizeof list), 2u);
    EXPECT_EQ(list[1], child);
    VxaObjDefDestroy(child);

    EXPECT_EQ(VxaObjInterfaceDefFindByName("reader"), reader);
    EXPECT_EQ(VxaObjInterfaceDefFindByName("cell interface"), interface_);
    VxaObjInterfaceDefDestroyByName("reader");
    EXPECT_EQ(VxaObjInterfaceDefFindByName("reader"), nullptr);
    VxaObjHandleRelease(newer, nullptr);
    VxaObjDestroy(loose, nullptr, nullptr);
}

// Names are compared and measured by the engine's string functions, so the
// library and the engine agree on them; the comparison heeds case.
TEST_F(VxaObjModelEe, NamesGoThroughTheEnginesStringFunctions) {
    // A reference, because the functions have to be replaced in the engine's own table for the
    // library to see them.
    VxStringInterface& engine = ::ourGlobals.stringInterface;
    const VxStringInterface kept = engine;
    ASSERT_TRUE(_vxStringOpen());
    // The replacements are plain function pointers without captures, so their counters are static
    // and are reset for each run.
    static int compares = 0, lengths = 0;
    compares = lengths = 0;
    engine.strcmp = [](const char* a, const char* b) { return ++compares, std::strcmp(a, b); };
    engine.strlen = [](const char* s) { return ++lengths, std::strlen(s); };
    EXPECT_EQ(VxaObjInterfaceDefFindByName("cell interface"), interface_);
    EXPECT_EQ(VxaObjInterfaceDefFindByName("CELL INTERFACE"), nullptr);
    // The number of comparisons depends on how many definitions the search passes, so only a
    // minimum is required.
    EXPECT_GE(compares, 1);
    ASSERT_NE(VxaObjInterfaceDefCopyID(interface_, &kCellInterfaceId, "renamed"), nullptr);
    EXPECT_GE(lengths, 1);
    static int formats = 0;
    formats = 0;
    engine.vsprintf = [](char* b, const char* f, va_list a) { return ++formats, std::vsprintf(b, f, a); };
    char text[kVxaUUIDTextSize];
    VxaUUIDToText(&kCellId, text);
    // The first field takes eight digits and the next two take four each. The byte array follows,
    // with its first two bytes set apart: 01 00, then six zeros.
    EXPECT_STREQ(text, "0000ce11-0001-0001-0100-000000000000");
    EXPECT_EQ(formats, 1);
    // The saved table goes back so that later tests do not run through the counting functions.
    engine = kept;
}

// A packed definition holds all it names in one block: it takes the place of
// the one it was made from, works for handles, and a copy of it fixed up
// elsewhere does the same.
TEST_F(VxaObjModelEe, PackedInterfaceDefinitionsStandAloneAndMove) {
    using vxa_ee_test::Counting;
    VxaObjInterfaceDef* own = VxaObjInterfaceDefCreate(nullptr);
    // Null tables with counts make the library allocate the entries itself, in one block; the
    // calls below then fill them by position.
    ASSERT_NE(VxaObjInterfaceDefSetup(own, nullptr, 2, nullptr, 1), nullptr);
    ASSERT_NE(VxaObjInterfaceDefCopyID(own, &kCellInterfaceId, "packed cell"), nullptr);
    ASSERT_NE(VxaObjInterfaceDefSetParamCopy(own, &kByteIn, "in", 0, kVxaInputs), nullptr);
    ASSERT_NE(VxaObjInterfaceDefSetParamCopy(own, &kRefusedIn, nullptr, 1, kVxaInputs), nullptr);
    ASSERT_NE(VxaObjInterfaceDefSetParamCopy(own, &kByteOut, "out", 0, kVxaOutputs), nullptr);
    own->inputs[0].type = VxaParamTypeRef{&vxaPARAMTYPE_UINT8, 1};  // still named by its identifier
    VxaParamType* u8 = _vxaSymbolTableFindParamTypeByUUID(&vxaPARAMTYPE_UINT8);
    // This type is given already resolved. The definition thus holds both kinds of reference, one
    // by identifier and one by pointer, and packing has to treat them differently.
    ASSERT_NE(VxaObjInterfaceDefSetParamType(own, u8, 0, kVxaOutputs), nullptr);
    static int destroyed = 0;
    destroyed = 0;
    VxaObjInterfaceDefSetDestroyCallback(own, [](VxaObjInterfaceDef*) { ++destroyed; });

    // Record, 3 entries, 5 identifiers (record, 3 entries, 1 named type) and
    // "packed cell", "in", "out" with their ends.
    const size_t want =
        AlignUp(sizeof(VxaObjInterfaceDef), 8) + 3 * sizeof(VxaIntParamDesc) + 5 * 16 + 12 + 3 + 4;
    const uint32_t size = VxaObjInterfaceDefGetPackedSize(own);
    // The names take 12 + 3 + 4 = 19 bytes. The second input has no name and adds only its
    // identifier, and the output's resolved type adds nothing, as it lives outside the block.
    EXPECT_EQ(size, AlignUp(want, 8));

    const long built = Counting::live;
    // With allocation refused, the pack must fail before it has destroyed or unregistered
    // anything.
    Counting::refuse = true;
    EXPECT_EQ(VxaObjInterfaceDefPack(own), nullptr);
    Counting::refuse = false;
    EXPECT_EQ(VxaObjInterfaceDefFindByName("packed cell"), own) << "a failed pack leaves the definition";
    EXPECT_EQ(destroyed, 0);

    // A successful pack destroys the definition it was given, as the callback count shows, so own
    // must not be used after this.
    VxaObjInterfaceDef* packed = VxaObjInterfaceDefPack(own);
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Counting::live, built - 4 + 1) << "the table and the three owned names went for the block";
    EXPECT_EQ(VxaObjInterfaceDefFindByName("packed cell"), packed);
    EXPECT_EQ(VxaObjInterfaceDefFindByUUID(&kCellInterfaceId), packed) << "newer than the fixture's";
    const auto* first = reinterpret_cast<const uint8_t*>(packed);
    // Tests whether an address falls in the block that starts at d, with the end excluded.
    auto inside = [&](const VxaObjInterfaceDef* d, const void* p) {
        const auto* b = reinterpret_cast<const uint8_t*>(d);
        return static_cast<const uint8_t*>(p) >= b && static_cast<const uint8_t*>(p) < b + size;
    };
    // Used on the packed block and later on its moved copy. An ASSERT in here leaves only the
    // lambda, so the test itself goes on.
    auto check = [&](const VxaObjInterfaceDef* d) {
        ASSERT_EQ(d->inputCount, 2);
        ASSERT_EQ(d->outputCount, 1);
        EXPECT_STREQ(d->id.name, "packed cell");
        EXPECT_EQ(VxaUUIDCompare(d->inputs[1].id.uuid, &kRefusedIn), 0);
        EXPECT_EQ(d->inputs[1].id.name, nullptr);
        EXPECT_STREQ(d->outputs[0].id.name, "out");
        EXPECT_EQ(d->outputs[0].type.pointer, u8) << "a resolved type stays the type";
        EXPECT_EQ(d->inputs[0].type.state, 1u);
        EXPECT_EQ(VxaUUIDCompare(static_cast<const VxaUUID*>(d->inputs[0].type.pointer), &vxaPARAMTYPE_UINT8),
                  0);
        for (const void* p : {static_cast<const void*>(d->id.uuid), static_cast<const void*>(d->id.name),
                              static_cast<const void*>(d->inputs), static_cast<const void*>(d->outputs),
                              static_cast<const void*>(d->inputs[0].id.name), d->inputs[0].type.pointer})
            EXPECT_TRUE(inside(d, p));
        // The two low flag bits mark a name and an identifier as separately owned. Left set, they
        // would make the destroy free addresses in the middle of the block.
        const VxaUniqueID* ids[] = {&d->id, &d->inputs[0].id, &d->inputs[1].id, &d->outputs[0].id};
        for (const VxaUniqueID* id : ids)
            EXPECT_EQ(id->flags & 3u, 0u) << "nothing in the block is owned apart";
    };
    check(packed);

    // A handle through the packed definition reaches the cell.
    VxaObjHandleOptions options{
        kVxaObjConnections | kVxaObjRefCount, nullptr, nullptr, nullptr, nullptr, nullptr};
    VxaObjHandle* h = VxaObjHandleCreateUsingInterface(def_, nullptr, nullptr, packed, &options);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(VxaObjHandleSetParamUInt8(h, 0, 0, 77), h);
    EXPECT_EQ(VxaObjHandleGetParamUInt8(h, 0, 0, nullptr), 77);
    // The handle is released before its interface definition is destroyed below.
    VxaObjHandleRelease(h, nullptr);

    // Moved: copied away, the original destroyed (and freed), the copy fixed up.
    std::vector<uint64_t> moved(size / 8 + 1);
    // The copied bytes still hold pointers into the old block. Since that block is freed before
    // the relocation, the new addresses have to be worked out without reading it.
    memcpy(moved.data(), first, size);
    const long withBlock = Counting::live;
    VxaObjInterfaceDefDestroy(packed);
    EXPECT_EQ(Counting::live, withBlock - 1) << "destroying the packed block frees it";
    auto* copy = reinterpret_cast<VxaObjInterfaceDef*>(moved.data());
    // Relocation also registers the copy, which is why the name lookup below finds it.
    ASSERT_EQ(VxaObjInterfaceDefRelocate(copy), copy);
    check(copy);
    EXPECT_EQ(VxaObjInterfaceDefFindByName("packed cell"), copy);
    h = VxaObjHandleCreateUsingInterface(def_, nullptr, nullptr, copy, &options);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(VxaObjHandleSetParamUInt8(h, 0, 0, 5), h);
    EXPECT_EQ(VxaObjHandleGetParamUInt8(h, 0, 0, nullptr), 5);
    VxaObjHandleRelease(h, nullptr);
    const long beforeCopy = Counting::live;
    // Destroying the copy takes it out of the lookup, and this has to happen before the vector
    // holding it goes out of scope.
    VxaObjInterfaceDefDestroy(copy);  // the caller's memory: left to the caller
    EXPECT_EQ(Counting::live, beforeCopy);
    EXPECT_EQ(VxaObjInterfaceDefFindByName("packed cell"), nullptr);
}

TEST_F(VxaObjModelEe, ParameterSizesAndTypes) {
    EXPECT_EQ(VxaObjDefGetParamSize(def_, 0, kVxaInputs), 1u);
    EXPECT_EQ(VxaObjDefGetParamSize(def_, 2, kVxaInputs), 0u) << "no such parameter";
    VxaParamType* block = _vxaSymbolTableFindParamTypeByUUID(&vxaPARAMTYPE_BLOCK92);
    VxaParamType* int32 = _vxaSymbolTableFindParamTypeByUUID(&vxaPARAMTYPE_INT32);
    VxaParamType* matrix = _vxaSymbolTableFindParamTypeByUUID(&vxaPARAMTYPE_VXMATRIX);
    ASSERT_TRUE(block && int32 && matrix);
    ASSERT_EQ(VxaObjDefSetParamCopy(def_, 1, kVxaInputs, &kRefusedIn, "wave", block, &Refuse), def_);
    // The definition works on the table it was given, so the change shows in the inputs array
    // itself. This is another reason for remaking the tables for each test.
    EXPECT_NE(inputs[1].id.name, nullptr);
    EXPECT_EQ(inputs[1].id.flags, 3u) << "owned copies";
    ASSERT_EQ(VxaObjDefSetParam(def_, 0, kVxaOutputs, &kByteOut, "word", int32, &GetByte), def_);
    // One entry for each input, as the call is given no array length.
    uint32_t sizes[2];
    VxaObjDefGetParamSizes(def_, kVxaInputs, sizes);
    EXPECT_EQ(sizes[0], 1u);
    EXPECT_EQ(sizes[1], 16u) << "a wave keeps its identifier";
    EXPECT_EQ(VxaObjDefGetParamSize(def_, 0, kVxaOutputs), 4u);
    EXPECT_EQ(VxaParamTypeGetCount(matrix), 64u);
    EXPECT_EQ(VxaParamTypeGetCount(int32), 1u);

    // The output was changed to int32 above, so that type is in use and the answer is null. A type
    // no parameter uses is returned itself.
    EXPECT_EQ(VxaObjDefIsParamTypeUnused(def_, int32), nullptr);
    EXPECT_EQ(VxaObjDefIsParamTypeUnused(def_, matrix), matrix);
    EXPECT_EQ(VxaParamTypeFindByName(&_vxaGsymbolTable, "vxaPARAMTYPE_INT32"), int32);
    EXPECT_EQ(VxaParamTypeFindByName(&_vxaGsymbolTable, "vxaparamtype_int32"), nullptr);

    ASSERT_EQ(VxaObjDefCopyID(def_, &kCellId, "copied cell"), def_);
    // A different address with the same identifier behind it: the definition now has its own copy
    // and no longer relies on the constant.
    EXPECT_NE(def_->id.uuid, &kCellId);
    EXPECT_STREQ(def_->id.name, "copied cell");
}

TEST_F(VxaObjModelEe, ClampMovesOnlyValuesOutsideTheRange) {
    const int16_t lo = -10, hi = 10;
    VxaParamType* t = VxaParamTypeCreateAtomic(kVxaTypeS16, &lo, &hi, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    struct Case {
        int16_t value, after;
        bool moved;
    };
    // Both ends belong to the range, so -10 stays and reports no move. Values one step outside are
    // set to the nearest end, and only then is the type returned.
    for (Case c : {Case{-11, -10, true}, Case{11, 10, true}, Case{5, 5, false}, Case{-10, -10, false}}) {
        int16_t v = c.value;
        EXPECT_EQ(VxaParamTypeClamp(t, &v) != nullptr, c.moved) << c.value;
        EXPECT_EQ(v, c.after);
    }
    // Types made from others: an alias by its base's identifier, a pointer, aggregates.
    const int16_t narrow[2] = {-2, 2};
    VxaParamType* alias =
        VxaParamTypeCreateAliasByUUID(&narrow[0], &narrow[1], &vxaPARAMTYPE_INT16, nullptr, nullptr);
    ASSERT_NE(alias, nullptr);
    // The identifier exists, but as an object definition and not as a parameter type, so there is
    // no base to find.
    EXPECT_EQ(VxaParamTypeCreateAliasByUUID(&narrow[0], &narrow[1], &kCellId, nullptr, nullptr), nullptr);
    VxaParamType* pointer = VxaParamTypeCreatePointer(t, nullptr, nullptr);
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(pointer->code, kVxaTypePointer);
    EXPECT_EQ(pointer->base, t);
    // An aggregate is made either from a base type, with code 0, or from an atomic code, with no
    // base.
    VxaParamType* triple = VxaParamTypeCreateAggregate(0, alias, 3, nullptr, nullptr);
    VxaParamType* plain = VxaParamTypeCreateAggregate(kVxaTypeU32, nullptr, 5, nullptr, nullptr);
    ASSERT_TRUE(triple && plain);
    EXPECT_EQ(VxaParamTypeGetCount(triple), 3u);
    EXPECT_EQ(VxaParamTypeGetCount(plain), 5u);
    EXPECT_TRUE(triple->code & kVxaTypeAlias);
    EXPECT_EQ(triple->base, alias);
    void* block = VxaAtomicAlloc(kVxaTypeU64);
    EXPECT_NE(block, nullptr);
    VxaAtomicFree(block, kVxaTypeU64);
    EXPECT_EQ(VxaAtomicAlloc(0), nullptr);
    // Types built on others go before their bases: triple before alias, and pointer before t,
    // which is destroyed at the end.
    for (VxaParamType* made : {triple, plain, pointer, alias}) VxaParamTypeDestroy(made, 0);

    VxaParamType* real = _vxaSymbolTableFindParamTypeByUUID(&vxaPARAMTYPE_REAL);
    float f = 0.0f;
    // Zero lies below the real type's lower limit, so it counts as out of range and is raised.
    EXPECT_EQ(VxaParamTypeClamp(real, &f), real);
    EXPECT_GT(f, 0.0f) << "the smallest positive normal";
    VxaParamTypeDestroy(t, 0);
}

}  // namespace

}  // namespace vxa_objmodel_ee_test

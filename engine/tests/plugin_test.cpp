/*
 * Drives a plugin registry the way an object type would: plugins add bytes behind 16 bytes of
 * fields, and the registry runs their constructors, copies, destructors and stream callbacks. The
 * Plugins fixture registers four plugins on one shared registry, keeps the offsets it gets back,
 * and checks after the engine has gone that the registry is back at its first size. Callbacks
 * leave their traces in eventLog and postReads, which tests compare as ordered lists. Extension
 * chunks are checked against bytes built by hand, then read back whole, truncated and malformed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chunkbytes.h"
#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxplugin.h"
#include "testsupport.h"
#include "vxdevice.h"

using namespace vxtest;

namespace plugin_test {
namespace {

// A class of our own: 16 bytes of fields, then plugin data.
VxPluginRegistry thingRegistry = VxPluginRegistryInit(16);

constexpr VxUInt32 idCounter = 0xA01; // 4 bytes, streamed
constexpr VxUInt32 idName = 0xA02;    // 12 bytes, streamed when non-empty
constexpr VxUInt32 idPlain = 0xA03;   // no stream callbacks
constexpr VxUInt32 idFailing = 0xA04; // constructor fails when told
constexpr VxUInt32 idUnknown = 0xBBB; // no plugin has it

bool failConstructor = false;
std::vector<std::string> postReads;

VxInt32 *counterOf(void *object, VxInt32 offset)
{
    return reinterpret_cast<VxInt32 *>(static_cast<VxUInt8 *>(object) + offset);
}
char *nameOf(void *object, VxInt32 offset) { return static_cast<char *>(object) + offset; }

// Hands the object back so that a callback can log and report success in one return statement.
void *logged(const char *what, void *object)
{
    eventLog.push_back(what);
    return object;
}

void *counterCtor(void *o, VxInt32 off, VxInt32)
{
    *counterOf(o, off) = 0;
    return logged("ctor counter", o);
}
void *counterDtor(void *o, VxInt32, VxInt32) { return logged("dtor counter", o); }
void *counterCopy(void *d, const void *s, VxInt32 off, VxInt32)
{
    *counterOf(d, off) = *counterOf(const_cast<void *>(s), off);
    return logged("copy counter", d);
}
void *nameCtor(void *o, VxInt32 off, VxInt32 size)
{
    // nameSize relies on this zeroing: newThing fills objects with 0xCD, and strlen needs a
    // terminator to stop at.
    std::memset(nameOf(o, off), 0, size_t(size));
    return logged("ctor name", o);
}
void *nameDtor(void *o, VxInt32, VxInt32) { return logged("dtor name", o); }
void *failingCtor(void *o, VxInt32, VxInt32)
{
    // Logged before the result is chosen, so a failed attempt is visible in eventLog too.
    logged("ctor failing", o);
    return failConstructor ? nullptr : o;
}
void *failingDtor(void *o, VxInt32, VxInt32) { return logged("dtor failing", o); }

VxStream *counterRead(VxStream *s, VxInt32 length, void *o, VxInt32 off, VxInt32)
{
    EXPECT_EQ(length, 4);
    return VxStreamReadInt32(s, counterOf(o, off), 4);
}
VxStream *counterWrite(VxStream *s, VxInt32, const void *o, VxInt32 off, VxInt32)
{
    return VxStreamWriteInt32(s, counterOf(const_cast<void *>(o), off), 4);
}
VxInt32 counterSize(const void *, VxInt32, VxInt32) { return 4; }

VxStream *nameRead(VxStream *s, VxInt32 length, void *o, VxInt32 off, VxInt32 size)
{
    // The length comes from the stream, so it is checked against the plugin's 12 bytes before
    // anything is read into them.
    if (length > size) {
        return nullptr;
    }
    return VxStreamRead(s, nameOf(o, off), VxUInt32(length)) == VxUInt32(length) ? s : nullptr;
}
VxStream *nameWrite(VxStream *s, VxInt32 length, const void *o, VxInt32 off, VxInt32)
{
    return VxStreamWrite(s, nameOf(const_cast<void *>(o), off), VxUInt32(length));
}
// The terminator is not counted: "pelican" takes 7 bytes and an empty name 0. After a read, the
// zeros left by nameCtor end the string again.
VxInt32 nameSize(const void *o, VxInt32 off, VxInt32)
{
    return static_cast<VxInt32>(std::strlen(nameOf(const_cast<void *>(o), off)));
}
void *counterPostRead(void *o, VxInt32, VxInt32)
{
    postReads.push_back("counter");
    return o;
}
void *namePostRead(void *o, VxInt32, VxInt32)
{
    postReads.push_back("name");
    return o;
}
// The value is stored even when the callback refuses, so a test can tell a refusal by the callback
// from a callback that was never reached.
void *counterSelect(void *o, VxInt32 off, VxInt32, VxUInt32 value)
{
    *counterOf(o, off) = static_cast<VxInt32>(value);
    return value == 0 ? nullptr : o;
}

class Plugins : public EngineTest {
protected:
    // The order of registration matters: it fixes the offsets and the order of the constructor
    // calls. The failing plugin comes third so that two finished constructors precede it and have
    // to be undone.
    void registerPlugins() override
    {
        failConstructor = false;
        postReads.clear();
        offCounter = VxPluginRegistryAddPlugin(&thingRegistry, 4, idCounter, counterCtor,
                                               counterDtor, counterCopy);
        offName =
            VxPluginRegistryAddPlugin(&thingRegistry, 12, idName, nameCtor, nameDtor, nullptr);
        offFailing = VxPluginRegistryAddPlugin(&thingRegistry, 0, idFailing, failingCtor,
                                               failingDtor, nullptr);
        offPlain = VxPluginRegistryAddPlugin(&thingRegistry, 5, idPlain, nullptr, nullptr, nullptr);
        VxPluginRegistryAddPluginStream(&thingRegistry, idCounter, counterRead, counterWrite,
                                        counterSize);
        VxPluginRegistryAddPluginStream(&thingRegistry, idName, nameRead, nameWrite, nameSize);
        VxPluginRegistrySetStreamPostReadCallback(&thingRegistry, idCounter, counterPostRead);
        VxPluginRegistrySetStreamPostReadCallback(&thingRegistry, idName, namePostRead);
        VxPluginRegistrySetStreamSelectCallback(&thingRegistry, idCounter, counterSelect);
    }
    void *newThing()
    {
        // The size is read at the time of the call, so it includes the plugins' bytes. The 0xCD
        // fill makes a field that no constructor has set stand out from zero.
        auto *thing = static_cast<VxUInt8 *>(_vxMalloc(size_t(thingRegistry.objectSize)));
        std::memset(thing, 0xCD, size_t(thingRegistry.objectSize));
        things.push_back(thing);
        return thing;
    }
    // The objects are freed first, while the engine is still up. The registry can be checked only
    // after the base class has shut the engine down; a registry left grown would shift the offsets
    // of the next test.
    void TearDown() override
    {
        for (void *t : things) {
            _vxFree(t);
        }
        EngineTest::TearDown();
        // Term removed every plugin.
        EXPECT_EQ(thingRegistry.objectSize, 16);
        EXPECT_EQ(thingRegistry.firstEntry, nullptr);
    }
    // These start at -1, the value the registry returns for a refused plugin, so a missing
    // registration cannot pass for an offset.
    VxInt32 offCounter = -1, offName = -1, offFailing = -1, offPlain = -1;
    std::vector<void *> things;
};

// The name's 12 bytes start at 24 and end at 36, which rounds up to 40; the plain plugin's 5 bytes
// then run from 40 to 45, rounded to 48.
TEST_F(Plugins, OffsetsAndSizes)
{
    EXPECT_EQ(offCounter, 16);
    EXPECT_EQ(offName, 24);    // 4 bytes rounded to keep pointers aligned
    EXPECT_EQ(offFailing, 40); // size 0: the current size, nothing added
    EXPECT_EQ(offPlain, 40);
    EXPECT_EQ(thingRegistry.objectSize, 48); // size 5 grows by 8
    EXPECT_EQ(VxPluginRegistryGetPluginOffset(&thingRegistry, idName), offName);
    EXPECT_EQ(VxPluginRegistryGetPluginOffset(&thingRegistry, idUnknown), -1);
    EXPECT_EQ(VxPluginRegistryAddPluginStream(&thingRegistry, idUnknown, nullptr, nullptr, nullptr),
              -1);
    // The limit is refused once plugins are present, although 16 + 100 would have had room for the
    // 48 bytes in use.
    EXPECT_FALSE(VxPluginRegistrySetMaxSize(&thingRegistry, 100));
}

// Brings the engine up by itself instead of through the fixture, because the test has to go on
// using the registry after VxEngineTerm.
TEST(PluginRegistry, DuplicatesAndMaximum)
{
    MemoryCounter::reset();
    _vxEngineSetDriver(&testDriver);
    ASSERT_TRUE(VxEngineInit(&countingMemory, 0, 0));
    VxPluginRegistry reg = VxPluginRegistryInit(8);
    // The limit counts plugin bytes only, so maxSize becomes 8 + 16 = 24.
    ASSERT_TRUE(VxPluginRegistrySetMaxSize(&reg, 16));
    EXPECT_EQ(reg.maxSize, 24);
    EXPECT_EQ(VxPluginRegistryAddPlugin(&reg, 8, 1, nullptr, nullptr, nullptr), 8);
    // The same id again returns the first offset and leaves the size alone.
    EXPECT_EQ(VxPluginRegistryAddPlugin(&reg, 8, 1, nullptr, nullptr, nullptr), 8);
    EXPECT_EQ(reg.objectSize, 16);
    // With 16 bytes in use, 9 more would pass the limit of 24, while the 8 of the next call end
    // exactly on it. The refused plugin leaves no trace: the next one gets offset 16.
    EXPECT_EQ(VxPluginRegistryAddPlugin(&reg, 9, 2, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VxPluginRegistryAddPlugin(&reg, 8, 3, nullptr, nullptr, nullptr), 16);
    EXPECT_EQ(reg.objectSize, 24);
    // The registry is a local variable that Term still resets, so the engine has to end before the
    // variable goes out of scope.
    ASSERT_TRUE(VxEngineTerm());
    EXPECT_EQ(reg.objectSize, 8);
    EXPECT_EQ(MemoryCounter::live(), 0);
    // Closed module: registration refused.
    EXPECT_EQ(VxPluginRegistryAddPlugin(&reg, 8, 4, nullptr, nullptr, nullptr), -1);
}

TEST_F(Plugins, ObjectLifeRunsCallbacksInOrder)
{
    void *a = newThing();
    eventLog.clear();
    ASSERT_EQ(VxPluginRegistryInitObject(&thingRegistry, a), &thingRegistry);
    EXPECT_EQ(eventLog, (std::vector<std::string>{"ctor counter", "ctor name", "ctor failing"}));
    *counterOf(a, offCounter) = 77;
    void *b = newThing();
    eventLog.clear();
    // Only the counter has a copy callback, so the copy logs one entry; b has had no constructor
    // run on it.
    VxPluginRegistryCopyObject(&thingRegistry, b, a);
    EXPECT_EQ(eventLog, (std::vector<std::string>{"copy counter"}));
    EXPECT_EQ(*counterOf(b, offCounter), 77);
    eventLog.clear();
    VxPluginRegistryDeInitObject(&thingRegistry, a);
    EXPECT_EQ(eventLog, (std::vector<std::string>{"dtor failing", "dtor name", "dtor counter"}));

    // A constructor failing in the third plugin undoes the second and first.
    failConstructor = true;
    eventLog.clear();
    EXPECT_EQ(VxPluginRegistryInitObject(&thingRegistry, a), nullptr);
    // "dtor failing" is absent: a plugin whose constructor failed is not destroyed, only those
    // completed before it, in reverse order.
    EXPECT_EQ(eventLog, (std::vector<std::string>{"ctor counter", "ctor name", "ctor failing",
                                                  "dtor name", "dtor counter"}));
}

TEST_F(Plugins, ExtensionChunkRoundTrip)
{
    void *a = newThing();
    VxPluginRegistryInitObject(&thingRegistry, a);
    *counterOf(a, offCounter) = 0x01020304;
    std::strcpy(nameOf(a, offName), "pelican");
    // The counter and the name each need a 12-byte header plus their data, 35 bytes together. The
    // extension's own header is not in this sum, and the plugins without stream callbacks add
    // nothing.
    EXPECT_EQ(VxPluginRegistryGetExtensionSize(&thingRegistry, a), 12 + 4 + 12 + 7);

    VxMemory m{nullptr, 0};
    VxStream *w = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    ASSERT_EQ(VxPluginRegistryWriteExtensionChunk(&thingRegistry, w, a), &thingRegistry);
    VxMemory out;
    // Opened on a null block, the stream builds its own buffer and hands it over on closing; it is
    // freed at the end of the test.
    VxStreamClose(w, &out);
    Bytes want;
    want.header(vxID_EXTENSION, 35).header(idCounter, 4).u32(0x01020304);
    want.header(idName, 7).raw({'p', 'e', 'l', 'i', 'c', 'a', 'n'});
    ASSERT_EQ(out.byteLength, want.size());
    EXPECT_EQ(std::memcmp(out.base, want.data.data(), want.size()), 0);

    void *b = newThing();
    // The constructors have to run before the read, as it brings only the 7 letters and no
    // terminator.
    VxPluginRegistryInitObject(&thingRegistry, b);
    VxStream *r = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &out);
    ASSERT_EQ(VxPluginRegistryReadExtensionChunk(&thingRegistry, r, b), &thingRegistry);
    EXPECT_EQ(*counterOf(b, offCounter), 0x01020304);
    EXPECT_STREQ(nameOf(b, offName), "pelican");
    // The post-read callbacks follow the order of registration.
    EXPECT_EQ(postReads, (std::vector<std::string>{"counter", "name"}));
    VxStreamClose(r, nullptr);
    EXPECT_TRUE(noError(takeError()));

    // Every truncation fails, and never reads past the data it was given.
    for (VxUInt32 cut = 0; cut < out.byteLength; cut++) {
        // The copy holds exactly cut bytes, so reading beyond them would leave the block instead
        // of finding the rest of the chunk.
        std::vector<VxUInt8> prefix(out.base, out.base + cut);
        VxMemory mem{prefix.data(), cut};
        VxStream *t = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &mem);
        EXPECT_EQ(VxPluginRegistryReadExtensionChunk(&thingRegistry, t, b), nullptr) << cut;
        EXPECT_LE(t->memory.position, cut);
        EXPECT_FALSE(noError(takeError())) << cut;
        VxStreamClose(t, nullptr);
    }
    _vxFree(out.base);
}

TEST_F(Plugins, ExtensionChunkEdgeCases)
{
    void *obj = newThing();
    VxPluginRegistryInitObject(&thingRegistry, obj);
    struct Case {
        const char *name;
        Bytes bytes;
        bool ok;
        VxInt32 wantCounter;   // counter after the read
        VxUInt32 wantPosition; // stream position after the read
        VxInt32 wantError;
    };
    Bytes trailer;
    trailer.header(vxID_STRUCT, 4).u32(0x5A5A5A5A); // the data that follows the object
    // The length is passed apart from the payload, so a case can claim more or less than it holds.
    auto ext = [&](Bytes payload, VxUInt32 length, VxUInt32 version = 0x35000) {
        Bytes b;
        b.header(vxID_EXTENSION, length, version).append(payload);
        return b;
    };
    Bytes unknownThenCounter;
    // The sub-chunks take 12 + 5, 12 + 2 and 12 + 4 bytes, 47 together. The counter comes last, so
    // it is reached only if the two before it are skipped by their exact lengths.
    unknownThenCounter.header(idUnknown, 5).fill(5, 1).header(idPlain, 2).fill(2, 2);
    unknownThenCounter.header(idCounter, 4).u32(9);
    Bytes counterOnly;
    counterOnly.header(idCounter, 4).u32(11);
    Bytes overrunSub; // the sub-chunk claims more than the extension holds
    // The counter uses 16 bytes and this header the remaining 12, so none of the 20 bytes it
    // claims lie inside the extension.
    overrunSub.header(idCounter, 4).u32(12).header(idUnknown, 20);
    Bytes shortSub; // not even a whole sub-chunk header left
    // Used with a length of 22: after the counter's 16 bytes 6 are left, too few for a 12-byte
    // header.
    shortSub.header(idCounter, 4).u32(13);

    // Sub-chunks are applied as they are met, so a failing read keeps the counter it had already
    // read: 12, 13 and 11 below. Only the version and missing-extension cases leave -1. Positions
    // count the 12-byte extension header, and the trailer shows that a good read stops in front of
    // it.
    std::vector<Case> cases = {
        {"empty extension still runs post-read", ext({}, 0).append(trailer), true, -1, 12, 0},
        {"unknown and stream-less sub-chunks are skipped",
         ext(unknownThenCounter, unknownThenCounter.size()).append(trailer), true, 9, 12 + 47, 0},
        {"other chunks before the extension are skipped",
         Bytes().header(vxID_STRING, 4).u32(0).append(ext(counterOnly, 16)), true, 11, 16 + 28, 0},
        {"unsupported version", ext(counterOnly, 16, 0x30000), false, -1, 12, VX_E_VERSION},
        {"sub-chunk overruns the extension", ext(overrunSub, 28).append(trailer), false, 12,
         12 + 28, VX_E_READ},
        {"extension shorter than a sub-chunk header", ext(shortSub, 22).append(trailer), false, 13,
         12 + 16, VX_E_READ},
        {"extension overruns the data", ext(counterOnly, 40), false, 11, 12 + 16,
         VX_ECORE_ENDOFDATA},
        {"no extension at all", trailer, false, -1, 16, VX_ECORE_ENDOFDATA},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        *counterOf(obj, offCounter) = -1;
        // The object is reused for the whole table, so the traces of the previous case have to go
        // first.
        postReads.clear();
        std::vector<VxUInt8> copy = c.bytes.data; // exact-size block
        VxMemory mem{copy.data(), static_cast<VxUInt32>(copy.size())};
        VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &mem);
        const VxPluginRegistry *result = VxPluginRegistryReadExtensionChunk(&thingRegistry, s, obj);
        EXPECT_EQ(result != nullptr, c.ok);
        EXPECT_EQ(*counterOf(obj, offCounter), c.wantCounter);
        EXPECT_EQ(s->memory.position, c.wantPosition);
        if (c.ok) {
            // One call each for the counter and the name, even when the extension held no data for
            // them.
            EXPECT_EQ(postReads.size(), 2u);
        }
        VxError e = takeError();
        EXPECT_EQ(e.code, c.wantError == 0 ? VX_E_NOERROR : c.wantError);
        VxStreamClose(s, nullptr);

        // Skipping follows the same bounds.
        VxStream *k = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &mem);
        const VxPluginRegistry *skipped = VxPluginRegistrySkipExtensionChunk(&thingRegistry, k);
        // The result of skipping an unsupported version is left open; the other cases have to
        // agree with the read.
        if (c.wantError != VX_E_VERSION) {
            EXPECT_EQ(skipped != nullptr, c.ok);
        }
        VxStreamClose(k, nullptr);
        // Takes whatever error the skip raised, so that the next case does not see it.
        takeError();
    }
}

TEST_F(Plugins, WritingWithNoPluginDataGivesAnEmptyExtension)
{
    void *obj = newThing();
    VxPluginRegistryInitObject(&thingRegistry, obj);
    nameOf(obj, offName)[0] = 0;
    VxMemory m{nullptr, 0};
    VxStream *w = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    // The counter always has 4 bytes; a registry with no sizes writes 12 bytes.
    VxPluginRegistry bare = VxPluginRegistryInit(4);
    ASSERT_EQ(VxPluginRegistryWriteExtensionChunk(&bare, w, obj), &bare);
    VxMemory out;
    VxStreamClose(w, &out);
    Bytes want;
    want.header(vxID_EXTENSION, 0);
    ASSERT_EQ(out.byteLength, 12u);
    EXPECT_EQ(std::memcmp(out.base, want.data.data(), 12), 0);
    _vxFree(out.base);
}

TEST_F(Plugins, StreamSelect)
{
    // No constructor runs here: the select callback only writes the counter, which makes the 0xCD
    // fill harmless.
    void *obj = newThing();
    EXPECT_EQ(VxPluginRegistryInvokeStreamSelect(&thingRegistry, idCounter, obj, 5),
              &thingRegistry);
    EXPECT_EQ(*counterOf(obj, offCounter), 5);
    // Three ways to get null: the callback refuses the value 0, the name plugin has no select
    // callback, and the last id is not registered.
    EXPECT_EQ(VxPluginRegistryInvokeStreamSelect(&thingRegistry, idCounter, obj, 0), nullptr);
    EXPECT_EQ(VxPluginRegistryInvokeStreamSelect(&thingRegistry, idName, obj, 1), nullptr);
    EXPECT_EQ(VxPluginRegistryInvokeStreamSelect(&thingRegistry, idUnknown, obj, 1), nullptr);
}

class PluginsBypass : public Plugins {
protected:
    // Runs the same registration with the free lists bypassed.
    VxUInt32 initFlags() override { return vxENGINEINITFREELISTS_BYPASS; }
};

TEST_F(PluginsBypass, RegistriesAreResetAtTermWithPlainEntries)
{
    // The body only confirms that the plugins were added. The reset named in the title is checked
    // in Plugins::TearDown, after the engine has ended.
    EXPECT_EQ(thingRegistry.objectSize, 48);
}

} // namespace

} // namespace plugin_test

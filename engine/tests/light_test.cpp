/*
 * Exercises lights from creation to destruction: defaults, setters, frame links, free-list limits,
 * streaming and engine teardown. Plugins are registered in the fixtures' registerPlugins hook,
 * because registration is refused once the engine is open. Stream tests follow one path: a light
 * is written to memory, the outer chunk header is cut off, and the remaining bytes are read back
 * or compared with bytes built by hand. The tagged fixture hangs a counted 4-byte block on each
 * light, so a light that is lost or destroyed twice shows up as unequal counts at teardown.
 * Failure tests also compare the live allocation count before and after.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "chunkbytes.h"
#include "plcore/vxchunk.h"
#include "testsupport.h"
#include "vplight.h"
#include "vxframe.h"
#include "vxdevice.h"

using namespace vxtest;

namespace light_test {
namespace {

// The float nearest to pi, and the largest cone angle the setter takes; the next float above it
// must already be refused.
constexpr VxReal pi = 3.14159274f;

// The stream starts with no buffer and grows its own. Closing it hands that buffer to the caller
// through out, so the bytes are copied into the vector before the buffer is released with _vxFree.
std::vector<VxUInt8> written(const VpLight *light)
{
    VxMemory m{nullptr, 0};
    VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    EXPECT_EQ(VpLightStreamWrite(light, s), light);
    VxMemory out{nullptr, 0};
    VxStreamClose(s, &out);
    std::vector<VxUInt8> bytes(out.base, out.base + out.byteLength);
    _vxFree(out.base);
    return bytes;
}

// The stream is given the vector's own storage, so callers keep the vector alive and unresized
// until they have closed the stream.
VxStream *openBytes(std::vector<VxUInt8> &bytes)
{
    VxMemory m{bytes.data(), VxUInt32(bytes.size())};
    return VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
}

// The light chunk's payload (what the reader sees after the chunk header).
std::vector<VxUInt8> payloadOf(const std::vector<VxUInt8> &chunk)
{
    // A chunk header takes 12 bytes. The chunk must be at least that long, or the start iterator
    // would pass the end.
    return std::vector<VxUInt8>(chunk.begin() + 12, chunk.end());
}

// The stream is closed whether or not a light came back, so that tests comparing live allocations
// around a failed read don't count the stream itself.
VpLight *readLight(std::vector<VxUInt8> &bytes)
{
    VxStream *s = openBytes(bytes);
    VpLight *light = VpLightStreamRead(s);
    VxStreamClose(s, nullptr);
    return light;
}

// A light struct chunk with the given payload length; extra bytes are 0xEE.
Bytes lightStruct(VxUInt32 length, VxUInt32 word, VxUInt32 version = 0x35000)
{
    // The header declares the requested length, while the body is always built from the six 4-byte
    // fields, 24 bytes in all, and then cut or padded to match. Length 20 drops the final word;
    // length 32 keeps it and adds 8 filler bytes. The three equal colour values mean a light read
    // from this has the equal-components flag.
    Bytes b;
    b.header(1, length, version);
    Bytes fields;
    fields.f32(2.5f).f32(0.5f).f32(0.5f).f32(0.5f).f32(-0.5f).u32(word);
    fields.fill(length > 24 ? length - 24 : 0, 0xEE);
    b.data.insert(b.data.end(), fields.data.begin(), fields.data.begin() + length);
    return b;
}

class Lights : public EngineTest {
protected:
    void registerPlugins() override { ASSERT_TRUE(_vpLightPluginAttach()); }
};

// A plugin on lights that counts its constructions and keeps a 32-bit word
// in the light, written as a 4-byte sub-chunk of the extension.
struct Tag {
    static VxInt32 offset;
    static int constructed, destructed;
    static int failConstruct; // fail the construction when this reaches 0; -1 never
    static bool failRead;
    // The offset counts bytes from the start of the light and is valid only after registerPlugins
    // has stored it; until then it is -1.
    static VxUInt32 &of(void *light)
    {
        return *reinterpret_cast<VxUInt32 *>(static_cast<VxUInt8 *>(light) + offset);
    }
};
VxInt32 Tag::offset = -1;
int Tag::constructed = 0;
int Tag::destructed = 0;
int Tag::failConstruct = -1;
bool Tag::failRead = false;
constexpr VxUInt32 tagId = 0xF1;

class TaggedLights : public EngineTest {
protected:
    void registerPlugins() override
    {
        // The counters are static and outlive a test, so they are reset here, before the engine
        // can construct a light.
        Tag::constructed = Tag::destructed = 0;
        Tag::failConstruct = -1;
        Tag::failRead = false;
        ASSERT_TRUE(_vpLightPluginAttach());
        Tag::offset = VpLightAddExtension(
            4, tagId,
            [](void *o, VxInt32, VxInt32) -> void * {
                // Counts down to one failure: 0 fails the next construction, 2 lets two succeed
                // and fails the third. The failing call leaves the counter at -1, which switches
                // the failure off again without help from the test.
                if (Tag::failConstruct >= 0 && Tag::failConstruct-- == 0) {
                    return nullptr;
                }
                // Counted after the failure check, so a refused construction is not expected to
                // have a matching destruction.
                Tag::constructed++;
                // Zero means "nothing to write" to the size callback below, so a new light has an
                // empty extension until a test sets its tag.
                Tag::of(o) = 0;
                return o;
            },
            [](void *o, VxInt32, VxInt32) -> void * {
                Tag::destructed++;
                return o;
            },
            nullptr);
        // The block must lie behind the light's own fields; a smaller offset would let the tag
        // overwrite them.
        ASSERT_GE(Tag::offset, VxInt32(sizeof(VpLight)));
        ASSERT_EQ(
            VpLightAddExtensionStream(
                tagId,
                [](VxStream *s, VxInt32 length, void *o, VxInt32, VxInt32) -> VxStream * {
                    // Returning null for a forced failure, a wrong length or a short read makes
                    // the whole light read fail, which the bad-input test relies on.
                    if (Tag::failRead || length != 4 || VxStreamRead(s, &Tag::of(o), 4) != 4) {
                        return nullptr;
                    }
                    return s;
                },
                [](VxStream *s, VxInt32, const void *o, VxInt32, VxInt32) {
                    return VxStreamWrite(s, &Tag::of(const_cast<void *>(o)), 4);
                },
                [](const void *o, VxInt32, VxInt32) {
                    // Size 0 leaves the sub-chunk out altogether, header included, so an untagged
                    // light writes an extension with length 0.
                    return Tag::of(const_cast<void *>(o)) != 0 ? 4 : 0;
                }),
            Tag::offset);
    }
    void TearDown() override
    {
        // The engine is stopped first because that destroys the lights a test left in use.
        // Comparing the counts before it would report those lights as leaked.
        EngineTest::TearDown();
        EXPECT_EQ(Tag::constructed, Tag::destructed) << "light plugin blocks not destroyed";
    }
};

// The stamp is the global counter minus one in 16 bits, so 7 gives 6 and 0 wraps to 0xFFFF; a new
// light therefore never carries the current counter value. The default cone value 1 is the negated
// cosine of pi, the widest cone.
TEST_F(Lights, NewLightDefaults)
{
    struct Case {
        VxUInt16 counter;
        VxInt32 type;
        VxUInt8 subType;
        VxUInt16 stamp;
    } cases[] = {
        {0, vpLIGHTAMBIENT, vpLIGHTAMBIENT, 0xFFFF},
        {7, vpLIGHTSPOT, vpLIGHTSPOT, 6},
        {1, 0x1FF, 0xFF, 0}, // the type is kept in 8 bits
    };
    for (const Case &c : cases) {
        ourGlobals.lightFrame = c.counter;
        VpLight *light = VpLightCreate(c.type);
        ASSERT_NE(light, nullptr);
        const VxObject &o = light->object.object;
        EXPECT_EQ(o.type, vxOBJECTLIGHT);
        EXPECT_EQ(o.subType, c.subType);
        EXPECT_EQ(o.flags, vpLIGHTLIGHTATOMICS | vpLIGHTLIGHTWORLD);
        EXPECT_EQ(o.privateFlags, vpLIGHTPRIVATENOCHROMA);
        EXPECT_EQ(o.parent, nullptr);
        EXPECT_EQ(light->object.sync(&light->object), &light->object);
        EXPECT_EQ(light->radius, 0.0f);
        EXPECT_EQ(light->color.red, 1.0f);
        EXPECT_EQ(light->color.green, 1.0f);
        EXPECT_EQ(light->color.blue, 1.0f);
        EXPECT_EQ(light->color.alpha, 1.0f);
        EXPECT_EQ(light->minusCosAngle, 1.0f);
        EXPECT_FLOAT_EQ(VpLightGetConeAngle(light), pi);
        EXPECT_TRUE(_vxLLEmpty(&light->lWorldSectorsInLight));
        EXPECT_EQ(light->inWorld.next, nullptr);
        EXPECT_EQ(light->inWorld.prev, nullptr);
        EXPECT_EQ(light->lightFrame, c.stamp);
        VpLightDestroy(light);
    }
    ourGlobals.lightFrame = 0;
}

// The light stores the negated cosine, so 0 becomes -1, pi/3 becomes -0.5 and pi becomes 1. The
// angle read back gets a looser tolerance than the stored value because the inverse cosine is
// steep near its ends: a rounding error of 6e-8 there shifts the angle by about 3.5e-4.
TEST_F(Lights, ConeAngle)
{
    VpLight *light = VpLightCreate(vpLIGHTSPOT);
    struct Case {
        VxReal angle;
        VxReal stored; // cone value after the call
    } accepted[] = {
        {pi / 2, -std::cos(pi / 2)},
        {0.0f, -1.0f},
        {pi, 1.0f},
        {pi / 3, -0.5f},
    };
    for (const Case &c : accepted) {
        ASSERT_EQ(VpLightSetConeAngle(light, c.angle), light) << c.angle;
        EXPECT_NEAR(light->minusCosAngle, c.stored, 1e-6) << c.angle;
        EXPECT_NEAR(VpLightGetConeAngle(light), c.angle, 1e-3) << c.angle;
    }
    // The accepted cases end at pi/3, so the angle is set to pi/2 here as a known value that the
    // refused calls below must leave alone.
    EXPECT_NEAR(VpLightSetConeAngle(light, pi / 2)->minusCosAngle, 0.0f, 1e-6);

    // Outside 0..pi nothing changes and nothing is posted.
    for (VxReal angle : {-0.001f, std::nextafter(pi, 4.0f), 4.0f}) {
        EXPECT_EQ(VpLightSetConeAngle(light, angle), nullptr) << angle;
        EXPECT_NEAR(VpLightGetConeAngle(light), pi / 2, 1e-6) << angle;
        EXPECT_TRUE(noError(takeError())) << angle;
    }
    VpLightDestroy(light);
}

// The flag depends on red, green and blue being equal; alpha has no part in it. The three uneven
// colours each have a different pair equal, so a test of just one pair would be caught. Even and
// uneven colours alternate to show that the flag is cleared as well as set.
TEST_F(Lights, ColourKeepsTheEqualComponentsFlag)
{
    VpLight *light = VpLightCreate(vpLIGHTPOINT);
    struct Case {
        VxRGBAReal colour;
        VxUInt8 privateFlags;
    } cases[] = {
        {{1, 0.5f, 0.5f, 1}, 0},
        {{0.2f, 0.2f, 0.2f, 0}, vpLIGHTPRIVATENOCHROMA},
        {{0.5f, 0.5f, 1, 1}, 0},
        {{0.5f, 1, 0.5f, 1}, 0},
        {{0, 0, 0, 0.25f}, vpLIGHTPRIVATENOCHROMA},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(VpLightSetColor(light, &c.colour), light);
        EXPECT_EQ(light->object.object.privateFlags, c.privateFlags) << c.colour.red;
        EXPECT_EQ(light->color.red, c.colour.red);
        EXPECT_EQ(light->color.green, c.colour.green);
        EXPECT_EQ(light->color.blue, c.colour.blue);
        EXPECT_EQ(light->color.alpha, c.colour.alpha);
    }
    VpLightDestroy(light);
}

// A radius change must mark the light's frame dirty so that the next sync takes it into account; a
// light without a frame has nothing to mark, and the dirty list stays empty.
TEST_F(Lights, RadiusMarksTheFrameOnlyWhenThereIsOne)
{
    VpLight *light = VpLightCreate(vpLIGHTPOINT);
    ASSERT_EQ(VpLightSetRadius(light, 3.0f), light);
    EXPECT_EQ(light->radius, 3.0f);
    EXPECT_TRUE(_vxLLEmpty(&ourGlobals.dirtyFrames));

    VxFrame *frame = VxFrameCreate();
    _vxObjectHasFrameSetFrame(light, frame);
    // Cleans the frame after attaching the light, so that a dirty frame further down can only come
    // from the radius call.
    _vxFrameSyncDirty();
    ASSERT_FALSE(VxFrameIsDirty(frame));
    ASSERT_EQ(VpLightSetRadius(light, 4.0f), light);
    EXPECT_EQ(light->radius, 4.0f);
    EXPECT_TRUE(VxFrameIsDirty(frame));
    _vxFrameSyncDirty();
    VpLightDestroy(light);
    VxFrameDestroy(frame);
}

// Two lights share one frame and one is destroyed while still attached. It must unlink itself, or
// the frame would keep a pointer to freed memory and the walk over its objects would report two
// entries.
TEST_F(Lights, DestroyTakesTheLightOffItsFrame)
{
    VxFrame *frame = VxFrameCreate();
    VpLight *kept = VpLightCreate(vpLIGHTPOINT);
    VpLight *gone = VpLightCreate(vpLIGHTDIRECTIONAL);
    _vxObjectHasFrameSetFrame(kept, frame);
    _vxObjectHasFrameSetFrame(gone, frame);
    EXPECT_EQ(VpLightDestroy(gone), 1);
    std::vector<VxObjectHasFrame *> seen;
    VxFrameForAllObjects(
        frame,
        [](VxObjectHasFrame *o, void *data) {
            static_cast<std::vector<VxObjectHasFrame *> *>(data)->push_back(o);
            return o;
        },
        &seen);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], &kept->object);
    // The frame's sync reaches the remaining light without touching freed memory.
    VxFrameMarkDirty(frame);
    _vxFrameSyncDirty();
    VpLightDestroy(kept);
    VxFrameDestroy(frame);
}

// The fixture's engine is already open here, so changing the free list or adding an extension
// fails and posts VX_E_PLUGINREG. Since id 0xF2 was therefore never registered, each call that
// looks it up returns -1. Validation still succeeds, as a refused registration leaves nothing half
// done.
TEST_F(Lights, FreeListParametersAreFixedOnceTheEngineIsOpen)
{
    EXPECT_EQ(VpLightSetFreeListParams(4, 1), 0);
    EXPECT_EQ(takeError().code, VX_E_PLUGINREG);
    EXPECT_LT(VpLightAddExtension(4, 0xF2, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(takeError().code, VX_E_PLUGINREG);
    EXPECT_EQ(VpLightGetExtensionOffset(0xF2), -1);
    EXPECT_EQ(VpLightAddExtensionStream(0xF2, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VpLightSetStreamPostReadCallback(0xF2, nullptr), -1);
    EXPECT_EQ(VpLightValidateExtensions(), 1);
}

// Two lights to a block, none preallocated: a third light needs a new block.
class SmallLightBlocks : public Lights {
protected:
    void registerPlugins() override
    {
        Lights::registerPlugins();
        // This has to happen in the registration hook; once the engine is open the call returns 0
        // and the old sizes stay.
        ASSERT_TRUE(VpLightSetFreeListParams(2, 0));
    }
    void TearDown() override
    {
        // The engine must be closed before the defaults can go back, for the setter refuses
        // changes while it is open.
        Lights::TearDown();
        VpLightSetFreeListParams(32, 1); // the defaults, for later tests
    }
};

TEST_F(SmallLightBlocks, ExhaustedFreeListGivesNoLight)
{
    VpLight *a = VpLightCreate(vpLIGHTPOINT);
    VpLight *b = VpLightCreate(vpLIGHTPOINT);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Zero makes the next allocation fail. Lights a and b fill the first block of two, so the
    // third light needs a new block and meets that failure; -1 turns failures off again.
    MemoryCounter::failAfter = 0;
    EXPECT_EQ(VpLightCreate(vpLIGHTPOINT), nullptr);
    MemoryCounter::failAfter = -1;
    takeError();
    // Shows that the failed attempt left the free list usable: the same request now gets its new
    // block.
    VpLight *c = VpLightCreate(vpLIGHTPOINT);
    EXPECT_NE(c, nullptr);
    // a, b and c are left for the module close.
}

TEST_F(TaggedLights, PluginBlocksFollowTheLight)
{
    VpLight *light = VpLightCreate(vpLIGHTPOINT);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(Tag::constructed, 1);
    EXPECT_EQ(VpLightGetExtensionOffset(tagId), Tag::offset);
    VpLightDestroy(light);
    EXPECT_EQ(Tag::destructed, 1);

    // A failed construction gives no light and keeps the entry.
    Tag::failConstruct = 0;
    // The refused light must go back to the free list without a change in the number of live
    // allocations. The fixture's teardown then checks that no destructor ran for the tag that was
    // never constructed.
    long live = MemoryCounter::live();
    EXPECT_EQ(VpLightCreate(vpLIGHTPOINT), nullptr);
    EXPECT_EQ(MemoryCounter::live(), live);
}

// Forty lights exceed the default block of 32, so closing the module has to walk more than one
// block. Every third light, 14 of them, sits on a frame, so both attached and loose lights are
// covered. The result is checked in the fixture's TearDown, where all 40 destructions must have
// happened.
TEST_F(TaggedLights, ModuleCloseDestroysLightsStillInUse)
{
    VxFrame *frame = VxFrameCreate();
    for (int i = 0; i < 40; i++) { // more than one block
        VpLight *light = VpLightCreate(vpLIGHTPOINT);
        ASSERT_NE(light, nullptr);
        if (i % 3 == 0) {
            _vxObjectHasFrameSetFrame(light, frame);
        }
    }
    EXPECT_EQ(Tag::constructed, 40);
    // TearDown stops the engine: every light's plugin block is destroyed.
}

TEST_F(TaggedLights, ChunkBytesAndRoundTrip)
{
    VpLight *light = VpLightCreate(vpLIGHTSPOT);
    light->object.object.flags = vpLIGHTLIGHTWORLD;
    VpLightSetRadius(light, 5.0f);
    const VxRGBAReal colour{0.25f, 0.5f, 0.75f, 0.125f};
    VpLightSetColor(light, &colour);
    VpLightSetConeAngle(light, pi / 3);
    const VxReal cone = light->minusCosAngle;

    // The size leaves out the light's own 12-byte header: 12 + 24 for the struct chunk and 12 for
    // the empty extension's header make 48.
    EXPECT_EQ(VpLightStreamGetSize(light), 48u);
    auto bytes = written(light);
    Bytes want;
    want.header(18, 48).header(1, 24).f32(5).f32(0.25f).f32(0.5f).f32(0.75f).f32(cone);
    // The last struct word holds the flags in its low half and the light type in its high half,
    // stored low byte first: flags 2 and type 0x81 give 02 00 81 00.
    want.raw({0x02, 0x00, 0x81, 0x00}).header(3, 0);
    EXPECT_EQ(bytes, want.data);

    Tag::of(light) = 0xCAFEF00D;
    // A nonzero tag adds a 12-byte sub-chunk header and 4 bytes of data, so 48 becomes 64.
    EXPECT_EQ(VpLightStreamGetSize(light), 48u + 12u + 4u);
    bytes = written(light);
    ASSERT_EQ(bytes.size(), 12u + 64u);
    Bytes tail;
    tail.header(3, 16).header(tagId, 4).u32(0xCAFEF00D);
    // The tail is 28 bytes: the extension header, the tag's header and the tag itself.
    EXPECT_TRUE(std::equal(tail.data.begin(), tail.data.end(), bytes.end() - 28));

    // The reader stamps a light as creation does, from the counter at the time of reading, so 9
    // must give 8.
    ourGlobals.lightFrame = 9;
    auto payload = payloadOf(bytes);
    VpLight *back = readLight(payload);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->object.object.type, vxOBJECTLIGHT);
    EXPECT_EQ(back->object.object.subType, vpLIGHTSPOT);
    EXPECT_EQ(back->object.object.flags, vpLIGHTLIGHTWORLD);
    EXPECT_EQ(back->object.object.privateFlags, 0);
    EXPECT_EQ(back->radius, 5.0f);
    EXPECT_EQ(back->color.red, 0.25f);
    EXPECT_EQ(back->color.green, 0.5f);
    EXPECT_EQ(back->color.blue, 0.75f);
    EXPECT_EQ(back->color.alpha, 1.0f); // alpha is not stored
    EXPECT_EQ(back->minusCosAngle, cone);
    EXPECT_EQ(back->lightFrame, 8);
    EXPECT_EQ(back->object.object.parent, nullptr);
    EXPECT_EQ(Tag::of(back), 0xCAFEF00Du);
    ourGlobals.lightFrame = 0;

    // The equal-components flag comes from the stored colour.
    const VxRGBAReal grey{0.5f, 0.5f, 0.5f, 0.0f};
    VpLightSetColor(light, &grey);
    auto greyBytes = payloadOf(written(light));
    VpLight *greyBack = readLight(greyBytes);
    ASSERT_NE(greyBack, nullptr);
    EXPECT_EQ(greyBack->object.object.privateFlags, vpLIGHTPRIVATENOCHROMA);
    EXPECT_EQ(greyBack->color.alpha, 1.0f);

    VpLightChunkInfo info;
    VxInt32 size = 0;
    VxStream *s = openBytes(payload);
    ASSERT_EQ(VpLightStreamReadInfo(s, &info, &size), &info);
    VxStreamClose(s, nullptr);
    // Counts the struct chunk with its header, 12 + 24 bytes, and not the extension behind it.
    EXPECT_EQ(size, 36);
    EXPECT_EQ(info.radius, 5.0f);
    EXPECT_EQ(info.flags, vpLIGHTLIGHTWORLD);
    EXPECT_EQ(info.type, vpLIGHTSPOT);

    VpLightDestroy(greyBack);
    VpLightDestroy(back);
    VpLightDestroy(light);
}

// The reader must advance by the length the struct chunk declares, not by the 24 bytes it knows.
// If it didn't, it would look for the extension 8 bytes too early for length 32 or 4 bytes too
// late for length 20, and the tag 77 would not arrive.
TEST_F(TaggedLights, ReaderTakesOddStructSizes)
{
    struct Case {
        const char *name;
        VxUInt32 length;
        VxUInt8 type, flags; // expected
    } cases[] = {
        {"longer payload: the excess is skipped", 32, vpLIGHTPOINT, 1},
        {"payload without the type word: zero type and flags", 20, 0, 0},
    };
    for (const Case &c : cases) {
        Bytes b = lightStruct(c.length, (vpLIGHTPOINT << 16) | 1);
        b.header(3, 16).header(tagId, 4).u32(77);
        VpLight *light = readLight(b.data);
        ASSERT_NE(light, nullptr) << c.name;
        EXPECT_EQ(light->object.object.subType, c.type) << c.name;
        EXPECT_EQ(light->object.object.flags, c.flags) << c.name;
        EXPECT_EQ(light->radius, 2.5f) << c.name;
        EXPECT_EQ(light->minusCosAngle, -0.5f) << c.name;
        EXPECT_EQ(light->object.object.privateFlags, vpLIGHTPRIVATENOCHROMA) << c.name;
        EXPECT_EQ(Tag::of(light), 77u) << c.name; // the extension was found after the struct
        VpLightDestroy(light);
    }
}

TEST_F(TaggedLights, ReaderRefusesBadInput)
{
    VpLight *light = VpLightCreate(vpLIGHTPOINT);
    // A nonzero tag puts a sub-chunk in the good bytes, so that the plugin's read callback runs
    // and can refuse.
    Tag::of(light) = 5;
    auto good = payloadOf(written(light));
    VpLightDestroy(light);

    struct Case {
        const char *name;
        Bytes bytes;
        VxInt32 error; // 0: not checked
        bool failRead;
    } cases[] = {
        {"no struct", Bytes().header(3, 0), 0, false},
        {"too old", lightStruct(24, 0x80, 0x30000).header(3, 0), VX_E_VERSION, false},
        {"too new", lightStruct(24, 0x80, 0x36000).header(3, 0), VX_E_VERSION, false},
        {"no extension", lightStruct(24, 0x80), 0, false},
        {"extension entry overruns", lightStruct(24, 0x80).header(3, 8).header(tagId, 4), VX_E_READ,
         false},
        {"plugin refuses its data", Bytes().append(Bytes{good}), 0, true},
    };
    for (Case &c : cases) {
        Tag::failRead = c.failRead;
        // Both counts are taken anew for each case: a read that fails halfway must give back its
        // memory and also destroy the plugin block of the light it had begun.
        long live = MemoryCounter::live();
        int alive = Tag::constructed - Tag::destructed;
        EXPECT_EQ(readLight(c.bytes.data), nullptr) << c.name;
        EXPECT_EQ(MemoryCounter::live(), live) << c.name;
        EXPECT_EQ(Tag::constructed - Tag::destructed, alive) << c.name;
        // Taken even when no code is expected, so that an error from one case can't be mistaken
        // for the next one's.
        VxError e = takeError();
        if (c.error != 0) {
            EXPECT_EQ(e.code, c.error) << c.name;
        }
    }
    // The prefixes below must fail because they are cut short, not because the plugin refuses its
    // data.
    Tag::failRead = false;

    // Every proper prefix of a good chunk fails and leaves no light behind.
    for (size_t n = 0; n < good.size(); n++) {
        std::vector<VxUInt8> cut(good.begin(), good.begin() + long(n));
        int alive = Tag::constructed - Tag::destructed;
        EXPECT_EQ(readLight(cut), nullptr) << "prefix " << n;
        EXPECT_EQ(Tag::constructed - Tag::destructed, alive) << "prefix " << n;
        takeError();
    }
}

TEST_F(Lights, InfoReaderKeepsToTheStructChunk)
{
    // A short struct is refused rather than read on into the next chunk.
    Bytes shortStruct = lightStruct(20, 0);
    shortStruct.header(3, 0);
    VpLightChunkInfo info;
    VxInt32 size = -1;
    VxStream *s = openBytes(shortStruct.data);
    EXPECT_EQ(VpLightStreamReadInfo(s, &info, &size), nullptr);
    EXPECT_EQ(size, -1);
    VxStreamClose(s, nullptr);
    EXPECT_EQ(takeError().code, VX_E_READ);

    // A longer struct: the record is its first 24 bytes, the size counts all
    // of it, and the stream is left at the next chunk.
    Bytes longStruct = lightStruct(30, (vpLIGHTSPOT << 16) | 3);
    longStruct.header(3, 0);
    s = openBytes(longStruct.data);
    ASSERT_EQ(VpLightStreamReadInfo(s, &info, &size), &info);
    // 12 header bytes plus all 30 payload bytes, although the record takes just the first 24.
    EXPECT_EQ(size, 42);
    EXPECT_EQ(info.type, vpLIGHTSPOT);
    EXPECT_EQ(info.flags, 3);
    EXPECT_EQ(info.pad1, 0);
    // Length starts at 1 so that the 0 expected below must come from the stream; reading a proper
    // extension header here proves that the 6 surplus bytes were skipped.
    VxUInt32 type = 0, length = 1;
    EXPECT_TRUE(VxStreamGetChunkHeader(s, &type, &length, nullptr, nullptr));
    EXPECT_EQ(type, vxID_EXTENSION);
    EXPECT_EQ(length, 0u);
    VxStreamClose(s, nullptr);
}

// An allocation failure at any point of the engine start, the light
// module's free list included, fails the start, leaves no light to create
// and leaks nothing.
TEST(LightModule, FailedOpenFailsTheEngineStart)
{
    // A plain test without a fixture, since the helper itself starts the engine over and over with
    // a different allocation failing. The callback runs after each attempt: after a good start a
    // light can be made, after a failed one creation must return null.
    forEachFailingStart(_vpLightPluginAttach, [](bool started, long n) {
        if (started) {
            VpLight *light = VpLightCreate(vpLIGHTPOINT);
            EXPECT_NE(light, nullptr);
            VpLightDestroy(light);
        } else {
            EXPECT_EQ(VpLightCreate(vpLIGHTPOINT), nullptr) << n;
        }
    });
}

} // namespace

} // namespace light_test

// The engine resource handlers and the texture dictionaries queued for
// the level's clean-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MG/hooks/hooks.h"
#include "engineres.h"
#include "ResourceManager/resource.h"
#include "framework_run.h"
#include "modules/Generic/entity.h"
#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "plcore/vxstream.h"
#include "pluginslots.h"
#include "resource_load.h"
#include "ps2/addr.h"
#include "ps2/testing/alloc.h"
#include "audiotoolkit.h"
#include "tool/2d/vt2d.h"
#include "vexilresource.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vpworld.h"
#include "vxssystem.h"
#include "vxobjstream.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace vexilresource_test {
namespace {

using namespace VXS;

// Builds a bare 12-byte chunk header. The length is only what the header claims: nothing is
// appended, so callers can add a matching payload or leave the claim unmet.
std::vector<uint8_t> Header(uint32_t type, uint32_t length) {
    std::vector<uint8_t> b(12);
    const uint32_t words[3] = {type, length, 0x1400FFFF};
    std::memcpy(b.data(), words, 12);
    return b;
}

// Looks for the pointer in the engine's list of dictionaries and only compares addresses, so it
// may be asked about one already destroyed. Ask before creating another dictionary, since a new
// one could be given the same address and seem to be the old one.
bool DictionaryAlive(VxTexDictionary* dictionary) {
    struct Search {
        VxTexDictionary* wanted;
        bool found;
    } search{dictionary, false};
    // The engine takes a plain function pointer, so the lambda cannot capture and gets its state
    // through the data argument. Returning the dictionary instead of null lets the walk continue.
    VxTexDictionaryForAllDictionaries(
        [](VxTexDictionary* d, void* data) -> VxTexDictionary* {
            auto* s = static_cast<Search*>(data);
            if (d == s->wanted) s->found = true;
            return d;
        },
        &search);
    return search.found;
}

// Matching is case-sensitive and covers the whole string. The engine handler accepts either an
// underscore or a hyphen after the prefix, but neither the prefix alone nor a known type with a
// letter added.
TEST(EngineResources, TypeStringsEachHandlerAnswersFor) {
    struct Case {
        const char* type;
        const char* handler;  // "vexil", "audio", "text" or nothing
    } cases[] = {
        {"vxID_WORLD", "vexil"},
        {"vxID-CLUMP", "vexil"},
        {"vxID_ATOMIC", "vexil"},
        {"vxID_TEXDICTIONARY", "vexil"},
        {"vxID_PITEXDICTIONARY", "vexil"},
        {"vxID_HANIMANIMATION", "vexil"},
        {"vxID_2DMAESTRO", "vexil"},
        {"vxID_2DPLUGIN", "vexil"},
        {"vxID_world", ""},
        {"VXID_WORLD", ""},
        {"vxID_WORLDX", ""},
        {"vxID", ""},
        {"vxaID_WAVEDICT", "audio"},
        {"vxaID_WAVEDICTX", ""},
        {"TEXT", "text"},
        {"text", ""},
    };
    CVexilResource vexil;
    CAudioResource audio;
    CTextResource text;
    // Each string goes to all three handlers, so a row also shows that no second handler claims
    // it. An empty expectation equals none of the names, which means that all three must refuse.
    for (const Case& c : cases) {
        const std::string want = c.handler;
        EXPECT_EQ(vexil.IsHandled(c.type), want == "vexil") << c.type;
        EXPECT_EQ(audio.IsHandled(c.type), want == "audio") << c.type;
        EXPECT_EQ(text.IsHandled(c.type), want == "text") << c.type;
    }
}

TEST(EngineResources, ChunksLoadByTheirTypeNotTheTypeString) {
    WithFramework([] {
        // A platform-independent dictionary loads as nothing.
        EXPECT_EQ(LoadBytes("PI", "vxID_PITEXDICTIONARY", Header(kChunkPITexDictionary, 0)), nullptr);
        EXPECT_EQ(FindResourceById("PI", nullptr, nullptr, nullptr), nullptr);
        // A chunk the handler does not know: its bytes.
        std::vector<uint8_t> raw = Header(0x1234, 3);
        // The payload matches the claimed length of 3.
        raw.insert(raw.end(), {7, 8, 9});
        auto* bytes = static_cast<uint8_t*>(LoadBytes("RAW", "vxID_2DPLUGIN", raw));
        ASSERT_NE(bytes, nullptr);
        // The sum 7 + 8 + 9 = 24 shows that the returned pointer starts at the payload, with the
        // header stripped.
        EXPECT_EQ(bytes[0] + bytes[1] + bytes[2], 24);
        // Unloading a 2DPLUGIN resource releases nothing (a font stays in
        // place): these bytes are the test's to free.
        delete[] bytes;
        // Under a type whose unload destroys an engine object, only that
        // object's chunk loads: raw bytes unloaded as a dictionary, a clump
        // or a world would be taken apart as one.
        for (const char* type : {"vxID_TEXDICTIONARY", "vxID_PITEXDICTIONARY", "vxID_CLUMP", "vxID_WORLD"}) {
            EXPECT_EQ(LoadBytes(type, type, raw), nullptr) << type;
            // A refused load must not leave an entry behind either, or a later unload would be
            // handed a null or foreign pointer.
            EXPECT_EQ(FindResourceById(type, nullptr, nullptr, nullptr), nullptr) << type;
        }
        // None of the refused loads may have put anything in the clean-up queue.
        EXPECT_EQ(QueuedTexDictionaries(), 0);
        // Cut short: nothing, nothing read past the data.
        EXPECT_EQ(LoadBytes("SHORT", "vxID_2DPLUGIN", Header(0x1234, 40)), nullptr);
        {
            // A length of gigabytes: refused before anything that size is allocated.
            ps2::testing::LargestAllocation watch;
            // The claim is 0xFF000000, or 4,278,190,080 bytes, with no payload behind it. The
            // watch lives only for this block, so the 4096-byte limit applies to this load alone.
            EXPECT_EQ(LoadBytes("HUGE", "vxID_2DPLUGIN", Header(0x1234, 0xFF000000u)), nullptr);
            EXPECT_LE(watch.Bytes(), 4096u);
        }
        // A texture dictionary written by the engine reads back and
        // leaves no dictionary current.
        VxTexDictionary* dictionary = VxTexDictionaryCreate();
        VxTexture* texture = VxTextureCreate(VxRasterCreate(8, 8, 32, vxRASTERTYPETEXTURE));
        VxTextureSetName(texture, "floor");
        VxTexDictionaryAddTexture(dictionary, texture);
        // With a null block the engine allocates the buffer itself and hands it over when the
        // stream is closed. The bytes are copied out before the buffer goes back to the engine's
        // allocator.
        VxMemory m{nullptr, 0};
        VxStream* w = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
        ASSERT_NE(VxTexDictionaryStreamWrite(dictionary, w), nullptr);
        VxMemory out;
        VxStreamClose(w, &out);
        const std::vector<uint8_t> written(out.base, out.base + out.byteLength);
        _vxFree(out.base);
        VxTexDictionaryDestroy(dictionary);
        // A fresh dictionary is made current first. Without it, finding none current after the
        // load could simply mean that there was none before.
        VxTexDictionarySetCurrent(VxTexDictionaryCreate());
        auto* loaded = static_cast<VxTexDictionary*>(LoadBytes("TXD", "vxID_TEXDICTIONARY", written));
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(VxTexDictionaryGetCurrent(), nullptr);
        EXPECT_NE(VxTexDictionaryFindNamedTexture(loaded, "floor"), nullptr);
        // The order matters: freeing the resources only queues the dictionary, and the level
        // clean-up then destroys what is queued.
        FreeAllResources();
        Startup::MG::CleanUpLevel();
    });
}

// Unloading a world destroys it and clears the global pointers that referred to it, leaving other
// worlds' slots alone.
TEST(EngineResources, WorldUnloadClearsOnlyItsOwnSlot) {
    WithFramework([] {
        const VxBBox box{{1, 1, 1}, {-1, -1, -1}};
        // The framework's own world is set aside and put back at the end, so that shutdown finds
        // the slot and the current world as it left them.
        VpWorld* kept = worldSlots[0];
        VpWorld* other = VpWorldCreate(&box);
        VpWorld* slot0 = VpWorldCreate(&box);
        VpWorld* loose = VpWorldCreate(&box);
        worldSlots[0] = slot0;
        worldSlots[1] = other;
        currentWorld = slot0;
        CVexilResource vexil;
        // This world is in no slot, so its unload must not disturb slot 0 or the current world.
        EXPECT_TRUE(vexil.UnLoad("vxID_WORLD", loose));
        EXPECT_EQ(worldSlots[0], slot0);
        EXPECT_EQ(currentWorld, slot0);
        // This one is both in slot 0 and current, so both pointers have to become null or they
        // would dangle.
        EXPECT_TRUE(vexil.UnLoad("vxID_WORLD", slot0));
        EXPECT_EQ(worldSlots[0], nullptr);
        EXPECT_EQ(currentWorld, nullptr);
        EXPECT_EQ(worldSlots[1], other);
        // An unknown type is refused, while a 2DPLUGIN unload succeeds without releasing anything.
        // Neither destroys the world passed in, which is why the test can still destroy it by hand
        // below.
        EXPECT_FALSE(vexil.UnLoad("vxID_SOMETHING", other));
        EXPECT_TRUE(vexil.UnLoad("vxID_2DPLUGIN", other));
        EXPECT_EQ(worldSlots[1], other);
        worldSlots[1] = nullptr;
        VpWorldDestroy(other);
        worldSlots[0] = currentWorld = kept;
    });
}

// Unloading a dictionary has two stages: the unload puts it in a queue, and CleanUpLevel destroys
// the queue's contents and resets the count.
TEST(EngineResources, DictionaryUnloadWaitsForTheCleanUpAndTheQueueHoldsForty) {
    WithFramework([] {
        CVexilResource vexil;
        VxTexDictionary* first = VxTexDictionaryCreate();
        EXPECT_TRUE(vexil.UnLoad("vxID_TEXDICTIONARY", first));
        EXPECT_EQ(QueuedTexDictionaries(), 1);
        // After the unload the dictionary is still in the engine's list, so textures in it remain
        // usable until the clean-up.
        EXPECT_TRUE(DictionaryAlive(first));
        Startup::MG::CleanUpLevel();
        EXPECT_EQ(QueuedTexDictionaries(), 0);
        EXPECT_FALSE(DictionaryAlive(first));
        // A full queue destroys the next one at once instead of writing
        // past its end.
        for (int i = 0; i < kTexDictionaryQueueSize; ++i) QueueTexDictionaryDestroy(VxTexDictionaryCreate());
        VxTexDictionary* extra = VxTexDictionaryCreate();
        // The count stays at the queue size, and the extra dictionary is gone before any clean-up
        // runs.
        QueueTexDictionaryDestroy(extra);
        EXPECT_EQ(QueuedTexDictionaries(), kTexDictionaryQueueSize);
        EXPECT_FALSE(DictionaryAlive(extra));
        Startup::MG::CleanUpLevel();
        EXPECT_EQ(QueuedTexDictionaries(), 0);
    });
}

// A dictionary queued by an unload and never cleaned up dies with the game:
// the framework started again (a program restarted, or the next fuzz input)
// finds the queue empty instead of holding the old engine's dictionaries, and
// behaves as the first run did.
TEST(EngineResources, QueuedDictionariesGoWhenTheFrameworkStops) {
    for (int run = 0; run < 2; ++run) {
        WithFramework([run] {
            // On the second run this would read 1 if the first run's dictionary had been carried
            // over.
            EXPECT_EQ(QueuedTexDictionaries(), 0) << "run " << run;
            CVexilResource vexil;
            VxTexDictionary* d = VxTexDictionaryCreate();
            EXPECT_TRUE(vexil.UnLoad("vxID_TEXDICTIONARY", d));
            EXPECT_EQ(QueuedTexDictionaries(), 1) << "run " << run;
            EXPECT_TRUE(DictionaryAlive(d));
        });
        // Checked with the framework already stopped, so the queue is emptied by the shutdown and
        // not by the next start.
        EXPECT_EQ(QueuedTexDictionaries(), 0) << "run " << run;
    }
}

TEST(EngineResources, TextEndsWithATerminatorAndWaveDictionariesNeedTheirChunk) {
    WithFramework([] {
        const std::vector<uint8_t> words = {'a', 'b', 'c'};
        // The input holds no zero byte, so the string comparison depends on the terminator added
        // by the loader.
        const char* text = static_cast<const char*>(LoadBytes("T", "TEXT", words));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "abc");
        uint32_t size = 0;
        FindResourceById("T", nullptr, &size, nullptr);
        // The recorded size is that of the data, 3, and leaves the terminator out.
        EXPECT_EQ(size, 3u);
        // The type string is right but the chunk inside is not a wave dictionary, so the load
        // gives null.
        EXPECT_EQ(LoadBytes("W", "vxaID_WAVEDICT", Header(0x1234, 0)), nullptr);
        EXPECT_EQ(AudioToolkitManager::GetWaveDictionary(0), nullptr) << "nothing reached the sound system";
        FreeAllResources();
    });
}

// A one-glyph outline font of `height`, as its chunk.
std::vector<uint8_t> FontChunk(float height) {
    Vt2dFont* font = _vt2dFontCreate();
    font->kind = vt2dFONTKIND_OUTLINE;
    font->height = height;
    auto* glyph = static_cast<Vt2dFontGlyph*>(VxGrowListAddEntries(font->glyphs, 1));
    // The list hands out the entry without promising its contents, so it is cleared before the one
    // field that matters is set. It is entry 0, which is what the character map gives for 'A'.
    std::memset(static_cast<void*>(glyph), 0, sizeof *glyph);
    glyph->width = 0.5f;
    font->charMap['A'] = 0;
    font->numGlyphs = 1;
    VxMemory m{nullptr, 0};
    VxStream* w = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    // The result is kept until after the close, because the buffer has to be collected and freed
    // whether or not the write succeeded.
    const bool ok = Vt2dFontStreamWrite(font, w) != nullptr;
    VxMemory out{nullptr, 0};
    VxStreamClose(w, &out);
    std::vector<uint8_t> bytes;
    if (ok) bytes.assign(out.base, out.base + out.byteLength);
    _vxFree(out.base);
    Vt2dFontDestroy(font);
    return bytes;
}

// The two fonts share a name and differ in height, 1 against 2, so the height tells which one a
// lookup returned.
TEST(EngineResources, ASecondFontOfOneNameKeepsTheFirstListed) {
    WithFramework([] {
        const std::vector<uint8_t> small = FontChunk(1.0f), tall = FontChunk(2.0f);
        ASSERT_FALSE(small.empty());
        auto* first = static_cast<Vt2dFont*>(LoadBytes("HUDFONT", "vxID_2DPLUGIN", small));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(Vt2dFontDictionaryFind("HUDFONT"), first);
        auto* second = static_cast<Vt2dFont*>(LoadBytes("HUDFONT", "vxID_2DPLUGIN", tall));
        ASSERT_NE(second, nullptr);
        EXPECT_FLOAT_EQ(second->height, 2.0f);
        EXPECT_EQ(Vt2dFontDictionaryFind("HUDFONT"), first);
        EXPECT_FLOAT_EQ(Vt2dFontDictionaryFind("HUDFONT")->height, 1.0f);
        // Unloading a plug-in resource leaves the font listed.
        FreeAllResources();
        EXPECT_EQ(Vt2dFontDictionaryFind("HUDFONT"), first);
        // The second font was never listed and the unload released nothing, so the test holds the
        // last pointer to it.
        Vt2dFontDestroy(second);
    });
}

TEST(EngineResources, TheSampleResourcesReadBackThroughTheirHandlers) {
    std::map<std::string, mklevel::Bytes> made;
    std::string error;
    ASSERT_TRUE(mklevel::WriteEngineResources({"texdict", "box", "floor"}, made, error)) << error;
    // Kind names must match in full. The refused call leaves the earlier entries in the map, which
    // the rest of the test uses.
    EXPECT_FALSE(mklevel::WriteEngineResources({"boxes"}, made, error));
    EXPECT_EQ(error, "unknown engine resource boxes");
    // A level embeds them by kind; a kind nothing wrote is refused.
    std::map<std::string, mklevel::Bytes> files;
    // An engine line gives two names, the type string and, last, the kind. EngineKinds picks out
    // those last words in line order, so a caller knows what to write before compiling.
    const std::string level = "file L\nengine BOX BOX vxID_CLUMP box\nengine W W vxID_WORLD floor\n";
    EXPECT_EQ(mklevel::EngineKinds(level), (std::vector<std::string>{"box", "floor"}));
    ASSERT_TRUE(mklevel::Compile(level, ".", files, error, made)) << error;
    EXPECT_EQ(files["L"], (mklevel::Stream()
                               .Embedded("BOX", "BOX", "vxID_CLUMP", made["box"])
                               .Embedded("W", "W", "vxID_WORLD", made["floor"])
                               .bytes));
    // No map of engine resources is passed here, so the kind cannot be found. Lines count from 1,
    // which makes the engine line number 2.
    EXPECT_FALSE(mklevel::Compile("file L\nengine T T vxID_TEXDICTIONARY texdict\n", ".", files, error));
    EXPECT_EQ(error, "line 2: no engine resource texdict");

    WithFramework([&] {
        // The dictionary is loaded before the box and the floor so that their texture names have
        // something to resolve against.
        auto* dictionary =
            static_cast<VxTexDictionary*>(LoadBytes("TXD", "vxID_TEXDICTIONARY", made["texdict"]));
        ASSERT_NE(dictionary, nullptr);
        VxTexture* floor = VxTexDictionaryFindNamedTexture(dictionary, "floor");
        VxTexture* boxTexture = VxTexDictionaryFindNamedTexture(dictionary, "box");
        ASSERT_NE(floor, nullptr);
        ASSERT_NE(boxTexture, nullptr);
        EXPECT_EQ(floor->raster->width, 16);
        // The box and the floor find their textures in the loaded dictionary.
        // Through the engine handler itself: another test of this program
        // registers a stand-in for clumps.
        CVexilResource vexil;
        auto* box = static_cast<VpClump*>(LoadWith(vexil, made["box"]));
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(VpClumpGetNumAtomics(box), 1);
        VpAtomic* atomic = nullptr;
        // The assignment stores the atomic and also yields a non-null result for the callback to
        // return. The count of 1 checked above means that the pointer is set exactly once.
        VpClumpEachAtomic(
            box, [](VpAtomic* a, void* data) { return *static_cast<VpAtomic**>(data) = a; }, &atomic);
        VpGeometry* geometry = atomic->geometry;
        // Six faces of two triangles make 12. Each face has its own four corners, giving 24
        // vertices instead of 8.
        EXPECT_EQ(geometry->numTriangles, 12);
        EXPECT_EQ(geometry->numVertices, 24);
        EXPECT_EQ(VpMaterialListGetMaterial(&geometry->matList, 0)->texture, boxTexture);
        // The radius is the square root of 3, the distance from the centre to a corner of a box
        // reaching 1 along each axis.
        EXPECT_NEAR(geometry->morphTarget[0].boundingSphere.radius, 1.732f, 0.01f);
        auto* world = static_cast<VpWorld*>(LoadWith(vexil, made["floor"]));
        ASSERT_NE(world, nullptr);
        ASSERT_EQ(world->materials.numMaterials, 1);
        EXPECT_EQ(world->materials.materials[0]->texture, floor);
        // The cast is valid because the floor is a single sector: the root of the world's tree is
        // then that sector and not a dividing plane.
        EXPECT_EQ(reinterpret_cast<VpWorldSector*>(world->rootSector)->numTriangles, 32);
        EXPECT_FLOAT_EQ(world->boundingBox.sup.x, 20.0f);
        // The world entity draws the floor's sector into the main camera.
        static int drawn = 0;
        // The counter is static because the callback below cannot capture, and it is reset because
        // a static keeps its value if the test is repeated in one process.
        drawn = 0;
        // Wraps the engine's default render and counts a sector only when that reports success, so
        // the final 1 means drawn and not merely visited.
        VpWorldSetSectorRenderCallback(world, [](VpWorldSector* sector) {
            VpWorldSector* done = _vpWorldSectorDefaultRender(sector);
            drawn += done != nullptr;
            return done;
        });
        {
            // The inner block ends the entity before the world it was given is destroyed.
            Generic::CVpWorldEntity entity(world);
            entity.HandleEvents(CMsg(iMsgDoRender, ToAddr(mainCamera)));
        }
        EXPECT_EQ(drawn, 1);
        // The box and the world were loaded directly through the handler, so the test destroys
        // them itself. They go before the dictionary whose textures their materials use.
        VpClumpDestroy(box);
        VpWorldDestroy(world);
        FreeAllResources();
        Startup::MG::CleanUpLevel();
    });
}

}  // namespace

}  // namespace vexilresource_test

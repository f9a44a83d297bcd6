/*
 * Checks the life of materials and material lists: reference counts, texture ownership, surface
 * defaults, list growth, and the chunks they are written to and read from. The fixture registers a
 * four-byte tag on every material, with construct, copy and stream callbacks, so clones and round
 * trips also carry plugin data. Reading a tag fills the selection globals, and the material reader
 * then calls the select callback, which leaves its value in selectedValue. Malformed chunks are
 * built by hand, and live allocation counts show that a refused read keeps nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plcore/vxchunk.h"
#include "vpmaterial.h"
#include "vxtexture.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace material_test {
namespace {

// A 4-byte plugin block on materials with a stream form, and a select
// callback that records what it was handed.
VxInt32 tagOffset = -1;
// Written by tagSelect and set back to 0 for each test, so a value found here was produced by that
// test.
VxUInt32 selectedValue = 0;

// Finds a material's tag through the offset the registration returned, so it can be used only
// after registerWorldPlugins has run.
VxUInt32 &tagOf(void *material)
{
    return *reinterpret_cast<VxUInt32 *>(static_cast<VxUInt8 *>(material) + tagOffset);
}

void *tagConstruct(void *object, VxInt32 offset, VxInt32)
{
    *reinterpret_cast<VxUInt32 *>(static_cast<VxUInt8 *>(object) + offset) = 0;
    return object;
}
// Runs when a material is cloned; without it the clone would not take over the source's tag.
void *tagCopy(void *dst, const void *src, VxInt32 offset, VxInt32)
{
    std::memcpy(static_cast<VxUInt8 *>(dst) + offset, static_cast<const VxUInt8 *>(src) + offset,
                4);
    return dst;
}
VxStream *tagRead(VxStream *s, VxInt32, void *object, VxInt32, VxInt32)
{
    // A short read returns null, which makes the reading of the material fail.
    if (VxStreamRead(s, &tagOf(object), 4) != 4) {
        return nullptr;
    }
    // The tag also picks a "pipeline" through the selection globals.
    _vpMaterialPipelineSelection()->pluginId = 0x77;
    // One more than the tag, so that the value reaching tagSelect can be told from the tag itself:
    // a tag of 41 arrives as 42.
    _vpMaterialPipelineSelection()->data = tagOf(object) + 1;
    return s;
}
VxStream *tagWrite(VxStream *s, VxInt32, const void *object, VxInt32, VxInt32)
{
    return VxStreamWriteInt32(
        s, reinterpret_cast<const VxInt32 *>(&tagOf(const_cast<void *>(object))), 4);
}
// A zero tag counts as nothing to store and reports size 0; a material given a tag reports 4.
VxInt32 tagSize(const void *object, VxInt32, VxInt32)
{
    return tagOf(const_cast<void *>(object)) != 0 ? 4 : 0;
}
void *tagSelect(void *object, VxInt32, VxInt32, VxUInt32 value)
{
    selectedValue = value;
    return object;
}

// The extension, its stream callbacks and the select callback are registered under one id, 0x77,
// which is also the id tagRead puts in the selection globals. A different id there would not lead
// to tagSelect.
class Materials : public WorldTest {
protected:
    void registerWorldPlugins() override
    {
        tagOffset = VpMaterialAddExtension(4, 0x77, tagConstruct, nullptr, tagCopy);
        ASSERT_GE(tagOffset, 0);
        ASSERT_GE(VpMaterialAddExtensionStream(0x77, tagRead, tagWrite, tagSize), 0);
        ASSERT_GE(VpMaterialSetStreamSelectCallback(0x77, tagSelect), 0);
        selectedValue = 0;
    }
};

std::vector<VxUInt8> writtenList(const VpMaterialList *list)
{
    return written([&](VxStream *s) { ASSERT_EQ(VpMaterialListStreamWrite(list, s), list); });
}

// The list reader starts after the chunk's header, so the chunk is sought first, and a missing one
// gives null. The stream is closed on either path.
VpMaterialList *readList(std::vector<VxUInt8> bytes, VpMaterialList *list)
{
    VxStream *s = openBytes(bytes);
    VxUInt32 length = 0;
    VpMaterialList *got = nullptr;
    if (VxStreamFindChunk(s, vxID_MATLIST, &length, nullptr)) {
        got = VpMaterialListStreamRead(s, list);
    }
    VxStreamClose(s, nullptr);
    return got;
}

// Returns a material the caller must destroy, or null if the chunk is missing or its contents are
// refused.
VpMaterial *readMaterial(std::vector<VxUInt8> bytes)
{
    VxStream *s = openBytes(bytes);
    VpMaterial *got = nullptr;
    if (VxStreamFindChunk(s, vxID_MATERIAL, nullptr, nullptr)) {
        got = VpMaterialStreamRead(s);
    }
    VxStreamClose(s, nullptr);
    return got;
}

// Follows a texture's count through the life of its materials: 1 from its creation, 2 once m uses
// it, 3 with the clone, and back to 1 when both materials are gone.
TEST_F(Materials, CreateCloneAndReferences)
{
    VxTexture *t = dictionaryTexture("stone");
    VpMaterial *m = VpMaterialCreate();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->texture, nullptr);
    EXPECT_EQ(m->color.red + m->color.green + m->color.blue + m->color.alpha, 4 * 255);
    EXPECT_EQ(m->pipeline, nullptr);
    EXPECT_EQ(m->surfaceProps.ambient, 1.0f);
    EXPECT_EQ(m->refCount, 1);

    VpMaterialSetTexture(m, t);
    EXPECT_EQ(t->refCount, 2);
    m->color = VxRGBA{1, 2, 3, 4};
    // The fields are in the order ambient, specular, diffuse, so diffuse is the 0.125 checked on
    // the clone.
    m->surfaceProps = VpSurfaceProperties{0.5f, 0.25f, 0.125f};
    tagOf(m) = 99;
    VpMaterial *c = VpMaterialClone(m);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->texture, t);
    EXPECT_EQ(t->refCount, 3);
    EXPECT_EQ(c->color.blue, 3);
    EXPECT_EQ(c->surfaceProps.diffuse, 0.125f);
    EXPECT_EQ(tagOf(c), 99u);
    EXPECT_EQ(c->refCount, 1);

    // A shared material only loses a reference.
    m->refCount = 2;
    // With the count set to 2 by hand, this call only lowers it and the texture keeps its 3
    // references. The next call frees m and gives its texture reference back.
    VpMaterialDestroy(m);
    EXPECT_EQ(m->refCount, 1);
    EXPECT_EQ(t->refCount, 3);
    VpMaterialDestroy(m);
    VpMaterialDestroy(c);
    EXPECT_EQ(t->refCount, 1);

    // Replacing a texture releases the old one.
    VpMaterial *r = VpMaterialCreate();
    VxTexture *u = dictionaryTexture("moss");
    VpMaterialSetTexture(r, t);
    VpMaterialSetTexture(r, u);
    EXPECT_EQ(t->refCount, 1);
    EXPECT_EQ(u->refCount, 2);
    VpMaterialDestroy(r);
    EXPECT_EQ(u->refCount, 1);
}

TEST_F(Materials, DefaultSurfacePropertiesApplyToNewMaterials)
{
    VpSurfaceProperties old{0.2f, 0.3f, 0.4f};
    // The defaults are copied into a material when it is created. Passing null restores the
    // built-in values of 1, which changes later materials but leaves during with its 0.3.
    _vpMaterialSetDefaultSurfaceProperties(&old);
    VpMaterial *during = VpMaterialCreate();
    _vpMaterialSetDefaultSurfaceProperties(nullptr);
    VpMaterial *after = VpMaterialCreate();
    EXPECT_EQ(during->surfaceProps.specular, 0.3f);
    EXPECT_EQ(after->surfaceProps.specular, 1.0f);
    VpMaterialDestroy(during);
    VpMaterialDestroy(after);
    EXPECT_FALSE(VpMaterialSetFreeListParams(10, 1)) << "refused once the engine is open";
    // Takes the error the refused call left behind, so that it does not stay pending for later
    // checks.
    takeError();
}

TEST_F(Materials, ListsShareAndGrow)
{
    VpMaterialList list;
    VpMaterialListInit(&list);
    std::vector<VpMaterial *> ms;
    for (int i = 0; i < 21; i++) {
        ms.push_back(VpMaterialCreate());
        EXPECT_EQ(VpMaterialListAppend(&list, ms.back()), i);
        // Space is added 20 entries at a time: the first append makes room for 20, and the 21st,
        // at i = 20, takes it to 40.
        EXPECT_EQ(list.space, i < 20 ? 20 : 40) << i;
    }
    // The same material may be in a list more than once, and every entry holds a reference: ms[0]
    // has its creator's and two from the list, so 3.
    EXPECT_EQ(VpMaterialListAppend(&list, ms[0]), 21);
    EXPECT_EQ(VpMaterialListFindMaterial(&list, ms[0]), 21) << "the highest index";
    EXPECT_EQ(VpMaterialListFindMaterial(&list, ms[5]), 5);
    EXPECT_EQ(ms[0]->refCount, 3);
    EXPECT_EQ(VpMaterialListGetMaterial(&list, 7), ms[7]);

    VpMaterialList copy;
    ASSERT_EQ(VpMaterialListCopy(&copy, &list), &copy);
    EXPECT_EQ(copy.numMaterials, 22);
    EXPECT_EQ(copy.space, 40);
    EXPECT_EQ(copy.materials[21], ms[0]);
    // The slots past the last material are cleared in the copy.
    EXPECT_EQ(copy.materials[22], nullptr);
    // The copy adds a reference for each of its two entries of ms[0], taking 3 to 5.
    EXPECT_EQ(ms[0]->refCount, 5);

    // Allocation failures leave the list as it was.
    VpMaterialList full;
    VpMaterialListInit(&full);
    // Fills the list to exactly its space of 20, so that the next append has to allocate and can
    // be made to fail.
    for (int i = 0; i < 20; i++) {
        VpMaterialListAppend(&full, ms[1]);
    }
    // 0 makes the very next allocation fail and -1 turns the failures off again. The failed copy
    // must also leave its target as it was, which is why ms[2] still counts a reference from copy
    // below.
    MemoryCounter::failAfter = 0;
    EXPECT_EQ(VpMaterialListAppend(&full, ms[2]), -1);
    EXPECT_EQ(VpMaterialListSetSize(&full, 30), nullptr);
    EXPECT_EQ(VpMaterialListCopy(&copy, &full), nullptr);
    MemoryCounter::failAfter = -1;
    VxError e = takeError();
    EXPECT_EQ(e.code, VX_E_NOMEM);
    EXPECT_EQ(full.numMaterials, 20);
    EXPECT_EQ(full.space, 20);
    EXPECT_EQ(ms[2]->refCount, 3) << "held by the list, its copy and its creator";
    EXPECT_EQ(VpMaterialListSetSize(&full, 30), &full);
    EXPECT_EQ(full.space, 30);
    // Asking for less than the present space succeeds and changes nothing: the list does not
    // shrink from 30 to 10.
    EXPECT_EQ(VpMaterialListSetSize(&full, 10), &full);
    EXPECT_EQ(full.space, 30);

    VpMaterialListDeinit(&full);
    VpMaterialListDeinit(&copy);
    VpMaterialListDeinit(&list);
    EXPECT_EQ(list.materials, nullptr);
    EXPECT_EQ(list.numMaterials, 0);
    for (VpMaterial *m : ms) {
        // After the three lists are emptied only the creator's reference is left, including for
        // ms[1], which full alone held 20 times.
        EXPECT_EQ(m->refCount, 1);
        VpMaterialDestroy(m);
    }
}

TEST_F(Materials, MaterialChunkRoundTrip)
{
    VxTexture *t = dictionaryTexture("brick");
    VpMaterial *m = VpMaterialCreate();
    m->color = VxRGBA{10, 20, 30, 40};
    m->surfaceProps = VpSurfaceProperties{0.5f, 0.75f, 2.0f};
    VpMaterialSetTexture(m, t);
    tagOf(m) = 41;
    auto bytes = written([&](VxStream *s) { ASSERT_EQ(VpMaterialStreamWrite(m, s), m); });
    // VpMaterialStreamGetSize does not count the chunk's own 12-byte header, so the written bytes
    // are 12 more.
    ASSERT_EQ(bytes.size(), VpMaterialStreamGetSize(m) + 12);
    // Header, then the struct: flags 0, colour bytes, 0, textured 1.
    Bytes head = Bytes()
                     .header(7, VpMaterialStreamGetSize(m))
                     .header(1, 28)
                     .u32(0)
                     .raw({10, 20, 30, 40})
                     .u32(0)
                     .u32(1)
                     .f32(0.5f);
    // Only the beginning is compared, up to the ambient value; the rest is checked by reading the
    // material back.
    EXPECT_TRUE(std::equal(head.data.begin(), head.data.end(), bytes.begin()));

    VpMaterial *r = readMaterial(bytes);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->color.green, 20);
    EXPECT_EQ(r->color.alpha, 40);
    EXPECT_EQ(r->surfaceProps.diffuse, 2.0f);
    EXPECT_EQ(r->texture, t);
    EXPECT_EQ(tagOf(r), 41u);
    EXPECT_EQ(selectedValue, 42u) << "the selected plugin's select callback ran";
    // The reader found the texture in the dictionary and took a reference to the same object
    // instead of making another, so the count is its creation's, m's and r's.
    EXPECT_EQ(t->refCount, 3);

    VpMaterialChunkInfo info;
    VxInt32 size = 0;
    {
        VxStream *s = openBytes(bytes);
        ASSERT_TRUE(VxStreamFindChunk(s, vxID_MATERIAL, nullptr, nullptr));
        ASSERT_EQ(VpMaterialStreamReadInfo(s, &info, &size), &info);
        VxStreamClose(s, nullptr);
    }
    // The struct's 28 bytes and its 12-byte header: four words and three surface values.
    EXPECT_EQ(size, 40);
    EXPECT_EQ(info.textured, 1);
    EXPECT_EQ(info.surfaceProps.specular, 0.75f);

    // Without the texture in the dictionary (and no file), the material is
    // read untextured.
    VxTexDictionaryRemoveTexture(t);
    VpMaterial *lost = readMaterial(bytes);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->texture, nullptr);
    takeError();
    VxTexDictionaryAddTexture(VxTexDictionaryGetCurrent(), t);

    VpMaterialDestroy(lost);
    VpMaterialDestroy(r);
    VpMaterialDestroy(m);
    // A prefix too short to hold even the material's header fails in VxStreamFindChunk, which the
    // lambda turns into the same null as a failed read.
    everyPrefixFails<VpMaterial>(
        bytes,
        [](VxStream *s) {
            return VxStreamFindChunk(s, vxID_MATERIAL, nullptr, nullptr) ? VpMaterialStreamRead(s)
                                                                         : nullptr;
        },
        [](VpMaterial *x) { VpMaterialDestroy(x); });
}

TEST_F(Materials, OddMaterialStructs)
{
    // An empty extension chunk, which the cases put where a material's plugin data would follow.
    Bytes ext = Bytes().header(3, 0);
    // ambient is looked at only when reads is true. The outer header gives length 0 in every case
    // and two of them still read, so the reader goes by the inner chunks and not by that length.
    struct Case {
        const char *name;
        Bytes bytes;
        bool reads;
        VxReal ambient;
    } cases[] = {
        {"old 16-byte struct keeps the defaults",
         Bytes().header(7, 0).header(1, 16).u32(0).raw({1, 2, 3, 4}).u32(0).u32(0).append(ext),
         true, 0.25f},
        {"longer struct: the rest is skipped",
         Bytes()
             .header(7, 0)
             .header(1, 32)
             .u32(0)
             .raw({1, 2, 3, 4})
             .u32(0)
             .u32(0)
             .f32(3)
             .f32(3)
             .f32(3)
             .u32(0xDEAD)
             .append(ext),
         true, 3.0f},
        {"textured without a texture chunk",
         Bytes()
             .header(7, 0)
             .header(1, 28)
             .u32(0)
             .raw({1, 2, 3, 4})
             .u32(0)
             .u32(1)
             .f32(1)
             .f32(1)
             .f32(1)
             .append(ext),
         false, 0},
        {"struct of a future version",
         Bytes().header(7, 0).header(1, 28, 0x36000).fill(28, 0).append(ext), false, 0},
    };
    // A default of 0.25 differs from the built-in 1, so the 16-byte struct, which has no surface
    // values, shows that the defaults in force were used.
    VpSurfaceProperties old{0.25f, 0.25f, 0.25f};
    for (Case &c : cases) {
        long live = MemoryCounter::live();
        _vpMaterialSetDefaultSurfaceProperties(&old);
        VpMaterial *m = readMaterial(c.bytes.data);
        // Restored before any ASSERT can leave the test, so a failing case does not pass its
        // defaults on to later materials.
        _vpMaterialSetDefaultSurfaceProperties(nullptr);
        takeError();
        if (!c.reads) {
            EXPECT_EQ(m, nullptr) << c.name;
            // A refused material has to free what it allocated before the fault was found.
            EXPECT_EQ(MemoryCounter::live(), live) << c.name;
            continue;
        }
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_EQ(m->color.blue, 3) << c.name;
        EXPECT_EQ(m->surfaceProps.ambient, c.ambient) << c.name;
        VpMaterialDestroy(m);
    }
}

TEST_F(Materials, ListChunkSharesRepeatedMaterials)
{
    VpMaterial *a = VpMaterialCreate();
    VpMaterial *b = VpMaterialCreate();
    a->color.red = 1;
    b->color.red = 2;
    VpMaterialList list;
    VpMaterialListInit(&list);
    // a is appended three times and must be stored once, which needs an index for each entry to
    // say where its material comes from.
    for (VpMaterial *m : {a, b, a, a}) {
        VpMaterialListAppend(&list, m);
    }
    auto bytes = writtenList(&list);
    ASSERT_EQ(bytes.size(), VpMaterialListStreamGetSize(&list) + 12);
    // An index of -1 means that the entry has its own material chunk after the struct; any other
    // names an earlier entry. For a, b, a, a this gives -1, -1, 0, 2: the last names entry 2, the
    // latest holding a, not the first. The struct is 20 bytes, the count and four indices.
    Bytes head = Bytes()
                     .header(8, VpMaterialListStreamGetSize(&list))
                     .header(1, 20)
                     .u32(4)
                     .u32(0xFFFFFFFF)
                     .u32(0xFFFFFFFF)
                     .u32(0)
                     .u32(2);
    EXPECT_TRUE(std::equal(head.data.begin(), head.data.end(), bytes.begin()));
    // The first 32 bytes are the struct with its header. Two material chunks follow for four
    // entries, each with a header of 12.
    EXPECT_EQ(VpMaterialListStreamGetSize(&list), 16 + 16 + 2 * (VpMaterialStreamGetSize(a) + 12));

    VpMaterialList got;
    ASSERT_EQ(readList(bytes, &got), &got);
    ASSERT_EQ(got.numMaterials, 4);
    EXPECT_EQ(got.materials[0], got.materials[2]);
    // Entry 3 names entry 2, which names entry 0, so the chain must end at the one material that
    // was read.
    EXPECT_EQ(got.materials[0], got.materials[3]);
    EXPECT_NE(got.materials[0], got.materials[1]);
    // The list's three entries hold the only references, so VpMaterialListDeinit frees the
    // material and nothing else needs destroying.
    EXPECT_EQ(got.materials[0]->refCount, 3);
    EXPECT_EQ(got.materials[1]->refCount, 1);
    EXPECT_EQ(got.materials[1]->color.red, 2);
    VpMaterialListDeinit(&got);

    // An empty list is a valid chunk too.
    VpMaterialList empty;
    VpMaterialListInit(&empty);
    auto none = writtenList(&empty);
    // got was emptied by VpMaterialListDeinit and can be filled again.
    ASSERT_EQ(readList(none, &got), &got);
    EXPECT_EQ(got.numMaterials, 0);

    everyPrefixFails<VpMaterialList>(
        bytes,
        [&](VxStream *s) {
            return VxStreamFindChunk(s, vxID_MATLIST, nullptr, nullptr)
                       ? VpMaterialListStreamRead(s, &got)
                       : nullptr;
        },
        [](VpMaterialList *l) { VpMaterialListDeinit(l); });
    VpMaterialListDeinit(&list);
    VpMaterialDestroy(a);
    VpMaterialDestroy(b);
}

TEST_F(Materials, BadListChunksAreRefused)
{
    VpMaterial *a = VpMaterialCreate();
    auto one = written([&](VxStream *s) { VpMaterialStreamWrite(a, s); });
    VpMaterialDestroy(a);
    Bytes material;
    // These bytes include the material's own header, so they can be appended to a list's struct as
    // a complete chunk.
    material.data = one;
    struct Case {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"negative count", Bytes().header(8, 0).header(1, 4).u32(0xFFFFFFFF)},
        {"count beyond the struct",
         Bytes().header(8, 0).header(1, 8).u32(2).u32(0xFFFFFFFF).append(material)},
        {"huge count", Bytes().header(8, 0).header(1, 8).u32(0x40000000).u32(0xFFFFFFFF)},
        {"index names itself",
         Bytes().header(8, 0).header(1, 12).u32(2).u32(0xFFFFFFFF).u32(1).append(material)},
        {"index names a later entry",
         Bytes().header(8, 0).header(1, 12).u32(2).u32(1).u32(0xFFFFFFFF).append(material)},
        {"index below -1", Bytes().header(8, 0).header(1, 8).u32(1).u32(0xFFFFFFFE)},
        {"material chunk missing", Bytes().header(8, 0).header(1, 8).u32(1).u32(0xFFFFFFFF)},
        {"struct of a future version",
         Bytes().header(8, 0).header(1, 8, 0x36000).u32(1).u32(0xFFFFFFFF).append(material)},
    };
    for (Case &c : cases) {
        long live = MemoryCounter::live();
        VpMaterialList got;
        EXPECT_EQ(readList(c.bytes.data, &got), nullptr) << c.name;
        // Whatever the reader made before it refused, materials or arrays, must have been given
        // back.
        EXPECT_EQ(MemoryCounter::live(), live) << c.name;
        takeError();
    }
    // The temporary index array failing is refused too.
    Bytes good = Bytes().header(8, 0).header(1, 8).u32(1).u32(0xFFFFFFFF).append(material);
    VpMaterialList got;
    // Lets one allocation succeed and fails the next.
    MemoryCounter::failAfter = 1;
    EXPECT_EQ(readList(good.data, &got), nullptr);
    MemoryCounter::failAfter = -1;
    EXPECT_EQ(takeError().code, VX_E_NOMEM);
    // The same bytes now read, so the refusal came from the allocation alone.
    ASSERT_EQ(readList(good.data, &got), &got);
    VpMaterialListDeinit(&got);
}

} // namespace

} // namespace material_test

// The stream container's pieces: the list of nodes a pipeline is built
// from, the choice of a renderer for a sub-stream's wave format, the
// renderers' registration and default parameters, and the lookup of a
// sub-stream's renderer.
#include <gtest/gtest.h>

#include <vector>

#include "ps2/addr.h"
#include "vxa_model.h"
#include "vxa_renderers.h"
#include "vxa_stream_container.h"
#include "vxa_wave_format.h"

namespace vxa_stream_container_test {
namespace {

using namespace iop;
using vxa_test::WithModel;

// The nodes a list yields for an interface, as their sub-stream indexes.
std::vector<int32_t> Found(VxaLink* list, const VxaObjInterfaceDef* interface) {
    // Passing null starts the search at the head of the list; passing the node just found resumes
    // after it. The result therefore shows the list's own order as well as its matches, and a
    // search that handed back its own starting node would loop forever here.
    std::vector<int32_t> found;
    for (VxaStreamContainerNode* n = _VxaStreamContainerNodeFindByInterface(list, interface, nullptr); n;
         n = _VxaStreamContainerNodeFindByInterface(list, interface, n))
        found.push_back(n->subStream);
    return found;
}

// Node and renderer records are mixed in one list, so a lookup has to skip records of the other
// interface and still keep the order in which the matches were added.
TEST(VxaStreamContainerNodes, TheListKeepsItsOrderFindsByInterfaceAndPurgesEveryRecord) {
    WithModel([] {
        VxaObjInterfaceDef* node = &_vxaStreamNodeIntDef;
        VxaObjInterfaceDef* renderer = &_vxaStreamRendererIntDef;
        VxaLink list;
        VxaLinkInit(&list);
        VxaWaveFormat format{};
        format.rate = 32000;
        format.channels = 2;
        struct Made {
            VxaObjInterfaceDef* interface;
            int32_t subStream;
        };
        std::vector<VxaStreamContainerNode*> made;
        VxaStreamContainerNode* root = nullptr;
        // The first record is made while root is still null, so it has no parent; the four after
        // it get that first record as theirs. Sub-stream indexes -1 and 7 mark the two plain
        // nodes, so a wrong match would show up by its number.
        for (Made m :
             {Made{node, -1}, Made{renderer, 0}, Made{renderer, 1}, Made{node, 7}, Made{renderer, 2}}) {
            // Only renderer records are given a format, the same one as input and output. Plain
            // nodes pass null for both, which has to leave zeros in the record rather than stale
            // memory.
            const VxaWaveFormat* f = m.interface == renderer ? &format : nullptr;
            VxaStreamContainerNode* n =
                _VxaStreamContainerNodeCreate(&list, nullptr, m.interface, f, f, m.subStream, root);
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->obj, nullptr);
            EXPECT_EQ(n->parent, root);
            if (!root) root = n;
            made.push_back(n);
        }
        EXPECT_EQ(made[2]->input.rate, 32000u) << "the format is copied";
        EXPECT_EQ(made[2]->output.channels, 2u);
        EXPECT_EQ(made[3]->input.rate, 0u) << "no format: zeros";
        struct Case {
            const VxaObjInterfaceDef* interface;
            std::vector<int32_t> found;
        };
        // The source interface has no record in the list, so its search must end at once with an
        // empty result.
        const Case cases[] = {
            {renderer, {0, 1, 2}},
            {node, {-1, 7}},
            {&_vxaStreamSourceIntDef, {}},
        };
        for (const Case& c : cases) EXPECT_EQ(Found(&list, c.interface), c.found);
        // This is the renderer of sub-stream 1, the middle match. Destroying it must also unlink
        // it, or the next search and the purge would walk through a dead record. Its neighbours 0
        // and 2 have to stay linked in order.
        _VxaStreamContainerNodeDestroy(made[2]);
        EXPECT_EQ(Found(&list, renderer), (std::vector<int32_t>{0, 2}));
        // The purge takes the remaining four records of both interfaces, the root included, and
        // leaves the list head itself usable for another search.
        _VxaStreamContainerNodeListPurge(&list);
        EXPECT_TRUE(VxaLinkEmpty(&list));
        EXPECT_EQ(Found(&list, renderer), std::vector<int32_t>{});
        // WithModel finds any record the purge left behind.
    });
}

// The three renderers registered under a stand-in for the SPU2 IOP stream
// definition, their parent.
struct Renderers {
    VxaObjDef* parent = nullptr;
    VxaObjDef* vag = nullptr;
    VxaObjDef* pcm = nullptr;
    VxaObjDef* ac3 = nullptr;
    // The order matters. The renderer interface comes first, then one VAG registration that has to
    // fail because no parent exists, then the parent with its ID, and only then the three
    // renderers. Assigning the ID after them would make each registration fail like the first.
    Renderers() {
        EXPECT_NE(VxaStreamRendererInterfaceRegister(), nullptr);
        EXPECT_EQ(VxaSPU2VAGRendererRegister(), nullptr) << "no parent definition yet";
        parent = VxaObjDefCreate(nullptr, 0, nullptr, nullptr, nullptr);
        EXPECT_NE(parent, nullptr);
        // A constructor can't use the ASSERT macros, which return a value-less result from the
        // function. It leaves the renderer pointers null instead, and the tests check them before
        // use.
        if (!parent) return;
        VxaObjDefAssignID(parent, &vxaSPU2IOPSTREAMID, "SPU2 IOP stream");
        vag = VxaSPU2VAGRendererRegister();
        pcm = VxaSPU2PCMRendererRegister();
        ac3 = VxaSPU2AC3RendererRegister();
    }
    // Only the parent is destroyed by hand. The fixture lives inside the WithModel body, so this
    // runs before WithModel looks for leftover records.
    ~Renderers() {
        if (parent) VxaObjDefDestroy(parent);
    }
};

// The format holds the address of the encoding's UUID, not its bytes, so the UUID passed in has to
// outlive the format. The callers pass the global encoding constants.
VxaWaveFormat Format(const VxaUUID& encoding, uint8_t bits, uint8_t channels, uint32_t rate,
                     uint8_t flags = 0) {
    VxaWaveFormat f{};
    f.encoding = ToAddr(&encoding);
    f.bits = bits;
    f.channels = channels;
    f.rate = rate;
    f.flags = flags;
    return f;
}

// The lookup returns the renderer's definition itself, so the expected values are the very
// pointers that registration gave, or null when nothing fits.
TEST(VxaStreamContainer, ARendererIsFoundOnlyForAFormatItPlaysAsItIs) {
    WithModel([] {
        Renderers r;
        ASSERT_NE(r.vag, nullptr);
        ASSERT_NE(r.pcm, nullptr);
        ASSERT_NE(r.ac3, nullptr);
        // All other fields are those of a playable VAG format, so the zero encoding address is the
        // only reason left for a refusal. The lookup must notice it before reading a UUID through
        // it.
        VxaWaveFormat noEncoding = Format(vxaWAVEFORMAT_VAG, 4, 1, 48000);
        noEncoding.encoding = 0;
        struct Case {
            const char* what;
            VxaWaveFormat format;
            VxaObjDef* renderer;
        };
        // Most refused rows differ from an accepted one in a single field, which pins the limit to
        // that field. VAG takes one or two channels at 1 to 192000 Hz, so 192001 fails. Flag value
        // 1 refuses a format while 2 doesn't, so the flags are tested by bit and not against zero.
        // AC3 accepts one or six channels but not two, so its channel counts are a set and not a
        // range.
        const Case cases[] = {
            {"VAG mono at the output rate", Format(vxaWAVEFORMAT_VAG, 4, 1, 48000), r.vag},
            {"VAG stereo at its lowest rate", Format(vxaWAVEFORMAT_VAG, 4, 2, 1), r.vag},
            {"VAG stereo at its highest rate", Format(vxaWAVEFORMAT_VAG, 4, 2, 192000), r.vag},
            {"VAG stereo above its highest rate", Format(vxaWAVEFORMAT_VAG, 4, 2, 192001), nullptr},
            {"VAG of three channels", Format(vxaWAVEFORMAT_VAG, 4, 3, 48000), nullptr},
            {"VAG with the interleave flag", Format(vxaWAVEFORMAT_VAG, 4, 1, 48000, 1), nullptr},
            {"VAG with another flag only", Format(vxaWAVEFORMAT_VAG, 4, 1, 48000, 2), r.vag},
            {"PCM stereo", Format(vxaWAVEFORMAT_PCM, 16, 2, 48000), r.pcm},
            {"PCM mono", Format(vxaWAVEFORMAT_PCM, 16, 1, 48000), nullptr},
            {"PCM of 8 bits", Format(vxaWAVEFORMAT_PCM, 8, 2, 48000), nullptr},
            {"PCM with the interleave flag", Format(vxaWAVEFORMAT_PCM, 16, 2, 48000, 1), nullptr},
            {"AC3 one channel at 32,000 Hz", Format(vxaWAVEFORMAT_AC3, 16, 1, 32000), r.ac3},
            {"AC3 six channels at 48,000 Hz", Format(vxaWAVEFORMAT_AC3, 16, 6, 48000), r.ac3},
            {"AC3 two channels", Format(vxaWAVEFORMAT_AC3, 16, 2, 48000), nullptr},
            {"AC3 below its rates", Format(vxaWAVEFORMAT_AC3, 16, 1, 31999), nullptr},
            {"an encoding no renderer plays", Format(vxaWAVEFORMAT_MP2, 16, 2, 48000), nullptr},
            {"no encoding", noEncoding, nullptr},
        };
        for (const Case& c : cases)
            EXPECT_EQ(_VxaStreamContainerFindRendererByWaveFormat(&c.format), c.renderer) << c.what;
    });
}

// The defaults are read twice, through the definition and straight from the renderer's own
// function, and both must give the same bytes.
TEST(VxaStreamContainer, EachRendererDefaultsToItsOwnBuffersAndAllocationFlags) {
    WithModel([] {
        Renderers r;
        struct Case {
            const char* what;
            VxaObjDef* def;
            // Called below with a null object, so these functions may not look at the object they
            // are given.
            void (*getParams)(VxaObj*, void*);
            uint32_t buffers, allocationFlags;
        };
        const Case cases[] = {
            {"VAG", r.vag, &_VxaSPU2VAGRendererGetParams, 4, 3},
            {"PCM", r.pcm, &_VxaSPU2PCMRendererGetParams, 4, 3},
            {"AC3", r.ac3, &_VxaSPU2AC3RendererGetParams, 2, 0},
        };
        for (const Case& c : cases) {
            ASSERT_NE(c.def, nullptr) << c.what;
            EXPECT_EQ(c.def->creationParamsSize, sizeof(VxaStreamRendererParams)) << c.what;
            VxaStreamRendererParams p;
            // The pattern makes a field that the defaults leave unwritten show up as 0xA5 bytes
            // instead of passing as a lucky zero or null.
            memset(&p, 0xA5, sizeof p);
            VxaObjDefGetDefaultCreationParams(c.def, &p);
            EXPECT_EQ(p.buffers, c.buffers) << c.what;
            EXPECT_EQ(p.allocationFlags, c.allocationFlags) << c.what;
            EXPECT_EQ(p.memory, &_vxaGstreamNodeMemory) << c.what;
            EXPECT_EQ(p.playbackEnd, nullptr) << c.what;
            EXPECT_EQ(p.subStream, nullptr) << c.what;
            EXPECT_EQ(p.node.creation0, 1) << c.what << ": one input";
            EXPECT_EQ(p.node.creation1, 0) << c.what << ": no outputs";
            VxaStreamRendererParams own;
            // The same pattern as above, so that padding, which neither call need write, compares
            // equal in the memcmp.
            memset(&own, 0xA5, sizeof own);
            c.getParams(nullptr, &own);
            EXPECT_EQ(memcmp(&own, &p, sizeof p), 0) << c.what << ": the definition gives the renderer's own";
        }
    });
}

// No model is needed: the objects serve only as distinct addresses, and the lookup just compares
// an index and reads a slot.
TEST(VxaStreamContainer, ASubStreamsRendererIsFoundOnlyInsideTheSubStreamsAndRenderers) {
    VxaObj objects[3]{};
    VxaStreamContainer c{};
    c.renderers[0] = &objects[0];
    c.renderers[1] = &objects[1];
    c.renderers[2] = &objects[2];
    struct Case {
        uint32_t subStreams, renderers, index;
        VxaObj* found;
    };
    // The index must be below both counts. With {3, 2, 2} the renderer count refuses it and with
    // {2, 3, 2} the sub-stream count does, although slot 2 holds a pointer in both. The huge index
    // has to be refused before it is used to reach a slot.
    const Case cases[] = {
        {3, 3, 0, &objects[0]}, {3, 3, 2, &objects[2]}, {3, 3, 3, nullptr},
        {3, 2, 2, nullptr},     {2, 3, 2, nullptr},     {3, 3, 0x7FFFFFFF, nullptr},
    };
    for (const Case& k : cases) {
        VxaStreamContainerSummary summary{};
        summary.subStreams = k.subStreams;
        c.rendererCount = k.renderers;
        EXPECT_EQ(_VxaStreamContainerGetRenderer(&c, &summary, k.index), k.found)
            << k.subStreams << " " << k.renderers << " " << k.index;
    }
    // Every chain in sub-stream order.
    c.rendererCount = 3;
    // The callback captures nothing, as it is passed as a plain function pointer; the vector
    // reaches it through the context argument.
    std::vector<VxaObj*> seen;
    _vxaStreamContainerEnumRenderChains(
        &c, [](VxaObj* node, void* s) { static_cast<std::vector<VxaObj*>*>(s)->push_back(node); }, &seen);
    EXPECT_EQ(seen, (std::vector<VxaObj*>{&objects[0], &objects[1], &objects[2]}));
}

}  // namespace
}  // namespace vxa_stream_container_test

// The collision and simplex test behaviours and their registrations.
#include "fysx/fysxtestbehaviours.h"

#include <cstring>

#include "classfactory.h"
#include "error/fatalerror.h"
#include "fysx/simplex.h"
#include "fysx/simplexclump.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"

namespace VXS::fysx {

namespace {

// The 32-bit value of a command, or nothing when it holds none.
bool CommandWord(const CAttributeCommand& c, uint32_t* out) {
    // The size is tested before the word is read, so a short or empty command leaves *out
    // untouched. Callers must therefore use the value only after a true result.
    if (c.DataSize() < 4) return false;
    *out = c.GetWord();
    return true;
}

// Copies the bits instead of converting the number, so 0x3F800000 becomes 1.0f. Going through
// memcpy avoids the undefined behaviour of reading a uint32_t through a float pointer.
float WordAsFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

// Each instantiation is a plain function with the signature the registrars take, so a new test
// class needs only a constructor from a packet and a registrar below.
template <typename T>
CAttributeHandler* CreateFysxTest(const CAttributePacket& packet) {
    // The object is handed to the caller, which becomes responsible for deleting it.
    return new T(packet);
}

// These objects register their classes while static initialisation runs, before any explicit call.
// Each name here is also the scope that the class's HandleAttributes reads, so the two strings
// have to change together.
const CClassRegistrar colProxyTestRegistrar("ColProxyTest", CreateFysxTest<ColProxyTest>);
const CClassRegistrar lightSaberRegistrar("LightSaber", CreateFysxTest<LightSaber>);
const CClassRegistrar segmentTesterRegistrar("SegmentTester", CreateFysxTest<SegmentTester>);
const CClassRegistrar aabbTestRegistrar("AABBTest", CreateFysxTest<AABBTest>);
const CClassRegistrar bsphereTestRegistrar("BSphereTest", CreateFysxTest<BSphereTest>);
const CClassRegistrar surfaceTesterRegistrar("SurfaceTester", CreateFysxTest<SurfaceTester>);
const CClassRegistrar simplexTestRegistrar("SimplexTest", CreateFysxTest<SimplexTest>);

}  // namespace

// With `tick` false the link is never made and tickId.node is expected to stay null, which is what
// the destructor tests.
FysxTestBehaviour::FysxTestBehaviour(bool tick) {
    enabled = 1;
    if (tick) ReLinkMsg(tickId, "iMsgRunningTick", "VxUInt32");
}

FysxTestBehaviour::~FysxTestBehaviour() {
    if (tickId.node) UnlinkAndUnRegisterMsg(tickId);
}

// ------------------------------------------------------------ ColProxyTest

ColProxyTest::ColProxyTest(const CAttributePacket& packet) : FysxTestBehaviour(true) {
    // The order matters: the proxy is built from the clump, and only a built proxy is switched on.
    clump = CreateClumpFromPacket(packet, nullptr);
    proxy.Build(clump, nullptr);
    proxy.SetState(kFysxActive);
}

ColProxyTest::~ColProxyTest() {
    if (clump) DestroyClumpAndClear(clump);
}

// The system commands are applied to the clump first, then the proxy's own scale. When a packet
// repeats command 0, the last value is the one that remains.
void ColProxyTest::HandleAttributes(const CAttributePacket& packet) {
    if (clump) HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, "ColProxyTest"); !it.IsFinished(); it.Next()) {
        uint32_t w;
        if (it.GetCommand().GetCommandId() == 0 && CommandWord(it.GetCommand(), &w))
            proxy.SetScale(WordAsFloat(w));
    }
}

// ----------------------------------------------- LightSaber, SegmentTester

SwitchTester::SwitchTester(const CAttributePacket& packet, const char* name)
    : FysxTestBehaviour(true), className(name) {
    // `name` is kept as a pointer, not copied, so it must outlive the object. The derived classes
    // pass string literals, which do.
    clump = CreateClumpFromPacket(packet, nullptr);
}

SwitchTester::~SwitchTester() {
    if (clump) DestroyClumpAndClear(clump);
}

// Both derived classes share this loop; className selects the scope, so each reacts only to
// commands sent under its own name.
void SwitchTester::HandleAttributes(const CAttributePacket& packet) {
    if (clump) HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, className); !it.IsFinished(); it.Next()) {
        const uint32_t id = it.GetCommand().GetCommandId();
        uint32_t w;
        // Commands without a full word are skipped before the id is looked at, so they cannot
        // reset a stored value.
        if (!CommandWord(it.GetCommand(), &w)) continue;
        // Id 0 is taken first, which keeps id - 1 from wrapping around. Ids 1 to 6 then map to
        // switches[0] to switches[5], stored as 0 or 1, and 7 and above are ignored.
        if (id == 0)
            parameter = w;
        else if (id <= 6)
            switches[id - 1] = w != 0;
    }
}

// ---------------------------------------------------------------- AABBTest

AABBTest::AABBTest(const CAttributePacket& packet) : FysxTestBehaviour(true) {
    clump = CreateClumpFromPacket(packet, nullptr);
}

AABBTest::~AABBTest() {
    if (clump) DestroyClumpAndClear(clump);
}

void AABBTest::HandleAttributes(const CAttributePacket& packet) {
    if (clump) HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, "AABBTest"); !it.IsFinished(); it.Next()) {
        const uint32_t id = it.GetCommand().GetCommandId();
        uint32_t w;
        // The id test doubles as the bounds check for the array and has to stay in step with its
        // size of three. The raw word is stored, unlike the switches elsewhere, which are reduced
        // to 0 or 1.
        if (id < 3 && CommandWord(it.GetCommand(), &w)) parameters[id] = w;
    }
}

// ------------------------------------------------------------- BSphereTest

BSphereTest::BSphereTest(const CAttributePacket& packet) : FysxTestBehaviour(true) {
    clump = CreateClumpFromPacket(packet, nullptr);
}

BSphereTest::~BSphereTest() {
    if (clump) DestroyClumpAndClear(clump);
}

void BSphereTest::HandleAttributes(const CAttributePacket& packet) {
    if (clump) HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, "BSphereTest"); !it.IsFinished(); it.Next()) {
        uint32_t w;
        if (it.GetCommand().GetCommandId() == 0 && CommandWord(it.GetCommand(), &w)) parameter = w;
    }
}

// ----------------------------------------------------------- SurfaceTester

SurfaceTester::SurfaceTester(const CAttributePacket&) : FysxTestBehaviour(true) {}

// There is no clump here, so system commands are not looked at.
void SurfaceTester::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "SurfaceTester"); !it.IsFinished(); it.Next()) {
        const uint32_t id = it.GetCommand().GetCommandId();
        uint32_t w;
        if (id < 3 && CommandWord(it.GetCommand(), &w)) switches[id] = w != 0;
    }
}

// ------------------------------------------------------------- SimplexTest

SimplexTest::SimplexTest(const CAttributePacket& packet) : FysxTestBehaviour(false) {
    // The body is derived from the clump, so the clump has to come first. FysxTestBehaviour(false)
    // means this class links no tick.
    clump = CreateClumpFromPacket(packet, this);
    simplex = CreateSimplexFromClump(clump);
    if (simplex == nullptr)
        FatalError("source/MG/fysx/SimplexTest", 49, "Could not create simplex from clump");
}

SimplexTest::~SimplexTest() {
    // Released in the reverse order of creation: the body goes before the clump it was made from.
    delete simplex;
    if (clump) DestroyClumpAndClear(clump);
}

void SimplexTest::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "SimplexTest"); !it.IsFinished(); it.Next()) {
        const uint32_t id = it.GetCommand().GetCommandId();
        uint32_t w;
        if (simplex == nullptr || !CommandWord(it.GetCommand(), &w)) continue;
        if (id == 0)
            simplex->SetState(w != 0 ? kSimplexActive : kSimplexInactive);
        else if (id == 1)
            simplex->SetExtraFlag(w != 0);
    }
    // This second pass runs after the own commands, so a packet that both activates and places the
    // body does so in that order whatever the order inside the packet.
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        // The size check guards the memcpy below, which reads a whole VxMatrix from the payload.
        if (c.GetCommandId() != kSysMatrix || c.DataSize() < sizeof(VxMatrix)) continue;
        VxMatrix m;
        std::memcpy(&m, c.GetData(), sizeof m);
        VxMatrixClassify(&m, nullptr);
        if (clump)
            if (VxFrame* frame = VpClumpGetFrame(clump)) {
                // The frame gets its own copy, so m reaches the simplex unchanged whatever the
                // call does to its argument. A missing clump or frame skips only this part; the
                // body is still placed.
                VxMatrix world = m;
                SetFrameWorldMatrix(frame, &world);
            }
        if (simplex) simplex->SetMatrix(m);
    }
}

}  // namespace VXS::fysx

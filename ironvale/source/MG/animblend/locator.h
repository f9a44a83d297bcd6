// Locators: frames that carry, in a user-data integer array whose name
// contains ".crc32name", the CRC-32 of their name; the lookups that find
// them in a clump, and "LocatorTest", a clump whose locators are shown to
// a debug hook every frame.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "vxsmsg.h"

struct VpAtomic;
struct VpClump;
struct VxFrame;

// The frame's locator hash: element 0 of its first user-data array whose
// name contains ".crc32name".
bool GetFrameCrc32Name(VxFrame* frame, int* out);
// Depth first from the clump's root frame: the first frame with the hash.
bool FindFrameByCrc32Name(VpClump* clump, int hash, VxFrame** out);
// The first atomic of the clump whose frame has the hash.
bool FindAtomicByCrc32Name(VpClump* clump, int hash, VpAtomic** out);

namespace VXS {

class LocatorTest : public CAttributeHandler, public CEventHandler {
public:
    explicit LocatorTest(const CAttributePacket& packet);
    ~LocatorTest() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;

    VpClump* clump = nullptr;
};

}  // namespace VXS

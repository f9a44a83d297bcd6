// Seed streams for vxa_alias_fuzz: aliases written by the library's writer,
// from the 0x801 chunk header on.
#include <cstdio>
#include <string>
#include <vector>

#include "plcore/vxstream.h"
#include "vxa_alias_ee.h"
#include "vxa_alias_fuzz_def.h"
#include "vxa_objmodel_ee.h"

namespace {

// Creates an object from the shared voice definition, takes an alias from it and has the library
// write that alias twice, first as made and then with an identifier and a name. The stream's write
// callback appends each piece to this buffer, and Write saves the buffer as a seed.
std::vector<uint8_t> written;

bool Write(const std::string& path) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    // At least 12 bytes must be in the buffer: the subtraction is unsigned and would wrap.
    fwrite(written.data() + 12, 1, written.size() - 12, f);  // from the 0x801 header
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    using namespace ee;
    VxaObjDef* def = vxa_alias_fuzz::OpenVoice();
    if (!def) return 1;
    VxStream out{};
    out.type = vxSTREAMCUSTOM;
    out.access = vxSTREAMWRITE;
    out.custom.write = [](void*, const void* b, VxUInt32 n) -> VxBool {
        written.insert(written.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
        return 1;
    };
    VxaObj* obj = VxaObjCreate(def, nullptr, kVxaObjConnections, nullptr, nullptr, nullptr);
    VxaObjDefAlias* a = obj ? VxaObjDefAliasCreateFromObject(obj) : nullptr;
    if (!a || !VxaObjDefAliasStreamWrite(a, &out)) return 1;
    bool ok = Write(std::string(argv[1]) + "/plain");
    static const VxaUUID kId{0xa1, 2, 3, {4}};
    VxaObjDefAliasAssignID(a, &kId, "named alias");
    // The callback only appends, so without this the named seed would start with the plain stream.
    written.clear();
    ok = VxaObjDefAliasStreamWrite(a, &out) && Write(std::string(argv[1]) + "/named") && ok;
    return ok ? 0 : 1;
}

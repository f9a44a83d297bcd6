// Libraries that IOP modules export by name and version, and their lookup by
// importing modules.
#include <cstring>
#include <vector>

#include "core/parts.h"
#include "iop/kernel.h"
#include "ps2/console.h"

namespace ps2::iopk {
namespace {

struct LoadCoreState {
    // Tables are kept in registration order. Only the pointers are stored, so a table must stay
    // valid until it is released.
    std::vector<const iop::LibraryEntries*> libs;
};
LoadCoreState* gLoadCore = nullptr;

}  // namespace

void ResetLoadcore() {
    delete gLoadCore;
    gLoadCore = new LoadCoreState;
}

namespace {

// At most 8 characters are compared, so a full 8-character name needs no terminator.
bool SameName(const char* a, const char* b) { return strncmp(a, b, 8) == 0; }

}  // namespace
}  // namespace ps2::iopk

namespace iop {

using namespace ps2::iopk;

int RegisterLibraryEntries(const LibraryEntries* lib) {
    if (!lib || !lib->name || !lib->entries || lib->count < 4) return KE_ILLEGAL_LIBRARY;
    // A name can be registered once per high version byte: 0x0105 clashes with 0x0102, while
    // 0x0201 can sit beside it.
    for (const LibraryEntries* l : gLoadCore->libs)
        if (SameName(l->name, lib->name) && (l->version >> 8) == (lib->version >> 8)) return KE_LIBRARY_FOUND;
    gLoadCore->libs.push_back(lib);
    return KE_OK;
}

int ReleaseLibraryEntries(const LibraryEntries* lib) {
    for (auto it = gLoadCore->libs.begin(); it != gLoadCore->libs.end(); ++it) {
        if (*it == lib) {
            gLoadCore->libs.erase(it);
            return KE_OK;
        }
    }
    return KE_LIBRARY_NOTFOUND;
}

const LibraryEntries* ImportLibrary(const char* name, uint16_t version) {
    // The high byte must be equal and the low byte at least the one asked for: 0x0102 accepts
    // 0x0103, but neither 0x0101 nor 0x0203.
    for (const LibraryEntries* l : gLoadCore->libs)
        if (SameName(l->name, name) && (l->version >> 8) == (version >> 8) &&
            (l->version & 0xFF) >= (version & 0xFF))
            return l;
    return nullptr;
}

}  // namespace iop

#include "ps2/testing/folder_events.h"

#include <sys/inotify.h>

#include "base/byte_reader.h"

namespace ps2::testing {

// An event: watch, mask, cookie and name length, each 32 bits, then the
// name's field of that length (NUL-terminated, padded with NULs).
static_assert(sizeof(inotify_event) == 16);

bool ForEachFolderEvent(const void* data, size_t size,
                        const std::function<void(uint32_t mask, std::string_view name)>& event) {
    ByteReader r(data, size);
    while (r.Left() > 0) {
        uint32_t mask = 0, len = 0;
        if (!r.Skip(4) || !r.U32(&mask) || !r.Skip(4) || !r.U32(&len)) return false;
        const char* name = "";
        if (len != 0 && !r.Name(&name, len)) return false;
        event(mask, name);
    }
    return r.Ok();
}

}  // namespace ps2::testing

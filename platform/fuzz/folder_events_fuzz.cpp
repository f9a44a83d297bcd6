// Fuzz target: the test kit's reader of an inotify descriptor's events (a
// session's output folder watched by a benchmark). The input is the bytes
// one read gave; the reader stays inside them and every name it gives lies
// within them.
#include <cstdlib>
#include <functional>

#include "fuzz_support.h"
#include "ps2/testing/folder_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* begin = reinterpret_cast<const char*>(data);
    ps2::testing::ForEachFolderEvent(data, size, [&](uint32_t, std::string_view name) {
        if (!name.empty() && (name.data() < begin || name.data() + name.size() > begin + size)) abort();
    });
    return 0;
}

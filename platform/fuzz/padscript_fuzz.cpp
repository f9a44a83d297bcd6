// Fuzz target: the session's controller script as the pads read it when the
// console starts (the format is in ps2/pad.h). The script is handed over as
// a file, as the session names it. What is taken is one event per item, for
// port 0 or 1.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pad/script.h"
#include "ps2/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (ps2::SetLogToTerminal(false), true);
    (void)quiet;
    const int fd = memfd_create("padscript", MFD_CLOEXEC);
    if (fd < 0) abort();
    if (size && write(fd, data, size) != ssize_t(size)) abort();
    lseek(fd, 0, SEEK_SET);
    FILE* f = fdopen(fd, "rb");
    if (!f) abort();
    std::vector<ps2::pad::Event> events;
    const std::string why = ps2::pad::ReadScript(f, &events);
    fclose(f);
    size_t items = 0;
    for (const ps2::pad::Event& e : events) {
        if ((e.port != 0 && e.port != 1) || e.item.empty()) abort();
        items += e.item.size();
    }
    if (items > size) abort();
    (void)why;
    return 0;
}

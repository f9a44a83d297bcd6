// Fuzz target: the launcher's check for the console-program mark (an ELF
// note, see ps2/session.h) on the executable a descriptor names. The input
// is the executable's bytes; the check reads only inside them, and finds the
// mark only where the bytes hold it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "ps2/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("program", MFD_CLOEXEC);
    if (fd < 0) abort();
    if (size && write(fd, data, size) != ssize_t(size)) abort();
    const bool marked = ps2::session::IsConsoleProgram("/proc/self/fd/" + std::to_string(fd));
    close(fd);
    if (marked && !memmem(data, size, ps2::session::kProgramNoteDesc, sizeof ps2::session::kProgramNoteDesc))
        abort();
    return 0;
}

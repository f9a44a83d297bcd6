// Fuzz target: memory-card folders as programs read them back through the
// card calls. The input (see mc_card.h) becomes card 0's folder; the target
// then does what a program looking for its saves does: the card's state, a
// listing of every folder, and each file opened, read in pieces, sought and
// closed, read-only and for update (nothing written).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_disc.h"
#include "fuzz_support.h"
#include "iop/sif.h"
#include "mc_card.h"
#include "ps2/console.h"
#include "ps2/mc.h"
#include "ps2/session.h"
#include "ps2/sif.h"
#include "ps2/testing.h"

namespace {

namespace fs = std::filesystem;

// Host folder that stands for card 0. LLVMFuzzerInitialize names it, MakeCard empties and refills
// it for each input, and the exit handler removes it.
std::string card;

// Makes the card folder from the input.
void MakeCard(const uint8_t* data, size_t size) {
    std::error_code ec;
    fs::remove_all(card, ec);
    fs::create_directories(card);
    ps2::fuzz::Input in(data, size);
    fs::path here = card;
    int depth = 0, entries = 0;
    while (in.Left() > 0 && entries++ < 64) {
        const uint8_t kind = in.Byte() % mc_fuzz::kKinds;
        size_t n = in.Byte();
        n = std::min(n, in.Left());
        std::string name(reinterpret_cast<const char*>(in.Here()), n);
        in.Skip(n);
        // The body is taken from the input before the name is checked, so an entry left out below
        // does not shift the ones after it.
        std::string body;
        if (kind == mc_fuzz::kFile || kind == mc_fuzz::kLarge) {
            size_t len = in.Byte();
            len |= size_t(in.Byte()) << 8;
            len = std::min(len, in.Left());
            body.assign(reinterpret_cast<const char*>(in.Here()), len);
            in.Skip(len);
        }
        // Names the host cannot hold are left out, as a copying tool would.
        if (kind != mc_fuzz::kLeave && kind != mc_fuzz::kUnformatted &&
            (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
             name.find('\0') != std::string::npos))
            continue;
        const fs::path p = here / name;
        switch (kind) {
        case mc_fuzz::kFile:
            std::ofstream(p, std::ios::binary).write(body.data(), std::streamsize(body.size()));
            break;
        case mc_fuzz::kEnter:
            // create_directory returns false for a name already there, a link included, so here
            // stays inside the card and depth counts just the folders entered.
            if (depth < 8 && fs::create_directory(p, ec)) {
                here = p;
                ++depth;
            }
            break;
        case mc_fuzz::kLeave:
            if (depth > 0) {
                here = here.parent_path();
                --depth;
            }
            break;
        case mc_fuzz::kLink: fs::create_directory_symlink(fs::path(card).parent_path(), p, ec); break;
        case mc_fuzz::kLarge: {
            std::ofstream(p, std::ios::binary).write(body.data(), std::streamsize(body.size()));
            // The first body byte gives 1 to 256 units; the cast keeps 0xFF at 256 where a signed
            // char would give 0. A byte of 1 makes 2 units: 8,388,608 + 2 * 65,536 = 8,519,680
            // bytes.
            const uintmax_t units = body.empty() ? 1 : uint8_t(body[0]) + 1;
            fs::resize_file(p, (8u << 20) + units * 65536, ec);  // sparse
            break;
        }
        case mc_fuzz::kUnformatted: std::ofstream(fs::path(card) / ".ps2unformatted"); break;
        }
    }
}

// A card call only starts the work and returns 0; sceMcSync then waits for it and fetches the
// result. A call that did not start gives -1000, negative like the card's own errors, so callers
// need one test.
int Done(int started) {
    if (started != 0) return -1000;
    int cmd = -1, result = 0;
    if (sceMcSync(sceMcSyncWait, &cmd, &result) != sceMcExecFinish) abort();
    return result;
}

alignas(64) uint8_t buffer[4096];

void ReadFile(const std::string& path, int mode) {
    const int fd = Done(sceMcOpen(0, 0, path.c_str(), mode));
    if (fd < 0) return;
    int total = 0;
    for (int i = 0; i < 64; ++i) {
        // Each piece is 61 bytes shorter than the last, from 4096 down to 253, so reads begin at
        // uneven offsets. The 64 pieces add up to 139,168 bytes at most, which is why a large file
        // is not read to its end.
        const int ask = int(sizeof buffer) - i * 61;
        const int n = Done(sceMcRead(fd, buffer, ask));
        if (n > ask) abort();
        if (n <= 0) break;
        total += n;
    }
    const int end = Done(sceMcSeek(fd, 0, 2));  // from the end
    // The seek returns the file's size. Reading less than that is normal, as the loop may stop
    // early; reading more is not.
    if (end >= 0 && total > end) abort();
    // From the end, 16 bytes back and then a read of 64 crosses the end of the file; in a file
    // under 16 bytes the seek aims before its start.
    Done(sceMcSeek(fd, -16, 1));
    Done(sceMcRead(fd, buffer, 64));
    Done(sceMcClose(fd));
}

void Walk(const std::string& dir, int depth) {
    static sceMcTblGetDir table[64];
    const int n = Done(sceMcGetDir(0, 0, (dir + "/*").c_str(), 0, 64, table));
    if (n > 64) abort();
    // The table is static and shared by all levels of the recursion, so the entries are copied out
    // before a deeper Walk overwrites them. A negative n, an error, gives no entries.
    std::vector<sceMcTblGetDir> entries(table, table + std::max(n, 0));
    for (const sceMcTblGetDir& e : entries) {
        // The name must end inside its field, or building the string below would read past it.
        if (memchr(e.EntryName, 0, sizeof e.EntryName) == nullptr) abort();
        const std::string name = reinterpret_cast<const char*>(e.EntryName);
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        if (e.AttrFile & sceMcFileAttrSubdir) {
            // The root is depth 1, so the eighth folder down that MakeCard can nest is listed in
            // its parent but not walked.
            if (depth < 8) Walk(path, depth + 1);
        } else {
            ReadFile(path, SCE_MC_RDONLY);
            ReadFile(path, SCE_MC_RDWR);
        }
    }
    if (depth == 1) {
        char current[1024];
        if (Done(sceMcChdir(0, 0, dir.c_str(), current)) == sceMcResSucceed) {
            Done(sceMcGetDir(0, 0, "*", 0, 64, table));
            Done(sceMcChdir(0, 0, "/", current));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    auto& d = ps2::fuzz::Disc::Get();
    d.Write("MODULES/IOPRP.IMG", "image");
    for (const char* m : {"SIO2MAN", "MCMAN", "MCSERV"})
        d.Write(std::string("MODULES/") + m + ".IRX", std::string("PS2IRX ") + m + "\n");
    card = d.Root() + "_card0";
    // The error_code form does not report failure by throwing, which in an exit handler would end
    // in std::terminate.
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(card, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    MakeCard(data, size);
    ps2::session::Settings s;
    s.card0 = card;
    ps2::session::SetCurrent(s);
    ps2::ConsoleOptions opt;
    opt.time_limit = 60 * ps2::kEeCyclesPerSecond;
    ps2::testing::RunOnEE(
        [] {
            if (sceSifRebootIop("cdrom0:\\MODULES\\IOPRP.IMG;1") != 1) return;
            while (!sceSifSyncIop()) {}
            // The order matters: MCMAN reaches the card through SIO2MAN, and MCSERV passes the
            // EE's calls on to MCMAN.
            for (const char* m : {"SIO2MAN", "MCMAN", "MCSERV"}) {
                int result = -1;
                std::string path = std::string("cdrom0:\\MODULES\\") + m + ".IRX;1";
                if (sceSifLoadStartModule(path.c_str(), 0, nullptr, &result) <= 0 ||
                    result != iop::RESIDENT_END)
                    return;
            }
            if (sceMcInit() != 0) return;
            int type = 0, free = 0, format = 0;
            Done(sceMcGetInfo(0, 0, &type, &free, &format));
            // The call's own result is ignored, since a card may well be reported as unformatted;
            // only a negative free space is a failure.
            if (free < 0) abort();
            Walk("", 1);
        },
        opt);
    ps2::session::SetCurrent({});
    return 0;
}

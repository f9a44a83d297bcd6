/*
 * Opens a path through openat2, and walks it one component at a time when the kernel does not
 * offer that call. The walk holds a descriptor for the current directory, opens the next component
 * relative to it without following links, and passes failures through RefusedLink so that callers
 * see the errno openat2 would give.
 */
#include "beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace ps2 {

namespace {

std::atomic<bool> g_force_walk{false};

// After openat of `name` in `dir` failed with `err`: a symbolic link there is
// a way the walk does not take, refused as openat2 would refuse it.
int RefusedLink(int dir, const char* name, int err, bool last, int flags, uint64_t resolve) {
    struct stat st;
    // A link opened with O_NOFOLLOW can fail with either code, and ENOTDIR also comes from a plain
    // file, so the entry itself is examined before the error is changed.
    if ((err != ELOOP && err != ENOTDIR) || fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode))
        return err;
    if ((resolve & RESOLVE_NO_SYMLINKS) || (last && (flags & O_NOFOLLOW))) return ELOOP;
    return EXDEV;
}

int WalkBeneath(int root, const std::string& rel, int flags, mode_t mode, uint64_t resolve) {
    std::vector<std::string> comps;
    size_t at = 0;
    while (at <= rel.size()) {
        size_t end = rel.find('/', at);
        if (end == std::string::npos) end = rel.size();
        std::string c = rel.substr(at, end - at);
        if (c == "..") {
            errno = EXDEV;
            return -1;
        }
        if (!c.empty() && c != ".") comps.push_back(c);
        at = end + 1;
    }
    if (!rel.empty() && rel[0] == '/') {
        errno = EXDEV;
        return -1;
    }
    if (comps.empty()) return openat(root, ".", flags, mode);
    int dir = root;
    for (size_t i = 0; i + 1 < comps.size(); ++i) {
        int next = openat(dir, comps[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = next < 0 ? RefusedLink(dir, comps[i].c_str(), errno, false, flags, resolve) : 0;
        // The parent is closed on success and failure alike, but never `root`, which belongs to
        // the caller. The error was taken beforehand because close may change errno.
        if (dir != root) close(dir);
        if (next < 0) {
            errno = err;
            return -1;
        }
        dir = next;
    }
    int fd = openat(dir, comps.back().c_str(), flags | O_NOFOLLOW, mode);
    int err = fd < 0 ? RefusedLink(dir, comps.back().c_str(), errno, true, flags, resolve) : 0;
    if (dir != root) close(dir);
    errno = err;
    return fd;
}

}  // namespace

int OpenBeneath(int root, const std::string& rel, uint64_t flags, uint64_t mode, uint64_t resolve) {
    open_how how{};
    how.flags = flags;
    how.mode = mode;
    how.resolve = resolve;
    if (!g_force_walk.load(std::memory_order_relaxed)) {
        int fd = int(syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how));
        // Only ENOSYS leads to the walk; any other failure is the kernel's verdict on the path and
        // stands.
        if (fd >= 0 || errno != ENOSYS) return fd;
    }
    return WalkBeneath(root, rel, int(flags), mode_t(mode), resolve);
}

void ForceBeneathWalk(bool on) { g_force_walk.store(on, std::memory_order_relaxed); }

}  // namespace ps2

// EE file calls: a descriptor table per console over three devices (the disc
// through the drive, the development station's folder, the debug console).
#include "ps2/fileio.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/beneath.h"
#include "core/parts.h"
#include "drive.h"
#include "ps2/cdvd.h"
#include "ps2/console.h"
#include "ps2/disc.h"
#include "ps2/hostfs.h"
#include "iop/ioman.h"

namespace ps2 {
namespace {

constexpr int kFirstFd = 3;  // 0-2: the standard streams
constexpr int kMaxFiles = 32;

// What a descriptor stands for. Calls return a count or position, or a negative SCE error; there
// is no close method, because destroying the object releases what it holds.
class OpenFile {
public:
    virtual ~OpenFile() = default;
    virtual int Read(void* buf, int n) = 0;
    virtual int Write(const void* buf, int n) = 0;
    virtual int Seek(int offset, int whence) = 0;
};

// The position `offset` from `whence` in a file of `size` bytes at `cur`, or
// a negative error.
int64_t Target(int64_t cur, int64_t size, int offset, int whence) {
    int64_t base;
    switch (whence) {
    case SCE_SEEK_SET: base = 0; break;
    case SCE_SEEK_CUR: base = cur; break;
    case SCE_SEEK_END: base = size; break;
    default: return -SCE_EINVAL;
    }
    // The sum is 64-bit, so a large position plus a large offset cannot overflow before the range
    // check. With size 1000, offset -100 from the end gives 900, while -1001 gives -1 and is
    // refused. Positions past the end are accepted, and the INT_MAX limit lets callers return the
    // result as an int.
    int64_t pos = base + offset;
    if (pos < 0 || pos > INT_MAX) return -SCE_EINVAL;
    return pos;
}

// Turns a host errno into the negative code the console calls return. Anything not listed becomes
// an I/O error.
int FromErrno(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR: return -SCE_ENOENT;
    case EACCES:
    case EPERM:
    case EXDEV:  // the path left the folder
    case ELOOP: return -SCE_EACCES;
    case EBADF: return -SCE_EBADF;
    case EEXIST: return -SCE_EEXIST;
    case EISDIR: return -SCE_EISDIR;
    case EINVAL: return -SCE_EINVAL;
    case EMFILE:
    case ENFILE: return -SCE_EMFILE;
    case ENOSPC: return -SCE_ENOSPC;
    case EROFS: return -SCE_EROFS;
    default: return -SCE_EIO;
    }
}

// ------------------------------------------------------------------ cdrom0:

class DiscFile : public OpenFile {
public:
    DiscFile(uint32_t lsn, uint32_t size) : lsn_(lsn), size_(size) {}

    // The drive delivers whole sectors, so the read covers each sector the byte range touches and
    // then copies out the wanted part. With 2048-byte sectors, 100 bytes at position 2000 end at
    // byte 2099: first is 0, last is 1, two sectors are read and the copy starts at offset 2000.
    // The calling thread sleeps in RunBlocking meanwhile.
    int Read(void* buf, int n) override {
        if (n < 0 || (!buf && n)) return -SCE_EINVAL;
        // Leaving here for an empty range also keeps `want` at 1 or more, which the `- 1` in the
        // last-sector sum relies on. A position beyond the end, which Seek allows, reads as end of
        // file.
        if (n == 0 || pos_ >= size_) return 0;
        uint32_t want = uint32_t(std::min<int64_t>(n, int64_t(size_) - pos_));
        uint32_t first = uint32_t(pos_ / disc::kSectorSize);
        uint32_t last = uint32_t((pos_ + want - 1) / disc::kSectorSize);
        uint32_t count = last - first + 1;
        std::vector<unsigned char> sectors(size_t(count) * disc::kSectorSize);
        cdvd::Request r;
        r.op = cdvd::Op::kRead;
        r.lsn = lsn_ + first;
        r.count = count;
        r.buf = sectors.data();
        // Any drive error fails the whole read and leaves the position where it was, so the caller
        // can repeat the call.
        if (cdvd::RunBlocking(std::move(r)) != SCECdErNO) return -SCE_EIO;
        memcpy(buf, sectors.data() + pos_ % disc::kSectorSize, want);
        pos_ += want;
        return int(want);
    }
    int Write(const void*, int) override { return -SCE_EBADF; }
    int Seek(int offset, int whence) override {
        int64_t pos = Target(pos_, size_, offset, whence);
        if (pos < 0) return int(pos);
        pos_ = pos;
        return int(pos);
    }

private:
    uint32_t lsn_;
    uint32_t size_;
    int64_t pos_ = 0;
};

int OpenDisc(const std::string& path, int flags, std::shared_ptr<OpenFile>* out) {
    // Write access and the creating, truncating or appending flags are refused before the lookup,
    // so such a call costs no drive time.
    if ((flags & SCE_RDWR) != SCE_RDONLY || (flags & (SCE_CREAT | SCE_TRUNC | SCE_APPEND))) return -SCE_EROFS;
    const disc::File* f = nullptr;
    int error = cdvd::Lookup(path, &f);
    // A missing disc and a call from an interrupt handler also end up here, as I/O errors; only a
    // lookup that succeeded without a match reports a missing file.
    if (error != SCECdErNO) return -SCE_EIO;
    if (!f) return -SCE_ENOENT;
    *out = std::make_shared<DiscFile>(f->lsn, f->size);
    return 0;
}

// ------------------------------------------------------------------- host0:

std::string g_host_root;  // kept across consoles

// Owns the host descriptor, which the destructor closes. The access bits are checked here too, so
// a call in the wrong direction fails before it reaches the host.
class HostFile : public OpenFile {
public:
    HostFile(int fd, int access) : fd_(fd), access_(access) {}
    ~HostFile() override { close(fd_); }

    int Read(void* buf, int n) override {
        if (!(access_ & SCE_RDONLY)) return -SCE_EBADF;
        if (n < 0 || (!buf && n)) return -SCE_EINVAL;
        auto* p = static_cast<char*>(buf);
        int done = 0;
        while (done < n) {
            ssize_t r = read(fd_, p + done, size_t(n - done));
            if (r < 0 && errno == EINTR) continue;
            // An error after some bytes have arrived returns the short count, since a negative
            // result would hide that the position has moved. Write does the same.
            if (r < 0) return done ? done : FromErrno(errno);
            if (r == 0) break;
            done += int(r);
        }
        return done;
    }
    int Write(const void* buf, int n) override {
        if (!(access_ & SCE_WRONLY)) return -SCE_EBADF;
        if (n < 0 || (!buf && n)) return -SCE_EINVAL;
        auto* p = static_cast<const char*>(buf);
        int done = 0;
        while (done < n) {
            ssize_t r = write(fd_, p + done, size_t(n - done));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return done ? done : FromErrno(errno);
            done += int(r);
        }
        return done;
    }
    // The host keeps the position, so it is fetched together with the current size and passed
    // through Target. Host files thus follow the same range rules as disc files.
    int Seek(int offset, int whence) override {
        struct stat st;
        off_t cur = lseek(fd_, 0, SEEK_CUR);
        if (cur < 0 || fstat(fd_, &st) != 0) return FromErrno(errno);
        int64_t pos = Target(cur, st.st_size, offset, whence);
        if (pos < 0) return int(pos);
        if (lseek(fd_, off_t(pos), SEEK_SET) < 0) return FromErrno(errno);
        return int(pos);
    }

private:
    int fd_;
    int access_;  // SCE_RDONLY, SCE_WRONLY or SCE_RDWR
};

// Checks a host0: path: relative, no device or drive letter, no "." or ".."
// component; '\' counts as a separator. Gives the path with '/' separators.
bool HostRelative(const std::string& path, std::string* rel) {
    std::string p = path;
    // Done before any check, so that "..\x" and a leading '\' are caught by the tests for '/'.
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.empty() || p[0] == '/' || p.find(':') != std::string::npos) return false;
    rel->clear();
    size_t i = 0;
    // Empty components are dropped: "data\maps//a.bin" becomes "data/maps/a.bin", and a trailing
    // separator disappears. On refusal `rel` may hold the components accepted so far, so callers
    // must ignore it.
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(i, j - i);
        if (part == "." || part == "..") return false;
        if (!part.empty()) {
            if (!rel->empty()) *rel += '/';
            *rel += part;
        }
        i = j + 1;
    }
    return !rel->empty();
}

int OpenHost(const std::string& path, int flags, std::shared_ptr<OpenFile>* out) {
    if (g_host_root.empty()) return -SCE_ENODEV;
    std::string rel;
    if (!HostRelative(path, &rel)) return -SCE_EACCES;

    // O_NONBLOCK keeps the open from hanging on a FIFO with no peer, and O_NOCTTY stops a terminal
    // from becoming the controlling one; both kinds are turned away once the file type is known.
    int oflags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // The access mode is a pair of bits on the console side, whereas O_RDONLY is 0 on the host, so
    // the flags are translated one by one. FileTable::Open has already refused a mode with neither
    // bit, which leaves read-write for the default.
    switch (flags & SCE_RDWR) {
    case SCE_RDONLY: oflags |= O_RDONLY; break;
    case SCE_WRONLY: oflags |= O_WRONLY; break;
    default: oflags |= O_RDWR; break;
    }
    if (flags & SCE_APPEND) oflags |= O_APPEND;
    // This flag also decides the mode argument below, because openat2 rejects a non-zero mode when
    // nothing can be created.
    if (flags & SCE_CREAT) oflags |= O_CREAT;
    if (flags & SCE_TRUNC) oflags |= O_TRUNC;
    if (flags & SCE_EXCL) oflags |= O_EXCL;

    int dir = open(g_host_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -SCE_ENODEV;
    // The kernel resolves the path beneath the folder: no component, symbolic
    // link included, may lead out of it.
    int fd = ps2::OpenBeneath(dir, rel, uint64_t(oflags), (oflags & O_CREAT) ? 0644 : 0,
                              RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    // Saved first, because close may overwrite errno.
    int err = errno;
    close(dir);
    if (fd < 0) return FromErrno(err);
    struct stat st;
    // Only regular files are accepted. Directories, FIFOs and device nodes all give the same
    // error.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -SCE_EISDIR;
    }
    // Non-blocking mode was wanted only for the open itself, so it is taken off again before reads
    // and writes.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *out = std::make_shared<HostFile>(fd, flags & SCE_RDWR);
    return 0;
}

// -------------------------------------------------------------------- tty0:

class TtyFile : public OpenFile {
public:
    explicit TtyFile(const char* prefix) : prefix_(prefix) {}
    int Read(void*, int n) override { return n < 0 ? -SCE_EINVAL : 0; }
    // The text goes out by length, so it needs no terminator and may contain zero bytes.
    int Write(const void* buf, int n) override {
        if (n < 0 || (!buf && n)) return -SCE_EINVAL;
        if (n) LogLine(prefix_, std::string(static_cast<const char*>(buf), size_t(n)));
        return n;
    }
    int Seek(int, int) override { return 0; }

private:
    const char* prefix_;
};

// ------------------------------------------------------------- descriptors

// "cdrom0" -> "cdrom" and "0"; false when the unit is not a number.
bool SplitDevice(const std::string& dev, std::string* kind, std::string* unit);

// One processor's descriptors: the EE's file calls and the IOP's ioman each
// have their own table.
class FileTable {
public:
    explicit FileTable(const char* tty_prefix) : tty_prefix_(tty_prefix) {}

    // Splits "device:path", lets the device open the file, then places it in the lowest free slot
    // from 3 up. Device names match in lower case only. A missing unit counts as 0 for the disc
    // and host devices, while tty accepts any number.
    int Open(const char* name, int flags) {
        if (!name) return -SCE_ENOENT;
        std::string s(name);
        size_t colon = s.find(':');
        if (colon == std::string::npos) return -SCE_ENODEV;
        std::string kind, unit;
        if (!SplitDevice(s.substr(0, colon), &kind, &unit)) return -SCE_ENODEV;
        bool unit0 = unit.empty() || unit == "0";
        std::string path = s.substr(colon + 1);
        if ((flags & SCE_RDWR) == 0) return -SCE_EINVAL;

        std::shared_ptr<OpenFile> file;
        int r;
        if (kind == "cdrom" && unit0) {
            // The disc gets the whole name with its device prefix, but OpenHost below gets only
            // the part after the colon, since HostRelative refuses a path containing one.
            r = OpenDisc(s, flags, &file);
        } else if (kind == "host" && unit0) {
            r = OpenHost(path, flags, &file);
        } else if (kind == "tty") {
            file = std::make_shared<TtyFile>(tty_prefix_);
            r = 0;
        } else {
            r = -SCE_ENODEV;
        }
        if (r < 0) return r;
        for (int fd = kFirstFd; fd < kMaxFiles; ++fd) {
            if (!files_[fd]) {
                files_[fd] = std::move(file);
                return fd;
            }
        }
        return -SCE_EMFILE;
    }

    int Close(int fd) {
        if (!Get(fd)) return -SCE_EBADF;
        files_[fd].reset();
        return 0;
    }
    int Read(int fd, void* buf, int n) {
        auto f = Get(fd);
        return f ? f->Read(buf, n) : -SCE_EBADF;
    }
    int Write(int fd, const void* buf, int n) {
        auto f = Get(fd);
        return f ? f->Write(buf, n) : -SCE_EBADF;
    }
    int Seek(int fd, int offset, int whence) {
        auto f = Get(fd);
        return f ? f->Seek(offset, whence) : -SCE_EBADF;
    }
    void Clear() {
        for (auto& f : files_) f.reset();
    }

private:
    // Returns a shared copy rather than a reference. A disc read puts its thread to sleep, and
    // another thread may close the descriptor meanwhile; the copy keeps the object alive until the
    // read returns. Descriptors 0 to 2 are refused here, so they fail like closed ones.
    std::shared_ptr<OpenFile> Get(int fd) {
        if (fd < kFirstFd || fd >= kMaxFiles) return nullptr;
        return files_[fd];
    }

    const char* tty_prefix_;
    std::shared_ptr<OpenFile> files_[kMaxFiles];
};

// The two tables are separate, so the same number can mean different files on each processor and
// resetting one leaves the other's files open. The prefix marks whose tty output a log line is.
FileTable g_ee("EE");
FileTable g_iop("IOP");

}  // namespace

void ResetFileIoEe() { g_ee.Clear(); }
void ResetFileIoIop() { g_iop.Clear(); }

namespace {

// "cdrom0" -> "cdrom" and "0"; false when the unit is not a number.
bool SplitDevice(const std::string& dev, std::string* kind, std::string* unit) {
    size_t i = 0;
    while (i < dev.size() && isalpha(static_cast<unsigned char>(dev[i]))) ++i;
    *kind = dev.substr(0, i);
    *unit = dev.substr(i);
    // An empty unit passes, since all_of is true for an empty range: "host" gives "host" and "".
    // "cdrom0a" leaves "0a" and fails.
    return std::all_of(unit->begin(), unit->end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// An empty string turns the host device off, after which opens give ENODEV. Otherwise the resolved
// absolute path is stored, so later changes of working directory do not matter. Files already open
// keep their own descriptors.
bool SetHostRoot(const std::string& dir) {
    if (dir.empty()) {
        g_host_root.clear();
        return true;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return false;
    g_host_root = std::filesystem::canonical(dir, ec).string();
    return !ec;
}

const std::string& HostRoot() { return g_host_root; }

}  // namespace ps2

using namespace ps2;

// The optional creation mode is not read; new host files are requested with 0644.
int sceOpen(const char* name, int flags, ...) { return g_ee.Open(name, flags); }
int sceClose(int fd) { return g_ee.Close(fd); }
int sceRead(int fd, void* buf, int nbyte) { return g_ee.Read(fd, buf, nbyte); }
int sceWrite(int fd, const void* buf, int nbyte) { return g_ee.Write(fd, buf, nbyte); }
int sceLseek(int fd, int offset, int whence) { return g_ee.Seek(fd, offset, whence); }
void sceFsReset() {}

// The IOP's ioman: the same devices, its own descriptors.
namespace iop {
int open(const char* name, int flags, ...) { return g_iop.Open(name, flags); }
int close(int fd) { return g_iop.Close(fd); }
int read(int fd, void* buf, int nbyte) { return g_iop.Read(fd, buf, nbyte); }
int write(int fd, const void* buf, int nbyte) { return g_iop.Write(fd, buf, nbyte); }
int lseek(int fd, int offset, int whence) { return g_iop.Seek(fd, offset, whence); }
}  // namespace iop

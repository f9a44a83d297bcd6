// libmc: one command at a time, run when the virtual clock reaches its end,
// on host folders confined the way host0: is (no component of a card path,
// symbolic links included, leads out of the card's folder).
#include "ps2/mc.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "../core/beneath.h"
#include "../pad/modules.h"
#include "core/parts.h"
#include "ps2/console.h"
#include "ps2/session.h"

namespace ps2::mc {
namespace {

// Each sceMc call packs its arguments into a closure and gives it to Start, which schedules it on
// the virtual clock; the card's folder is touched when that event fires, and sceMcSync then hands
// out the result once. The Do functions open the card's folder afresh for each command that needs
// it and reach entries through checked path components. Files open for writing live in memory and
// reach the folder through Publish, at open for a new empty file and at close for changed
// contents. sceMcInit must come first, and a second command is refused while one is running.
constexpr int kPorts = 2;
constexpr int kCapacity = 8000;  // free clusters of a formatted card
constexpr int kCluster = 1024;
constexpr int kMaxName = 31;
constexpr size_t kMaxPath = 1023;
constexpr int kMaxFiles = 8;   // descriptors open at once
// Bounds the recursion, and with it the host descriptors held open, since each level keeps its
// directory open.
constexpr int kMaxDepth = 32;  // directory nesting counted
// The two names below begin with this prefix too, so the single prefix test in LegalName hides all
// of them from the card.
constexpr char kReserved[] = ".ps2";
constexpr char kUnformatted[] = ".ps2unformatted";
constexpr char kTempPrefix[] = ".ps2tmp-";
constexpr uint16_t kFileAttr = sceMcFileAttrExists | sceMcFileAttrPS2 | sceMcFileAttrClosed |
                               sceMcFileAttrFile | sceMcFileAttrReadable | sceMcFileAttrWriteable |
                               sceMcFileAttrExecutable;
constexpr uint16_t kDirAttr = sceMcFileAttrExists | sceMcFileAttrPS2 | sceMcFileAttrSubdir |
                              sceMcFileAttrReadable | sceMcFileAttrWriteable | sceMcFileAttrExecutable;
constexpr time_t kClockStart = 1041379200;  // 2003-01-01 00:00:00

// Command times: the call to MCSERV and back, the card's page accesses.
constexpr Tick Us(uint64_t us) { return MicrosToTicks(us); }
// Start adds this to the time of each command.
constexpr Tick kCallTime = Us(600);
constexpr Tick kInfoTime = Us(2000);
constexpr Tick kLookupTime = Us(3000);       // walking a directory
constexpr Tick kEntryWriteTime = Us(12000);  // writing a directory entry
constexpr Tick kPerEntryTime = Us(250);      // per record listed
constexpr Tick kReadPerKb = Us(7000);        // about 140 KB/s
constexpr Tick kWritePerKb = Us(16000);      // about 60 KB/s
constexpr Tick kFormatTime = Us(3'000'000);

// Owns one host descriptor and closes it on destruction. It can be moved but not copied, so two
// objects don't close the same number.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& o) noexcept {
        // The old descriptor goes into the source, which closes it when it dies; for a temporary
        // that is the end of the statement.
        std::swap(fd_, o.fd_);
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// An open file. A read-only handle reads the file it opened, whatever later
// replaces it. A writable one holds the file's new contents, which replace
// the host file as a whole when it is closed: until then the card keeps the
// file as it was.
struct Handle {
    bool used = false;
    int port = 0;
    // Components from the card's root, as Resolve gives them. Read, write and close use them to
    // find the parent directory again, so no host directory stays open between commands.
    std::vector<std::string> path;
    bool readable = false, writable = false;
    // May lie beyond the end of the file after a seek: a read there gives 0 bytes, a write fills
    // the gap with zeros.
    int64_t pos = 0;
    Fd file;                    // read-only: the host file as opened
    std::vector<uint8_t> data;  // writable: the contents the close stores
    int64_t stored = 0;         // writable: size of the host file it replaces
    bool changed = false;       // writable: data differs from the host file
};

struct Card {
    bool known = false;  // GetInfo has seen this card
    // Components from the root; empty means the root itself.
    std::vector<std::string> cwd;
};

struct McState {
    bool initialised = false;
    // busy lasts from Start until the event fires, finished from then until sceMcSync collects the
    // result or another command starts.
    bool busy = false, finished = false;
    int cmd = 0, result = 0;
    EventId event = 0;
    std::function<int()> work;
    Card cards[kPorts];
    Handle files[kMaxFiles];
    // Snapshot taken by a GetDir with mode 0; later calls with another mode continue from listed.
    std::vector<sceMcTblGetDir> listing;
    size_t listed = 0;
};
// Null until the first ResetConsole, which has to run before any library call. ResetIop alone
// accepts null.
McState* gMc = nullptr;

}  // namespace

void ResetConsole() {
    delete gMc;
    gMc = new McState;
}

// An IOP reset ends MCSERV: open files are forgotten, a running command never
// answers, and the library has to be initialised again.
void ResetIop() {
    if (!gMc) return;
    // Contents not yet closed are dropped, so the host files keep what they held before.
    for (Handle& h : gMc->files) h = Handle{};
    // The event has to be cancelled before work is cleared, or it would call an empty function.
    // The cards' current directories and known flags survive the reset.
    if (gMc->busy) CancelEvent(gMc->event);
    gMc->busy = gMc->finished = false;
    gMc->work = nullptr;
    gMc->initialised = false;
}

namespace {

// ------------------------------------------------------------- names

bool NameChar(char c, bool wild) {
    // Bytes from 0x80 up are refused whether char is signed or not. Zero is refused here too,
    // which matters because strchr below would find it as the terminator.
    if (c < 0x20 || c > 0x7E) return false;
    if (wild && (c == '*' || c == '?')) return true;
    return !strchr("/\\:*?\"<>|", c);
}

// Applied both to names a game passes in and to names found in the host folder: a host entry that
// fails it doesn't exist as far as the card is concerned.
bool LegalName(const std::string& s, bool wild) {
    if (s.empty() || s.size() > size_t(kMaxName) || s == "." || s == "..") return false;
    if (s.compare(0, sizeof kReserved - 1, kReserved) == 0) return false;
    for (char c : s)
        if (!NameChar(c, wild)) return false;
    return true;
}

// The card path `name` as components from the root; false for an illegal
// name or a path above the root. Wildcards only in the last component.
bool Resolve(const Card& card, const char* name, bool wild_last, std::vector<std::string>* out) {
    // On any failure *out is left untouched.
    if (!name || !*name || strlen(name) > kMaxPath) return false;
    std::string p = name;
    std::vector<std::string> comps = p[0] == '/' ? std::vector<std::string>{} : card.cwd;
    size_t i = 0;
    // The bound includes the end, so a trailing slash yields one more empty part. With current
    // directory A, "../B/" pops A, pushes B, skips the empty part and gives {B}. A wildcard before
    // a trailing slash is refused, since its part isn't the last.
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(i, j - i);
        bool last = j == p.size();
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            // Going up from the root is an error, not a stay at the root.
            if (comps.empty()) return false;
            comps.pop_back();
        } else if (!LegalName(part, wild_last && last)) {
            return false;
        } else {
            comps.push_back(part);
        }
        i = j + 1;
    }
    *out = std::move(comps);
    return true;
}

// Joins the first n components: all of them for the path itself, one less for its parent, two less
// for the directory above. With none it gives ".", because the open needs a name for the root.
std::string Join(const std::vector<std::string>& comps, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (i ? "/" : "") + comps[i];
    return s.empty() ? "." : s;
}

bool Match(const char* pat, const char* s) {
    if (!*pat) return !*s;
    // A star either matches nothing or swallows one character and is tried again. For "*.c"
    // against "a.c", the empty match fails on 'a', then the star takes 'a' and ".c" matches the
    // rest.
    if (*pat == '*') return Match(pat + 1, s) || (*s && Match(pat, s + 1));
    return *s && (*pat == '?' || *pat == *s) && Match(pat + 1, s + 1);
}

// ------------------------------------------------------------- the host side

const HostString& Folder(int port) {
    // Callers check the port first, since any port other than 0 selects the second card here.
    const session::Settings& s = session::Current();
    return port == 0 ? s.card0 : s.card1;
}

// The RESOLVE flags put the confinement into the lookup itself, for each component of rel;
// O_NOFOLLOW alone would cover just the last one.
int OpenBeneath(int root, const std::string& rel, int flags) {
    return ps2::OpenBeneath(root, rel, uint64_t(flags | O_CLOEXEC | O_NOFOLLOW), 0,
                            RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
}

enum class Kind { kNone, kFile, kDir };

// Links, devices, sockets and missing names all give kNone, so the card shows plain files and
// directories and nothing else.
Kind StatAt(int dir, const std::string& name, struct stat* st) {
    if (fstatat(dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::kNone;
    if (S_ISREG(st->st_mode)) return Kind::kFile;
    if (S_ISDIR(st->st_mode)) return Kind::kDir;
    return Kind::kNone;
}

// Calls f(name) for each entry of the directory `dir`, "." and ".." too;
// false when the directory cannot be read.
template <typename F>
bool EachEntry(int dir, F f) {
    // A new descriptor is opened because closedir closes the one it was given, while the caller
    // goes on using dir. It also has its own read position, so repeated scans start at the
    // beginning.
    int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    if (!d) {
        // When fdopendir fails it has not taken over the descriptor.
        close(fd);
        return false;
    }
    while (dirent* e = readdir(d)) f(e->d_name);
    closedir(d);
    return true;
}

// Names of the card's entries in a directory, sorted.
std::vector<std::string> Entries(int dir) {
    std::vector<std::string> names;
    EachEntry(dir, [&](const char* name) {
        struct stat st;
        if (LegalName(name, false) && StatAt(dir, name, &st) != Kind::kNone) names.push_back(name);
    });
    // The host returns entries in no fixed order; sorting makes listings repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Two records fit in a cluster, and "." and ".." take two of them. No entries need 1 cluster, one
// or two need 2, three need 3.
int DirClusters(size_t entries) { return int((entries + 2 + 1) / 2); }
// Rounds up: 0 bytes take no cluster, 1024 take one, 1025 take two.
int FileClusters(int64_t size) { return int((size + kCluster - 1) / kCluster); }

// Walks the host folder each time, so changes made to it from outside count at once. Directories
// beyond the depth limit count as an entry of their parent, without their contents.
int64_t UsedClusters(int dir, int depth) {
    std::vector<std::string> names = Entries(dir);
    int64_t used = DirClusters(names.size());
    for (const std::string& n : names) {
        struct stat st;
        Kind k = StatAt(dir, n, &st);
        if (k == Kind::kFile) used += FileClusters(st.st_size);
        if (k == Kind::kDir && depth < kMaxDepth) {
            Fd sub(OpenBeneath(dir, n, O_RDONLY | O_DIRECTORY));
            if (sub.ok()) used += UsedClusters(sub.get(), depth + 1);
        }
    }
    return used;
}

// Clusters that the writable files open on `port` take (or give back) once
// they are closed.
int64_t PendingClusters(int port) {
    // UsedClusters still counts the old host file, so this adds the difference. A 5000-byte file
    // opened for truncation has stored 5000 and no data: 0 - 5 = -5, which cancels the 5 clusters
    // still on the host.
    int64_t n = 0;
    for (const Handle& h : gMc->files)
        if (h.used && h.writable && h.port == port)
            n += FileClusters(int64_t(h.data.size())) - FileClusters(h.stored);
    return n;
}

int FreeClusters(int root, int port) {
    // An empty card has one root cluster, so used is 0 and all 8000 are free.
    int64_t used = UsedClusters(root, 0) - 1;  // the root's first cluster is the format's
    // A host folder may hold more than a card could; the result is then 0, not negative.
    return int(std::clamp<int64_t>(kCapacity - used - PendingClusters(port), 0, kCapacity));
}

// Clusters a directory needs for one more entry.
int EntryGrowth(int dir) {
    // The answer is 0 or 1: going from one entry to two stays at 2 clusters, going from two to
    // three takes a third.
    size_t n = Entries(dir).size();
    return DirClusters(n + 1) - DirClusters(n);
}

// Dates follow the console's virtual time across sessions, not the host's clock, in whole seconds.
timespec ConsoleTime() {
    Tick t = session::Current().time_done + Now();
    return timespec{kClockStart + time_t(t / kEeCyclesPerSecond), 0};
}

void Stamp(int dir, const char* name) {
    timespec ts[2] = {ConsoleTime(), ConsoleTime()};
    utimensat(dir, name, ts, AT_SYMLINK_NOFOLLOW);
}

// Running out of space or quota, or hitting the host's file size limit, reads as a full card; any
// other host error as a refusal.
int HostError(int e) {
    return e == ENOSPC || e == EDQUOT || e == EFBIG ? sceMcResFullDevice : sceMcResDeniedPermit;
}

// Replaces `leaf` in `dir` by `data` as a whole: a hidden temporary file,
// written and synced, then renamed over it and the folder synced. Whenever
// the host stops, the folder holds the old file or the new one.
int Publish(int dir, const std::string& leaf, const std::vector<uint8_t>& data) {
    // The temporary file is in the same directory, so the rename stays within one file system. Its
    // prefix hides it from the card until RemoveTemporaries clears it.
    std::string tmp = kTempPrefix + leaf;
    // A leftover of the same name is emptied and reused; a link of that name makes the open fail.
    int fd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return HostError(errno);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t w = write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that returns 0 sets no errno, so it is treated as a full disk.
            int e = w < 0 ? errno : ENOSPC;
            close(fd);
            unlinkat(dir, tmp.c_str(), 0);
            return HostError(e);
        }
        done += size_t(w);
    }
    // The date is set before the sync, so it is stored with the contents and carried along by the
    // rename.
    timespec ts[2] = {ConsoleTime(), ConsoleTime()};
    futimens(fd, ts);
    // The order matters: the name must not move to the new file until its contents are on disk.
    if (fsync(fd) != 0 || close(fd) != 0 || renameat(dir, tmp.c_str(), dir, leaf.c_str()) != 0) {
        // errno is saved first because unlinkat may overwrite it.
        int e = errno;
        unlinkat(dir, tmp.c_str(), 0);
        return HostError(e);
    }
    // Creating and renaming gave the folder the host's time; this puts the console's back.
    Stamp(dir, ".");
    fsync(dir);
    return sceMcResSucceed;
}

// Temporary files a host stop left behind, in `dir` and below.
void RemoveTemporaries(int dir, int depth) {
    // Names are collected first and removed afterwards, so the directory doesn't change while it
    // is being read.
    std::vector<std::string> temps, subdirs;
    const bool read = EachEntry(dir, [&](const char* entry) {
        struct stat st;
        std::string name = entry;
        Kind k = StatAt(dir, name, &st);
        if (k == Kind::kFile && name.compare(0, sizeof kTempPrefix - 1, kTempPrefix) == 0)
            temps.push_back(name);
        // LegalName also leaves out "." and "..", which would otherwise send the recursion round
        // in circles or upwards.
        if (k == Kind::kDir && LegalName(name, false)) subdirs.push_back(name);
    });
    if (!read) return;
    for (const std::string& t : temps) unlinkat(dir, t.c_str(), 0);
    if (depth >= kMaxDepth) return;
    for (const std::string& n : subdirs) {
        Fd sub(OpenBeneath(dir, n, O_RDONLY | O_DIRECTORY));
        if (sub.ok()) RemoveTemporaries(sub.get(), depth + 1);
    }
}

// Everything in `dir` and below, whatever its name; links are removed, not
// followed.
void RemoveAllBeneath(int dir) {
    std::vector<std::string> files, subdirs;
    const bool read = EachEntry(dir, [&](const char* entry) {
        std::string name = entry;
        if (name == "." || name == "..") return;
        struct stat st;
        // Plain fstatat and not StatAt, so that links and special files are found and removed as
        // well.
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        (S_ISDIR(st.st_mode) ? subdirs : files).push_back(std::move(name));
    });
    if (!read) return;
    for (const std::string& f : files) unlinkat(dir, f.c_str(), 0);
    for (const std::string& n : subdirs) {
        Fd sub(OpenBeneath(dir, n, O_RDONLY | O_DIRECTORY));
        // The contents go first because a directory can be removed only when empty.
        if (sub.ok()) RemoveAllBeneath(sub.get());
        unlinkat(dir, n.c_str(), AT_REMOVEDIR);
    }
}

// The card in port/slot for a command: its root folder, or the result that
// ends the command (an empty slot, an unformatted card).
int OpenCard(int port, int slot, Fd* root, bool need_format = true) {
    // Checks the port, so callers run this before they index cards[port].
    if (port < 0 || port >= kPorts || slot != 0) return sceMcResNoCard;
    const HostString& folder = Folder(port);
    if (folder.empty()) return sceMcResNoCard;
    *root = Fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root->ok()) return sceMcResNoCard;
    struct stat st;
    // GetInfo and Format pass false for need_format, since both must work on an unformatted card.
    if (need_format && fstatat(root->get(), kUnformatted, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return sceMcResNoFormat;
    return sceMcResSucceed;
}

// A path's parent directory, opened.
struct Target {
    // The root serves for counting free space, the parent for operations on the leaf.
    Fd root, parent;
    std::string leaf;
};
// Success says that the parent exists, not the leaf; callers look that up themselves. A path of
// one component has the root as its parent.
int OpenTarget(int port, int slot, const std::vector<std::string>& path, Target* t) {
    if (int r = OpenCard(port, slot, &t->root); r != sceMcResSucceed) return r;
    if (path.empty()) return sceMcResDeniedPermit;  // the root itself
    t->parent = Fd(OpenBeneath(t->root.get(), Join(path, path.size() - 1), O_RDONLY | O_DIRECTORY));
    if (!t->parent.ok()) return sceMcResNoEntry;
    t->leaf = path.back();
    return sceMcResSucceed;
}

void DateOf(const struct stat& st, sceMcStDateTime* d) {
    time_t secs = st.st_mtim.tv_sec;
    tm t{};
    // ConsoleTime writes its seconds without a time zone, so they are read back as UTC to give the
    // same date.
    gmtime_r(&secs, &t);
    d->Resv2 = 0;
    d->Sec = uint8_t(t.tm_sec);
    d->Min = uint8_t(t.tm_min);
    d->Hour = uint8_t(t.tm_hour);
    d->Day = uint8_t(t.tm_mday);
    d->Month = uint8_t(t.tm_mon + 1);
    d->Year = uint16_t(t.tm_year + 1900);
}

// host_name is what is looked up in dir, shown what the record displays. They differ for "..",
// where dir is already the upper directory and host_name is ".".
sceMcTblGetDir Record(int dir, const std::string& host_name, const std::string& shown) {
    sceMcTblGetDir r{};
    struct stat st;
    Kind k = StatAt(dir, host_name, &st);
    DateOf(st, &r._Create);
    // One host time, the last modification, serves for both dates.
    r._Modify = r._Create;
    if (k == Kind::kDir) {
        Fd sub(OpenBeneath(dir, host_name, O_RDONLY | O_DIRECTORY));
        // A directory's size is its number of records, "." and ".." included, so an empty one
        // reports 2.
        r.FileSizeByte = uint32_t(Entries(sub.ok() ? sub.get() : dir).size() + 2);
        r.AttrFile = kDirAttr;
    } else {
        r.FileSizeByte = uint32_t(st.st_size);
        r.AttrFile = kFileAttr;
    }
    // The record starts zeroed and one byte is held back, so the name stays terminated even when
    // cut.
    memcpy(r.EntryName, shown.c_str(), std::min(shown.size(), sizeof r.EntryName - 1));
    return r;
}

Handle* FindHandle(int fd) {
    if (fd < 0 || fd >= kMaxFiles || !gMc->files[fd].used) return nullptr;
    return &gMc->files[fd];
}

// Compares resolved components, so different spellings of one path count as the same file.
bool IsOpen(int port, const std::vector<std::string>& path) {
    for (const Handle& h : gMc->files)
        if (h.used && h.port == port && h.path == path) return true;
    return false;
}

// ------------------------------------------------------------- commands

int Start(int cmd, Tick time, std::function<int()> work) {
    // A refused command changes nothing: the one running goes on and its result can still be
    // collected.
    if (!gMc->initialised || !sio2::Present(sio2::kMcserv) || gMc->busy) return -1;
    gMc->busy = true;
    // An earlier result that was not collected is lost here.
    gMc->finished = false;
    gMc->cmd = cmd;
    gMc->work = std::move(work);
    // The work runs at the end of the command's time, and the caller's buffers are read or filled
    // at that moment, so they must stay valid until the command has finished.
    gMc->event = ScheduleAfter(kCallTime + time, [] {
        gMc->result = gMc->work();
        gMc->work = nullptr;
        gMc->busy = false;
        gMc->finished = true;
    });
    return 0;
}

// Multiplies before dividing, so part of a kilobyte costs its share: 512 bytes take half of
// per_kb. Negative sizes cost nothing here and are refused by the command itself.
Tick PerKb(int size, Tick per_kb) { return size > 0 ? Tick(size) * per_kb / kCluster : 0; }

int DoGetInfo(int port, int slot, int* type, int* free, int* format) {
    Fd root;
    int r = OpenCard(port, slot, &root, false);
    int t = sceMcTypeNoCard, f = 0, fm = 0;
    if (r == sceMcResNoCard) {
        // A card that disappears is forgotten, so its return is reported as a change. The port is
        // tested because OpenCard also gives this result for ports out of range.
        if (port >= 0 && port < kPorts) gMc->cards[port].known = false;
    } else {
        struct stat st;
        t = sceMcTypePS2;
        fm = fstatat(root.get(), kUnformatted, &st, AT_SYMLINK_NOFOLLOW) != 0;
        Card& c = gMc->cards[port];
        if (!c.known) RemoveTemporaries(root.get(), 0);  // a card seen anew: what a host stop left
        f = fm ? FreeClusters(root.get(), port) : 0;
        // The first look at a formatted card gives sceMcResChangedCard and the next
        // sceMcResSucceed. An unformatted card gives sceMcResNoFormat once, then success with
        // *format 0.
        r = c.known ? sceMcResSucceed : fm ? sceMcResChangedCard : sceMcResNoFormat;
        c.known = true;
    }
    if (type) *type = t;
    if (free) *free = f;
    if (format) *format = fm;
    return r;
}

int DoOpen(int port, int slot, const std::string& name, int mode) {
    Target t;
    if (int r = OpenCard(port, slot, &t.root); r != sceMcResSucceed) return r;
    std::vector<std::string> path;
    if (!Resolve(gMc->cards[port], name.c_str(), false, &path)) return sceMcResNoEntry;
    if (int r = OpenTarget(port, slot, path, &t); r != sceMcResSucceed) return r;
    // The lowest free slot becomes the descriptor.
    int fd = 0;
    while (fd < kMaxFiles && gMc->files[fd].used) ++fd;
    if (fd == kMaxFiles) return sceMcResUpLimitHandle;
    Handle h;
    h.port = port;
    h.path = path;
    // Only plain write mode takes reading away; a mode with neither access bit opens for reading.
    h.readable = (mode & SCE_MC_RDWR) != SCE_MC_WRONLY;
    h.writable = (mode & SCE_MC_WRONLY) != 0;
    struct stat st;
    Kind k = StatAt(t.parent.get(), t.leaf, &st);
    if (k == Kind::kDir) return sceMcResDeniedPermit;
    if (k == Kind::kNone) {
        // A new file's entry is made at once, empty.
        if (!(mode & SCE_MC_CREAT)) return sceMcResNoEntry;
        // The empty file takes no cluster itself, but its entry may need one more in the
        // directory.
        if (EntryGrowth(t.parent.get()) > FreeClusters(t.root.get(), port)) return sceMcResFullDevice;
        if (int r = Publish(t.parent.get(), t.leaf, {}); r != sceMcResSucceed) return r;
    } else {
        // Opened for reading even in write modes, because the host file is replaced at close and
        // not written in place.
        Fd f(OpenBeneath(t.parent.get(), t.leaf, O_RDONLY));
        // The opened file is checked again, since the name may have come to mean something else
        // after StatAt.
        if (!f.ok() || fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return sceMcResNoEntry;
        if (!h.writable) {
            h.file = std::move(f);
        } else if ((mode & SCE_MC_TRUNC) && st.st_size > 0) {
            h.stored = st.st_size;
            h.changed = true;  // emptied when it is closed
        } else {
            // A host file larger than the card is not one the card can hold.
            if (st.st_size > int64_t(kCapacity) * kCluster) return sceMcResDeniedPermit;
            h.stored = st.st_size;
            h.data.resize(size_t(st.st_size));
            if (pread(f.get(), h.data.data(), h.data.size(), 0) != ssize_t(h.data.size()))
                return sceMcResDeniedPermit;
        }
    }
    // The slot is taken after all checks have passed, so a failed open uses up no descriptor.
    h.used = true;
    gMc->files[fd] = std::move(h);
    return fd;
}

int DoRead(int fd, void* buff, int size) {
    Handle* h = FindHandle(fd);
    if (!h) return sceMcResNoEntry;
    if (!h->readable || size < 0 || (!buff && size)) return sceMcResDeniedPermit;
    // Although the data comes from the handle, this makes a read fail once the card or the file's
    // directory is gone.
    Target t;
    if (int r = OpenTarget(h->port, 0, h->path, &t); r != sceMcResSucceed) return r;
    int n = 0;
    if (h->writable) {
        // Zero when the position is past the end, so the read returns 0 and not an error.
        int64_t left = std::max<int64_t>(0, int64_t(h->data.size()) - h->pos);
        n = int(std::min<int64_t>(size, left));
        if (n) memcpy(buff, h->data.data() + h->pos, size_t(n));
    } else {
        // pread leaves the descriptor's own offset alone; h->pos is the one position that counts.
        ssize_t r = pread(h->file.get(), buff, size_t(size), off_t(h->pos));
        if (r < 0) return sceMcResDeniedPermit;
        n = int(r);
    }
    h->pos += n;
    return n;
}

int DoWrite(int fd, const void* buff, int size) {
    Handle* h = FindHandle(fd);
    if (!h) return sceMcResNoEntry;
    if (!h->writable || size < 0 || (!buff && size)) return sceMcResDeniedPermit;
    Target t;
    if (int r = OpenTarget(h->port, 0, h->path, &t); r != sceMcResSucceed) return r;
    if (size == 0) return 0;
    size_t end = size_t(h->pos) + size_t(size);
    // FreeClusters already includes the contents held in memory, so only the growth is compared.
    // Going from 1000 to 1020 bytes needs nothing; going to 1100 needs 2 - 1 = 1 cluster.
    if (FileClusters(int64_t(std::max(end, h->data.size()))) - FileClusters(int64_t(h->data.size())) >
        FreeClusters(t.root.get(), h->port))
        return sceMcResFullDevice;
    // Growing the vector fills any gap left by a seek with zeros.
    if (h->data.size() < end) h->data.resize(end);
    memcpy(h->data.data() + h->pos, buff, size_t(size));
    h->changed = true;
    h->pos = int64_t(end);
    return size;
}

int DoSeek(int fd, int offset, int origin) {
    Handle* h = FindHandle(fd);
    if (!h) return sceMcResNoEntry;
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = h->pos; break;
    case 2: {
        // The end is that of the contents in memory; the host file may still have its old size.
        if (h->writable) {
            base = int64_t(h->data.size());
            break;
        }
        Target t;
        if (int r = OpenTarget(h->port, 0, h->path, &t); r != sceMcResSucceed) return r;
        struct stat st;
        if (fstat(h->file.get(), &st) != 0) return sceMcResNoEntry;
        base = st.st_size;
        break;
    }
    default: return sceMcResDeniedPermit;
    }
    int64_t pos = base + offset;
    // The limit is 8000 * 1024 = 8192000, which fits the int returned and keeps DoWrite's sizes
    // small. Positions past the end of the file are allowed.
    if (pos < 0 || pos > kCapacity * int64_t(kCluster)) return sceMcResDeniedPermit;
    h->pos = pos;
    return int(pos);
}

// The new contents of a writable file replace the host file as a whole; the
// descriptor is free again whatever the outcome.
int DoClose(int fd) {
    Handle* h = FindHandle(fd);
    if (!h) return sceMcResNoEntry;
    int r = sceMcResSucceed;
    // Files that were only read, or opened for writing and not changed, close without touching the
    // card.
    if (h->writable && h->changed) {
        Target t;
        // If the card or the directory is gone, the new contents are dropped and the result says
        // why.
        r = OpenTarget(h->port, 0, h->path, &t);
        if (r == sceMcResSucceed) r = Publish(t.parent.get(), t.leaf, h->data);
    }
    *h = Handle{};
    return r;
}

int DoMkdir(int port, int slot, const std::string& name) {
    Fd root;
    if (int r = OpenCard(port, slot, &root); r != sceMcResSucceed) return r;
    std::vector<std::string> path;
    if (!Resolve(gMc->cards[port], name.c_str(), false, &path) || path.empty()) return sceMcResNoEntry;
    Target t;
    if (int r = OpenTarget(port, slot, path, &t); r != sceMcResSucceed) return r;
    struct stat st;
    if (fstatat(t.parent.get(), t.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return sceMcResNoEntry;  // exists (or a host entry that is not the card's)
    // One cluster for the new directory itself, plus any the parent needs: in a parent with two
    // entries that makes 1 + 1 = 2.
    if (1 + EntryGrowth(t.parent.get()) > FreeClusters(t.root.get(), port)) return sceMcResFullDevice;
    if (mkdirat(t.parent.get(), t.leaf.c_str(), 0755) != 0) return HostError(errno);
    Stamp(t.parent.get(), t.leaf.c_str());
    Stamp(t.parent.get(), ".");
    return sceMcResSucceed;
}

int DoChdir(int port, int slot, const std::string& dir, char* current) {
    Fd root;
    if (int r = OpenCard(port, slot, &root); r != sceMcResSucceed) return r;
    Card& c = gMc->cards[port];
    std::vector<std::string> path;
    if (!Resolve(c, dir.c_str(), false, &path)) return sceMcResNoEntry;
    // Opened just to prove that the directory exists; the descriptor isn't kept.
    Fd d(OpenBeneath(root.get(), Join(path, path.size()), O_RDONLY | O_DIRECTORY));
    if (!d.ok()) return sceMcResNoEntry;
    if (current) {
        // The previous directory is reported, and only when the change succeeds. The caller's
        // buffer must have room for 1024 bytes.
        std::string was = "/" + (c.cwd.empty() ? std::string() : Join(c.cwd, c.cwd.size()));
        snprintf(current, 1024, "%s", was.c_str());
    }
    c.cwd = std::move(path);
    return sceMcResSucceed;
}

int DoGetDir(int port, int slot, const std::string& name, unsigned mode, int maxent, sceMcTblGetDir* table) {
    if (mode == 0) {
        // Cleared before any check, so a failed search leaves nothing for later calls to continue.
        gMc->listing.clear();
        gMc->listed = 0;
        Fd root;
        if (int r = OpenCard(port, slot, &root); r != sceMcResSucceed) return r;
        std::vector<std::string> path;
        // The root path alone has no last component to serve as the pattern.
        if (!Resolve(gMc->cards[port], name.c_str(), true, &path) || path.empty()) return sceMcResNoEntry;
        Target t;
        if (int r = OpenTarget(port, slot, path, &t); r != sceMcResSucceed) return r;
        const char* pattern = t.leaf.c_str();
        // Resolve consumes a literal "." or "..", so these records appear for wildcard patterns
        // such as "*".
        if (Match(pattern, ".")) gMc->listing.push_back(Record(t.parent.get(), ".", "."));
        if (Match(pattern, "..")) {
            // With a single component the parent is the root, whose ".." is the root again. It is
            // duplicated because Fd closes what it holds.
            Fd up(path.size() >= 2
                      ? OpenBeneath(t.root.get(), Join(path, path.size() - 2), O_RDONLY | O_DIRECTORY)
                      : dup(t.root.get()));
            gMc->listing.push_back(Record(up.ok() ? up.get() : t.parent.get(), ".", ".."));
        }
        for (const std::string& n : Entries(t.parent.get()))
            if (Match(pattern, n.c_str())) gMc->listing.push_back(Record(t.parent.get(), n, n));
    }
    int n = 0;
    // Hands out the snapshot in portions: 25 records with maxent 10 give 10, 10, 5 and then 0. A
    // null table still moves past the records it counts.
    while (n < maxent && gMc->listed < gMc->listing.size()) {
        if (table) table[n] = gMc->listing[gMc->listed];
        ++n;
        ++gMc->listed;
    }
    return n;
}

int DoDelete(int port, int slot, const std::string& name) {
    Fd root;
    if (int r = OpenCard(port, slot, &root); r != sceMcResSucceed) return r;
    std::vector<std::string> path;
    if (!Resolve(gMc->cards[port], name.c_str(), false, &path)) return sceMcResNoEntry;
    Target t;
    if (int r = OpenTarget(port, slot, path, &t); r != sceMcResSucceed) return r;
    struct stat st;
    Kind k = StatAt(t.parent.get(), t.leaf, &st);
    if (k == Kind::kNone) return sceMcResNoEntry;
    if (k == Kind::kFile) {
        // An open writable file would otherwise bring the name back when it is closed.
        if (IsOpen(port, path)) return sceMcResDeniedPermit;
        if (unlinkat(t.parent.get(), t.leaf.c_str(), 0) != 0) return HostError(errno);
    } else {
        Fd d(OpenBeneath(t.parent.get(), t.leaf, O_RDONLY | O_DIRECTORY));
        if (!d.ok() || !Entries(d.get()).empty()) return sceMcResNotEmpty;
        if (unlinkat(t.parent.get(), t.leaf.c_str(), AT_REMOVEDIR) != 0)
            return errno == ENOTEMPTY || errno == EEXIST ? sceMcResNotEmpty : HostError(errno);
    }
    Stamp(t.parent.get(), ".");
    return sceMcResSucceed;
}

int DoFormat(int port, int slot) {
    Fd root;
    if (int r = OpenCard(port, slot, &root, false); r != sceMcResSucceed) return r;
    RemoveAllBeneath(root.get());  // links are removed, not followed
    // Handles on this card go too, or a later close would write old contents onto the fresh card.
    for (Handle& h : gMc->files)
        if (h.used && h.port == port) h = Handle{};
    gMc->cards[port].cwd.clear();
    struct stat st;
    // The marker was among the files to remove; if it is still there, the host refused and the
    // card stays unformatted.
    if (fstatat(root.get(), kUnformatted, &st, AT_SYMLINK_NOFOLLOW) == 0) return sceMcResDeniedPermit;
    Stamp(root.get(), ".");
    return sceMcResSucceed;
}

}  // namespace
}  // namespace ps2::mc

using namespace ps2::mc;

// Blocks until the module is present, and has to be called again after ResetIop.
int sceMcInit() {
    // The library binds to MCSERV's server: without the module it waits.
    while (!ps2::sio2::Present(ps2::sio2::kMcserv)) ps2::SpinWait();
    gMc->initialised = true;
    return 0;
}

int sceMcEnd() {
    // A command already running is not cancelled; it finishes, and sceMcSync still reports it.
    gMc->initialised = false;
    return 0;
}

int sceMcGetInfo(int port, int slot, int* type, int* free, int* format) {
    // The three pointers are filled when the command ends, not when this returns.
    return Start(sceMcFuncNoCardInfo, kInfoTime, [=] { return DoGetInfo(port, slot, type, free, format); });
}

int sceMcOpen(int port, int slot, const char* name, int mode) {
    // The name is copied because the caller may reuse its buffer before the command runs. Null
    // becomes an empty string, which Resolve refuses.
    std::string n = name ? name : "";
    return Start(sceMcFuncNoOpen,
                 kLookupTime + ((mode & (SCE_MC_CREAT | SCE_MC_TRUNC)) ? kEntryWriteTime : 0),
                 [=] { return DoOpen(port, slot, n, mode); });
}

int sceMcClose(int fd) {
    return Start(sceMcFuncNoClose, kEntryWriteTime, [=] { return DoClose(fd); });
}

int sceMcRead(int fd, void* buff, int size) {
    return Start(sceMcFuncNoRead, PerKb(size, kReadPerKb), [=] { return DoRead(fd, buff, size); });
}

int sceMcWrite(int fd, const void* buff, int size) {
    return Start(sceMcFuncNoWrite, PerKb(size, kWritePerKb), [=] { return DoWrite(fd, buff, size); });
}

int sceMcSeek(int fd, int offset, int origin) {
    // Costs just the call time, as no card page is accessed.
    return Start(sceMcFuncNoSeek, 0, [=] { return DoSeek(fd, offset, origin); });
}

int sceMcMkdir(int port, int slot, const char* name) {
    std::string n = name ? name : "";
    // Two entry writes are charged, twice what a delete pays.
    return Start(sceMcFuncNoMkdir, kLookupTime + 2 * kEntryWriteTime, [=] { return DoMkdir(port, slot, n); });
}

int sceMcChdir(int port, int slot, const char* dir, char* current) {
    std::string d = dir ? dir : "";
    return Start(sceMcFuncNoChDir, kLookupTime, [=] { return DoChdir(port, slot, d, current); });
}

int sceMcGetDir(int port, int slot, const char* name, unsigned mode, int maxent, sceMcTblGetDir* table) {
    std::string n = name ? name : "";
    // The clamp limits the time charged, not the records returned: a maxent of 100 costs as much
    // as 64.
    ps2::Tick time = kLookupTime + ps2::Tick(std::clamp(maxent, 0, 64)) * kPerEntryTime;
    return Start(sceMcFuncNoGetDir, time, [=] { return DoGetDir(port, slot, n, mode, maxent, table); });
}

int sceMcFormat(int port, int slot) {
    return Start(sceMcFuncNoFormat, kFormatTime, [=] { return DoFormat(port, slot); });
}

int sceMcDelete(int port, int slot, const char* name) {
    std::string n = name ? name : "";
    return Start(sceMcFuncNoDelete, kLookupTime + kEntryWriteTime, [=] { return DoDelete(port, slot, n); });
}

int sceMcSync(int mode, int* cmd, int* result) {
    if (gMc->busy) {
        if (mode != sceMcSyncWait) {
            // Lets due events run, so a game that only polls still sees its command finish.
            ps2::Poll();
            if (gMc->busy) return sceMcExecRun;
        }
        while (gMc->busy) ps2::SpinWait();
    }
    // Nothing was started, or the result has already been collected.
    if (!gMc->finished) return sceMcExecIdle;
    gMc->finished = false;
    if (cmd) *cmd = gMc->cmd;
    if (result) *result = gMc->result;
    return sceMcExecFinish;
}

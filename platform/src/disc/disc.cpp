#include "ps2/disc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ps2/console.h"

namespace ps2::disc {
namespace {

struct Disc {
    HostString root;
    std::vector<File> files;  // in sector order (= path order)
    uint32_t end = kFirstFileSector;
};
Disc g_disc;

std::string Upper(std::string s) {
    for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

// The names in folder `dir` but "." and "..", sorted, so that the walk goes
// the same way through every copy of a disc.
HostVector<HostString> Names(const HostString& dir) {
    HostVector<HostString> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// A link is a file of the disc only when it names a plain file inside the
// disc folder; linked folders are left out (cycles).
bool LinkInside(const HostString& path) {
    char target[PATH_MAX];
    struct stat st;
    if (!realpath(path.c_str(), target) || stat(target, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::string_view t = target;
    return t.size() > g_disc.root.size() && t.compare(0, g_disc.root.size(), g_disc.root) == 0 &&
           t[g_disc.root.size()] == '/';
}

// Gathers the files beneath `dir`, a folder at `level` (the root is 1).
// False, with the first folder too deep in `too_deep`, when the folders nest
// past kMaxFolderLevels: the walk goes no deeper than one level past it.
// Host paths stay in host memory (host_memory.h).
bool Walk(const HostString& dir, const std::string& prefix, int level, std::vector<File>& out,
          HostString* too_deep) {
    if (level > kMaxFolderLevels) {
        *too_deep = dir;
        return false;
    }
    for (const HostString& name : Names(dir)) {
        HostString path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode) && !LinkInside(path)) continue;
        if (stat(path.c_str(), &st) != 0) continue;
        std::string disc_name = prefix + "\\" + Upper(name.str());
        if (S_ISDIR(st.st_mode)) {
            if (!Walk(path, disc_name, level + 1, out, too_deep)) return false;
        } else if (S_ISREG(st.st_mode)) {
            File f;
            f.host_path = std::move(path);
            f.disc_path = std::move(disc_name);
            f.size = uint32_t(st.st_size);
            out.push_back(std::move(f));
        }
    }
    return true;
}

}  // namespace

bool Mount(std::string_view root) {
    g_disc = Disc{};
    if (root.empty()) return true;
    char real[PATH_MAX];
    struct stat st;
    if (!realpath(HostString(root).c_str(), real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    g_disc.root = real;
    HostString too_deep;
    if (!Walk(g_disc.root, "", 1, g_disc.files, &too_deep)) {
        Logf("disc", "refused %s: folders nest deeper than %d levels at %s", g_disc.root.c_str(),
             kMaxFolderLevels, too_deep.c_str());
        g_disc = Disc{};
        return false;
    }
    std::sort(g_disc.files.begin(), g_disc.files.end(),
              [](const File& a, const File& b) { return a.disc_path < b.disc_path; });
    uint32_t lsn = kFirstFileSector;
    for (File& f : g_disc.files) {
        f.lsn = lsn;
        lsn += (f.size + kSectorSize - 1) / kSectorSize;
    }
    g_disc.end = lsn;
    return true;
}

bool ReadSmallFile(const std::string& path, size_t limit, std::string* bytes, std::string* error) {
    const File* f = Find(path);
    if (!f) {
        *error = "no such file on the disc";
        return false;
    }
    int fd = open(f->host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = std::string("cannot open: ") + strerror(errno);
        return false;
    }
    struct stat st;
    std::string r;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) {
        *error = "not a plain file";
    } else if (uint64_t(st.st_size) > limit) {
        *error = "too large: " + std::to_string(st.st_size) + " bytes, at most " + std::to_string(limit);
        ok = false;
    } else {
        // The file may have grown since: one byte past the limit tells.
        r.resize(size_t(st.st_size) + 1);
        size_t got = 0;
        while (ok && got <= limit) {
            if (got == r.size()) r.resize(std::min(limit + 1, 2 * r.size()));
            ssize_t n = read(fd, r.data() + got, r.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *error = std::string("cannot read: ") + strerror(errno);
                ok = false;
            } else if (n == 0) {
                break;
            } else {
                got += size_t(n);
            }
        }
        if (ok && got > limit) {
            *error = "too large: more than " + std::to_string(limit) + " bytes";
            ok = false;
        }
        r.resize(got);
    }
    close(fd);
    if (ok) *bytes = std::move(r);
    return ok;
}

bool Mounted() { return !g_disc.root.empty(); }
const HostString& Root() { return g_disc.root; }
const std::vector<File>& Files() { return g_disc.files; }
uint32_t SectorCount() { return g_disc.end; }

bool Canonical(const std::string& path, std::vector<std::string>* parts) {
    std::string p = path;
    size_t colon = p.find(':');
    if (colon != std::string::npos) p = p.substr(colon + 1);
    size_t semi = p.rfind(';');
    if (semi != std::string::npos) p = p.substr(0, semi);
    parts->clear();
    std::string cur;
    auto flush = [&]() -> bool {
        if (cur.empty()) return true;
        if (cur == "." || cur == "..") return false;
        parts->push_back(Upper(cur));
        cur.clear();
        return true;
    };
    for (char c : p) {
        if (c == '\\' || c == '/') {
            if (!flush()) return false;
        } else if (c == '\0') {
            return false;
        } else {
            cur += c;
        }
    }
    if (!flush()) return false;
    return !parts->empty();
}

const File* Find(const std::string& path) {
    std::vector<std::string> parts;
    if (!Canonical(path, &parts)) return nullptr;
    std::string key;
    for (auto& s : parts) key += "\\" + s;
    auto it = std::lower_bound(g_disc.files.begin(), g_disc.files.end(), key,
                               [](const File& f, const std::string& k) { return f.disc_path < k; });
    if (it == g_disc.files.end() || it->disc_path != key) return nullptr;
    return &*it;
}

const File* FileAt(uint32_t lsn) {
    auto it = std::upper_bound(g_disc.files.begin(), g_disc.files.end(), lsn,
                               [](uint32_t l, const File& f) { return l < f.lsn; });
    if (it == g_disc.files.begin()) return nullptr;
    --it;
    uint32_t sectors = (it->size + kSectorSize - 1) / kSectorSize;
    return lsn < it->lsn + sectors ? &*it : nullptr;
}

bool ReadSectors(uint32_t lsn, uint32_t count, void* buf) {
    if (uint64_t(lsn) + count > g_disc.end) return false;
    auto* out = static_cast<unsigned char*>(buf);
    memset(out, 0, size_t(count) * kSectorSize);
    uint32_t s = lsn;
    while (s < lsn + count) {
        const File* f = FileAt(s);
        if (!f) {
            ++s;
            continue;
        }
        uint32_t fsectors = (f->size + kSectorSize - 1) / kSectorSize;
        uint32_t n = std::min(lsn + count, f->lsn + fsectors) - s;
        uint64_t off = uint64_t(s - f->lsn) * kSectorSize;
        uint64_t want = std::min<uint64_t>(uint64_t(n) * kSectorSize, f->size - off);
        FILE* fp = fopen(f->host_path.c_str(), "rb");
        if (!fp) return false;
        bool ok = fseek(fp, long(off), SEEK_SET) == 0 &&
                  fread(out + size_t(s - lsn) * kSectorSize, 1, want, fp) == want;
        fclose(fp);
        if (!ok) return false;
        s += n;
    }
    return true;
}

}  // namespace ps2::disc

/*
 * Keeps one temporary disc folder for the process, created and mounted on first use, remounted
 * after each write and deleted at exit.
 */
#include "fuzz_disc.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ps2/disc.h"

namespace ps2::fuzz {

namespace fs = std::filesystem;

namespace {
// A copy for RemoveRoot, which runs after the static Disc and its root_ are destroyed.
std::string g_root;
void RemoveRoot() {
    std::error_code ec;
    if (!g_root.empty()) fs::remove_all(g_root, ec);
}
}  // namespace

Disc& Disc::Get() {
    static Disc disc;
    return disc;
}

Disc::Disc() {
    char tmpl[] = "/tmp/ps2fuzz_XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        std::abort();
    }
    root_ = g_root = tmpl;
    std::atexit(RemoveRoot);
    disc::Mount(root_);
}

void Disc::Write(const std::string& rel, const void* data, size_t size) {
    fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // mount.
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(static_cast<const char*>(data), std::streamsize(size));
    disc::Mount(root_);
}

void Disc::Write(const std::string& rel, const std::string& bytes) { Write(rel, bytes.data(), bytes.size()); }

}  // namespace ps2::fuzz

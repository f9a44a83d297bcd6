// TempDir: a fresh folder under the system's temporary folder for one test
// or one suite, removed with everything in it when the object goes (by the
// process that made it, never by a death test's child).
//
//   ps2::testing::TempDir dir("mytest");        // $TMPDIR/mytest_XXXXXX
//   dir.Write("DATA/A.BIN", bytes);             // folders are made as needed
//   EXPECT_EQ(dir.Read("out.txt"), "done");
//
// WriteFile and ReadFile do the same for any path. A write that fails
// throws, which fails the test that asked for it.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace ps2::testing {

// Writes `size` bytes to `path`, making its folders; throws std::runtime_error
// when it cannot.
void WriteFile(const std::filesystem::path& path, const void* data, size_t size);
inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    WriteFile(path, bytes.data(), bytes.size());
}
// Any contiguous container of bytes (std::vector<uint8_t>, std::string, ...).
template <class Bytes>
requires requires(const Bytes& b) {
    b.data();
    b.size();
} &&(sizeof(*std::declval<const Bytes&>().data()) == 1) void WriteFile(const std::filesystem::path& path,
                                                                       const Bytes& bytes) {
    WriteFile(path, bytes.data(), bytes.size());
}

// The whole of a file; empty when there is none.
std::string ReadFile(const std::filesystem::path& path);

class TempDir {
public:
    // `prefix` starts the folder's name; a random suffix makes it unique.
    explicit TempDir(std::string_view prefix = "ps2test");
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

    // Files by their path relative to the folder.
    void Write(const std::filesystem::path& rel, const void* data, size_t size) const {
        WriteFile(path_ / rel, data, size);
    }
    template <class Bytes>
    void Write(const std::filesystem::path& rel, const Bytes& bytes) const {
        WriteFile(path_ / rel, bytes);
    }
    void Write(const std::filesystem::path& rel, std::string_view bytes) const {
        WriteFile(path_ / rel, bytes);
    }
    std::string Read(const std::filesystem::path& rel) const { return ReadFile(path_ / rel); }

private:
    void Remove();
    std::filesystem::path path_;
    int owner_ = 0;  // the process that made the folder
};

}  // namespace ps2::testing

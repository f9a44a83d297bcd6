// A disc folder for fuzz targets that run on the console: made once per
// process under /tmp, mounted, removed at exit.
#pragma once
#include <string>

namespace ps2::fuzz {

class Disc {
public:
    // Makes the folder (the first call) and mounts it.
    static Disc& Get();
    // Writes a file (path relative to the disc's root, '/' separated) and
    // mounts the disc again so that its directory shows the file.
    void Write(const std::string& rel, const std::string& bytes);
    void Write(const std::string& rel, const void* data, size_t size);
    const std::string& Root() const { return root_; }

private:
    Disc();
    std::string root_;
};

}  // namespace ps2::fuzz

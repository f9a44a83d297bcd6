// The program's first argument as the disc menu hands it over: the base path
// taken from it, and every path joined to it, stay within their buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "startup/sky/sky.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string argument(reinterpret_cast<const char*>(data), size);
    SetBasePath("");
    TakeAtFileBasePath(argument.c_str());
    const char* base = GetBasePath();
    const size_t n = strnlen(base, kBasePathSize);
    if (n >= size_t(kBasePathSize)) std::abort();
    if (n != 0 && (base[n - 1] != ',' || std::strncmp(base, argument.c_str(), n) != 0)) std::abort();
    char image[80 + 1], module[256 + 1];
    image[80] = module[256] = '#';
    const bool imageFits = JoinBasePath(image, 80, "cdrom0:\\IRONVL\\IOPRP270.IMG;1");
    const bool moduleFits = JoinBasePath(module, 256, "cdrom0:\\IRONVL\\SIO2MAN.IRX;1");
    if (image[80] != '#' || module[256] != '#') std::abort();
    if (imageFits != (n + 29 < 80) || moduleFits != (n + 28 < 256)) std::abort();
    return 0;
}

// A fixture with the world library attached, and helpers for the world
// object tests.
#pragma once

#include <functional>
#include <vector>

#include "chunkbytes.h"
#include "objdevice.h"

struct VxTexture;

namespace vxtest {

class WorldTest : public ObjTest {
protected:
    void registerPlugins() override;
    // Extra registrations of a test, after the world library's.
    virtual void registerWorldPlugins() {}
    // A named texture in the current dictionary (one reference, the
    // dictionary's).
    VxTexture *dictionaryTexture(const char *name);
};

// Reads a stream over the bytes with read(), closing it afterwards.
template <typename T> T readBytes(std::vector<VxUInt8> bytes, const std::function<T(VxStream *)> &read)
{
    VxStream *s = openBytes(bytes);
    T result = read(s);
    VxStreamClose(s, nullptr);
    return result;
}

// Every proper prefix of the bytes must fail to read and leak nothing;
// release() frees what a read that wrongly succeeded made.
template <typename T>
void everyPrefixFails(const std::vector<VxUInt8> &bytes, const std::function<T *(VxStream *)> &read,
                      const std::function<void(T *)> &release)
{
    for (size_t n = 0; n < bytes.size(); n++) {
        std::vector<VxUInt8> cut(bytes.begin(), bytes.begin() + long(n));
        long live = MemoryCounter::live();
        VxStream *s = openBytes(cut);
        T *got = read(s);
        VxStreamClose(s, nullptr);
        EXPECT_EQ(got, nullptr) << "prefix " << n;
        if (got != nullptr) {
            release(got);
        }
        EXPECT_EQ(MemoryCounter::live(), live) << "prefix " << n;
        takeError();
    }
}

} // namespace vxtest

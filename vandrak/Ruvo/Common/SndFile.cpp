/*
 * Serves reads and writes from a block of memory through one shared position, and turns the
 * V-blank count into milliseconds. Seeks are not range-checked; each transfer instead asks
 * Available how many bytes remain, copies that many and advances. The last Release deletes the
 * file object but leaves the bytes to their owner.
 */
#include "SndFile.h"

#include <cstring>

#include "main.h"
#include "ps2/addr.h"

namespace Ruvo {

CSndPool<CSndMemFile> CSndMemFile::_pool("CSndMemFile", 8);

unsigned CSndMemReader::ftell() const { return ToAddr(base) + position; }

void CSndMemReader::fseek(int offset, unsigned origin) {
    switch (origin) {
    case 0: position = unsigned(offset); break;
    case 1: position += unsigned(offset); break;
    // Counts back from the end: offset 16 in 100 bytes lands on 84.
    case 2: position = size - unsigned(offset); break;
    default: break;
    }
}

unsigned CSndMemReader::Available(unsigned n) const {
    if (position >= size) return 0;
    return n < size - position ? n : size - position;
}

unsigned CSndMemReader::fread(void* buffer, unsigned itemSize, unsigned count) {
    uint64_t want = uint64_t(itemSize) * count;
    if (want == 0) return 1;
    if (want > 0xFFFFFFFFu) want = 0xFFFFFFFFu;
    unsigned n = Available(unsigned(want));
    if (n) std::memcpy(buffer, base + position, n);
    if (n < want) std::memset(static_cast<uint8_t*>(buffer) + n, 0, size_t(want - n));
    position += n;
    return n == want ? 1 : 0;
}

int CSndMemFile::Release() {
    if (--refCount != 0) return refCount;
    close();
    delete this;
    return 0;
}

// A write cut short keeps what fits: 10 bytes with 4 left store 4 and answer 0.
unsigned CSndMemFile::fwrite(void* buffer, unsigned itemSize, unsigned count) {
    uint64_t want = uint64_t(itemSize) * count;
    if (want == 0) return 1;
    if (want > 0xFFFFFFFFu) want = 0xFFFFFFFFu;
    unsigned n = Available(unsigned(want));
    if (n) std::memcpy(base + position, buffer, n);
    position += n;
    return n == want ? 1 : 0;
}

int MemFileWrapper::Release() {
    if (--refCount != 0) return refCount;
    delete this;
    return 0;
}

int GameTimer::GetTime() const { return int32_t(uint32_t(VTimer) * 1000u) / 60; }

}  // namespace Ruvo

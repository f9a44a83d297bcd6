/*
 * Builds a wad in memory: a header, the compressed image and relocation table back to back, then
 * sound data starting on a sector boundary. The compressor is greedy: at each position it picks a
 * run, a back-reference or a literal, and it holds literals back until another code or the end of
 * the input forces them out.
 */
#include "wadwriter.h"

#include <algorithm>
#include <cstring>

#include "wadfile.h"

namespace {

void FlushLiterals(std::vector<u8>& out, const std::vector<u8>& data, size_t from, size_t to) {
    while (from < to) {
        size_t n = std::min<size_t>(64, to - from);
        out.push_back(u8(n - 1));
        out.insert(out.end(), data.begin() + from, data.begin() + from + n);
        from += n;
    }
}

} // namespace

std::vector<u8> WadCompress(const std::vector<u8>& data) {
    std::vector<u8> out;
    const size_t n = data.size();
    std::vector<int> head(65536, -1), prev(n, -1);
    auto hash = [&](size_t i) { return (data[i] << 8) | data[i + 1]; };
    // The key is the byte pair itself, so a candidate from the chain matches at least 2 bytes; the
    // last position has no pair and isn't entered.
    auto insert = [&](size_t i) {
        if (i + 1 < n) {
            prev[i] = head[hash(i)];
            head[hash(i)] = int(i);
        }
    };
    size_t lit = 0, i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 65 && data[i + run] == data[i]) ++run;
        size_t bestLen = 0, bestDist = 0;
        if (i + 1 < n) {
            int tries = 64;
            for (int c = head[hash(i)]; c >= 0 && tries-- > 0; c = prev[c]) {
                size_t dist = i - size_t(c);
                // Chains run from newest to oldest, so distances only grow and the search can stop
                // here; distance 1 has no code.
                if (dist > 2049) break;
                if (dist < 2) continue;
                size_t len = 0;
                while (i + len < n && len < 17 && data[c + len] == data[i + len]) ++len;
                if (len > bestLen) {
                    bestLen = len;
                    bestDist = dist;
                }
            }
        }
        size_t step = 0;
        // A run and a reference both take two bytes, so the longer wins and a tie goes to the run.
        if (run >= 3 && run >= bestLen) {
            FlushLiterals(out, data, lit, i);
            out.push_back(u8(run + 62));
            out.push_back(data[i]);
            step = run;
        } else if (bestLen >= 2) {
            FlushLiterals(out, data, lit, i);
            // Distance 2 and length 4 give 0x8000 | 2047 << 4 | 2 = 0xFFF2.
            u32 w = 0x8000u | (u32(2049 - bestDist) << 4) | u32(bestLen - 2);
            out.push_back(u8(w >> 8));
            out.push_back(u8(w));
            step = bestLen;
        } else {
            insert(i);
            ++i;
            continue;
        }
        // Covered positions are entered too, so later data can refer into the middle of a match.
        for (size_t k = 0; k < step; ++k) insert(i + k);
        i += step;
        lit = i;
    }
    FlushLiterals(out, data, lit, n);
    return out;
}

std::vector<u8> WadBuild(const WadContents& c) {
    std::vector<u8> relocBytes(c.reloc.size() * 4);
    if (!c.reloc.empty()) std::memcpy(relocBytes.data(), c.reloc.data(), relocBytes.size());
    std::vector<u8> image = WadCompress(c.image);
    std::vector<u8> reloc = WadCompress(relocBytes);

    WadHeader h{};
    std::memcpy(h.mId, "BIGB", 4);
    h.mVersion = c.version;
    h.mSoundSize = u32(c.sound.size());
    h.mStreamedAudio = c.streamedAudio ? 1 : 0;
    h.mImageSize = u32(c.image.size());
    h.mRelocSize = u32(relocBytes.size());
    h.mImageCompressed = u32(image.size());
    h.mRelocCompressed = u32(reloc.size());

    std::vector<u8> file(sizeof h);
    std::memcpy(file.data(), &h, sizeof h);
    file.insert(file.end(), image.begin(), image.end());
    file.insert(file.end(), reloc.begin(), reloc.end());
    // Rounds up with zero padding: with 2048-byte sectors, 2049 becomes 4096 and 2048 stays.
    file.resize((file.size() + kWadSectorSize - 1) / kWadSectorSize * kWadSectorSize);
    file.insert(file.end(), c.sound.begin(), c.sound.end());
    file.resize((file.size() + kWadSectorSize - 1) / kWadSectorSize * kWadSectorSize);
    return file;
}

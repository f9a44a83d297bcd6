// Test helpers for the GS (see ps2/gs_testing.h).
#include "ps2/gs_testing.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "base/align.h"

namespace ps2::gs::testing {

// Builds GS input as GIF data, plays it into a port and checks what local memory holds afterwards.
// A Packet collects tags and data as 64-bit units, two to a quadword; Feed walks them and turns
// them into register writes and image data, and the transfer helpers are built from both. The
// picture and comparison helpers read LocalMemory directly and sync nothing themselves, so queued
// drawing has to be finished before they are called.
uint64_t TestReg(bool ate, uint32_t atst, uint32_t aref, uint32_t afail, bool date, bool datm, bool zte,
                 uint32_t ztst) {
    return gs::Test(ate, atst, aref, afail, date, datm, zte, ztst);
}

// Each write becomes one quadword, the value in the low half and the register number in the high
// half, under a tag with the single descriptor A+D. Unlike Image, this doesn't split its data over
// tags, so the number of writes has to fit in one NLOOP.
Packet& Packet::Ad(const std::vector<std::pair<uint8_t, uint64_t>>& writes) {
    const uint64_t n = writes.size();
    data.push_back(GifTag(uint32_t(n), true, kGifPacked, 1));
    data.push_back(kGifAd);
    for (const auto& [r, v] : writes) {
        data.push_back(v);
        data.push_back(r);
    }
    return *this;
}

// An odd number of units is padded with a zero: 5 units make 3 quadwords, so 6 units follow the
// tag. Only the last tag carries the end-of-packet flag, and an empty image adds no tag at all.
Packet& Packet::Image(const std::vector<uint64_t>& units) {
    // A tag carries at most NLOOP's largest count of quadwords: a longer
    // image goes in as many tags as it needs.
    const uint64_t total = (units.size() + 1) / 2, most = giftag::NLOOP.Low();
    size_t at = 0;
    for (uint64_t left = total; left > 0;) {
        const uint64_t qw = std::min(left, most);
        left -= qw;
        data.push_back(GifTag(uint32_t(qw), left == 0, kGifImage, 0));
        data.push_back(0);
        for (uint64_t i = 0; i < 2 * qw; ++i, ++at) data.push_back(at < units.size() ? units[at] : 0);
    }
    return *this;
}

// Returns false when a tag's data runs past the end or a lone unit is left over. Whatever came
// before the bad tag has already reached the port by then, as has that tag's own PRIM write.
bool Feed(gif::GsPort& port, const std::vector<uint64_t>& d) {
    size_t at = 0;
    // PACKED colour has no room for Q: it comes from the last ST, so ST must precede the RGBAQ it
    // belongs to. The value carries over from tag to tag but starts at 1 again in each call.
    float q = 1.0f;
    while (at + 2 <= d.size()) {
        const uint64_t tag = d[at], regs = d[at + 1];
        at += 2;
        const uint32_t nloop = uint32_t(giftag::NLOOP.Get(tag)), flg = uint32_t(giftag::FLG.Get(tag));
        uint32_t nreg = uint32_t(giftag::NREG.Get(tag));
        // NREG has four bits, so 0 stands for 16 descriptors.
        if (nreg == 0) nreg = 16;
        if (giftag::PRE.Get(tag)) port.WriteReg(reg::PRIM, giftag::PRIM.Get(tag));
        if (flg == kGifPacked) {
            if (at + size_t(nloop) * nreg * 2 > d.size()) return false;
            for (uint32_t l = 0; l < nloop; ++l)
                for (uint32_t r = 0; r < nreg; ++r, at += 2) {
                    // The quadword as four 32-bit words (see the GIF's PACKED reader).
                    const uint64_t lo = d[at], hi = d[at + 1];
                    const uint32_t w[4] = {uint32_t(lo), uint32_t(lo >> 32), uint32_t(hi),
                                           uint32_t(hi >> 32)};
                    // A set ADC bit sends the vertex to XYZF3 or XYZ3 instead, which queue it
                    // without drawing a primitive.
                    const bool adc = w[3] & 0x8000;
                    const uint32_t f = (w[3] >> 4) & 0xFF;
                    const uint32_t desc = (regs >> (4 * r)) & 15;
                    switch (desc) {
                    case reg::RGBAQ: port.WriteReg(reg::RGBAQ, Rgbaq(w[0], w[1], w[2], w[3], q)); break;
                    case reg::ST:
                        q = std::bit_cast<float>(w[2]);
                        port.WriteReg(reg::ST, lo);
                        break;
                    case reg::UV: port.WriteReg(reg::UV, Uv(w[0], w[1])); break;
                    case reg::XYZF2:
                        port.WriteReg(adc ? reg::XYZF3 : reg::XYZF2, Xyzf(w[0], w[1], w[2] >> 4, f));
                        break;
                    case reg::XYZ2: port.WriteReg(adc ? reg::XYZ3 : reg::XYZ2, Xyz(w[0], w[1], w[2])); break;
                    case reg::FOG: port.WriteReg(reg::FOG, Fog(f)); break;
                    case kGifAd: port.WriteReg(uint8_t(hi & 0xFF), lo); break;
                    case kGifNop: break;
                    // The remaining descriptors equal the register's own address, and the low half
                    // goes there unchanged.
                    default: port.WriteReg(uint8_t(desc), lo); break;
                    }
                }
        } else if (flg == kGifReglist) {
            const size_t units = size_t(nloop) * nreg;
            if (at + units > d.size()) return false;
            for (size_t i = 0; i < units; ++i) {
                const uint32_t desc = (regs >> (4 * (i % nreg))) & 15;
                // A+D and NOP write nothing here but still use up their unit.
                if (desc != kGifAd && desc != kGifNop) port.WriteReg(uint8_t(desc), d[at + i]);
            }
            // The data is padded to a whole quadword: 3 units advance by 4. If the padding unit is
            // missing, `at` ends past the size and the final comparison fails.
            at += AlignUp(units, 2);
        } else {  // IMAGE
            const size_t units = size_t(nloop) * 2;
            if (at + units > d.size()) return false;
            port.WriteImage(d.data() + at, units);
            at += units;
        }
    }
    return at == d.size();
}

void Upload(gif::GsPort& port, uint32_t bp, uint32_t bw, Psm psm, uint32_t x, uint32_t y, uint32_t w,
            uint32_t h, const std::vector<uint32_t>& px) {
    const uint32_t bits = TransferBits(psm);
    // Pixels are packed without gaps, lowest bits first, and rounded up to whole units: five
    // 24-bit pixels take 120 bits, so 16 bytes.
    std::vector<uint8_t> bytes(AlignUp(size_t(px.size()) * bits, 64) / 8, 0);
    for (size_t i = 0; i < px.size(); ++i) {
        const uint64_t bit = uint64_t(i) * bits;
        // The mask special-cases 32 bits because shifting a 32-bit one by 32 is undefined. A 4-bit
        // pixel at index 3 starts at bit 12, so it lands in byte 1 shifted up by 4.
        uint64_t v = uint64_t(px[i] & (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1)) << (bit & 7);
        for (size_t b = bit / 8; v; ++b, v >>= 8) bytes[b] |= uint8_t(v);
    }
    std::vector<uint64_t> units(bytes.size() / 8);
    std::memcpy(units.data(), bytes.data(), bytes.size());
    Packet p;
    // TRXDIR comes last because writing it starts the transfer with the settings made before it.
    p.Ad({{reg::BITBLTBUF, BitBltBuf{0, 0, 0, bp, bw, uint32_t(psm)}.Encode()},
          {reg::TRXPOS, TrxPos{0, 0, x, y, 0}.Encode()},
          {reg::TRXREG, TrxReg{w, h}.Encode()},
          {reg::TRXDIR, 0}});
    p.Image(units);
    Feed(port, p.data);
}

std::vector<uint64_t> Download(gif::GsPort& port, uint32_t bp, uint32_t bw, Psm psm, uint32_t x, uint32_t y,
                               uint32_t w, uint32_t h) {
    Packet p;
    p.Ad({{reg::BITBLTBUF, BitBltBuf{bp, bw, uint32_t(psm), 0, 0, 0}.Encode()},
          {reg::TRXPOS, TrxPos{x, y, 0, 0, 0}.Encode()},
          {reg::TRXREG, TrxReg{w, h}.Encode()},
          {reg::TRXDIR, 1}});
    Feed(port, p.data);
    std::vector<uint64_t> out(AlignUp(size_t(w) * h * TransferBits(psm), 64) / 64);
    // Cut to the number of units the port delivered, so a short read shows as a shorter vector.
    // The pixels stay packed as transferred.
    out.resize(port.ReadImage(out.data(), out.size()));
    return out;
}

Picture Snapshot(const LocalMemory& m, uint32_t bp, uint32_t bw, Psm psm, uint32_t w, uint32_t h) {
    Picture p;
    p.width = w, p.height = h;
    p.rgb.resize(size_t(w) * h * 3);
    const bool c16 = TransferBits(psm) == 16;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v = m.ReadPixel(psm, bp, bw, x, y);
            uint8_t* o = &p.rgb[(size_t(y) * w + x) * 3];
            if (c16) {
                // Five bits are only shifted up, so full intensity 31 becomes 248, not 255. Alpha
                // is dropped.
                o[0] = uint8_t((v & 31) << 3), o[1] = uint8_t(((v >> 5) & 31) << 3),
                o[2] = uint8_t(((v >> 10) & 31) << 3);
            } else {
                o[0] = uint8_t(v), o[1] = uint8_t(v >> 8), o[2] = uint8_t(v >> 16);
            }
        }
    return p;
}

// Returns an empty string when the whole region matches.
std::string CompareRegion(const LocalMemory& m, uint32_t bp, uint32_t bw, Psm psm, uint32_t x0, uint32_t y0,
                          uint32_t w, uint32_t h, const std::function<uint32_t(uint32_t, uint32_t)>& expected,
                          int tol, const std::string& name) {
    std::string why;
    int bad = 0;
    const uint32_t bits = StoredBits(psm);
    for (uint32_t y = y0; y < y0 + h; ++y)
        for (uint32_t x = x0; x < x0 + w; ++x) {
            const uint32_t got = m.ReadPixel(psm, bp, bw, x, y), want = expected(x, y);
            bool ok = true;
            // The tolerance applies to each byte separately: with `tol` 2, 80 against 82 passes in
            // any channel. Narrower formats must match exactly, since their fields don't fall on
            // byte boundaries.
            if (bits >= 24) {
                for (uint32_t sh = 0; sh < bits; sh += 8) {
                    const int d = int((got >> sh) & 255) - int((want >> sh) & 255);
                    if (d > tol || d < -tol) ok = false;
                }
            } else {
                ok = got == want;
            }
            // Only the first eight mismatches are listed, but all are counted.
            if (!ok && bad++ < 8) {
                char line[96];
                snprintf(line, sizeof line, "(%u,%u): got %08x want %08x\n", x, y, got, want);
                why += line;
            }
        }
    if (bad) {
        why += std::to_string(bad) + " pixels differ; picture in " + name + ".png\n";
        // The picture starts at (0,0), not at the region's corner, so the listed coordinates can
        // be looked up in it directly.
        const uint32_t pw = x0 + w, ph = y0 + h;
        if (TransferBits(psm) >= 16) WritePng(name + ".png", Snapshot(m, bp, bw, psm, pw, ph));
    }
    return why;
}

}  // namespace ps2::gs::testing

// Test helpers for the GS (see ps2/gs_testing.h).
#include "ps2/gs_testing.h"

#include <cstdio>
#include <cstring>

#include "ps2/align.h"

namespace ps2::gs::testing {

namespace {
uint32_t FloatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
}  // namespace

uint64_t Prim(uint32_t type, uint32_t attr) { return (type & 7) | uint64_t(attr & 0xFF) << 3; }
uint64_t Rgbaq(uint32_t r, uint32_t g, uint32_t b, uint32_t a, float q) {
    return (r & 255) | (g & 255) << 8 | (b & 255) << 16 | uint64_t(a & 255) << 24 |
           uint64_t(FloatBits(q)) << 32;
}
uint64_t St(float s, float t) { return FloatBits(s) | uint64_t(FloatBits(t)) << 32; }
uint64_t Uv(uint32_t u, uint32_t v) { return (u & 0x3FFF) | uint64_t(v & 0x3FFF) << 16; }
uint64_t Xyz(uint32_t x, uint32_t y, uint32_t z) {
    return (x & 0xFFFF) | uint64_t(y & 0xFFFF) << 16 | uint64_t(z) << 32;
}
uint64_t Xyzf(uint32_t x, uint32_t y, uint32_t z, uint32_t f) {
    return (x & 0xFFFF) | uint64_t(y & 0xFFFF) << 16 | uint64_t(z & 0xFFFFFF) << 32 |
           uint64_t(f & 255) << 56;
}
uint64_t Frame(uint32_t fbp, uint32_t fbw, Psm psm, uint32_t fbmsk) {
    return (fbp & 0x1FF) | uint64_t(fbw & 63) << 16 | uint64_t(uint32_t(psm) & 63) << 24 |
           uint64_t(fbmsk) << 32;
}
uint64_t Zbuf(uint32_t zbp, Psm zpsm, bool zmsk) {
    return (zbp & 0x1FF) | uint64_t(uint32_t(zpsm) & 15) << 24 | uint64_t(zmsk) << 32;
}
uint64_t Scissor(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
    return (x0 & 0x7FF) | uint64_t(x1 & 0x7FF) << 16 | uint64_t(y0 & 0x7FF) << 32 |
           uint64_t(y1 & 0x7FF) << 48;
}
uint64_t XyOffset(uint32_t x, uint32_t y) { return (x & 0xFFFF) | uint64_t(y & 0xFFFF) << 32; }
uint64_t Tex0(uint32_t tbp, uint32_t tbw, Psm psm, uint32_t tw, uint32_t th, bool tcc,
              uint32_t tfx, uint32_t cbp, Psm cpsm, uint32_t csm, uint32_t csa, uint32_t cld) {
    return (tbp & 0x3FFF) | uint64_t(tbw & 63) << 14 | uint64_t(uint32_t(psm) & 63) << 20 |
           uint64_t(tw & 15) << 26 | uint64_t(th & 15) << 30 | uint64_t(tcc) << 34 |
           uint64_t(tfx & 3) << 35 | uint64_t(cbp & 0x3FFF) << 37 |
           uint64_t(uint32_t(cpsm) & 15) << 51 | uint64_t(csm & 1) << 55 |
           uint64_t(csa & 31) << 56 | uint64_t(cld & 7) << 61;
}
uint64_t TestReg(bool ate, uint32_t atst, uint32_t aref, uint32_t afail, bool date, bool datm,
              bool zte, uint32_t ztst) {
    return uint64_t(ate) | (atst & 7) << 1 | (aref & 255) << 4 | (afail & 3) << 12 |
           uint64_t(date) << 14 | uint64_t(datm) << 15 | uint64_t(zte) << 16 | (ztst & 3) << 17;
}
uint64_t Alpha(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix) {
    return (a & 3) | (b & 3) << 2 | (c & 3) << 4 | (d & 3) << 6 | uint64_t(fix & 255) << 32;
}

Packet& Packet::Ad(const std::vector<std::pair<uint8_t, uint64_t>>& writes) {
    const uint64_t n = writes.size();
    data.push_back(n | 1ull << 15 | 0ull << 58 | 1ull << 60);  // PACKED, one register
    data.push_back(0xE);                                      // A+D
    for (const auto& [r, v] : writes) {
        data.push_back(v);
        data.push_back(r);
    }
    return *this;
}

Packet& Packet::Image(const std::vector<uint64_t>& units) {
    const uint64_t qw = (units.size() + 1) / 2;
    data.push_back(qw | 1ull << 15 | 2ull << 58);
    data.push_back(0);
    for (uint64_t u : units) data.push_back(u);
    if (units.size() & 1) data.push_back(0);
    return *this;
}

bool Feed(gif::GsPort& port, const std::vector<uint64_t>& d) {
    size_t at = 0;
    float q = 1.0f;
    while (at + 2 <= d.size()) {
        const uint64_t tag = d[at], regs = d[at + 1];
        at += 2;
        const uint32_t nloop = tag & 0x7FFF, flg = (tag >> 58) & 3;
        uint32_t nreg = (tag >> 60) & 15;
        if (nreg == 0) nreg = 16;
        if ((tag >> 46) & 1) port.WriteReg(reg::PRIM, (tag >> 47) & 0x7FF);
        if (flg == 0) {  // PACKED
            if (at + size_t(nloop) * nreg * 2 > d.size()) return false;
            for (uint32_t l = 0; l < nloop; ++l)
                for (uint32_t r = 0; r < nreg; ++r, at += 2) {
                    const uint64_t lo = d[at], hi = d[at + 1];
                    const uint32_t desc = (regs >> (4 * r)) & 15;
                    switch (desc) {
                    case 0x1: {
                        uint64_t qb;
                        std::memcpy(&qb, &q, 4);
                        port.WriteReg(reg::RGBAQ, (lo & 0xFF) | ((lo >> 32) & 0xFF) << 8 |
                                                      (hi & 0xFF) << 16 | ((hi >> 32) & 0xFF) << 24 |
                                                      (qb & 0xFFFFFFFF) << 32);
                        break;
                    }
                    case 0x2: {
                        uint32_t qbits = uint32_t(hi);
                        std::memcpy(&q, &qbits, 4);
                        port.WriteReg(reg::ST, lo);
                        break;
                    }
                    case 0x3: port.WriteReg(reg::UV, (lo & 0x3FFF) | ((lo >> 32) & 0x3FFF) << 16); break;
                    case 0x4: {
                        const bool adc = (hi >> 47) & 1;
                        port.WriteReg(adc ? reg::XYZF3 : reg::XYZF2,
                                      (lo & 0xFFFF) | ((lo >> 32) & 0xFFFF) << 16 |
                                          ((hi >> 4) & 0xFFFFFF) << 32 | ((hi >> 36) & 0xFF) << 56);
                        break;
                    }
                    case 0x5: {
                        const bool adc = (hi >> 47) & 1;
                        port.WriteReg(adc ? reg::XYZ3 : reg::XYZ2,
                                      (lo & 0xFFFF) | ((lo >> 32) & 0xFFFF) << 16 |
                                          (hi & 0xFFFFFFFF) << 32);
                        break;
                    }
                    case 0xA: port.WriteReg(reg::FOG, ((hi >> 36) & 0xFF) << 56); break;
                    case 0xE: port.WriteReg(uint8_t(hi & 0xFF), lo); break;
                    case 0xF: break;
                    default: port.WriteReg(uint8_t(desc), lo); break;
                    }
                }
        } else if (flg == 1) {  // REGLIST
            const size_t units = size_t(nloop) * nreg;
            if (at + units > d.size()) return false;
            for (size_t i = 0; i < units; ++i) {
                const uint32_t desc = (regs >> (4 * (i % nreg))) & 15;
                if (desc != 0xE && desc != 0xF) port.WriteReg(uint8_t(desc), d[at + i]);
            }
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

void Upload(gif::GsPort& port, uint32_t bp, uint32_t bw, Psm psm, uint32_t x, uint32_t y,
            uint32_t w, uint32_t h, const std::vector<uint32_t>& px) {
    const uint32_t bits = TransferBits(psm);
    std::vector<uint8_t> bytes((size_t(px.size()) * bits + 63) / 64 * 8, 0);
    for (size_t i = 0; i < px.size(); ++i) {
        const uint64_t bit = uint64_t(i) * bits;
        uint64_t v = uint64_t(px[i] & (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1)) << (bit & 7);
        for (size_t b = bit / 8; v; ++b, v >>= 8) bytes[b] |= uint8_t(v);
    }
    std::vector<uint64_t> units(bytes.size() / 8);
    std::memcpy(units.data(), bytes.data(), bytes.size());
    Packet p;
    p.Ad({{reg::BITBLTBUF, BitBltBuf{0, 0, 0, bp, bw, uint32_t(psm)}.Encode()},
          {reg::TRXPOS, TrxPos{0, 0, x, y, 0}.Encode()},
          {reg::TRXREG, TrxReg{w, h}.Encode()},
          {reg::TRXDIR, 0}});
    p.Image(units);
    Feed(port, p.data);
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
                o[0] = uint8_t((v & 31) << 3), o[1] = uint8_t(((v >> 5) & 31) << 3),
                o[2] = uint8_t(((v >> 10) & 31) << 3);
            } else {
                o[0] = uint8_t(v), o[1] = uint8_t(v >> 8), o[2] = uint8_t(v >> 16);
            }
        }
    return p;
}

std::string CompareRegion(const LocalMemory& m, uint32_t bp, uint32_t bw, Psm psm, uint32_t x0,
                          uint32_t y0, uint32_t w, uint32_t h,
                          const std::function<uint32_t(uint32_t, uint32_t)>& expected, int tol,
                          const std::string& name) {
    std::string why;
    int bad = 0;
    const uint32_t bits = StoredBits(psm);
    for (uint32_t y = y0; y < y0 + h; ++y)
        for (uint32_t x = x0; x < x0 + w; ++x) {
            const uint32_t got = m.ReadPixel(psm, bp, bw, x, y), want = expected(x, y);
            bool ok = true;
            if (bits >= 24) {
                for (uint32_t sh = 0; sh < bits; sh += 8) {
                    const int d = int((got >> sh) & 255) - int((want >> sh) & 255);
                    if (d > tol || d < -tol) ok = false;
                }
            } else {
                ok = got == want;
            }
            if (!ok && bad++ < 8) {
                char line[96];
                snprintf(line, sizeof line, "(%u,%u): got %08x want %08x\n", x, y, got, want);
                why += line;
            }
        }
    if (bad) {
        why += std::to_string(bad) + " pixels differ; picture in " + name + ".png\n";
        const uint32_t pw = x0 + w, ph = y0 + h;
        if (TransferBits(psm) >= 16) WritePng(name + ".png", Snapshot(m, bp, bw, psm, pw, ph));
    }
    return why;
}

}  // namespace ps2::gs::testing

// The register writes that reach the GS, recorded on their way while a tap
// is installed (inside a console body):
//
//   ps2::testing::GsTap tap;   // installed over the current GS port
//   ... draw, then hand the work to the GS ...
//   tap.Remove();              // or let it go out of scope
//   tap.Count(ps2::gs::reg::PRIM) ...
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ps2/gif.h"

namespace ps2::testing {

class GsTap final : public gif::GsPort {
public:
    GsTap() : next_(gif::CurrentGsPort()) { gif::SetGsPort(this); }
    ~GsTap() override { Remove(); }
    GsTap(const GsTap&) = delete;
    GsTap& operator=(const GsTap&) = delete;

    void Remove() {
        if (installed_) gif::SetGsPort(next_);
        installed_ = false;
    }
    // Writes of one register, in order.
    std::vector<uint64_t> Values(uint8_t reg) const {
        std::vector<uint64_t> out;
        for (const auto& [r, v] : writes) {
            if (r == reg) out.push_back(v);
        }
        return out;
    }
    size_t Count(uint8_t reg) const { return Values(reg).size(); }

    void WriteReg(uint8_t reg, uint64_t value) override {
        if (reg != 0x7F) writes.emplace_back(reg, value);  // 0x7F: NOP
        next_->WriteReg(reg, value);
    }
    size_t WriteImage(const uint64_t* data, size_t count) override { return next_->WriteImage(data, count); }
    size_t ReadImage(uint64_t* out, size_t count) override { return next_->ReadImage(out, count); }

    std::vector<std::pair<uint8_t, uint64_t>> writes;

private:
    gif::GsPort* next_;
    bool installed_ = true;
};

}  // namespace ps2::testing

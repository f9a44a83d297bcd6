// The menu text: whatever its bytes, the parser reads no further than them,
// gives a menu whose count matches its items, whose texts are terminated in
// their fields and whose numbers are finite, and releases it whole.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hud/hudmenu.h"

using VXS::MG::HUD::HudMenuDefinition;

namespace {

void Check(const char* text, uint32_t bytes, const char* name) {
    HudMenuDefinition menu{};
    ParseMenuDefinition(text, bytes, name, &menu);
    if (menu.count < 0 || (menu.count > 0) != (menu.items != nullptr)) std::abort();
    for (int i = 0; i < menu.count; ++i) {
        const auto& item = menu.items[i];
        if (!std::memchr(item.label, 0, sizeof item.label) || !std::memchr(item.firstChoice, 0, 32) ||
            !std::memchr(item.secondChoice, 0, 32))
            std::abort();
        if (!std::isfinite(item.value) || !std::isfinite(item.minimum) || !std::isfinite(item.maximum))
            std::abort();
        float last = 0.0f, value = item.value;
        (void)MenuAdjustValue(&last, &value, 2, 1.0f, item.minimum, item.maximum, 0.3f);
    }
    ReleaseMenuDefinition(&menu);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy without a terminator, so that a read past it is caught.
    auto text = std::make_unique<char[]>(size ? size : 1);
    if (size) std::memcpy(text.get(), data, size);
    const uint32_t bytes = uint32_t(size);
    Check(text.get(), bytes, "AE_MENU1");
    Check(text.get(), bytes, "AE_OPTION");
    return 0;
}

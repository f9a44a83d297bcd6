// The window in a build without SDL2: never there.
#include "ps2/window.h"

namespace ps2::window {

bool Built() { return false; }
bool DisplayNamed() { return false; }

bool Start(const session::Settings&, int*, std::string* why) {
    *why = "this ps2run was built without SDL2 (install libsdl2-dev and build again)";
    return false;
}

}  // namespace ps2::window

// The frontend the running program's session shows itself through.
#include "ps2/frontend.h"

namespace ps2::frontend {
namespace {
Frontend* g_frontend = nullptr;
}

void Attach(Frontend* f) { g_frontend = f; }
Frontend* Attached() { return g_frontend; }

}  // namespace ps2::frontend

// Stand-ins for SIO2MAN, PADMAN and MTAPMAN (the memory card's MCMAN and
// MCSERV are in mc/modules.cpp). Each needs the modules below it, as the
// console's do through their imports: one loaded before them does not stay,
// and neither does a second copy.
#include "modules.h"

#include "core/parts.h"
#include "iop/sif.h"
#include "ps2/console.h"
#include "ps2/iopmodule.h"

namespace ps2::sio2 {
namespace {

bool g_present[kModuleCount];

}  // namespace

void ResetIop() {
    for (bool& p : g_present) p = false;
}

bool Present(Module m) { return g_present[m]; }

int StartModule(Module m, unsigned needs) {
    for (int i = 0; i < kModuleCount; ++i)
        if ((needs >> i & 1) && !g_present[i]) return iop::NO_RESIDENT_END;
    if (g_present[m]) return iop::NO_RESIDENT_END;
    g_present[m] = true;
    return iop::RESIDENT_END;
}

}  // namespace ps2::sio2

namespace iop::sio2stub {
using namespace ps2::sio2;
int Sio2man(int, char**) { return StartModule(kSio2man, 0); }
int Padman(int, char**) { return StartModule(kPadman, 1u << kSio2man); }
int Mtapman(int, char**) { return StartModule(kMtapman, 1u << kSio2man); }
}  // namespace iop::sio2stub

static ps2::IopModule sio2man_module("SIO2MAN", &iop::sio2stub::Sio2man, 8 * 1024);
static ps2::IopModule padman_module("PADMAN", &iop::sio2stub::Padman, 24 * 1024);
static ps2::IopModule mtapman_module("MTAPMAN", &iop::sio2stub::Mtapman, 8 * 1024);

// Stand-ins for MCMAN and MCSERV, the memory card's IOP modules: MCMAN
// needs SIO2MAN, MCSERV needs MCMAN (see pad/modules.h).
#include "../pad/modules.h"
#include "ps2/iopmodule.h"

namespace iop::mcstub {
using namespace ps2::sio2;
int Mcman(int, char**) { return StartModule(kMcman, 1u << kSio2man); }
int Mcserv(int, char**) { return StartModule(kMcserv, 1u << kMcman); }
}  // namespace iop::mcstub

static ps2::IopModule mcman_module("MCMAN", &iop::mcstub::Mcman, 40 * 1024);
static ps2::IopModule mcserv_module("MCSERV", &iop::mcstub::Mcserv, 12 * 1024);

// The console's own IOP modules under the controller and memory-card
// libraries: SIO2MAN (the serial interface), PADMAN and MTAPMAN
// (controllers, multitap), MCMAN and MCSERV (memory cards and their server).
// They are stand-ins: loading one marks it present on the IOP until the IOP
// resets; the EE libraries serve their calls themselves while it is present.
#pragma once

namespace ps2::sio2 {

enum Module { kSio2man, kPadman, kMtapman, kMcman, kMcserv, kModuleCount };

bool Present(Module m);

// A module's start: resident unless a module it needs (bit mask of Module)
// is missing or it is already loaded.
int StartModule(Module m, unsigned needs);

}  // namespace ps2::sio2

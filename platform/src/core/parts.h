// The resets of the console's parts, which the console core calls in its own
// order (console.cpp): each part keeps its state in a record that its reset
// makes fresh.
#pragma once

namespace ps2 {

void ResetVblank();
void ResetTimers();
void ResetFileIoEe();
void ResetFileIoIop();

namespace ee {
void ResetKernel();
}
namespace dma {
void ResetController();
}
namespace gif {
void ResetRecorder();
void ResetPath();
}  // namespace gif
namespace vu {
void ResetUnits();
}
namespace vif {
void ResetUnits();
}
namespace ipu {
void ResetIpu();
}
namespace mpeg {
void ResetLibrary();
}
namespace gslib {
void ResetLibrary();
}
namespace spu2 {
void ResetSpu2();
}
namespace gs {
void ResetDevice();
}
namespace cdvd {
void ResetDrive();
void ResetLibrary();
void ResetStream();
}  // namespace cdvd
namespace sif {
void ResetLinkConsole();
void ResetLinkIop();
void ResetSifConsole();
void ResetSifIop();
void ResetLoaderConsole();
void ResetLoaderIop();
}  // namespace sif
namespace pad {
void ResetConsole();
void ResetIop();
}  // namespace pad
namespace sio2 {
void ResetIop();
}
namespace mc {
void ResetConsole();
void ResetIop();
}  // namespace mc
namespace deci2 {
void ResetLink();
}
namespace sdrpc {
void ResetRemote();
void ResetRemoteIop();
}  // namespace sdrpc
namespace sndstream {
void ResetMultistream();
}
namespace iopk {
void ResetConsole();
void ResetKernel();
void ResetSysmem();
void ResetLoadcore();
}  // namespace iopk

}  // namespace ps2

namespace iop {
void ResetLibsd();
namespace stream {
void ResetModule();
}
}  // namespace iop

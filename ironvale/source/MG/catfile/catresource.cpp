// The catalogue resource handler, one for the program's life. The track
// texts ("vxID_EXTENSION") are kept by the path finder's handler
// (astar/astar.h), which also reads the one extension resource that is a
// navigation blob: one type has one handler.
#include "catfile/catfile.h"

namespace VXS::MG {

namespace {

AnimCatResource animCatResource;

}  // namespace

}  // namespace VXS::MG

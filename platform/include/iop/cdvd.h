// The IOP's disc driver (cdvdman). The console has one drive, which both
// processors' disc libraries drive with the same calls, records and codes;
// IOP modules reach those calls through namespace iop.
#pragma once
#include "ps2/cdvd.h"

namespace iop {
using ::sceCdCallback;
using ::sceCdDiskReady;
using ::sceCdGetDiskType;
using ::sceCdGetError;
using ::sceCdGetReadPos;
using ::sceCdInit;
using ::sceCdlFILE;
using ::sceCdMmode;
using ::sceCdRead;
using ::sceCdRMode;
using ::sceCdSearchFile;
using ::sceCdSeek;
using ::sceCdSync;
}  // namespace iop

// The level stream as the disc gives it: every chunk operation stays inside
// its chunk and inside the stream, whatever the bytes say. Files named by
// asset chunks open nothing. The framework runs as in the program (modes
// read the console's clock, the engine is open): a fresh console for each
// input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ResourceManager/resource.h"
#include "attribute.h"
#include "error/fatalerror.h"
#include "event/gevent.h"
#include "plcore/vxengine.h"
#include "plcore/vxstream.h"
#include "ps2/testing.h"
#include "startup/sky/sky.h"
#include "stream/streamhandler.h"
#include "vxsmsg.h"
#include "vxssystem.h"

namespace {

struct Stop {};

void* NoFile(const char*, const char*) { return nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    ps2::testing::RunOnEE([&] {
        int w = 640, h = 448;
        if (!FrameworkStart(nullptr, w, h, 32, 0x200, 16, 0, nullptr)) std::abort();
        VxOsGetFileInterface()->open = NoFile;
        fatalErrorTestHook = [](int) { throw Stop{}; };
        VxStream stream{};
        stream.type = vxSTREAMMEMORY;
        stream.access = vxSTREAMREAD;
        stream.memory = {0, uint32_t(size), const_cast<uint8_t*>(data)};
        try {
            VXS::CStreamHandler::Process(&stream);
        } catch (const Stop&) {}
        fatalErrorTestHook = nullptr;
        VXS::DeleteLinkedHandlers(VXS::iMsgFindEventHandler);
        VXS::CAttributeHandler::DeleteAllInstances();
        ClearGameEvents();
        FrameworkStop();
    });
    return 0;
}

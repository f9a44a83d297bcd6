// The level stream as the disc gives it: every chunk operation stays inside
// its chunk and inside the stream, whatever the bytes say. Files named by
// asset chunks open nothing. Mode changes read the console's clock: a fresh
// console for each input.
#include <cstddef>
#include <cstdint>

#include "ResourceManager/resource.h"
#include "attribute.h"
#include "error/fatalerror.h"
#include "event/gevent.h"
#include "plcore/vxengine.h"
#include "plcore/vxstream.h"
#include "ps2/testing.h"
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
        VxEngineInit(nullptr, 0, 0);
        VxOsGetFileInterface()->open = NoFile;
        VXS::OpenEventSystem(0, 0);
        auto* handler = new VXS::CFileStreamHandler;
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
        VXS::FreeUnlockedResources();
        ClearGameEvents();
        delete handler;
        VXS::CloseEventSystem();
        VxEngineTerm();
        ResetGameEvents();
    });
    return 0;
}

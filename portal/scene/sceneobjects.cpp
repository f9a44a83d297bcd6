#include "sceneobjects.h"

#include "eventhandler.h"
#include "stream.h"

SchemeObj* CreateSceneObject(Stream* stream, uint32_t tag) {
    switch (tag) {
    case kTagEventHandler: return new EventHandler(stream);
    default: return nullptr;
    }
}

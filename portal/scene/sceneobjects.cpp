#include "sceneobjects.h"

#include "elements.h"
#include "eventhandler.h"
#include "stream.h"

SchemeObj* CreateSceneObject(Stream* stream, uint32_t tag) {
    switch (tag) {
    case kTagEventHandler: return new EventHandler(stream);
    case kTagElement: return new Element(stream);
    case kTagElemVec: return new ElemVec(stream);
    case kTagFragment: return new Fragment(stream);
    case kTagSetting: return new Setting(stream);
    default: return nullptr;
    }
}

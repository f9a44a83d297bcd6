#include "sceneobjects.h"

#include "elements.h"
#include "eventhandler.h"
#include "fonts.h"
#include "gssettings.h"
#include "rendernode.h"
#include "sprites.h"
#include "stream.h"
#include "transforms.h"

SchemeObj* CreateSceneObject(Stream* stream, uint32_t tag) {
    switch (tag) {
    case kTagEventHandler: return new EventHandler(stream);
    case kTagElement: return new Element(stream);
    case kTagElemVec: return new ElemVec(stream);
    case kTagFragment: return new Fragment(stream);
    case kTagSetting: return new Setting(stream);
    case kTagRenderNode: return new RenderNode(stream);
    case kTagTransform: return new class Transform(stream, true);
    case kTagPRSTransform: return new PRSTransform(stream);
    // Their records carry nothing: all corners at the origin.
    case kTagSprt: return new Sprt();
    case kTagBox: return new Box();
    // Made with no map: size 0, no texture.
    case kTagSprite: return new Sprite(static_cast<MapRes*>(nullptr));
    // No text, at (0, 0, 0, 1).
    case kTagLabel: return new Label();
    case kTagTexture: return new Texture(stream);
    // Their records carry nothing: no register is set and they stay inert.
    case kTagGsRegister: return new GsRegister();
    case kTagBcRegister: return new BcRegister();
    default: return nullptr;
    }
}

#include "obrexworld.h"

namespace VXS::world {

GEventId AddClumpToTransListId = 0;
GEventId AddAtomicToTransListId = 0;
GEventId RemoveClumpFromTransListId = 0;
GEventId RemoveAtomicFromTransListId = 0;
GEventId AddTransparentNodeToTransListId = 0;
GEventId RemoveTransparentNodeFromTransListId = 0;
GEventId ScreenEfxRenderOffId = 0;
GEventId ScreenEfxRenderOnId = 0;
GEventId SetBrightnessId = 0;

void InitWorldEventIds() {
    if (AddClumpToTransListId != 0) return;
    AddClumpToTransListId = GameEventIdFromName("AddClumpToTransList");
    AddAtomicToTransListId = GameEventIdFromName("AddAtomicToTransList");
    RemoveClumpFromTransListId = GameEventIdFromName("RemoveClumpFromTransList");
    RemoveAtomicFromTransListId = GameEventIdFromName("RemoveAtomicFromTransList");
    AddTransparentNodeToTransListId = GameEventIdFromName("AddTransparentNodeToTransList");
    RemoveTransparentNodeFromTransListId = GameEventIdFromName("RemoveTransparentNodeFromTransList");
    ScreenEfxRenderOffId = GameEventIdFromName("iMsgScreenEfxRenderOff");
    ScreenEfxRenderOnId = GameEventIdFromName("iMsgScreenEfxRenderOn");
    SetBrightnessId = GameEventIdFromName("iMsgSetBrightness");
}

}  // namespace VXS::world

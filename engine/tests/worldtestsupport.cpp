#include "worldtestsupport.h"

#include "vpworld.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace vxtest {

void WorldTest::registerPlugins()
{
    ASSERT_TRUE(VpWorldPluginAttach());
    registerWorldPlugins();
}

VxTexture *WorldTest::dictionaryTexture(const char *name)
{
    VxTexture *t = VxTextureCreate(VxRasterCreate(2, 2, 32, vxRASTERTYPETEXTURE));
    VxTextureSetName(t, name);
    VxTexDictionaryAddTexture(VxTexDictionaryGetCurrent(), t);
    return t;
}

} // namespace vxtest

// Stand-ins for the natives of commands not built yet.
#include "stratcom.h"

#define STANDIN_PROC(name) \
    void mrl_##name(CStrat*, const MurlVar*) {}
#define STANDIN_FUNC(name) \
    void mrl_##name(CStrat*, MurlVar*, const MurlVar*) {}
#include "stratstandins.inc"
#undef STANDIN_PROC
#undef STANDIN_FUNC

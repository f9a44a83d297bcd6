// Records private to the pipeline core: the per-node compilation work
// records and the dependency lists built while unlocking.
#pragma once

#include "pipe/p2/vxpipeline.h"
#include "base/align.h"

struct VxClusterNeedList;
struct VxClusterGroup;

struct VxClusterNeedEntry {
    VxClusterDefinition *cluster;
    VxUInt32 need; // 0: made or touched by the node itself, else a VxClusterNeed
    VxUInt32 reach;
    VxClusterGroup *group;
    VxClusterNeedEntry *nextInGroup;
    VxClusterNeedList *list;
    VxUInt32 keepMask;
    VxUInt32 slot;
    VxPipelineNode *origin;
};

struct VxClusterNeedList {
    VxUInt32 count;
    VxUInt32 capacity;
    VxUInt32 slotMask;
    VxClusterNeedEntry *entries;
    VxPipelineNode *node;
};

struct VxClusterGroup {
    VxClusterNeedEntry *firstEntry;
    VxClusterGroup *nextMerged;
    VxClusterGroup *nextRoot;
    VxClusterGroup *parent;
};

struct _VxPipelineWorkRecord {
    VxUInt32 predecessorCount;
    VxUInt32 placed;
    VxClusterNeedList *needList;
};

// Every record placed in a node block is aligned to this.
constexpr VxUInt32 vxPIPELINERECORDALIGN = alignof(void *);

inline VxUInt32 _vxPipelineAlignUp(VxUInt32 size) { return AlignUp(size, vxPIPELINERECORDALIGN); }

VxUInt32 _vxPipelineMaxNodes();

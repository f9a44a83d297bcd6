// The label bucket: one byte store holding every label name of a maestro,
// names reached by offset so that they stay valid while the store grows.
#include <cstring>

#include "tool/2danim/vt2danim.h"

VxGrowList *_vt2dBucketCreate() { return _vt2dAnimGrowList(1); }

VxBool _vt2dBucketDestroy(VxGrowList *bucket)
{
    return bucket != nullptr ? VxGrowListDestroy(bucket) : 0;
}

VxInt32 _vt2dBucketAdd(VxGrowList *bucket, const void *source, VxInt32 n)
{
    if (bucket == nullptr || n < 0) {
        return -1;
    }
    const VxInt32 offset = VxGrowListGetCount(bucket);
    void *at = _vt2dAnimGrow(bucket, n);
    if (at == nullptr) {
        return -1;
    }
    if (source != nullptr) {
        std::memcpy(at, source, size_t(n));
    }
    return offset;
}

char *_vt2dBucketGet(VxGrowList *bucket, VxInt32 offset)
{
    return static_cast<char *>(VxGrowListGetEntry(bucket, offset));
}

// 2D scenes: children of every kind drawn back to front by depth under the
// scene's placement and colour transform. In edit state the children are
// separate records reached through pointers; closed, they sit in one array
// with a depth order over it.
#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxerror.h"
#include "plcore/vxpayload.h"
#include "tool/2d/vt2d.h"

namespace {

// Holds a scene's children in one of two layouts, chosen by the edit flag, and draws, updates,
// copies and streams them. Children are added while the scene is open; Vt2dSceneEndEdit then moves
// their records into one array and builds a depth order whose entries point into it. Rendering,
// copying and writing work on the closed form, and Vt2dSceneBeginEdit turns it back into separate
// records. Both switches move the records, so child pointers taken before a switch are stale after
// it. When streamed, the outermost scene carries the node sets shared by the shapes of the whole
// tree.
Vt2dSceneData &sceneData(Vt2dScene *scene) { return scene->data.scene; }

bool editing(const Vt2dScene *scene) { return (scene->flags & vt2dOBJECTFLAG_EDIT) != 0; }

// Valid only while the scene is open: the same children list then holds pointers, not whole
// records.
Vt2dObject **pointers(Vt2dScene *scene)
{
    return static_cast<Vt2dObject **>(VxGrowListGetData(sceneData(scene).children));
}

// The closed counterpart of pointers(); on an open scene it would read pointers as if they were
// records.
Vt2dObject *records(Vt2dScene *scene)
{
    return static_cast<Vt2dObject *>(VxGrowListGetData(sceneData(scene).children));
}

Vt2dSceneDepthEntry *order(Vt2dScene *scene)
{
    return static_cast<Vt2dSceneDepthEntry *>(VxGrowListGetData(sceneData(scene).depthOrder));
}

// Exchange sort by depth, lowest first.
void sortDepths(Vt2dScene *scene)
{
    const VxInt32 n = sceneData(scene).childCount;
    Vt2dSceneDepthEntry *e = order(scene);
    for (VxInt32 i = 0; i + 1 < n; i++) {
        for (VxInt32 j = i + 1; j < n; j++) {
            // Depths 3, 1, 2 become 1, 3, 2 and then 1, 2, 3. Equal depths may trade places: with
            // a and b both at 2 followed by c at 1, swapping c with a leaves c, b, a.
            if (e[j].depth < e[i].depth) {
                const Vt2dSceneDepthEntry t = e[i];
                e[i] = e[j];
                e[j] = t;
            }
        }
    }
    sceneData(scene).depthStale = 0;
}

void refreshDepths(Vt2dScene *scene)
{
    Vt2dSceneDepthEntry *e = order(scene);
    // Entries cache the depth, so a change to an object's own depth has no effect on the order
    // until it is copied here.
    for (VxInt32 i = 0; i < sceneData(scene).childCount; i++) {
        e[i].depth = e[i].object->depth;
    }
    sortDepths(scene);
}

// Closed state over `count` slots: the array and the depth order over it.
bool makeClosed(Vt2dScene *scene, VxInt32 count)
{
    Vt2dSceneData &d = sceneData(scene);
    // Overwrites the list pointers without releasing them, so a caller that still needs the old
    // children must hold them itself. On failure the lists made so far stay in the scene for the
    // caller to destroy.
    d.children = VxGrowListCreate(sizeof(Vt2dObject));
    d.depthOrder = VxGrowListCreate(sizeof(Vt2dSceneDepthEntry));
    d.childCount = 0;
    if (d.children == nullptr || d.depthOrder == nullptr) {
        return false;
    }
    if (count > 0) {
        // All slots are added in one call because the order entries keep their addresses; growing
        // the array later could move it and leave those entries dangling.
        auto *slots = static_cast<Vt2dObject *>(VxGrowListAddEntries(d.children, count));
        auto *entries =
            static_cast<Vt2dSceneDepthEntry *>(VxGrowListAddEntries(d.depthOrder, count));
        if (slots == nullptr || entries == nullptr) {
            return false;
        }
        // Zeroed before the loop below reads each slot's depth. The entries therefore start at
        // depth 0, and callers set the real depths once the records are filled.
        std::memset(static_cast<void *>(slots), 0, sizeof(Vt2dObject) * size_t(count));
        for (VxInt32 i = 0; i < count; i++) {
            entries[i] = {&slots[i], slots[i].depth};
        }
    }
    // Set last, so after a failure the count is still 0 and loops over the children do nothing.
    d.childCount = count;
    d.depthStale = 0;
    return true;
}

void destroyList(VxGrowList *&list)
{
    if (list != nullptr) {
        VxGrowListDestroy(list);
        list = nullptr;
    }
}

Vt2dObject *appendNew(Vt2dScene *scene, VxUInt32 kind)
{
    Vt2dObject *child = _vt2dObjectAlloc();
    if (child == nullptr) {
        return nullptr;
    }
    // Sets up the common record only; data particular to the kind is left to the caller.
    _vt2dObjectInit(child, kind);
    Vt2dSceneAddChild(scene, child);
    return child;
}

void updateTree(Vt2dScene *scene)
{
    const bool recomputed = _vt2dObjectPushMatrix(scene);
    Vt2dSceneDepthEntry *e = order(scene);
    for (VxInt32 i = 0; e != nullptr && i < sceneData(scene).childCount; i++) {
        Vt2dObject *child = e[i].object;
        // A child's world matrix builds on its parent's, so a recomputed parent marks each child
        // before that child's own push.
        if (recomputed) {
            child->flags |= vt2dOBJECTFLAG_MATRIXCHANGED;
        }
        if (child->kind == vt2dOBJECTKINDSCENE) {
            // The nested scene pushes and pops its own matrix, so the pop at the end of this loop
            // must be skipped for it.
            updateTree(child);
            continue;
        }
        _vt2dObjectPushMatrix(child);
        // The inverse is what Vt2dPickRegionContainsPoint uses. Here it is taken on every pass,
        // whether or not the child's matrix was recomputed.
        if (child->kind == vt2dOBJECTKINDPICKREGION) {
            VxMatrixInvert(&child->data.pickRegion.inverseWorldMatrix, &child->worldMatrix);
        }
        Vt2dCTMPop();
    }
    Vt2dCTMPop();
}

// The shapes of a closed tree, counted, and their distinct node sets.
VxInt32 countShapes(Vt2dScene *scene)
{
    VxInt32 n = 0;
    for (VxInt32 i = 0; i < sceneData(scene).childCount; i++) {
        Vt2dObject *child = &records(scene)[i];
        if (child->kind == vt2dOBJECTKINDSCENE) {
            n += countShapes(child);
        } else if (child->kind == vt2dOBJECTKINDSHAPE) {
            n++;
        }
    }
    return n;
}

void collectSets(Vt2dScene *scene, Vt2dNodeSetTable *table)
{
    for (VxInt32 i = 0; i < sceneData(scene).childCount; i++) {
        Vt2dObject *child = &records(scene)[i];
        if (child->kind == vt2dOBJECTKINDSCENE) {
            collectSets(child, table);
        } else if (child->kind == vt2dOBJECTKINDSHAPE) {
            // A set shared by several shapes is entered once, and the table takes a reference of
            // its own, which closeTable releases.
            Vt2dShapeNodeSet *set = child->data.shape.nodeSet;
            if (set != nullptr && _vt2dNodeSetTableFind(table, set) < 0 &&
                table->count < table->capacity) {
                table->sets[table->count++] = _vt2dShapeNodeSetAddRef(set);
            }
        }
    }
}

bool openTable(Vt2dScene *scene, Vt2dNodeSetTable *table)
{
    *table = {nullptr, 0, countShapes(scene)};
    // The capacity is the number of shapes, the most distinct sets there can be: five shapes
    // sharing two sets give capacity 5 and count 2. Without shapes nothing is allocated.
    if (table->capacity == 0) {
        return true;
    }
    table->sets = static_cast<Vt2dShapeNodeSet **>(
        _vxMalloc(sizeof(Vt2dShapeNodeSet *) * size_t(table->capacity)));
    if (table->sets == nullptr) {
        _vxErrorPost(vt2dMODULE, vt2dE_NOMEMORY);
        return false;
    }
    collectSets(scene, table);
    return true;
}

void closeTable(Vt2dNodeSetTable *table)
{
    // Goes by count, not capacity, because slots past count were never filled.
    for (VxInt32 i = 0; i < table->count; i++) {
        _vt2dShapeNodeSetRelease(table->sets[i]);
    }
    _vxFree(table->sets);
    *table = {nullptr, 0, 0};
}

VxUInt32 childrenSize(Vt2dScene *scene, Vt2dNodeSetTable *table)
{
    VxUInt32 size = 0;
    for (VxInt32 i = 0; i < sceneData(scene).childCount; i++) {
        size += _vt2dObjectBodyStreamGetSize(&records(scene)[i], table);
    }
    return size;
}

} // namespace

VxBool _vt2dSceneInit(Vt2dScene *scene)
{
    Vt2dSceneData &d = sceneData(scene);
    d.children = VxGrowListCreate(sizeof(Vt2dObject *));
    d.childCount = 0;
    // An open scene has no depth order; Vt2dSceneEndEdit builds it.
    d.depthOrder = nullptr;
    d.depthStale = 0;
    scene->flags |= vt2dOBJECTFLAG_EDIT;
    return d.children != nullptr;
}

VxBool _vt2dSceneDestroyData(Vt2dScene *scene)
{
    Vt2dSceneData &d = sceneData(scene);
    destroyList(d.depthOrder);
    VxBool result = 1;
    if (d.children != nullptr) {
        // Takes the list's own count, since childCount is still 0 when makeClosed fails partway.
        const VxInt32 n = VxGrowListGetCount(d.children);
        for (VxInt32 i = 0; i < n; i++) {
            // Open children are separate allocations and are destroyed whole. Closed ones live
            // inside the array, so only their data is released here and the records go with the
            // list.
            if (editing(scene)) {
                Vt2dObject *child = pointers(scene)[i];
                if (child != nullptr && !Vt2dObjectDestroy(child)) {
                    // A failure is remembered but does not stop the loop, so the remaining
                    // children are still destroyed.
                    result = 0;
                }
            } else if (records(scene)[i].kind != vt2dOBJECTKINDNONE &&
                       !_vt2dObjectDestroyData(&records(scene)[i])) {
                result = 0;
            }
        }
    }
    destroyList(d.children);
    d.childCount = 0;
    return result;
}

Vt2dScene *Vt2dSceneCreate()
{
    Vt2dScene *scene = _vt2dObjectAlloc();
    if (scene == nullptr) {
        return nullptr;
    }
    _vt2dObjectInit(scene, vt2dOBJECTKINDSCENE);
    if (!_vt2dSceneInit(scene)) {
        _vt2dObjectFree(scene);
        return nullptr;
    }
    return scene;
}

VxBool Vt2dSceneDestroy(Vt2dScene *scene)
{
    if (scene == nullptr) {
        return 0;
    }
    return Vt2dObjectDestroy(scene);
}

Vt2dScene *Vt2dSceneEndEdit(Vt2dScene *scene)
{
    if (!editing(scene)) {
        return scene;
    }
    Vt2dSceneData &d = sceneData(scene);
    // Kept aside because makeClosed overwrites the field; on failure it is put back and the scene
    // stays open with its children intact.
    VxGrowList *held = d.children;
    const VxInt32 n = VxGrowListGetCount(held);
    if (!makeClosed(scene, n)) {
        destroyList(d.children);
        destroyList(d.depthOrder);
        d.children = held;
        d.childCount = n;
        return nullptr;
    }
    auto **from = static_cast<Vt2dObject **>(VxGrowListGetData(held));
    for (VxInt32 i = 0; i < n; i++) {
        if (from[i] != nullptr) {
            _vt2dObjectCopyRecord(&records(scene)[i], from[i]);
            // Frees just the old record: what the child owns now belongs to the copy in the array.
            // A nested scene survives the move because its depth order points into its own array,
            // not at its record.
            _vt2dObjectFree(from[i]);
        }
    }
    VxGrowListDestroy(held);
    scene->flags &= ~vt2dOBJECTFLAG_EDIT;
    // makeClosed saw only zeroed slots, so the real depths are read and sorted now that the
    // records are in place.
    refreshDepths(scene);
    return scene;
}

Vt2dScene *Vt2dSceneBeginEdit(Vt2dScene *scene)
{
    if (editing(scene)) {
        return scene;
    }
    Vt2dSceneData &d = sceneData(scene);
    const VxInt32 n = d.childCount;
    VxGrowList *list = VxGrowListCreate(sizeof(Vt2dObject *));
    Vt2dObject **to = nullptr;
    // With no children, nothing is added and the pointer stays null, which is harmless because the
    // loop below does not run.
    if (list == nullptr ||
        (n > 0 && (to = static_cast<Vt2dObject **>(VxGrowListAddEntries(list, n))) == nullptr)) {
        if (list != nullptr) {
            VxGrowListDestroy(list);
        }
        return nullptr;
    }
    for (VxInt32 i = 0; i < n; i++) {
        to[i] = _vt2dObjectAlloc();
        if (to[i] == nullptr) {
            // Frees the bare copies without destroying their data, which the closed array still
            // owns. If the third allocation fails, records 0 and 1 are freed and the scene is
            // unchanged.
            for (VxInt32 j = 0; j < i; j++) {
                _vt2dObjectFree(to[j]);
            }
            VxGrowListDestroy(list);
            return nullptr;
        }
        _vt2dObjectCopyRecord(to[i], &records(scene)[i]);
    }
    // Drops the array but not the children's data, which the new records have taken over. This has
    // to wait until every copy has succeeded.
    destroyList(d.children);
    destroyList(d.depthOrder);
    d.children = list;
    scene->flags |= vt2dOBJECTFLAG_EDIT;
    return scene;
}

VxInt32 Vt2dSceneGetChildCount(const Vt2dScene *scene) { return scene->data.scene.childCount; }

Vt2dObject *Vt2dSceneGetChild(Vt2dScene *scene, VxInt32 index)
{
    if (index < 0 || index >= sceneData(scene).childCount) {
        return nullptr;
    }
    // The index follows the order of adding, not depth. In a closed scene the result points into
    // the array, so it must not be freed on its own.
    return editing(scene) ? pointers(scene)[index] : &records(scene)[index];
}

Vt2dScene *Vt2dSceneAddChild(Vt2dScene *scene, Vt2dObject *child)
{
    if (!editing(scene)) {
        return nullptr;
    }
    auto **slot = static_cast<Vt2dObject **>(VxGrowListAddEntry(sceneData(scene).children));
    if (slot == nullptr) {
        return nullptr;
    }
    *slot = child;
    sceneData(scene).childCount++;
    return scene;
}

Vt2dScene *Vt2dSceneCreateChildScene(Vt2dScene *scene)
{
    Vt2dObject *child = appendNew(scene, vt2dOBJECTKINDSCENE);
    if (child != nullptr) {
        // The child is already in the parent's list here; this gives it an empty, open child list
        // of its own.
        _vt2dSceneInit(child);
    }
    return child;
}

Vt2dShape *Vt2dSceneCreateChildShape(Vt2dScene *scene)
{
    Vt2dObject *child = appendNew(scene, vt2dOBJECTKINDSHAPE);
    if (child != nullptr) {
        _vt2dShapeInit(child, 0, nullptr);
    }
    return child;
}

Vt2dPickRegion *Vt2dSceneCreateChildPickRegion(Vt2dScene *scene)
{
    Vt2dObject *child = appendNew(scene, vt2dOBJECTKINDPICKREGION);
    if (child != nullptr) {
        _vt2dPickRegionInit(child);
    }
    return child;
}

Vt2dString *Vt2dSceneCreateChildString(Vt2dScene *scene, const void *text, const char *fontName)
{
    Vt2dString *child = Vt2dStringCreate(text, fontName);
    if (child != nullptr) {
        Vt2dSceneAddChild(scene, child);
    }
    return child;
}

// Unlike the creators for a given kind, this runs no kind-specific setup after the common one.
Vt2dObject *Vt2dSceneCreateChild(Vt2dScene *scene, VxUInt32 kind) { return appendNew(scene, kind); }

Vt2dScene *Vt2dSceneForAllChildren(Vt2dScene *scene, Vt2dSceneChildCallBack callback, void *data_)
{
    if (editing(scene)) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < sceneData(scene).childCount; i++) {
        // Visits children in array order, not by depth. A null return from the callback ends the
        // walk early, and the scene is still returned.
        if (callback(&records(scene)[i], scene, data_) == nullptr) {
            break;
        }
    }
    return scene;
}

Vt2dScene *Vt2dSceneDepthChanged(Vt2dScene *scene)
{
    // Only marks the order; the sort waits for the next render, so many depth changes cost one
    // sort.
    sceneData(scene).depthStale = 1;
    return scene;
}

Vt2dScene *_vt2dSceneRender(Vt2dScene *scene, const VxRGBAReal *multiply, const VxRGBAReal *offset)
{
    if (!Vt2dObjectIsVisible(scene) || editing(scene)) {
        return scene;
    }
    const bool recomputed = _vt2dObjectPushMatrix(scene);
    VxRGBAReal m;
    VxRGBAReal o;
    _vt2dObjectEffectiveColour(scene, multiply, offset, &m, &o);
    // Must come before the drawing loop, which relies on the entries running from lowest depth to
    // highest so that later children cover earlier ones.
    if (sceneData(scene).depthStale) {
        refreshDepths(scene);
    }
    Vt2dSceneDepthEntry *e = order(scene);
    for (VxInt32 i = 0; i < sceneData(scene).childCount; i++) {
        if (recomputed) {
            e[i].object->flags |= vt2dOBJECTFLAG_MATRIXCHANGED;
        }
        // Children receive the scene's combined colour, so colour transforms accumulate down
        // through nested scenes.
        _vt2dObjectRender(e[i].object, &m, &o);
    }
    Vt2dCTMPop();
    return scene;
}

Vt2dScene *Vt2dSceneRender(Vt2dScene *scene)
{
    // Multiplying by one and adding zero leaves the colours as the scene itself sets them.
    const VxRGBAReal one = {1.0f, 1.0f, 1.0f, 1.0f};
    const VxRGBAReal zero = {0.0f, 0.0f, 0.0f, 0.0f};
    return _vt2dSceneRender(scene, &one, &zero);
}

Vt2dScene *Vt2dSceneUpdateWorldMatrices(Vt2dScene *scene)
{
    if (editing(scene)) {
        return nullptr;
    }
    // Brings the matrices and pick region inverses up to date without drawing, so points can be
    // tested before a render.
    updateTree(scene);
    return scene;
}

Vt2dScene *_vt2dSceneCopy(Vt2dScene *destination, Vt2dScene *source)
{
    if (editing(source)) {
        return nullptr;
    }
    _vt2dObjectCopyRecord(destination, source);
    const VxInt32 n = sceneData(source).childCount;
    // The record copy above also brought over the source's list pointers; the destination needs
    // lists of its own before anything is released through it.
    if (!makeClosed(destination, n)) {
        destroyList(sceneData(destination).children);
        destroyList(sceneData(destination).depthOrder);
        return nullptr;
    }
    for (VxInt32 i = 0; i < n; i++) {
        if (_vt2dObjectCopyData(&records(destination)[i], &records(source)[i]) == nullptr) {
            // Marks the failed slot as empty so that the cleanup below skips it.
            _vt2dObjectInit(&records(destination)[i], vt2dOBJECTKINDNONE);
            _vt2dSceneDestroyData(destination);
            return nullptr;
        }
    }
    // The same order, each entry pointing at the copy's own slot.
    Vt2dSceneDepthEntry *from = order(source);
    Vt2dSceneDepthEntry *to = order(destination);
    for (VxInt32 i = 0; i < n; i++) {
        // Subtracting the start of the source array turns an entry's pointer into an index. If the
        // first entry points at source slot 2, the copy's first entry points at its own slot 2.
        to[i] = {&records(destination)[from[i].object - records(source)], from[i].depth};
    }
    sceneData(destination).depthStale = sceneData(source).depthStale;
    return destination;
}

VxUInt32 _vt2dSceneBodyStreamGetSize(Vt2dScene *scene, Vt2dNodeSetTable *table)
{
    // The 4 bytes are the child count. A null table marks the outermost scene, which adds 4 more
    // for the set count and then the sets; nested scenes leave both out.
    const VxUInt32 header = _vt2dObjectHeaderStreamGetSize(scene) + 4;
    if (table != nullptr) {
        return header + childrenSize(scene, table);
    }
    Vt2dNodeSetTable own;
    if (!openTable(scene, &own)) {
        return 0;
    }
    VxUInt32 size = header + 4 + childrenSize(scene, &own);
    for (VxInt32 i = 0; i < own.count; i++) {
        size += _vt2dShapeNodeSetStreamGetSize(own.sets[i]);
    }
    closeTable(&own);
    return size;
}

Vt2dScene *_vt2dSceneBodyStreamWrite(Vt2dScene *scene, VxStream *stream, Vt2dNodeSetTable *table)
{
    if (editing(scene)) {
        return nullptr;
    }
    const VxUInt32 count = VxUInt32(sceneData(scene).childCount);
    if (_vt2dObjectHeaderStreamWrite(scene, stream) == nullptr ||
        VxStreamWrite(stream, &count, 4) == nullptr) {
        return nullptr;
    }
    Vt2dNodeSetTable own;
    Vt2dNodeSetTable *use = table;
    if (table == nullptr) {
        if (!openTable(scene, &own)) {
            return nullptr;
        }
        // Nested scenes are handed this table, so they write no sets of their own and their shapes
        // can refer to the ones written here.
        use = &own;
        const VxUInt32 sets = VxUInt32(own.count);
        bool ok = VxStreamWrite(stream, &sets, 4) != nullptr;
        for (VxInt32 i = 0; ok && i < own.count; i++) {
            ok = _vt2dShapeNodeSetStreamWrite(own.sets[i], stream) != nullptr;
        }
        if (!ok) {
            closeTable(&own);
            return nullptr;
        }
    }
    bool ok = true;
    for (VxInt32 i = 0; ok && i < sceneData(scene).childCount; i++) {
        ok = _vt2dObjectBodyStreamWrite(&records(scene)[i], stream, use) != nullptr;
    }
    // Closed here whether or not the children were written, but only by the scene that opened it;
    // a table passed in belongs to the caller.
    if (table == nullptr) {
        closeTable(&own);
    }
    return ok ? scene : nullptr;
}

Vt2dScene *_vt2dSceneBodyStreamRead(Vt2dScene *scene, VxStream *stream, Vt2dNodeSetTable *table,
                                    VxInt32 depth)
{
    Vt2dSceneData &d = sceneData(scene);
    // Starts without lists, so the early returns below have nothing to release.
    d = {nullptr, 0, nullptr, 0};
    // Scenes nest only so deep: a chunk cannot make the reader recurse
    // without end.
    if (depth > vt2dSCENEMAXDEPTH) {
        return nullptr;
    }
    VxUInt32 count;
    {
        // The count is checked against the bytes left before the array is allocated. A count of
        // 1000, for example, needs at least 120000 bytes.
        VxPayloadReader r = VxPayloadReader::Rest(stream, vt2dMODULE);
        // Every child takes at least its object header.
        if (!r.UInt32s(&count, 1) || !r.Holds(count, 120)) {
            return nullptr;
        }
    }
    if (!makeClosed(scene, VxInt32(count))) {
        _vt2dSceneDestroyData(scene);
        return nullptr;
    }
    Vt2dNodeSetTable own = {nullptr, 0, 0};
    Vt2dNodeSetTable *use = table;
    bool ok = true;
    if (table == nullptr) {
        use = &own;
        VxUInt32 sets;
        VxPayloadReader r = VxPayloadReader::Rest(stream, vt2dMODULE);
        // Every node set takes at least its 8-byte head.
        ok = r.UInt32s(&sets, 1) && r.Holds(sets, 8);
        if (ok && sets > 0) {
            own.sets = static_cast<Vt2dShapeNodeSet **>(
                _vxMalloc(sizeof(Vt2dShapeNodeSet *) * size_t(sets)));
            if (own.sets == nullptr) {
                _vxErrorPost(vt2dMODULE, vt2dE_NOMEMORY);
                ok = false;
            }
            own.capacity = VxInt32(sets);
        }
        for (VxUInt32 i = 0; ok && i < sets; i++) {
            Vt2dShapeNodeSet *set = _vt2dShapeNodeSetStreamRead(stream);
            ok = set != nullptr;
            if (ok) {
                // count rises only after a successful read. If the third of four sets fails,
                // closeTable releases the two that were read.
                own.sets[own.count++] = set;
            }
        }
    }
    for (VxUInt32 i = 0; ok && i < count; i++) {
        Vt2dObject *slot = &records(scene)[i];
        // The slot stays without a kind until its header has been read, and the body reader then
        // goes by what the header set.
        _vt2dObjectInit(slot, vt2dOBJECTKINDNONE);
        ok = _vt2dObjectHeaderStreamRead(slot, stream) != nullptr &&
             _vt2dObjectBodyStreamRead(slot, stream, use, depth + 1) != nullptr;
        if (!ok) {
            // A failed body has released its own kind data.
            _vt2dObjectInit(slot, vt2dOBJECTKINDNONE);
        }
    }
    if (table == nullptr) {
        closeTable(&own);
    }
    if (!ok) {
        _vt2dSceneDestroyData(scene);
        return nullptr;
    }
    // The depths arrived with the object headers, after makeClosed had filled the entries with
    // zeros, so the order can only be built now.
    refreshDepths(scene);
    scene->flags &= ~vt2dOBJECTFLAG_EDIT;
    return scene;
}

Vt2dScene *Vt2dSceneStreamWrite(Vt2dScene *scene, VxStream *stream)
{
    return _vt2dObjectChunkWrite(scene, stream, vt2dID_SCENE);
}

VxUInt32 Vt2dSceneStreamGetSize(Vt2dScene *scene)
{
    return _vt2dSceneBodyStreamGetSize(scene, nullptr);
}

Vt2dScene *Vt2dSceneStreamRead(VxStream *stream)
{
    return _vt2dObjectStreamReadKind(stream, vt2dOBJECTKINDSCENE);
}

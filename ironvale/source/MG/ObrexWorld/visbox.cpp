/*
 * Decides which world sectors are drawn from the boxes that contain a given point. Each box enters
 * itself in VisBoxManager when it is built, and its attributes supply its name, corners and
 * neighbour names. InitVisBoxes must run after that, with a current world set: it links the names
 * to boxes, lists the sectors each box overlaps and hides them. UpdateVisBoxes then shows the
 * sectors of the boxes around the point and of their neighbours. The result is a word in each
 * sector's plugin data, which IsSectorVisible reads; a sector that no box overlaps is not written
 * here.
 */
#include "ObrexWorld/visbox.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "classfactory.h"
#include "error/fatalerror.h"
#include "pluginslots.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxframe.h"

namespace VXS::VISBOX {

namespace {

constexpr const char* kVisBoxFile = "source/MG/ObrexWorld/VisBox";
constexpr const char* kVisBoxClass = "CVisBox";
// A run of these characters separates like a single one, so "hall; yard" holds two names. A name
// cannot contain a space.
constexpr const char* kNeighbourDelimiters = ";\n\f, ";
const CClassRegistrar visBoxRegistrar(kVisBoxClass, CreateVisBox);

SectorData* VisBoxSectorData(const VpWorldSector* sector) {
    // A negative offset means that sectors carry no such data. Writers then do nothing, and
    // IsSectorVisible reports the sector as shown.
    if (!sector || sectorDataOffset < 0) return nullptr;
    return reinterpret_cast<SectorData*>(reinterpret_cast<uint8_t*>(const_cast<VpWorldSector*>(sector)) +
                                         sectorDataOffset);
}

void SetSectorVisible(VpWorldSector* sector, uint32_t visible) {
    if (SectorData* data = VisBoxSectorData(sector)) data->visible = visible;
}

// Copies at most the compared length of a name and terminates it.
void CopyVisBoxName(char (&to)[kVisBoxNameLength + 1], const char* from) {
    std::strncpy(to, from, kVisBoxNameLength);
    to[kVisBoxNameLength] = '\0';
}

bool Overlaps(const CVisBox& box, const VxBBox& sector) {
    // Boxes that merely touch count as overlapping: a maximum of 10 against a sector that starts
    // at 10 passes.
    return !(box.maximum.x < sector.inf.x || box.maximum.y < sector.inf.y || box.maximum.z < sector.inf.z ||
             sector.sup.x < box.minimum.x || sector.sup.y < box.minimum.y || sector.sup.z < box.minimum.z);
}

// Calls `fn`(sector, box) for every sector of the world and every box that
// overlaps it.
template <typename Fn>
void EachOverlap(VpWorld* world, CVisBoxManager& manager, Fn fn) {
    // The sector callback takes only a plain pointer and its lambda cannot capture, so the manager
    // and `fn` travel together in this struct.
    struct Walk {
        CVisBoxManager* manager;
        Fn* fn;
    } walk{&manager, &fn};
    VpWorldEachSector(
        world,
        [](VpWorldSector* sector, void* data) -> VpWorldSector* {
            auto* w = static_cast<Walk*>(data);
            for (int32_t i = 0; i < w->manager->boxCount; ++i)
                if (CVisBox* box = w->manager->boxes[i]; box && Overlaps(*box, sector->boundingBox))
                    (*w->fn)(sector, box);
            return sector;
        },
        &walk);
}

}  // namespace

// Holds bare pointers and owns none of the boxes; removing or clearing entries deletes nothing.
CVisBoxManager VisBoxManager;

CAttributeHandler* CreateVisBox(const CAttributePacket& packet) { return new CVisBox(packet); }

CVisBox::CVisBox(const CAttributePacket& packet) {
    clump = CloneClumpFromPacket(packet, this);
    VisBoxManager.AddBox(this);
}

CVisBox::~CVisBox() {
    // Comes first, so that no table and no neighbour link still leads to this box while its arrays
    // are freed.
    VisBoxManager.RemoveBox(this);
    delete[] sectors;
    delete[] neighbours;
    if (clump) DestroyClump(clump);
}

void CVisBox::HandleAttributes(const CAttributePacket& packet) {
    if (clump) HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() != kSysMatrix || c.DataSize() < sizeof(VxMatrix)) continue;
        std::memcpy(&placement, c.GetData(), sizeof(VxMatrix));
        VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr;
        // With a clump the corners follow its frame's matrix; the one from the packet serves only
        // when there is no clump or frame.
        SetCorners(frame ? frame->modelling : placement);
    }
    for (CAttributeIterator it(packet, kVisBoxClass); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        // The text must end within its data, as the readers below look for the terminator without
        // knowing the size.
        if (c.DataSize() == 0 || !memchr(c.GetString(), '\0', c.DataSize())) continue;
        if (c.GetCommandId() == 0)
            CopyVisBoxName(name, c.GetString());
        else if (c.GetCommandId() == 1)
            ReadNeighbourNames(c.GetString());
    }
}

// The box reaches 50 units times the scale to either side of its position. Only the diagonal of
// the matrix is used: a position of 200 with right.x of 2 gives 100 to 300 in x.
void CVisBox::SetCorners(const VxMatrix& m) {
    const float centre[3] = {m.pos.x, m.pos.y, m.pos.z};
    const float half[3] = {50.0f * m.right.x, 50.0f * m.up.y, 50.0f * m.at.z};
    float* lo[3] = {&minimum.x, &minimum.y, &minimum.z};
    float* hi[3] = {&maximum.x, &maximum.y, &maximum.z};
    for (int i = 0; i < 3; ++i) {
        // A negative scale swaps the two ends, so they are ordered here. Contains and Overlaps
        // rely on minimum not exceeding maximum.
        const float a = centre[i] + half[i], b = centre[i] - half[i];
        *lo[i] = a < b ? a : b;
        *hi[i] = a < b ? b : a;
    }
}

void CVisBox::ReadNeighbourNames(const char* text) {
    // Empty text keeps the present list, whereas text made of delimiters alone replaces it with an
    // empty one.
    if (!text || !*text) return;
    const size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    int32_t count = 0;
    char* rest = nullptr;
    // The first pass only counts the names, to size the array.
    for (char* t = strtok_r(copy, kNeighbourDelimiters, &rest); t;
         t = strtok_r(nullptr, kNeighbourDelimiters, &rest))
        ++count;
    // A second list replaces the first.
    delete[] neighbours;
    neighbours = count ? new VisBoxNeighbour[size_t(count)]() : nullptr;
    neighbourCount = 0;
    // strtok_r has written terminators into the copy, so the text is restored before the second
    // pass.
    std::memcpy(copy, text, length + 1);
    for (char* t = strtok_r(copy, kNeighbourDelimiters, &rest); t && neighbourCount < count;
         t = strtok_r(nullptr, kNeighbourDelimiters, &rest)) {
        CopyVisBoxName(neighbours[neighbourCount].name, t);
        // Stays null until ResolveNeighbours looks the name up; Switch passes over null links.
        neighbours[neighbourCount++].box = nullptr;
    }
    delete[] copy;
}

VisBoxNeighbour& CVisBox::Neighbour(int32_t index) {
    if (index < 0 || index >= neighbourCount) FatalError(kVisBoxFile, __LINE__, "Invalid Index");
    return neighbours[index];
}

// The faces belong to the box, so a point on a face shared by two boxes is in both.
bool CVisBox::Contains(const VxV3d& p) const {
    return minimum.x <= p.x && p.x <= maximum.x && minimum.y <= p.y && p.y <= maximum.y && minimum.z <= p.z &&
           p.z <= maximum.z;
}

// Reaches the direct neighbours but not theirs. Sectors keep no count of the boxes showing them,
// so the last write wins and hiding has to come before showing.
void CVisBox::Switch(uint32_t visible) {
    for (int32_t i = 0; i < sectorCount; ++i) SetSectorVisible(sectors[i], visible);
    for (int32_t n = 0; n < neighbourCount; ++n) {
        const CVisBox* other = neighbours[n].box;
        if (!other) continue;
        for (int32_t i = 0; i < other->sectorCount; ++i) SetSectorVisible(other->sectors[i], visible);
    }
}

void CVisBoxManager::AddBox(CVisBox* box) {
    if (boxCount >= kMaxVisBoxes) FatalError(kVisBoxFile, __LINE__, "Number Of Visibility Boxes Exceed Max");
    boxes[boxCount++] = box;
}

void CVisBoxManager::RemoveBox(CVisBox* box) {
    // Closes the gaps while keeping the order of the remaining boxes, and nulls the slots left
    // over at the end.
    auto drop = [box](CVisBox** table, int32_t& count) {
        int32_t kept = 0;
        for (int32_t i = 0; i < count; ++i)
            if (table[i] != box) table[kept++] = table[i];
        for (int32_t i = kept; i < count; ++i) table[i] = nullptr;
        count = kept;
    };
    drop(boxes, boxCount);
    drop(active, activeCount);
    for (int32_t i = 0; i < boxCount; ++i)
        for (int32_t n = 0; n < boxes[i]->neighbourCount; ++n)
            if (boxes[i]->neighbours[n].box == box) boxes[i]->neighbours[n].box = nullptr;
}

CVisBox* CVisBoxManager::FindBox(const char* name) const {
    // Case is ignored, and of several boxes with the same name the one added first is found.
    for (int32_t i = 0; i < boxCount; ++i)
        if (strncasecmp(boxes[i]->name, name, kVisBoxNameLength) == 0) return boxes[i];
    return nullptr;
}

void CVisBoxManager::ResolveNeighbours() {
    for (int32_t i = 0; i < boxCount; ++i) {
        CVisBox* box = boxes[i];
        for (int32_t n = 0; n < box->neighbourCount; ++n) {
            VisBoxNeighbour& entry = box->Neighbour(n);
            entry.box = FindBox(entry.name);
            if (!entry.box) FatalError(kVisBoxFile, __LINE__, "Could not find visibility box");
        }
    }
}

void CVisBoxManager::BuildSectorLists() {
    VpWorld* world = currentWorld;
    if (!world) return;
    // The first walk only counts, so that each list can be allocated at its exact size.
    EachOverlap(world, *this, [](VpWorldSector*, CVisBox* box) { ++box->sectorCount; });
    for (int32_t i = 0; i < boxCount; ++i) {
        CVisBox* box = boxes[i];
        if (box->sectors) FatalError(kVisBoxFile, __LINE__, "Sector List Already Created");
        if (box->sectorCount) box->sectors = new VpWorldSector*[size_t(box->sectorCount)];
        // Reused as the write position of the second walk, which brings it back to the same count.
        box->sectorCount = 0;
    }
    EachOverlap(world, *this, [](VpWorldSector* sector, CVisBox* box) {
        // A sector inside several boxes is listed by each of them. All start hidden until Update
        // finds a box around the point.
        SetSectorVisible(sector, 0);
        box->sectors[box->sectorCount++] = sector;
    });
}

void CVisBoxManager::Update(const VxV3d& point) {
    CVisBox* previous = nullptr;
    if (activeCount == 1) {
        // A single active box is not hidden yet, since the point is often still inside it alone
        // and nothing then needs writing.
        previous = active[0];
    } else {
        for (int32_t i = 0; i < activeCount; ++i) active[i]->Switch(0);
    }
    activeCount = 0;
    for (int32_t i = 0; i < boxCount; ++i) {
        if (!boxes[i]->Contains(point)) continue;
        if (activeCount >= kMaxActiveVisBoxes)
            FatalError(kVisBoxFile, __LINE__, "Exceed Max Active Visibility Boxes");
        active[activeCount++] = boxes[i];
    }
    if (activeCount == 1 && active[0] == previous) return;
    // Hidden before the new boxes are shown. On going from A alone to A and B, A's sectors go to 0
    // and then back to 1, so those they share end up shown.
    if (previous) previous->Switch(0);
    for (int32_t i = 0; i < activeCount; ++i) active[i]->Switch(1);
}

void CVisBoxManager::Clear() {
    // Boxes that outlive this call are simply forgotten; their destructors later find nothing to
    // remove. The sectors' visibility words stay as they are.
    boxCount = activeCount = 0;
    std::fill(std::begin(boxes), std::end(boxes), nullptr);
    std::fill(std::begin(active), std::end(active), nullptr);
}

}  // namespace VXS::VISBOX

void InitVisBoxes() {
    VXS::VISBOX::VisBoxManager.ResolveNeighbours();
    VXS::VISBOX::VisBoxManager.BuildSectorLists();
}

void UpdateVisBoxes(const VxV3d& point) { VXS::VISBOX::VisBoxManager.Update(point); }

void ClearVisBoxes() { VXS::VISBOX::VisBoxManager.Clear(); }

uint32_t IsSectorVisible(const VpWorldSector* sector) {
    const SectorData* data = VXS::VISBOX::VisBoxSectorData(sector);
    return data ? data->visible : 1;
}

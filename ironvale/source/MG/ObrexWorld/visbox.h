// Visibility boxes: axis-aligned boxes placed as "CVisBox" entities, each
// with a name and the names of its neighbouring boxes. At the level start
// every sector of the current world that overlaps a box is attached to it
// and hidden; each running tick the hero's position selects the boxes that
// hold it (at most five), whose sectors and their neighbours' sectors are
// shown. Sectors in no box are never hidden. Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "plcore/vxmatrix.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;
struct VpWorldSector;

namespace VXS::VISBOX {

constexpr int kMaxVisBoxes = 32;
constexpr int kMaxActiveVisBoxes = 5;
// Names are compared on at most this many characters.
constexpr int kVisBoxNameLength = 32;

class CVisBox;

struct VisBoxNeighbour {
    char name[kVisBoxNameLength + 1];  // always terminated
    CVisBox* box;                      // resolved at the level start
};

class CVisBox : public CSystemCommands, public CAttributeHandler, public CEventHandler {
public:
    explicit CVisBox(const CAttributePacket& packet);
    ~CVisBox() override;
    CVisBox(const CVisBox&) = delete;
    CVisBox& operator=(const CVisBox&) = delete;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}

    // Replaces the neighbour list by the names in `text`, separated by any
    // run of ';', line feed, form feed, ',' and ' '; null or "" changes
    // nothing.
    void ReadNeighbourNames(const char* text);
    // The neighbour at `index`; "Invalid Index" when out of range.
    VisBoxNeighbour& Neighbour(int32_t index);
    bool Contains(const VxV3d& point) const;
    // Sets the visibility word of this box's sectors and its neighbours'.
    void Switch(uint32_t visible);

    int32_t sectorCount = 0;
    VpWorldSector** sectors = nullptr;
    int32_t neighbourCount = 0;
    VisBoxNeighbour* neighbours = nullptr;
    VxV3d maximum{0, 0, 0};
    VxV3d minimum{0, 0, 0};
    VxMatrix placement{};
    char name[kVisBoxNameLength + 1] = {};  // always terminated
    VpClump* clump = nullptr;

private:
    void SetCorners(const VxMatrix& m);
};

class CVisBoxManager {
public:
    CVisBoxManager() = default;
    virtual ~CVisBoxManager() = default;
    CVisBoxManager(const CVisBoxManager&) = delete;
    CVisBoxManager& operator=(const CVisBoxManager&) = delete;

    // "Number Of Visibility Boxes Exceed Max" for the 33rd.
    void AddBox(CVisBox* box);
    // Forgets a box that goes before the clean-up: out of both tables and
    // out of every neighbour entry that points at it.
    void RemoveBox(CVisBox* box);
    // The first box, in table order, of that name regardless of case.
    CVisBox* FindBox(const char* name) const;
    void ResolveNeighbours();
    void BuildSectorLists();
    void Update(const VxV3d& point);
    void Clear();

    int32_t boxCount = 0;
    CVisBox* boxes[kMaxVisBoxes] = {};
    int32_t activeCount = 0;
    CVisBox* active[kMaxActiveVisBoxes] = {};
};

extern CVisBoxManager VisBoxManager;

CAttributeHandler* CreateVisBox(const CAttributePacket& packet);

}  // namespace VXS::VISBOX

// Resolves the neighbours and attaches the current world's sectors to the
// boxes; at the level start, after the level is loaded.
void InitVisBoxes();
// The hero's position, every running tick.
void UpdateVisBoxes(const VxV3d& point);
// Forgets every box; at the level clean-up.
void ClearVisBoxes();
// The sector's visibility word: nonzero when it is drawn.
uint32_t IsSectorVisible(const VpWorldSector* sector);

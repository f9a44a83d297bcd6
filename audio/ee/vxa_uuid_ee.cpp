// Identifier copies, random identifiers and their text form.
#include "vxa_uuid_ee.h"

#include <cstring>
#include <utility>

#include "vxa_core_ee.h"
#include "vxa_random.h"

namespace ee {

VxaUniqueID* VxaUniqueIDCopyName(VxaUniqueID* id, const char* name) {
    // The old name goes first, so the new one must not point into it.
    _vxaUniqueIDFreeName(id);
    if (!name) return id;
    const size_t n = _vxaStrLen(name) + 1;
    auto* copy = static_cast<char*>(_vxaMalloc(n));
    if (!copy) return nullptr;
    memcpy(copy, name, n);
    id->name = copy;
    // Set after the copy is stored, so the flag marks a name the record owns.
    id->flags |= 2;
    return id;
}

VxaUniqueID* VxaUniqueIDCopyUUID(VxaUniqueID* id, const VxaUUID* uuid) {
    _vxaUniqueIDFreeUUID(id);
    if (!uuid) return id;
    VxaUUID* copy = _vxaUniqueIDNewUUID(uuid);
    if (!copy) return nullptr;
    id->uuid = copy;
    id->flags |= 1;
    return id;
}

// The pointer test settles two nulls as equal before _vxaStrCmp is called.
int VxaNameCompare(const char* a, const char* b) { return a == b ? 0 : _vxaStrCmp(a, b); }

void VxaUUIDCreate(VxaUUID* uuid) {
    uint32_t words[4];
    for (uint32_t& w : words) w = uint32_t(IGNRAW());
    memcpy(uuid, words, sizeof *uuid);
    // Keeps 12 random bits under version 3, 0xABCD becoming 0x3BCD; the next line sets the top two
    // bits to 10, 0xFF becoming 0xBF.
    uuid->d3 = uint16_t((uuid->d3 & 0x0FFF) | 0x3000);
    uuid->d4[0] = uint8_t((uuid->d4[0] & 0x3F) | 0x80);
}

void VxaUUIDToText(const VxaUUID* u, char text[kVxaUUIDTextSize]) {
    // Every field has its fixed width: 36 characters and the end.
    _vxaSprintf(text, "%8.8x-%4.4x-%4.4x-%2.2x%2.2x-%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x", u->d1, unsigned(u->d2),
                unsigned(u->d3), u->d4[0], u->d4[1], u->d4[2], u->d4[3], u->d4[4], u->d4[5], u->d4[6],
                u->d4[7]);
}

void VxaUUIDCreateText(char text[kVxaUUIDTextSize]) {
    VxaUUID u;
    VxaUUIDCreate(&u);
    VxaUUIDToText(&u, text);
}

namespace {

// One byte from two counted hexadecimal characters; "-" is passed over.
uint8_t _vxaHexPairParse(const char** cursor) {
    int digits = 0;
    uint8_t value = 0;
    while (**cursor && digits < 2) {
        const char ch = *(*cursor)++;
        if (ch == '-') continue;
        int nibble = 0;
        // A '0' and characters that are not hexadecimal keep the 0 set above but still count as a
        // digit.
        if (ch >= '1' && ch <= '9') nibble = ch - '0';
        if (ch >= 'A' && ch <= 'F') nibble = ch - 'A' + 10;
        value = uint8_t(value << 4 | nibble);
        ++digits;
    }
    // A lone last digit is the high half: "7" gives 0x70.
    return uint8_t(digits == 1 ? value << 4 : value);
}

}  // namespace

VxaUUID* VxaUUIDFromText(const char* text, VxaUUID* uuid) {
    char copy[48];
    size_t n = 0;
    while (n < sizeof copy - 1 && text[n]) ++n;
    memcpy(copy, text, n);
    copy[n] = 0;
    // The pair parser knows capitals only, while VxaUUIDToText writes small letters.
    _vxaStrUpr(copy);
    uint8_t bytes[16];
    memcpy(bytes, uuid, sizeof bytes);
    const char* cursor = copy;
    for (int i = 0; i < 16 && *cursor; ++i) bytes[i] = _vxaHexPairParse(&cursor);
    // Text has the high byte first, d1 to d3 are stored low byte first: "218f5715" is read as 21
    // 8f 57 15 and swapped to 15 57 8f 21. d4 keeps the text's order.
    std::swap(bytes[0], bytes[3]);
    std::swap(bytes[1], bytes[2]);
    std::swap(bytes[4], bytes[5]);
    std::swap(bytes[6], bytes[7]);
    memcpy(uuid, bytes, sizeof *uuid);
    return uuid;
}

}  // namespace ee

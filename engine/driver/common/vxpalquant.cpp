#include "driver/common/vxpalquant.h"

#include <cstring>

#include "plcore/vxengine.h"
#include "vximage.h"

union VxPalQuantNode {
    VxPalQuantNode *child[16];
    struct Leaf {
        VxReal weight;
        VxReal sum[4];
        VxReal sumSquares;
        VxUInt8 index;
    } leaf;
};

namespace {

VxUInt8 treeDepth = 5;
uint64_t spread[128];

struct Moments {
    VxReal weight = 0;
    VxReal sum[4] = {0, 0, 0, 0};
    VxReal sumSquares = 0;
};

constexpr VxReal inv255 = 1.0f / 255.0f;
constexpr VxReal meanScale = 255.99989318847656f;

VxPalQuantNode *newNode(VxPalQuant *q, bool leaf)
{
    auto *n = static_cast<VxPalQuantNode *>(_vxFreeListEntryAlloc(q->nodes));
    if (n == nullptr) {
        return nullptr;
    }
    std::memset(n, 0, sizeof(*n));
    if (leaf) {
        n->leaf.index = 0xFF;
    }
    return n;
}

uint64_t pathOf(const VxUInt8 *c)
{
    VxInt32 shift = 8 - treeDepth;
    return (spread[c[0] >> shift] << 3) | (spread[c[1] >> shift] << 2) |
           (spread[c[2] >> shift] << 1) | spread[c[3] >> shift];
}

const VxUInt8 *colourAt(const VxImage *image, const VxUInt8 *row, VxInt32 x)
{
    if (image->depth == 32) {
        return row + 4 * x;
    }
    VxUInt8 index = image->depth == 4 ? VxUInt8(row[x] & 0x0F) : row[x];
    return image->palette + 4 * index;
}

bool supported(const VxImage *image)
{
    return image->depth == 32 ||
           ((image->depth == 4 || image->depth == 8) && image->palette != nullptr);
}

// Whether the cell [corner, corner + 2^level) meets the box on every channel.
bool meets(const VxUInt8 corner[4], VxInt32 level, const VxPalQuantBox &box)
{
    for (int c = 0; c < 4; c++) {
        if (VxInt32(corner[c]) >= box.max[c] || VxInt32(corner[c]) + (1 << level) <= box.min[c]) {
            return false;
        }
    }
    return true;
}

template <typename Visit>
void walkBox(VxPalQuantNode *node, const VxUInt8 corner[4], VxInt32 level, const VxPalQuantBox &box,
             Visit &visit)
{
    if (node == nullptr || !meets(corner, level, box)) {
        return;
    }
    if (level == 0) {
        visit(node);
        return;
    }
    for (int i = 0; i < 16; i++) {
        VxUInt8 childCorner[4];
        for (int c = 0; c < 4; c++) {
            VxInt32 bit = (i >> (3 - c)) & 1;
            childCorner[c] = VxUInt8(corner[c] + (bit << (level - 1)));
        }
        walkBox(node->child[i], childCorner, level - 1, box, visit);
    }
}

Moments _vxPalQuantBoxMoments(VxPalQuant *q, const VxPalQuantBox &box)
{
    Moments m;
    auto add = [&m](VxPalQuantNode *leaf) {
        m.weight += leaf->leaf.weight;
        for (int c = 0; c < 4; c++) {
            m.sum[c] += leaf->leaf.sum[c];
        }
        m.sumSquares += leaf->leaf.sumSquares;
    };
    const VxUInt8 origin[4] = {0, 0, 0, 0};
    walkBox(q->root, origin, treeDepth, box, add);
    return m;
}

// Gives every leaf inside the box the palette index.
void _vxPalQuantTagBox(VxPalQuant *q, const VxPalQuantBox &box, VxUInt8 index)
{
    auto tag = [index](VxPalQuantNode *leaf) { leaf->leaf.index = index; };
    const VxUInt8 origin[4] = {0, 0, 0, 0};
    walkBox(q->root, origin, treeDepth, box, tag);
}

VxReal sumOfSquares(const Moments &m)
{
    return m.sum[0] * m.sum[0] + m.sum[1] * m.sum[1] + m.sum[2] * m.sum[2] + m.sum[3] * m.sum[3];
}

VxReal variance(VxPalQuant *q, const VxPalQuantBox &box)
{
    Moments m = _vxPalQuantBoxMoments(q, box);
    return m.weight > 0 ? m.sumSquares - sumOfSquares(m) / m.weight : 0.0f;
}

VxReal _vxPalQuantBestCut(VxPalQuant *q, const VxPalQuantBox &box, int channel, VxInt32 *position)
{
    Moments total = _vxPalQuantBoxMoments(q, box);
    VxReal best = 0.0f;
    bool havePrevious = false;
    VxReal previous = 0.0f;
    *position = box.min[channel];
    for (VxInt32 p = box.min[channel]; p < box.max[channel]; p++) {
        VxPalQuantBox lowBox = box;
        lowBox.max[channel] = VxUInt8(p);
        Moments low = _vxPalQuantBoxMoments(q, lowBox);
        Moments high;
        high.weight = total.weight - low.weight;
        for (int c = 0; c < 4; c++) {
            high.sum[c] = total.sum[c] - low.sum[c];
        }
        if (!(low.weight > 0) || !(high.weight > 0)) {
            continue;
        }
        VxReal score = sumOfSquares(low) / low.weight + sumOfSquares(high) / high.weight;
        if (score > best) {
            best = score;
            *position = p;
        } else if (havePrevious && score < previous) {
            break;
        }
        havePrevious = true;
        previous = score;
    }
    return best;
}

bool _vxPalQuantSplitBox(VxPalQuant *q, VxPalQuantBox *box, VxPalQuantBox *newBox)
{
    VxReal scores[4];
    VxInt32 cuts[4];
    int bestChannel = -1;
    for (int c = 0; c < 4; c++) {
        scores[c] = _vxPalQuantBestCut(q, *box, c, &cuts[c]);
        if (scores[c] > 0 && (bestChannel < 0 || scores[c] > scores[bestChannel])) {
            bestChannel = c;
        }
    }
    if (bestChannel < 0) {
        return false;
    }
    *newBox = *box;
    newBox->min[bestChannel] = VxUInt8(cuts[bestChannel]);
    box->max[bestChannel] = VxUInt8(cuts[bestChannel]);
    return true;
}

void writeMean(VxUInt8 *entry, const Moments &m)
{
    VxReal factor = m.weight != 0 ? meanScale / m.weight : 0.0f;
    for (int c = 0; c < 4; c++) {
        entry[c] = VxUInt8(VxInt32(m.sum[c] * factor));
    }
}

void assignLeaves(VxPalQuantNode *node, VxInt32 level, VxUInt8 *palette, VxInt32 *next)
{
    if (node == nullptr) {
        return;
    }
    if (level == 0) {
        node->leaf.index = VxUInt8(*next);
        Moments m;
        m.weight = node->leaf.weight;
        std::memcpy(m.sum, node->leaf.sum, sizeof(m.sum));
        writeMean(palette + 4 * *next, m);
        (*next)++;
        return;
    }
    for (VxPalQuantNode *child : node->child) {
        assignLeaves(child, level - 1, palette, next);
    }
}

VxInt32 countLeaves(VxPalQuantNode *node, VxInt32 level)
{
    if (node == nullptr) {
        return 0;
    }
    if (level == 0) {
        return 1;
    }
    VxInt32 n = 0;
    for (VxPalQuantNode *child : node->child) {
        n += countLeaves(child, level - 1);
    }
    return n;
}

void freeTree(VxPalQuant *q, VxPalQuantNode *node, VxInt32 level)
{
    if (node == nullptr) {
        return;
    }
    if (level > 0) {
        for (VxPalQuantNode *child : node->child) {
            freeTree(q, child, level - 1);
        }
    }
    _vxFreeListEntryFree(q->nodes, node);
}

} // namespace

VxBool _vxPalQuantSetDepth(VxUInt8 depth)
{
    if (depth > 7) {
        return 0;
    }
    treeDepth = depth;
    return 1;
}

VxUInt8 _vxPalQuantGetDepth() { return treeDepth; }

VxBool _vxPalQuantInit(VxPalQuant *quant)
{
    for (VxInt32 v = 0; v < (1 << treeDepth); v++) {
        uint64_t s = 0;
        for (VxInt32 j = 0; j < treeDepth; j++) {
            if (v & (1 << j)) {
                s |= uint64_t(1) << (4 * (treeDepth - 1 - j));
            }
        }
        spread[v] = s;
    }
    quant->boxes = static_cast<VxPalQuantBox *>(_vxCalloc(256, sizeof(VxPalQuantBox)));
    quant->variances = static_cast<VxReal *>(_vxCalloc(256, sizeof(VxReal)));
    quant->nodes = VxFreeListCreate(sizeof(VxPalQuantNode), 64, alignof(VxPalQuantNode));
    quant->root = nullptr;
    if (quant->boxes == nullptr || quant->variances == nullptr || quant->nodes == nullptr ||
        (quant->root = newNode(quant, treeDepth == 0)) == nullptr) {
        _vxPalQuantTerm(quant);
        return 0;
    }
    return 1;
}

void _vxPalQuantAddImage(VxPalQuant *quant, const VxImage *image, VxReal weight)
{
    if (!supported(image)) {
        return;
    }
    for (VxInt32 y = 0; y < image->height; y++) {
        const VxUInt8 *row = image->pixels + size_t(y) * size_t(image->stride);
        for (VxInt32 x = 0; x < image->width; x++) {
            const VxUInt8 *c = colourAt(image, row, x);
            uint64_t path = pathOf(c);
            VxPalQuantNode *node = quant->root;
            for (VxInt32 level = 0; level < treeDepth; level++) {
                VxPalQuantNode *&child = node->child[path & 15];
                if (child == nullptr) {
                    child = newNode(quant, level == treeDepth - 1);
                    if (child == nullptr) {
                        return;
                    }
                }
                node = child;
                path >>= 4;
            }
            VxReal ch[4];
            for (int k = 0; k < 4; k++) {
                ch[k] = VxReal(c[k]) * inv255;
            }
            node->leaf.weight += weight;
            for (int k = 0; k < 4; k++) {
                node->leaf.sum[k] += ch[k] * weight;
            }
            VxReal sq = 0;
            for (int k = 0; k < 4; k++) {
                sq += (ch[k] * weight) * (ch[k] * weight);
            }
            node->leaf.sumSquares += weight * sq;
        }
    }
}

VxInt32 _vxPalQuantResolvePalette(VxUInt8 *palette, VxInt32 count, VxPalQuant *quant)
{
    if (count > 256) {
        count = 256;
    }
    VxInt32 leaves = countLeaves(quant->root, treeDepth);
    if (count >= leaves) {
        VxInt32 next = 0;
        assignLeaves(quant->root, treeDepth, palette, &next);
        std::memset(palette + 4 * leaves, 0, size_t(4 * (count - leaves)));
        return leaves;
    }
    VxPalQuantBox *boxes = quant->boxes;
    VxReal *variances = quant->variances;
    const VxUInt8 top = VxUInt8(1 << treeDepth);
    boxes[0] = VxPalQuantBox{{0, 0, 0, 0}, {top, top, top, top}};
    variances[0] = variance(quant, boxes[0]);
    VxInt32 made = 1;
    while (made < count) {
        VxInt32 chosen = -1;
        for (VxInt32 i = 0; i < made; i++) {
            if (variances[i] > 0 && (chosen < 0 || variances[i] > variances[chosen])) {
                chosen = i;
            }
        }
        if (chosen < 0) {
            break;
        }
        if (_vxPalQuantSplitBox(quant, &boxes[chosen], &boxes[made])) {
            variances[chosen] = variance(quant, boxes[chosen]);
            variances[made] = variance(quant, boxes[made]);
            made++;
        } else {
            variances[chosen] = 0;
        }
    }
    for (VxInt32 i = 0; i < count; i++) {
        _vxPalQuantTagBox(quant, boxes[i], VxUInt8(i));
        writeMean(palette + 4 * i, _vxPalQuantBoxMoments(quant, boxes[i]));
    }
    return count;
}

void _vxPalQuantMatchImage(VxUInt8 *destination, VxInt32 destinationStride, VxInt32 bits,
                           VxBool packNibbles, VxPalQuant *quant, const VxImage *image)
{
    if (!supported(image)) {
        return;
    }
    bool pack = bits == 4 && packNibbles;
    for (VxInt32 y = 0; y < image->height; y++) {
        const VxUInt8 *row = image->pixels + size_t(y) * size_t(image->stride);
        VxUInt8 *out = destination + size_t(y) * size_t(destinationStride);
        for (VxInt32 x = 0; x < image->width; x++) {
            uint64_t path = pathOf(colourAt(image, row, x));
            VxPalQuantNode *node = quant->root;
            for (VxInt32 level = 0; level < treeDepth && node != nullptr; level++) {
                node = node->child[path & 15];
                path >>= 4;
            }
            // A colour that was never added has no leaf: it takes entry 0.
            VxUInt8 index = node != nullptr ? node->leaf.index : 0;
            if (pack) {
                VxUInt8 &byte = out[x >> 1];
                byte = (x & 1) ? VxUInt8((byte & 0x0F) | (index << 4))
                               : VxUInt8((byte & 0xF0) | (index & 0x0F));
            } else {
                out[x] = index;
            }
        }
    }
}

void _vxPalQuantTerm(VxPalQuant *quant)
{
    if (quant->nodes != nullptr) {
        freeTree(quant, quant->root, treeDepth);
        VxFreeListDestroy(quant->nodes);
    }
    quant->root = nullptr;
    quant->nodes = nullptr;
    if (quant->boxes != nullptr) {
        _vxFree(quant->boxes);
    }
    if (quant->variances != nullptr) {
        _vxFree(quant->variances);
    }
    quant->boxes = nullptr;
    quant->variances = nullptr;
}

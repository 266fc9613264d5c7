/*
 * Reduces an image to at most maxColors colours with an octree over RGB space. classify walks each
 * run of pixels down the tree, adding the run's scaled count to the weight of every node on its
 * path and its colour totals to the deepest node. reduce then repeatedly prunes the lightest nodes
 * into their parents until few enough nodes hold pixels. assignEntries turns each remaining node's
 * mean colour into a colormap entry and reuses weight as the entry's index, and every run then
 * takes the closest entry in the subtree of its node's parent. Nodes come from malloc'd blocks
 * chained through previous, which ColorCube's destructor frees together.
 */
#include "server/builtins/image/color_quantizer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxTreeDepth = 8;
constexpr size_t kNodesPerBlock = 2048;
// When classify finds more nodes than this, it merges the deepest level into its parents and
// lowers the depth by one before the next run.
constexpr size_t kMaxNodes = 266817;

struct CubeNode {
    CubeNode* parent;
    CubeNode* child[8];
    // The node's slot in its parent's child array, from 0 to 7 as childId computes it.
    uint8_t id;
    uint8_t level;
    // Holds one bit per child that is present.
    uint8_t mask;
    uint8_t midRed, midGreen, midBlue;
    uint32_t weight;  // after reduction: the node's colormap index
    // The number of pixels whose colour ends at this node, including those merged into it from
    // pruned children.
    uint64_t unique;
    uint64_t totalRed, totalGreen, totalBlue;
};

struct NodeBlock {
    NodeBlock* previous;
    CubeNode nodes[kNodesPerBlock];
};

struct ColorCube {
    CubeNode* root = nullptr;
    int depth = kMaxTreeDepth;
    uint64_t colors = 0;
    size_t nodes = 0;
    NodeBlock* block = nullptr;
    size_t freeNodes = 0;
    int shift[kMaxTreeDepth + 1] = {};
    uint32_t squares[511] = {};  // d x d for d from -255 to 255, at d + 255
    uint32_t pruningThreshold = 0;
    uint32_t nextThreshold = 1;
    // The closest-colour search.
    int targetRed = 0, targetGreen = 0, targetBlue = 0;
    uint32_t bestDistance = 0;
    uint32_t bestIndex = 0;
    ColormapEntry* colormap = nullptr;
    uint32_t mapped = 0;

    ~ColorCube() {
        while (block != nullptr) {
            NodeBlock* previous = block->previous;
            std::free(block);
            block = previous;
        }
    }
};

CubeNode* newNode(ColorCube& cube, CubeNode* parent, int id, int level) {
    if (cube.freeNodes == 0) {
        NodeBlock* block = static_cast<NodeBlock*>(std::malloc(sizeof(NodeBlock)));
        if (block == nullptr)
            return nullptr;
        block->previous = cube.block;
        cube.block = block;
        cube.freeNodes = kNodesPerBlock;
    }
    // Nodes are taken from the front of the newest block; pruned nodes are not reused, and their
    // memory returns only when the cube is destroyed.
    CubeNode* node = &cube.block->nodes[kNodesPerBlock - cube.freeNodes];
    --cube.freeNodes;
    std::memset(node, 0, sizeof(CubeNode));
    // The root is its own parent, which pruneChild and reduce test so that they leave it in place.
    node->parent = parent != nullptr ? parent : node;
    node->id = static_cast<uint8_t>(id);
    node->level = static_cast<uint8_t>(level);
    ++cube.nodes;
    return node;
}

// Bit 0 is set for red, bit 1 for green and bit 2 for blue, each when the channel lies above the
// node's midpoint; with every midpoint at 128, the colour (200, 50, 130) gives 1 | 0 | 4 = 5.
int childId(const CubeNode* node, int red, int green, int blue) {
    return (red > node->midRed ? 1 : 0) | (green > node->midGreen ? 2 : 0) |
           (blue > node->midBlue ? 4 : 0);
}

// Folds a subtree into its parent from the bottom up: the children merge into the node first, then
// the node's counts and totals move to the parent and its slot and mask bit are cleared.
void pruneChild(ColorCube& cube, CubeNode* node) {
    for (CubeNode* child : node->child)
        if (child != nullptr)
            pruneChild(cube, child);
    CubeNode* parent = node->parent;
    if (parent == node)
        return;  // the root stays
    parent->mask = static_cast<uint8_t>(parent->mask & ~(1u << node->id));
    parent->child[node->id] = nullptr;
    parent->unique += node->unique;
    parent->totalRed += node->totalRed;
    parent->totalGreen += node->totalGreen;
    parent->totalBlue += node->totalBlue;
    --cube.nodes;
}

void pruneLevel(ColorCube& cube, CubeNode* node) {
    for (CubeNode* child : node->child)
        if (child != nullptr)
            pruneLevel(cube, child);
    if (node->level == cube.depth)
        pruneChild(cube, node);
}

// Returns false when a node cannot be allocated.
bool classify(ColorCube& cube, const ImageStruct* image) {
    for (size_t i = 0; i < image->packets; ++i) {
        const RunPacket& packet = image->pixels[i];
        // packet.length counts the pixels beyond the first, so a run of length 0 is one pixel.
        uint64_t count = static_cast<uint64_t>(packet.length) + 1;
        if (cube.nodes > kMaxNodes) {
            pruneLevel(cube, cube.root);
            --cube.depth;
        }
        CubeNode* node = cube.root;
        for (int level = 1; level <= cube.depth; ++level) {
            int id = childId(node, packet.red, packet.green, packet.blue);
            if (node->child[id] == nullptr) {
                CubeNode* child = newNode(cube, node, id, level);
                if (child == nullptr)
                    return false;
                // Each level halves the step around the parent's midpoint: from the root's 128 a
                // level-1 child sits at 64 or 192, and at level 8 the step is 0.
                int half = (1 << (8 - level)) >> 1;
                child->midRed = static_cast<uint8_t>(node->midRed + ((id & 1) ? half : -half));
                child->midGreen = static_cast<uint8_t>(node->midGreen + ((id & 2) ? half : -half));
                child->midBlue = static_cast<uint8_t>(node->midBlue + ((id & 4) ? half : -half));
                node->child[id] = child;
                node->mask = static_cast<uint8_t>(node->mask | (1u << id));
                if (level == cube.depth)
                    ++cube.colors;
            }
            node = node->child[id];
            node->weight += static_cast<uint32_t>(count << cube.shift[level]);
        }
        node->unique += count;
        node->totalRed += count * packet.red;
        node->totalGreen += count * packet.green;
        node->totalBlue += count * packet.blue;
    }
    return true;
}

void reduce(ColorCube& cube, CubeNode* node) {
    for (CubeNode* child : node->child)
        if (child != nullptr)
            reduce(cube, child);
    // Recounts the nodes that hold pixels, records the smallest weight seen as the next threshold,
    // and prunes every non-root node at or below the current threshold.
    if (node->unique > 0)
        ++cube.colors;
    if (node->weight < cube.nextThreshold)
        cube.nextThreshold = node->weight;
    if (node->weight <= cube.pruningThreshold && node->parent != node)
        pruneChild(cube, node);
}

void countColors(const CubeNode* node, uint64_t& count) {
    for (const CubeNode* child : node->child)
        if (child != nullptr)
            countColors(child, count);
    if (node->unique > 0)
        ++count;
}

void assignEntries(ColorCube& cube, CubeNode* node) {
    for (CubeNode* child : node->child)
        if (child != nullptr)
            assignEntries(cube, child);
    if (node->unique == 0)
        return;
    ColormapEntry& entry = cube.colormap[cube.mapped];
    uint64_t half = node->unique / 2;
    // Each entry is the node's mean colour, rounded to nearest by adding half the count: totals of
    // 301 over 2 pixels give (301 + 1) / 2 = 151.
    entry.red = static_cast<uint8_t>((node->totalRed + half) / node->unique);
    entry.green = static_cast<uint8_t>((node->totalGreen + half) / node->unique);
    entry.blue = static_cast<uint8_t>((node->totalBlue + half) / node->unique);
    // From here on, weight holds the entry's index, which closestColor and the final loop read.
    node->weight = cube.mapped++;
}

void closestColor(ColorCube& cube, const CubeNode* node) {
    for (const CubeNode* child : node->child)
        if (child != nullptr)
            closestColor(cube, child);
    if (node->unique == 0)
        return;
    const ColormapEntry& entry = cube.colormap[node->weight];
    uint32_t distance = cube.squares[entry.red - cube.targetRed + 255] +
                        cube.squares[entry.green - cube.targetGreen + 255] +
                        cube.squares[entry.blue - cube.targetBlue + 255];
    if (distance < cube.bestDistance) {
        cube.bestDistance = distance;
        cube.bestIndex = node->weight;
    }
}

int bitLength(uint64_t value) {
    int bits = 0;
    while (value != 0) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

// An allocation failure is reported on stderr and the call returns 0; the cube's destructor still
// frees the node blocks.
void failed() {
    std::fputs("Unable to quantize image,Memory allocation failed\n", stderr);
}

}  // namespace

int QuantizeColors(ImageStruct* image, unsigned int maxColors, int depth, int /*dither*/,
                   int /*colorspace*/, int /*optimal*/) {
    if (image == nullptr)
        return 0;
    // maxColors is clamped to 1..65535, since each packet's index is stored in 16 bits.
    if (maxColors > 65535)
        maxColors = 65535;
    if (maxColors < 1)
        maxColors = 1;
    ColorCube cube;
    cube.depth = depth < 1 ? 1 : (depth > kMaxTreeDepth ? kMaxTreeDepth : depth);
    // For a 100 x 100 image, 10000 needs 14 bits, so the shift runs from 18 at level 0 down to 10
    // at level 8; a pixel weighs less at deeper levels, so deep nodes fall below the pruning
    // threshold first.
    int shift = 32 - bitLength(static_cast<uint64_t>(image->rows) * image->columns);
    for (int level = 0; level <= kMaxTreeDepth; ++level) {
        cube.shift[level] = shift > 0 ? shift : 0;
        --shift;
    }
    for (int d = -255; d <= 255; ++d)
        cube.squares[d + 255] = static_cast<uint32_t>(d * d);
    cube.root = newNode(cube, nullptr, 0, 0);
    if (cube.root == nullptr) {
        failed();
        return 0;
    }
    cube.root->midRed = cube.root->midGreen = cube.root->midBlue = 128;
    // classify starts adding weight at level 1, so the root keeps this largest value, and reduce's
    // next threshold starts just below it.
    cube.root->weight = 0xFFFFFFFFu;  // never pruned

    // Runs are classified once with their pixel count.
    if (isExpanded(image))
        PackPixelRuns(image);
    if (!classify(cube, image)) {
        failed();
        return 0;
    }

    while (cube.colors > maxColors) {
        // Each pass prunes up to the smallest weight left by the previous pass, so the threshold
        // rises until at most maxColors nodes hold pixels.
        cube.pruningThreshold = cube.nextThreshold;
        cube.nextThreshold = cube.root->weight - 1;
        cube.colors = 0;
        reduce(cube, cube.root);
    }

    uint64_t entries = 0;
    // Entries are counted after reduction, so the colormap holds exactly one entry per node that
    // still has pixels; allocating at least one keeps calloc's request above zero.
    countColors(cube.root, entries);
    cube.colormap =
        static_cast<ColormapEntry*>(std::calloc(entries > 0 ? entries : 1, sizeof(ColormapEntry)));
    if (cube.colormap == nullptr) {
        failed();
        return 0;
    }
    assignEntries(cube, cube.root);

    for (size_t i = 0; i < image->packets; ++i) {
        RunPacket& packet = image->pixels[i];
        const CubeNode* node = cube.root;
        // A run's colour is followed down only as far as the reduced tree still reaches.
        for (int level = 1; level <= cube.depth; ++level) {
            int id = childId(node, packet.red, packet.green, packet.blue);
            if (node->child[id] == nullptr)
                break;
            node = node->child[id];
        }
        cube.targetRed = packet.red;
        cube.targetGreen = packet.green;
        cube.targetBlue = packet.blue;
        cube.bestDistance = 196608;  // above any distance of two colours
        cube.bestIndex = 0;
        // The search covers the subtree of that node's parent, so a colour is matched among nearby
        // entries rather than the whole map; for the root, the parent is the root itself.
        closestColor(cube, node->parent);
        packet.index = static_cast<uint16_t>(cube.bestIndex);
    }

    // The image takes ownership of the new colormap in place of its old one, is marked as a
    // palette image of cube.mapped colours, and loses its stored signature.
    std::free(image->colormap);
    image->colormap = cube.colormap;
    image->colors = static_cast<unsigned int>(cube.mapped);
    image->storageClass = PSEUDO_CLASS;
    image->matte = 0;
    std::free(image->signature);
    image->signature = nullptr;
    return 1;
}

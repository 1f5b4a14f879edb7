// Centroid linkage with the generic nearest-neighbour-candidate algorithm:
// every node keeps a candidate among the lower node ids and its distance as a
// lower bound in a binary min-heap; a candidate that was merged away is only
// recomputed when its node reaches the top. Centroids are stored instead of a
// distance matrix, so memory grows with N * D rather than N^2.

#include "velora/diarizer/clustering/fastcluster/fastcluster.h"

#include "platform/dsp/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Distances are summed element by element in index order with fused
// multiply-adds, so every machine gets the same bits; the FMA clone uses the
// hardware instruction where it exists instead of the slow library routine.
// Several distances run side by side to hide the latency of one chain.
TAMO_TARGET_CLONES("fma", "default")
void squaredDistances(const double* from, const double* const* rows, std::size_t count, std::size_t dimension,
                      double* out) {
    std::size_t b = 0;
    for (; b + 8 <= count; b += 8) {
        const double* r0 = rows[b];
        const double* r1 = rows[b + 1];
        const double* r2 = rows[b + 2];
        const double* r3 = rows[b + 3];
        const double* r4 = rows[b + 4];
        const double* r5 = rows[b + 5];
        const double* r6 = rows[b + 6];
        const double* r7 = rows[b + 7];
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
        for (std::size_t k = 0; k < dimension; ++k) {
            const double x = from[k];
            const double d0 = x - r0[k], d1 = x - r1[k], d2 = x - r2[k], d3 = x - r3[k];
            const double d4 = x - r4[k], d5 = x - r5[k], d6 = x - r6[k], d7 = x - r7[k];
            s0 = std::fma(d0, d0, s0);
            s1 = std::fma(d1, d1, s1);
            s2 = std::fma(d2, d2, s2);
            s3 = std::fma(d3, d3, s3);
            s4 = std::fma(d4, d4, s4);
            s5 = std::fma(d5, d5, s5);
            s6 = std::fma(d6, d6, s6);
            s7 = std::fma(d7, d7, s7);
        }
        out[b] = s0;
        out[b + 1] = s1;
        out[b + 2] = s2;
        out[b + 3] = s3;
        out[b + 4] = s4;
        out[b + 5] = s5;
        out[b + 6] = s6;
        out[b + 7] = s7;
    }
    for (; b < count; ++b) {
        const double* row = rows[b];
        double sum = 0;
        for (std::size_t k = 0; k < dimension; ++k) {
            const double d = from[k] - row[k];
            sum = std::fma(d, d, sum);
        }
        out[b] = sum;
    }
}

TAMO_TARGET_CLONES("fma", "default")
void weightedMean(const double* a, double weightA, const double* b, double weightB, std::size_t dimension,
                  double* out) {
    const double total = weightA + weightB;
    for (std::size_t k = 0; k < dimension; ++k) out[k] = std::fma(a[k], weightA, b[k] * weightB) / total;
}

struct NaNDistance : std::exception {};

// The input rows and the centroids of the created nodes, with member counts.
class CentroidDissimilarity {
public:
    CentroidDissimilarity(const double* points, std::size_t count, std::size_t dimension)
        : points_(points), count_(count), dimension_(dimension), created_((count - 1) * dimension),
          members_(2 * count - 1, 0) {
        for (std::size_t i = 0; i < count; ++i) members_[i] = 1;
    }

    const double* centroid(std::size_t node) const {
        return node < count_ ? points_ + node * dimension_ : created_.data() + (node - count_) * dimension_;
    }

    int32_t members(std::size_t node) const { return members_[node]; }

    // Squared distances from `node` to each of `others`; throws on NaN.
    void distances(std::size_t node, const uint32_t* others, std::size_t count, double* out) {
        rows_.resize(count);
        for (std::size_t b = 0; b < count; ++b) rows_[b] = centroid(others[b]);
        squaredDistances(centroid(node), rows_.data(), count, dimension_, out);
        for (std::size_t b = 0; b < count; ++b) {
            if (std::isnan(out[b])) throw NaNDistance();
        }
    }

    void merge(std::size_t created, std::size_t a, std::size_t b) {
        double* target = created_.data() + (created - count_) * dimension_;
        weightedMean(centroid(a), members_[a], centroid(b), members_[b], dimension_, target);
        members_[created] = members_[a] + members_[b];
    }

private:
    const double* points_;
    std::size_t count_;
    std::size_t dimension_;
    std::vector<double> created_;
    std::vector<int32_t> members_;
    std::vector<const double*> rows_;
};

// Min-heap of node ids keyed by an array indexed by node id.
class BinaryMinHeap {
public:
    BinaryMinHeap(const std::vector<double>& keys, std::size_t capacity, std::size_t nodeCount)
        : keys_(keys), nodeAt_(capacity), positionOf_(nodeCount, 0) {}

    // Nodes first ... first + count - 1 at positions 0 ... count - 1, then heapify.
    void build(uint32_t first, std::size_t count) {
        size_ = count;
        for (std::size_t p = 0; p < count; ++p) place(p, first + static_cast<uint32_t>(p));
        for (std::size_t p = count / 2; p-- > 0;) siftDown(p);
    }

    uint32_t top() const { return nodeAt_[0]; }

    // After the key of `node` grew.
    void keyIncreased(uint32_t node) { siftDown(positionOf_[node]); }

    void remove(uint32_t node) {
        const std::size_t position = positionOf_[node];
        --size_;
        if (position == size_) return;
        const uint32_t moved = nodeAt_[size_];
        place(position, moved);
        if (key(moved) <= keys_[node]) {
            siftUp(position);
        } else {
            siftDown(position);
        }
    }

    // `incoming` takes the place of `outgoing`; its key is already in the key array.
    void replace(uint32_t outgoing, uint32_t incoming) {
        const std::size_t position = positionOf_[outgoing];
        place(position, incoming);
        if (keys_[incoming] <= keys_[outgoing]) {
            siftUp(position);
        } else {
            siftDown(position);
        }
    }

private:
    double key(uint32_t node) const { return keys_[node]; }
    double keyAt(std::size_t position) const { return keys_[nodeAt_[position]]; }

    void place(std::size_t position, uint32_t node) {
        nodeAt_[position] = node;
        positionOf_[node] = static_cast<uint32_t>(position);
    }

    void swap(std::size_t a, std::size_t b) {
        const uint32_t nodeA = nodeAt_[a];
        place(a, nodeAt_[b]);
        place(b, nodeA);
    }

    void siftDown(std::size_t p) {
        for (;;) {
            std::size_t c = 2 * p + 1;
            if (c >= size_) return;
            if (keyAt(c) >= keyAt(p)) {
                ++c;
                if (c >= size_ || keyAt(c) >= keyAt(p)) return;
            } else if (c + 1 < size_ && keyAt(c + 1) < keyAt(c)) {
                ++c;
            }
            swap(p, c);
            p = c;
        }
    }

    void siftUp(std::size_t p) {
        while (p > 0) {
            const std::size_t parent = (p - 1) / 2;
            if (!(keyAt(p) < keyAt(parent))) return;
            swap(p, parent);
            p = parent;
        }
    }

    const std::vector<double>& keys_;
    std::vector<uint32_t> nodeAt_;
    std::vector<uint32_t> positionOf_;
    std::size_t size_ = 0;
};

// Doubly linked list of the active node ids in increasing order; a successor
// of 0 marks a node as inactive.
class ActiveList {
public:
    explicit ActiveList(std::size_t nodes) : successor_(nodes + 1), predecessor_(nodes + 1) {
        for (std::size_t v = 0; v < nodes; ++v) {
            successor_[v] = static_cast<uint32_t>(v + 1);
            predecessor_[v + 1] = static_cast<uint32_t>(v);
        }
    }

    uint32_t start() const { return start_; }
    uint32_t next(uint32_t node) const { return successor_[node]; }
    bool isActive(uint32_t node) const { return successor_[node] != 0; }

    void unlink(uint32_t node) {
        if (node == start_) {
            start_ = successor_[node];
        } else {
            successor_[predecessor_[node]] = successor_[node];
        }
        predecessor_[successor_[node]] = predecessor_[node];
        successor_[node] = 0;
    }

private:
    std::vector<uint32_t> successor_;
    std::vector<uint32_t> predecessor_;
    uint32_t start_ = 0;
};

struct Merge {
    uint32_t first;
    uint32_t second;
    double squaredDistance;
};

struct Nearest {
    uint32_t node;
    double squaredDistance;
};

// The first of `candidates` (in their order) at the smallest squared distance from `node`.
Nearest nearestOf(CentroidDissimilarity& store, uint32_t node, const std::vector<uint32_t>& candidates,
                  std::vector<double>& scratch) {
    constexpr std::size_t kBlock = 512;
    Nearest best{candidates.front(), 0};
    bool first = true;
    scratch.resize(kBlock);
    for (std::size_t offset = 0; offset < candidates.size(); offset += kBlock) {
        const std::size_t count = std::min(kBlock, candidates.size() - offset);
        store.distances(node, candidates.data() + offset, count, scratch.data());
        for (std::size_t b = 0; b < count; ++b) {
            if (first || scratch[b] < best.squaredDistance) {
                best = {candidates[offset + b], scratch[b]};
                first = false;
            }
        }
    }
    return best;
}

// The active nodes below `limit`, in increasing order.
void activeBelow(const ActiveList& list, uint32_t limit, std::vector<uint32_t>& out) {
    out.clear();
    for (uint32_t v = list.start(); v < limit; v = list.next(v)) out.push_back(v);
}

void computeLinkage(const double* points, std::size_t n, std::size_t dimension, double* linkage) {
    CentroidDissimilarity store(points, n, dimension);
    const std::size_t nodes = 2 * n - 1;
    std::vector<uint32_t> candidate(nodes - 1, 0);
    std::vector<double> key(nodes - 1, 0);
    std::vector<uint32_t> scan;
    std::vector<double> scratch;

    for (uint32_t i = 1; i < n; ++i) {
        scan.resize(i);
        for (uint32_t j = 0; j < i; ++j) scan[j] = j;
        const Nearest nearest = nearestOf(store, i, scan, scratch);
        candidate[i] = nearest.node;
        key[i] = nearest.squaredDistance;
    }

    BinaryMinHeap heap(key, n - 1, nodes - 1);
    heap.build(1, n - 1);
    ActiveList active(nodes);
    std::vector<Merge> merges(n - 1);

    const auto root = static_cast<uint32_t>(nodes - 1);
    for (uint32_t i = static_cast<uint32_t>(n); i <= root; ++i) {
        uint32_t idx1 = heap.top();
        while (!active.isActive(candidate[idx1])) {
            activeBelow(active, idx1, scan);
            const Nearest nearest = nearestOf(store, idx1, scan, scratch);
            candidate[idx1] = nearest.node;
            key[idx1] = nearest.squaredDistance;
            heap.keyIncreased(idx1);
            idx1 = heap.top();
        }
        const uint32_t idx2 = candidate[idx1];
        active.unlink(idx1);
        active.unlink(idx2);
        merges[i - n] = {idx1, idx2, key[idx1]};
        if (i == root) break;

        store.merge(i, idx1, idx2);
        activeBelow(active, i, scan);
        const Nearest nearest = nearestOf(store, i, scan, scratch);
        candidate[i] = nearest.node;
        key[i] = nearest.squaredDistance;
        // The lowest active node has no lower neighbour and so no place in the heap.
        heap.remove(idx2 < active.start() ? active.start() : idx2);
        heap.replace(idx1, i);
    }

    for (std::size_t r = 0; r < merges.size(); ++r) {
        const Merge& merge = merges[r];
        double* row = linkage + 4 * r;
        row[0] = std::min(merge.first, merge.second);
        row[1] = std::max(merge.first, merge.second);
        row[2] = std::sqrt(merge.squaredDistance);
        row[3] = store.members(merge.first) + store.members(merge.second);
    }
}

}  // namespace

extern "C" uint32_t fastcluster_compute_centroid_linkage(const double* points, uint64_t count, uint64_t dimension,
                                                         double* linkage, uint64_t capacity) {
    constexpr uint64_t kIdLimit = uint64_t{1} << 31;
    if (points == nullptr || linkage == nullptr) return FASTCLUSTER_INVALID_ARGUMENT;
    if (count == 0) return FASTCLUSTER_OK;
    if (dimension == 0) return FASTCLUSTER_INVALID_ARGUMENT;
    if (count >= kIdLimit || dimension >= kIdLimit) return FASTCLUSTER_TOO_LARGE;
    if (capacity < 4 * count - 4) return FASTCLUSTER_OUTPUT_TOO_SMALL;
    if (count == 1) return FASTCLUSTER_OK;
    try {
        computeLinkage(points, static_cast<std::size_t>(count), static_cast<std::size_t>(dimension), linkage);
        return FASTCLUSTER_OK;
    } catch (const std::bad_alloc&) {
        return FASTCLUSTER_OUT_OF_MEMORY;
    } catch (const std::length_error&) {
        // A working array larger than the address space.
        return FASTCLUSTER_OUT_OF_MEMORY;
    } catch (const std::exception&) {
        return FASTCLUSTER_NUMERIC_ERROR;
    } catch (...) {
        return FASTCLUSTER_UNKNOWN_ERROR;
    }
}

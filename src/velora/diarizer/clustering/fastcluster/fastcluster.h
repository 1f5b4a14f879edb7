/* Centroid-linkage agglomerative clustering of N points in D dimensions.
 *
 *     double linkage[4 * (N - 1)];
 *     uint32_t status = fastcluster_compute_centroid_linkage(points, N, D, linkage, 4 * (N - 1));
 *
 * Row r of the linkage (four doubles) records merge r: the smaller and the larger
 * merged node id, the Euclidean distance between their centroids and the size of
 * the new node N + r. Ids 0 ... N-1 are the input rows. Heights may decrease from
 * one row to the next (centroid linkage has inversions).
 *
 * Status, checked in this order: 1 null pointer; 0 N == 0 (nothing written);
 * 1 D == 0; 2 N or D >= 2^31; 3 capacity < 4N - 4; 0 N == 1 (nothing written);
 * 0 success. During the run: 4 memory exhausted; 5 a distance came out NaN;
 * 255 any other failure. On failure the output may be partly written. The call
 * keeps no state and frees everything it allocated on every path. */
#ifndef VELORA_FASTCLUSTER_H
#define VELORA_FASTCLUSTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    FASTCLUSTER_OK = 0,
    FASTCLUSTER_INVALID_ARGUMENT = 1,
    FASTCLUSTER_TOO_LARGE = 2,
    FASTCLUSTER_OUTPUT_TOO_SMALL = 3,
    FASTCLUSTER_OUT_OF_MEMORY = 4,
    FASTCLUSTER_NUMERIC_ERROR = 5,
    FASTCLUSTER_UNKNOWN_ERROR = 255
};

uint32_t fastcluster_compute_centroid_linkage(const double* points, uint64_t count, uint64_t dimension,
                                              double* linkage, uint64_t capacity);

#ifdef __cplusplus
}
#endif

#endif

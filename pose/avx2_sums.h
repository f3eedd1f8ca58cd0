#pragma once
// Pieces shared by the passes that go four vertices at a time with AVX2 (residual_avx2.cpp,
// robust_residual_avx2.cpp): vertices in the four lanes of a register, and the chunked sums
// of J^T J and J^T r that keep every bit of NormalEquations. Include only on x86, from files
// whose AVX2 functions carry __attribute__((target("avx2"))): neither this header nor those
// files are built with -mavx2 or -mfma, so no product and sum are ever contracted into one
// rounding, and each lane rounds exactly as the one-at-a-time form does.

#include <immintrin.h>

#include "pose/normal_equations.h"
#include "pose/residual.h"

namespace velunor::avx2 {

constexpr int kLanes = 4;
// J^T J's upper triangle (21, row by row) and J^T r (6) of a vertex, and one spare: 7 x 4.
constexpr int kTerms = 28;
constexpr int kBlocks = kTerms / kLanes;

// Four vertices' values of one quantity, a lane each.
using Lanes = __m256d;

__attribute__((target("avx2"))) inline Lanes negate(Lanes x) {
  return _mm256_xor_pd(x, _mm256_set1_pd(-0.0));
}

// Channels 0 to 2 of four samples (one per vertex, channels in lanes) as one vector per channel
// (vertices in lanes), widened exactly to double.
__attribute__((target("avx2"))) inline void channels_by_vertex(__m128 s0, __m128 s1, __m128 s2,
                                                               __m128 s3, Lanes out[3]) {
  _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
  out[0] = _mm256_cvtps_pd(s0);
  out[1] = _mm256_cvtps_pd(s1);
  out[2] = _mm256_cvtps_pd(s2);
}

// All ones in the lanes below `valid`, zeros above.
__attribute__((target("avx2"))) inline Lanes first_lanes(int valid) {
  const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
  return _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(valid), lane));
}

// The running sums: a chunk's in four-term vectors, the total in doubles. Every chunk of
// NormalEquations::kChunkVertices vertices is added onto the total as NormalEquations does.
struct Sums {
  Lanes chunk[kBlocks];
  int chunk_vertices = 0;
  double jtj[21] = {};
  double jtr[6] = {};

  __attribute__((target("avx2"))) Sums() {
    for (Lanes& c : chunk) c = _mm256_setzero_pd();
  }

  __attribute__((target("avx2"))) void close_chunk() {
    alignas(32) double terms[kTerms];
    for (int b = 0; b < kBlocks; ++b) {
      _mm256_store_pd(terms + kLanes * b, chunk[b]);
      chunk[b] = _mm256_setzero_pd();
    }
    for (int t = 0; t < 21; ++t) jtj[t] += terms[t];
    for (int a = 0; a < 6; ++a) jtr[a] += terms[21 + a];
    chunk_vertices = 0;
  }

  // Adds the terms of four vertices (terms[t] holds term t of each, vertices in lanes), in
  // vertex order; `valid` of them count.
  __attribute__((target("avx2"))) void add(const Lanes terms[kTerms], int valid) {
    for (int b = 0; b < kBlocks; ++b) {
      const Lanes* e = terms + kLanes * b;
      // Transpose the block: w[k] holds vertex k's four terms.
      const Lanes t0 = _mm256_unpacklo_pd(e[0], e[1]);
      const Lanes t1 = _mm256_unpackhi_pd(e[0], e[1]);
      const Lanes t2 = _mm256_unpacklo_pd(e[2], e[3]);
      const Lanes t3 = _mm256_unpackhi_pd(e[2], e[3]);
      Lanes sum = chunk[b];
      sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(t0, t2, 0x20));
      sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(t1, t3, 0x20));
      sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(t0, t2, 0x31));
      sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(t1, t3, 0x31));
      chunk[b] = sum;
    }
    skip(valid);
  }

  // Counts `valid` vertices that add nothing (NormalEquations::skip).
  __attribute__((target("avx2"))) void skip(int valid) {
    chunk_vertices += valid;
    if (chunk_vertices == NormalEquations::kChunkVertices) close_chunk();
  }

  __attribute__((target("avx2"))) void finish(Matrix6d& JtJ, Vector6d& g) {
    if (chunk_vertices > 0) close_chunk();
    normal_equations_from_sums(jtj, jtr, JtJ, g);
  }
};

}  // namespace velunor::avx2

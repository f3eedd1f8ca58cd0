#include "app/shared_robust_colors.h"

#include <algorithm>
#include <cstring>

#include "app/byte_pack.h"
#include "app/view_blocks.h"
#include "numeric/parallel.h"

namespace velunor {
namespace {

// Whether view `view` has the flag of vertex k; false beyond the lists.
bool flag(const std::vector<VertexFlags>& flags, std::size_t view, std::size_t k) {
  return view < flags.size() && k < flags[view].size() && flags[view][k];
}

// A sample on its way to its vertex's process.
struct SentSample {
  std::int64_t vertex;
  std::uint8_t trusted;  // the view trusts the vertex (else it only sees it)
  std::uint8_t visible;
  double value[3];
  double weight;
};

// A raw sample for the gain fit on its way to its vertex's process.
struct SentGainSample {
  std::int64_t vertex;
  std::int32_t view;
  double value[3];
};

// The records of `incoming` (rank order) grouped by vertex of `own`, keeping their order within
// a vertex: vertex own.first + v's are records[offsets[v] .. offsets[v + 1]).
template <class Record>
void group_by_vertex(const std::vector<std::string>& incoming, const ViewBlock& own,
                     std::vector<std::size_t>& offsets, std::vector<Record>& records) {
  offsets.assign(static_cast<std::size_t>(own.count()) + 1, 0);
  const auto each = [&incoming](auto&& use) {
    for (const std::string& part : incoming)
      for (std::size_t at = 0; at + sizeof(Record) <= part.size(); at += sizeof(Record)) {
        Record r;
        std::memcpy(&r, part.data() + at, sizeof r);
        use(r);
      }
  };
  each([&](const Record& r) { ++offsets[static_cast<std::size_t>(r.vertex - own.first) + 1]; });
  for (std::size_t v = 1; v < offsets.size(); ++v) offsets[v] += offsets[v - 1];
  records.resize(offsets.back());
  std::vector<std::size_t> next(offsets.begin(), offsets.end() - 1);
  each([&](const Record& r) { records[next[static_cast<std::size_t>(r.vertex - own.first)]++] = r; });
}

// Sends every process the records `pack(k, packer)` makes for the vertices k of its block
// (those at multiples of `stride`, in vertex order), and groups the records this process
// receives by vertex of its own block, as group_by_vertex does.
template <class Record, class Pack>
void exchange_by_vertex(Cluster& cluster, int n, long stride, const Pack& pack,
                        std::vector<std::size_t>& offsets, std::vector<Record>& records) {
  const int processes = cluster.size();
  std::vector<std::string> outgoing(processes);
#pragma omp parallel for schedule(dynamic, 1)
  for (int p = 0; p < processes; ++p) {
    const ViewBlock block = view_block(n, p, processes);
    BytePacker packed;
    const long first = (block.first + stride - 1) / stride * stride;
    for (long k = first; k < block.end; k += stride) pack(k, packed);
    outgoing[p] = packed.take();
  }
  const std::vector<std::string> incoming = cluster.all_to_all(outgoing);
  std::vector<std::string>().swap(outgoing);
  group_by_vertex(incoming, view_block(n, cluster.rank(), processes), offsets, records);
}

}  // namespace

void estimate_robust_colors_together(Cluster& cluster, const Eigen::MatrixXd& V,
                                     const Eigen::Matrix3Xd& N,
                                     const std::vector<ColorView>& views,
                                     const std::vector<VertexFlags>& trusted,
                                     const std::vector<VertexFlags>& visible, Eigen::MatrixXd& C,
                                     const RobustColorOptions& options) {
  const int n = static_cast<int>(V.rows());
  const int processes = cluster.size();
  // One process holds every sample: the same colours without sending them to itself.
  if (processes == 1) return estimate_robust_colors(V, N, views, trusted, visible, C, options);
  if (C.rows() != n || C.cols() != 3) C = Eigen::MatrixXd::Zero(n, 3);
  const long stride = std::max(1L, options.stride);

  // This process's samples, per destination, in vertex order then view order. Each vertex's
  // arrive in view order: processes hold contiguous blocks of views, so the senders in rank
  // order, each in view order, keep it.
  std::vector<std::size_t> offsets;
  std::vector<SentSample> samples;
  exchange_by_vertex(
      cluster, n, stride,
      [&](long k, BytePacker& packed) {
        const std::size_t uk = static_cast<std::size_t>(k);
        const Eigen::Vector3d point = V.row(k).transpose();
        const Eigen::Vector3d normal =
            k < N.cols() ? Eigen::Vector3d(N.col(k)) : Eigen::Vector3d::Zero();
        for (std::size_t j = 0; j < views.size(); ++j) {
          SentSample s{};
          s.trusted = flag(trusted, j, uk);
          s.visible = flag(visible, j, uk);
          ColorSample sample;
          if (!(s.trusted || s.visible) || !sample_color_view(views[j], point, normal, sample))
            continue;
          s.vertex = k;
          for (int c = 0; c < 3; ++c) s.value[c] = sample.value(c);
          s.weight = options.weighted ? sample.weight : 1.0;
          packed.put(s);
        }
      },
      offsets, samples);
  const ViewBlock own = view_block(n, cluster.rank(), processes);

#pragma omp parallel if (own.count() >= kParallelMinVertices)
  {
    std::vector<ColorSample> chosen;
    std::vector<double> scratch;
#pragma omp for schedule(static)
    for (int k = own.first; k < own.end; ++k) {
      if (k % stride != 0) continue;
      const std::size_t v = static_cast<std::size_t>(k - own.first);
      chosen.clear();
      // The views that trust the vertex; failing those, the views that see it.
      for (int pass = 0; pass < 2 && chosen.empty(); ++pass)
        for (std::size_t i = offsets[v]; i < offsets[v + 1]; ++i)
          if (pass == 0 ? samples[i].trusted : samples[i].visible)
            chosen.push_back({Eigen::Vector3d(samples[i].value[0], samples[i].value[1],
                                              samples[i].value[2]),
                              samples[i].weight});
      C.row(k) = robust_mean(chosen, scratch, options.reject_outliers).transpose();
    }
  }

  BytePacker mine;
  mine.put_matrix(Eigen::MatrixXd(C.middleRows(own.first, own.count())));
  const std::vector<std::string> blocks = cluster.all_gather(mine.take());
  for (int p = 0; p < processes; ++p) {
    const ViewBlock block = view_block(n, p, processes);
    ByteReader reader(blocks[p]);
    Eigen::MatrixXd rows;
    reader.get_matrix(rows);
    if (block.count() > 0) C.middleRows(block.first, block.count()) = rows;
  }
}

void estimate_exposure_gains_together(Cluster& cluster, const Eigen::MatrixXd& V,
                                      const std::vector<ColorView>& views,
                                      const std::vector<VertexFlags>& trusted, double threshold,
                                      Eigen::MatrixXd& gains, std::vector<GainFit>* fits) {
  const int n_views = static_cast<int>(views.size());
  if (gains.rows() != n_views || gains.cols() != 3) gains = Eigen::MatrixXd::Ones(n_views, 3);
  const int n = static_cast<int>(V.rows());
  const long stride = std::max(1L, static_cast<long>(n) / kGainFitVertices);

  std::vector<std::size_t> offsets;
  std::vector<SentGainSample> received;
  exchange_by_vertex(
      cluster, n, stride,
      [&](long k, BytePacker& packed) {
        const Eigen::Vector3d point = V.row(k).transpose();
        for (int j = 0; j < n_views; ++j) {
          Eigen::Vector3d value;
          if (!flag(trusted, static_cast<std::size_t>(j), static_cast<std::size_t>(k)) ||
              !raw_color_sample(views[static_cast<std::size_t>(j)], point, value))
            continue;
          SentGainSample s{};
          s.vertex = k;
          s.view = j;
          for (int c = 0; c < 3; ++c) s.value[c] = value(c);
          packed.put(s);
        }
      },
      offsets, received);
  // As the one-process fit keeps them: vertices with two samples or more, in vertex order.
  GainSamples cache;
  for (std::size_t v = 0; v + 1 < offsets.size(); ++v) {
    if (offsets[v + 1] - offsets[v] < 2) continue;
    for (std::size_t i = offsets[v]; i < offsets[v + 1]; ++i) {
      cache.views.push_back(received[i].view);
      cache.values.emplace_back(received[i].value[0], received[i].value[1], received[i].value[2]);
    }
    cache.offsets.push_back(static_cast<int>(cache.values.size()));
  }
  const std::function<void(std::vector<std::int64_t>&)> join =
      [&cluster](std::vector<std::int64_t>& words) { cluster.sum_all(words); };
  fit_exposure_gains(cache, threshold, gains, &join, fits);
}

}  // namespace velunor

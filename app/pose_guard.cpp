#include "app/pose_guard.h"

#include "app/byte_pack.h"
#include "app/pose_phase.h"
#include "pose/robust_residual.h"

namespace velunor {
namespace {

// Kernel scale as the robust refinement sets it at the finest level.
constexpr double kKernelFactor = 4.0;
constexpr double kKernelFloor = 0.02;

struct PoseCosts {
  double start = 0;
  double refined = 0;
};

PoseCosts view_costs(const PhaseInputs& in, const Estimate& e, int i, const Eigen::Matrix4d& start) {
  const Scene& scene = in.scene;
  const PyramidLevel& finest = in.pyramids[static_cast<std::size_t>(i)][0];
  Eigen::Matrix3Xd points, colors;
  gather_view(scene, e, in.trusted[static_cast<std::size_t>(i)], i, 1, points, colors);
  if (points.cols() == 0) return {};
  const Rigid3d at_start(scene.to_refine(start));
  const Rigid3d refined(scene.to_refine(e.poses[static_cast<std::size_t>(i)]));
  std::vector<double> lengths;
  residual_lengths(points, colors, finest, at_start, lengths);
  if (lengths.empty()) return {};
  const RobustKernel kernel =
      kernel_from_lengths(RobustLoss::tukey, lengths, kKernelFactor, kKernelFloor);
  const double n = static_cast<double>(points.cols());
  return {robust_terms(points, colors, finest, at_start, kernel, false).cost / n,
          robust_terms(points, colors, finest, refined, kernel, false).cost / n};
}

}  // namespace

bool keep_poses_no_worse(const PhaseInputs& in, const Poses& start, Estimate& e,
                         RunRecord& record) {
  const Scene& scene = in.scene;
  std::vector<PoseCosts> costs(static_cast<std::size_t>(scene.n_views()));
  for_each_view(scene.block, scene.V.rows(), [&](int i) {
    if (!in.pyramids[static_cast<std::size_t>(i)].empty())
      costs[static_cast<std::size_t>(i)] = view_costs(in, e, i, start[static_cast<std::size_t>(i)]);
  });
  BytePacker packed;
  for (int i = scene.block.first; i < scene.block.end; ++i) packed.put(costs[i]);
  const std::vector<std::string> parts = in.cluster.all_gather(packed.take());
  for (int p = 0; p < static_cast<int>(parts.size()); ++p) {
    const ViewBlock block = view_block(scene.n_views(), p, in.cluster.size());
    ByteReader reader(parts[static_cast<std::size_t>(p)]);
    for (int i = block.first; i < block.end; ++i) costs[i] = reader.get<PoseCosts>();
  }
  bool any = false;
  for (int i = 0; i < scene.n_views(); ++i) {
    const PoseCosts& c = costs[static_cast<std::size_t>(i)];
    if (!(c.refined > c.start)) continue;
    e.poses[static_cast<std::size_t>(i)] = start[static_cast<std::size_t>(i)];
    record.kept_start_poses.push_back({i, c.start, c.refined});
    any = true;
  }
  return any;
}

}  // namespace velunor

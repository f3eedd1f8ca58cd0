#pragma once
// Robust losses on residual lengths and their scale.

#include <vector>

namespace velunor {

enum class RobustLoss { huber, tukey };

// A loss with its threshold c on the length e of a residual (colour units). Tukey's biweight
// redescends: beyond c a residual has weight 0 and the constant cost c^2 / 6, so occluders,
// highlights and the background stop pulling. Huber keeps a constant pull beyond c.
struct RobustKernel {
  RobustLoss loss = RobustLoss::tukey;
  double c = 0.1;

  // rho(e): e^2 / 2 near 0.
  double cost(double e) const;
  // rho'(e) / e, the weight of the residual in the normal equations.
  double weight(double e) const;
  // The cost of a residual that cannot be measured (outside the image): the loss's ceiling
  // for Tukey, that of a residual of length 3c for Huber.
  double outside_cost() const;
};

// The kernel for residual lengths `lengths` (reordered): c = factor * their median, at least
// `floor`. The median of lengths is a robust spread (the median absolute deviation of
// residuals whose centre is 0), so c follows the noise as the alignment improves.
RobustKernel kernel_from_lengths(RobustLoss loss, std::vector<double>& lengths, double factor,
                                 double floor);

}  // namespace velunor

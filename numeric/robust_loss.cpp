/*
 * Evaluates the cost and weight of a residual length under either loss, with a threshold scaled
 * from the median length.
 */
#include "numeric/robust_loss.h"

#include <algorithm>

#include "numeric/median.h"

namespace velunor {

double RobustKernel::cost(double e) const {
  if (loss == RobustLoss::huber) return e <= c ? 0.5 * e * e : c * (e - 0.5 * c);
  if (e >= c) return c * c / 6.0;
  const double q = 1.0 - (e / c) * (e / c);
  return c * c / 6.0 * (1.0 - q * q * q);
}

double RobustKernel::weight(double e) const {
  if (loss == RobustLoss::huber) return e <= c ? 1.0 : c / e;
  if (e >= c) return 0.0;
  const double q = 1.0 - (e / c) * (e / c);
  return q * q;
}

double RobustKernel::outside_cost() const {
  // For Huber this is c * (3c - 0.5c) = 2.5 c^2.
  return loss == RobustLoss::huber ? cost(3.0 * c) : c * c / 6.0;
}

RobustKernel kernel_from_lengths(RobustLoss loss, std::vector<double>& lengths, double factor,
                                 double floor) {
  RobustKernel kernel;
  kernel.loss = loss;
  // An empty list has median 0, so c becomes `floor`; with c at 0 Tukey would give every residual
  // weight 0.
  kernel.c = std::max(factor * median_in_place(lengths), floor);
  return kernel;
}

}  // namespace velunor

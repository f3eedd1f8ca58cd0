#pragma once
// How a view's exposure gains came out of their fit.

namespace velunor {

// Fewer samples than this and a view's gains are not fitted.
inline constexpr int kGainFitMinSamples = 20;

// How a view's gains came out of a fit. Every view not `fitted` keeps gains of 1 and its
// samples take no part in the fit, so that it cannot pull the other views' gains.
enum class GainFit {
  fitted,
  too_few_samples,    // fewer than kGainFitMinSamples samples on vertices another view sees
  black,              // nine in ten of its samples are black (every channel below 5/255)
  saturated,          // nine in ten of its samples have a clipped channel
  no_usable_samples,  // a channel had no sample close enough to the model to fit it
};

// A phrase saying why a view keeps gains of 1; empty for `fitted`.
const char* gain_fit_reason(GainFit fit);

}  // namespace velunor

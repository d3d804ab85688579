// The Gaussian blur of the quality figure: sigma 1.0 pixel, cut at three
// sigma (seven taps), separable. Near the edges the taps that fall outside
// the picture are dropped and the rest scaled to sum to 1, so a flat
// picture stays flat.
#pragma once

#include "picture/image.h"

namespace picture {

inline constexpr int BLUR_RADIUS = 3;

// The weight that output position `x` gives input position `j` along an
// axis of `length` positions (0 when |x - j| > BLUR_RADIUS or either lies
// outside). The weights of one output sum to 1.
float blur_weight(int x, int j, int length);

// The blurred picture, same size.
Image blur(const Image &in);

}  // namespace picture

/*
 * Keeps one process-wide atomic time factor; anything below 1, or NaN, becomes 1.
 */
#include "timescale.h"

#include <atomic>

namespace plat {

namespace {
std::atomic<double> g_scale{1.0};
}

void SetTimeScale(double factor) { g_scale.store(factor >= 1.0 ? factor : 1.0); }
double GetTimeScale() { return g_scale.load(); }

}  // namespace plat

// Every unit test runs under a fixed pixel cap (the default of earlier versions), so what a test
// sees never depends on the machine's memory; the tests that weigh memory lift it for their span.
#include "core/Limits.h"

namespace {

const bool kFixedCap = (SetMaxPixels(uint64_t(1) << 28), true);

} // namespace

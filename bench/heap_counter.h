// Counts every heap allocation the benchmark process makes (malloc, calloc,
// realloc, the aligned forms, and so operator new), so that a benchmark can
// show that a path allocates nothing: read the count before and after.
#pragma once

#include <cstdint>

namespace bench {

std::uint64_t heapAllocations();

}  // namespace bench

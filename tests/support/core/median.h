// The middle of a set of timings, as the benchmarks report them. Qt-free.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace testsupport {

/// The median of `values` (the mean of the two middle ones when their number is even); not empty.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace testsupport

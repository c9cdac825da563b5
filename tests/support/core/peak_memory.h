// The process's peak memory, as Linux counts it. Linux only: it reads /proc.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>

namespace testsupport {

#ifdef __linux__
/// How far the process's resident memory rises above its level at construction, at its peak since then, in
/// KiB: the kernel's high-water mark is reset when the watch starts.
class PeakMemoryRise {
public:
    PeakMemoryRise() {
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = status_kib("VmRSS:");
    }
    long kib() const { return status_kib("VmHWM:") - start_; }

private:
    static long status_kib(const std::string& field) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(field, 0) == 0) {
                return std::stol(line.substr(field.size()));
            }
        }
        throw std::runtime_error("no " + field + " in /proc/self/status");
    }
    long start_ = 0;
};
#endif

}  // namespace testsupport

// Figures of a running process from /proc: CPU time, threads, open descriptors.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace testsupport {

// utime + stime of every thread of the process, in seconds; 0 when it is gone.
double ProcessCpuSeconds(pid_t pid);
// The same for this process, to the nanosecond (the kernel's tick count is coarse for short runs).
double ThisProcessCpuSeconds();
// Resident set size (VmRSS), in KiB; 0 when the process is gone.
long ProcessRssKilobytes(pid_t pid);
// Entries of /proc/<pid>/task and /proc/<pid>/fd; 0 when the process is gone.
size_t ProcessThreadCount(pid_t pid);
size_t ProcessDescriptorCount(pid_t pid);

}  // namespace testsupport

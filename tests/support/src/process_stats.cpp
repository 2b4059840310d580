/*
 * Reads process figures from the text files and folders under /proc, and this process's own CPU
 * time from its clock. Nothing is cached: each call reads afresh, and a process that is gone
 * yields 0 because its files cannot be read.
 */
#include "testsupport/process_stats.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "testsupport/files.h"

namespace testsupport {

namespace {

size_t EntriesOf(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    // Leaves out "." and ".."; the real entries of task and fd are numbers.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

double ProcessCpuSeconds(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name may hold spaces and parentheses: fields are counted after its last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  // Skips the parenthesis and the blank after it, so the first word read is field 3.
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 14 and 15 are user and system time in clock ticks: 250 and 50 ticks at 100 per second
  // make 3 seconds.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ThisProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long ProcessRssKilobytes(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  // strtol skips the blanks after the 6 characters of "VmRSS:" and stops before the unit.
  return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

size_t ProcessThreadCount(pid_t pid) {
  return EntriesOf("/proc/" + std::to_string(pid) + "/task");
}

size_t ProcessDescriptorCount(pid_t pid) {
  return EntriesOf("/proc/" + std::to_string(pid) + "/fd");
}

}  // namespace testsupport

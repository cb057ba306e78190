#include "tools/qvrun/observation.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/qvrun/host_os.h"

namespace qvrun {
namespace {

// The table file of --stats; empty without it.
std::string g_stats_table;

bool set(const char* name, const std::string& value, std::string* error) {
  if (os::set_environment(name, value.c_str())) return true;
  *error = std::string("cannot set ") + name;
  return false;
}

}  // namespace

bool prepare_observation(const Options& options, const std::string& work_directory, std::string* error) {
  if (options.trace_requests && !set("QVCRT_TRACE_REQUESTS", "1", error)) return false;
  if (options.trace_json && !set("QVCRT_TRACE_JSON", *options.trace_json, error)) return false;
  if (options.stats_json && !set("QVCRT_STATS_JSON", *options.stats_json, error)) return false;
  if (options.timeline && !set("QVCRT_TIMELINE", *options.timeline, error)) return false;
  if (options.stats) {
    g_stats_table = work_directory + "/statistics.txt";
    if (!set("QVCRT_STATS_TEXT", g_stats_table, error)) return false;
  }
  return true;
}

void report_statistics(const std::string& program, std::int32_t node) {
  if (g_stats_table.empty()) return;
  std::ifstream in(g_stats_table, std::ios::binary);
  std::stringstream table;
  table << in.rdbuf();
  if (table.str().empty()) return;
  std::fprintf(stderr, "qvrun: requests of %s (node %d)\n%s", program.c_str(), static_cast<int>(node),
               table.str().c_str());
  std::fflush(stderr);
}

}  // namespace qvrun

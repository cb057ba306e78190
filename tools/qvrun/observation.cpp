/*
 * Passes the observation options to the library as environment variables and later prints a
 * session's request table. Both halves share g_stats_table: prepare_observation names the file,
 * and report_statistics reads it back, returning at once while the name is empty. The variables
 * must therefore be set before the library starts, and the table read after its session has ended.
 */
#include "tools/qvrun/observation.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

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

// A file the library is to write: without this check it would write nothing,
// without a word.
bool set_file(const char* name, const char* option, const std::string& path, std::string* error) {
  // Mode "wb" creates the file or empties an existing one, so nothing of an earlier run remains in
  // it.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = std::string(option) + " " + path + ": " + std::generic_category().message(errno);
    return false;
  }
  std::fclose(file);
  return set(name, path, error);
}

}  // namespace

bool prepare_observation(const Options& options, const std::string& work_directory, std::string* error) {
  if (options.trace_requests && !set("QVCRT_TRACE_REQUESTS", "1", error)) return false;
  if (options.trace_json && !set_file("QVCRT_TRACE_JSON", "--trace-json", *options.trace_json, error)) return false;
  if (options.stats_json && !set_file("QVCRT_STATS_JSON", "--stats-json", *options.stats_json, error)) return false;
  if (options.timeline && !set_file("QVCRT_TIMELINE", "--timeline", *options.timeline, error)) return false;
  if (options.stats) {
    // The file lies in the work directory, so it disappears when that directory is removed.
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
  // A missing file also gives an empty string here, so no heading is printed without a table.
  if (table.str().empty()) return;
  std::fprintf(stderr, "qvrun: requests of %s (node %d)\n%s", program.c_str(), static_cast<int>(node),
               table.str().c_str());
  std::fflush(stderr);
}

}  // namespace qvrun

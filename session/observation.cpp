/*
 * Reads at start-up which trace, statistics and timeline outputs are wanted, passes the switches
 * and open files to the request observer, and writes the statistics files as sessions end. Each
 * setting is looked up in the environment first and in the registry second. The statistics paths
 * stay in g_stats, and their files are opened afresh at each session's end. Start-up has to come
 * before the first session, because it clears the list of ended ones.
 */
#include "session/observation.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/registry.h"
#include "rpcserv/request_observer.h"
#include "rpcserv/request_stats.h"
#include "session/settings.h"

namespace session {
namespace {

struct KeyCloser {
  void operator()(platform::RegKey* key) const { platform::reg_close(key); }
};
using OpenKey = std::unique_ptr<platform::RegKey, KeyCloser>;

// Where the statistics go; fixed at start-up.
struct StatsFiles {
  std::string json_path;
  std::string text_path;
  std::vector<std::string> ended_sessions;  // each one's JSON, in the order they ended
};
// Held during the file writes too, so two sessions ending together cannot mix their output or lose
// an entry.
std::mutex g_stats_mutex;
StatsFiles g_stats;

// A registry string value, zero-terminated within its data.
std::optional<std::string> registry_string(platform::RegKey* key, const char* name) {
  if (key == nullptr) return std::nullopt;
  std::uint32_t size = 0;
  // The first query asks only for the size, and data over 4096 bytes counts as no value.
  if (!platform::reg_query_value(key, name, nullptr, &size, nullptr) || size > 4096) return std::nullopt;
  std::string data(size, '\0');
  if (!platform::reg_query_value(key, name, data.data(), &size, nullptr)) return std::nullopt;
  data.resize(size);
  if (const auto end = data.find('\0'); end != std::string::npos) data.resize(end);
  return data;
}

// The environment's value, else the registry's; empty counts as unset.
std::string setting_text(platform::RegKey* key, const ObservationSetting& setting) {
  if (auto value = platform::env_get(setting.environment_variable); value && !value->empty()) return *value;
  if (auto value = registry_string(key, setting.registry_value)) return *value;
  return {};
}

// A non-empty environment value decides alone: "0" or "yes" turns the switch off even when the
// registry holds 1. In the registry both the number 1 and 49, the code of the character '1', mean
// on.
bool setting_switch(platform::RegKey* key, const ObservationSetting& setting) {
  if (auto value = platform::env_get(setting.environment_variable); value && !value->empty()) return *value == "1";
  std::uint32_t number = 0;
  return key != nullptr && read_setting_word(key, setting.registry_value, &number) && (number == 1 || number == '1');
}

std::FILE* open_output(const std::string& path) {
  if (path.empty()) return nullptr;
  return std::fopen(path.c_str(), "wb");
}

void write_file(const std::string& path, const std::string& text) {
  if (path.empty()) return;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

}  // namespace

void start_observation() {
  // Without this key the settings can still come from the environment, since both lookups accept a
  // null key.
  OpenKey key(platform::reg_open_local_machine(kQvmanKeyPath));
  rpcserv::observe::Outputs outputs;
  outputs.trace_text = setting_switch(key.get(), kRequestTraceSetting);
  outputs.trace_json = open_output(setting_text(key.get(), kRequestTraceJsonSetting));
  outputs.timeline = open_output(setting_text(key.get(), kTimelineSetting));
  {
    std::lock_guard<std::mutex> lock(g_stats_mutex);
    g_stats.json_path = setting_text(key.get(), kStatsJsonSetting);
    g_stats.text_path = setting_text(key.get(), kStatsTextSetting);
    g_stats.ended_sessions.clear();
    outputs.stats = !g_stats.json_path.empty() || !g_stats.text_path.empty();
  }
  rpcserv::observe::start(outputs);
}

void stop_observation() { rpcserv::observe::stop(); }

void observation_session_begins(std::int32_t node) {
  if (rpcserv::observe::gSwitches.load(std::memory_order_relaxed) == 0) return;
  rpcserv::observe::node_begins(node);
}

void observation_session_ends(std::int32_t node) {
  const std::uint32_t switches = rpcserv::observe::gSwitches.load(std::memory_order_relaxed);
  if (switches == 0) return;
  rpcserv::observe::node_ends(node);
  if ((switches & rpcserv::observe::kStats) == 0) return;
  std::lock_guard<std::mutex> lock(g_stats_mutex);
  // The text file is replaced each time, so it shows the last session to end. The JSON file is
  // also rewritten whole, but from the list of the sessions ended since start-up: after A and then
  // B it holds both, in that order.
  write_file(g_stats.text_path, rpcserv::stats::node_table(node));
  if (g_stats.json_path.empty()) return;
  g_stats.ended_sessions.push_back(rpcserv::stats::node_json(node));
  std::string text = "{\"sessions\":[";
  for (std::size_t i = 0; i < g_stats.ended_sessions.size(); ++i) {
    if (i != 0) text += ",\n";
    text += g_stats.ended_sessions[i];
  }
  text += "]}\n";
  write_file(g_stats.json_path, text);
}

}  // namespace session

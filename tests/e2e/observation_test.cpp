// The request trace, the run statistics and the timeline, switched on by the
// library's settings, over a DSP program that makes requests of every family
// and over eight nodes tracing at once. The JSON forms are read back with a
// JSON parser; the text lines (Linux: the debugger output file) are matched.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <regex>

#include "e2e_fixture.h"

namespace e2e {
namespace {

using nlohmann::json;

std::string forward_slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::vector<json> json_lines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(json::accept(line)) << line;
    if (json::accept(line)) lines.push_back(json::parse(line));
  }
  return lines;
}

class Observation : public EndToEnd {
 protected:
  std::string file(const char* name) const { return forward_slashes(directory_ + "/" + name); }

  // The settings with every part of the observation on.
  std::string observe_all_settings() const {
    return "\"QVCRTRequestTrace\"=dword:00000001\n\"QVCRTRequestTraceJson\"=\"" + file("trace.jsonl") +
           "\"\n\"QVCRTStatsJson\"=\"" + file("stats.json") + "\"\n\"QVCRTStatsText\"=\"" + file("stats.txt") +
           "\"\n\"QVCRTTimeline\"=\"" + file("timeline.json") + "\"\n";
  }
  // Restarts the library with every part of the observation on.
  void observe_all() { restart_with(observe_all_settings()); }

  // Runs `program` on board and node `node` to its end.
  void run(std::int32_t node, const char* program, std::vector<std::string> args, std::int32_t expected_code) {
    Session& s = new_session();
    start(node, program);
    args.insert(args.begin(), program);
    ASSERT_EQ(create(s, node, node, CRT_OPT_EXIT_EVENT | CRT_OPT_QUIET_EXIT, args), 1);
    ASSERT_TRUE(s.wait_exit_event());
    Outcome o = destroy(s);
    EXPECT_EQ(o.exit_code, expected_code);
    s.finish_output();
  }
};

// One line per request of the program's table, in order: the opcode, its
// decoded arguments (strings escaped), whether it failed and with which error.
struct Expected {
  const char* op;
  json args;  // null: not compared (descriptors and addresses vary)
  bool failed;
  const char* errname;  // "" with `failed`: any error name
};

TEST_P(Observation, EveryFamilyGetsItsLineAndItsFigures) {
  observe_all();
  const std::size_t debug_offset = debug_output_size();
  const std::string dir = forward_slashes(directory_);
  run(0, "obs_every_family", {dir}, 7);
  ASSERT_EQ(cruntimeExit(), 0);
  initialised_ = false;

  const std::vector<json> lines = json_lines(read_file(file("trace.jsonl")));
  const std::string data = dir + "/data.txt", missing = dir + "/missing";
  const std::vector<Expected> table = {
      {"HC_OPEN", {data, "O_WRONLY|O_CREAT|O_TRUNC", "0644"}, false, ""},
      {"HC_WRITE", nullptr, false, ""},
      {"HC_CLOSE", nullptr, false, ""},
      {"HC_OPEN", {data, "O_RDONLY", "0"}, false, ""},
      {"HC_READ", nullptr, false, ""},
      {"HC_CLOSE", nullptr, false, ""},
      {"HC_OPEN", {missing, "O_RDONLY", "0"}, true, "ENOENT"},
      {"HC_ACCESS", {"bad\nname", 0}, true, ""},  // Windows may call the name invalid
      {"HC_WRITE", nullptr, false, ""},
      {"HC_ISATTY", nullptr, false, ""},
      {"HC_TIME", {"0x00000000"}, false, ""},
      {"HC_PUTENV", {"QVOBSERVED=yes"}, false, ""},
      {"HC_GETENV", {"QVOBSERVED"}, false, ""},
      {"HC_OPENDIR", {dir}, false, ""},
      {"HC_CLOSEDIR", nullptr, false, ""},
      {"HC_OPENDIR", {missing}, true, "ENOENT"},
      {"HC_SOCKET", {2, 2, 0}, false, ""},
      {"HC_CLOSESOCKET", nullptr, false, ""},
      {"HC_CLOSESOCKET", nullptr, true, ""},
      {"HC_OPENDLL", nullptr, true, ""},
      {"HC_EXIT", {7}, false, ""},
  };
  // The runtime's own start-up requests come first.
  auto first = std::find_if(lines.begin(), lines.end(),
                            [&](const json& l) { return l["op"] == "HC_OPEN" && l["args"][0] == data; });
  ASSERT_NE(first, lines.end());
  ASSERT_EQ(static_cast<std::size_t>(lines.end() - first), table.size());
  std::uint64_t previous_seq = 0;
  for (const json& l : lines) {
    EXPECT_EQ(l["node"], 0);
    EXPECT_GT(l["seq"].get<std::uint64_t>(), previous_seq);  // per node, counting from 1
    previous_seq = l["seq"].get<std::uint64_t>();
    EXPECT_GE(l["us"].get<double>(), 0.0);
  }
  EXPECT_EQ(lines.front()["seq"], 1);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const json& l = first[static_cast<std::ptrdiff_t>(i)];
    const Expected& e = table[i];
    SCOPED_TRACE(l.dump());
    EXPECT_EQ(l["op"], e.op);
    if (!e.args.is_null()) {
      EXPECT_EQ(l["args"], e.args);
    }
    EXPECT_EQ(l["failed"], e.failed);
    if (e.failed) {
      EXPECT_NE(l["errno"], 0);
      if (*e.errname != '\0') {
        EXPECT_EQ(l["errname"], e.errname);
      }
    }
  }
  EXPECT_EQ(first[1]["result"], 5);  // written
  EXPECT_EQ(first[4]["result"], 5);  // read back

  // The statistics: the same requests counted per opcode, with their bytes.
  const std::string stats_text = read_file(file("stats.json"));
  ASSERT_TRUE(json::accept(stats_text)) << stats_text;
  const json stats = json::parse(stats_text);
  ASSERT_EQ(stats["sessions"].size(), 1u);
  const json& node = stats["sessions"][0];
  EXPECT_EQ(node["node"], 0);
  EXPECT_EQ(node["requests"], lines.size());
  std::map<std::string, int> count, failures;
  for (const json& l : lines) {
    ++count[l["op"]];
    failures[l["op"]] += l["failed"].get<bool>() ? 1 : 0;
  }
  std::uint64_t total_failures = 0;
  for (const json& op : node["opcodes"]) {
    SCOPED_TRACE(op.dump());
    EXPECT_EQ(op["count"], count[op["op"]]);
    EXPECT_EQ(op["failures"], failures[op["op"]]);
    total_failures += op["failures"].get<std::uint64_t>();
    std::uint64_t in_histogram = 0;
    for (const json& bucket : op["histogram"]) in_histogram += bucket["count"].get<std::uint64_t>();
    EXPECT_EQ(in_histogram, op["count"]);
    EXPECT_LE(op["p50_us"].get<double>(), op["p99_us"].get<double>());
    const std::map<std::string, std::pair<int, int>> bytes = {{"HC_WRITE", {0, 5 + 4}}, {"HC_READ", {5, 0}}};
    const auto moved = bytes.find(op["op"].get<std::string>());
    EXPECT_EQ(op["bytes_to_dsp"], moved != bytes.end() ? moved->second.first : 0);
    EXPECT_EQ(op["bytes_from_dsp"], moved != bytes.end() ? moved->second.second : 0);
    if (op["op"] == "HC_OPEN") {
      EXPECT_EQ(op["errors"], json({{"ENOENT", 1}}));
    }
  }
  EXPECT_EQ(node["failures"], total_failures);
  EXPECT_EQ(node["bytes_from_dsp"], 9);
  EXPECT_EQ(node["bytes_to_dsp"], 5);
  const std::string table_text = read_file(file("stats.txt"));
  EXPECT_NE(table_text.find("node 0: " + std::to_string(lines.size()) + " requests, " +
                            std::to_string(total_failures) + " failed, 5 bytes to the DSP, 9 from it"),
            std::string::npos)
      << table_text;
  EXPECT_NE(table_text.find("HC_OPEN"), std::string::npos);

  // The timeline: trace-event JSON, one complete slice per request on node 0's track.
  const std::string timeline_text = read_file(file("timeline.json"));
  ASSERT_TRUE(json::accept(timeline_text)) << timeline_text;
  const json timeline = json::parse(timeline_text);
  ASSERT_TRUE(timeline.is_array());
  std::size_t slices = 0;
  bool track_named = false;
  for (const json& event : timeline) {
    if (event["ph"] == "X") {
      ++slices;
      EXPECT_EQ(event["tid"], 0);
      EXPECT_TRUE(event["ts"].is_number() && event["dur"].is_number() && event["name"].is_string());
      EXPECT_TRUE(event["args"]["args"].is_array());
    } else if (event["ph"] == "M" && event["name"] == "thread_name") {
      track_named = event["args"]["name"] == "node 0";
    }
  }
  EXPECT_EQ(slices, lines.size());
  EXPECT_TRUE(track_named);

#if !defined(_WIN32)
  // The text form on the debugger output: one line per request, escaped.
  const std::string text = debug_output_since(debug_offset);
  EXPECT_NE(text.find("HC_ACCESS(\"bad\\nname\", 0) = -1 ENOENT(2) <"), std::string::npos) << text;
  EXPECT_NE(text.find("HC_OPEN(\"" + data + "\", O_WRONLY|O_CREAT|O_TRUNC, 0644) = "), std::string::npos) << text;
  EXPECT_NE(text.find("HC_EXIT(7) = 7 <"), std::string::npos) << text;
#else
  (void)debug_offset;
#endif
}

// The figures of one session, times left out: what must not depend on whether
// a trace runs beside the statistics.
json counted_figures(const std::string& stats_text) {
  EXPECT_TRUE(json::accept(stats_text)) << stats_text;
  if (!json::accept(stats_text)) return json();
  const json stats = json::parse(stats_text);
  json figures = json::array();
  for (const json& op : stats["sessions"][0]["opcodes"]) {
    figures.push_back({op["op"], op["count"], op["failures"], op["bytes_to_dsp"], op["bytes_from_dsp"],
                       op.value("errors", json::object())});
  }
  std::sort(figures.begin(), figures.end());
  return figures;
}

// Statistics alone take a shorter road than with a trace: they count the same.
TEST_P(Observation, StatisticsAloneCountWhatTheyCountBesideATrace) {
  const std::string dir = forward_slashes(directory_);
  observe_all();
  run(0, "obs_every_family", {dir}, 7);
  wait_program(0);  // the board takes the next program once this one is gone
  restart_with("\"QVCRTStatsJson\"=\"" + file("alone.json") + "\"\n");  // the figures are written at the end
  const json beside_trace = counted_figures(read_file(file("stats.json")));
  run(0, "obs_every_family", {dir}, 7);
  ASSERT_EQ(cruntimeExit(), 0);
  initialised_ = false;
  const json alone = counted_figures(read_file(file("alone.json")));
  EXPECT_FALSE(alone.empty());
  EXPECT_EQ(alone, beside_trace);
}

// Eight nodes trace at once: every line arrives whole in both forms.
TEST_P(Observation, EightNodesAtOnceNeverTearALine) {
  constexpr int kNodes = 8;
#if defined(_WIN32)
  constexpr int kRequests = 40;  // eight boards crawl through the one Wine server
#else
  constexpr int kRequests = 150;
#endif
  ASSERT_EQ(cruntimeExit(), 0);
  initialised_ = false;
  qvsim_reset();
  config_.board_count = kNodes;
  for (int b = 0; b < kNodes; ++b) config_.board[b] = QvsimBoardConfig{0x80000000u, 1u << 20, byte_order()};
  ASSERT_EQ(qvsim_configure(&config_), QVSIM_OK);
  write_registry(observe_all_settings());
  ASSERT_EQ(cruntimeInit(), 1);
  initialised_ = true;
  const std::size_t debug_offset = debug_output_size();

  std::vector<Session*> sessions;
  for (int n = 0; n < kNodes; ++n) {
    Session& s = new_session();
    start(n, "obs_busy");
    ASSERT_EQ(create(s, n, n, CRT_OPT_EXIT_EVENT | CRT_OPT_QUIET_EXIT, {"obs_busy", std::to_string(kRequests)}), 1);
    sessions.push_back(&s);
  }
  for (int n = 0; n < kNodes; ++n) {
    ASSERT_TRUE(sessions[static_cast<std::size_t>(n)]->wait_exit_event());
    EXPECT_EQ(destroy(*sessions[static_cast<std::size_t>(n)]).exit_code, 0);
    wait_program(n);
  }
  ASSERT_EQ(cruntimeExit(), 0);
  initialised_ = false;

  std::map<int, int> stats_per_node;
  for (const json& l : json_lines(read_file(file("trace.jsonl")))) {
    if (l["op"] == "HC_STAT") ++stats_per_node[l["node"].get<int>()];
  }
  for (int n = 0; n < kNodes; ++n) EXPECT_EQ(stats_per_node[n], kRequests) << "node " << n;
  ASSERT_TRUE(json::accept(read_file(file("timeline.json"))));

#if !defined(_WIN32)
  const std::regex whole(R"(cruntime: node [0-7] #[0-9]+ \+[0-9]+us HC_[A-Z_]+\(.*\) = .* <[0-9.]+us>)");
  std::istringstream in(debug_output_since(debug_offset));
  int stat_lines = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("cruntime: node") == std::string::npos) continue;
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
    if (line.find("HC_STAT(") != std::string::npos) ++stat_lines;
  }
  EXPECT_EQ(stat_lines, kNodes * kRequests);
#else
  (void)debug_offset;
#endif
}

INSTANTIATE_TEST_SUITE_P(Boards, Observation, kAllVariants, variant_name);

}  // namespace
}  // namespace e2e

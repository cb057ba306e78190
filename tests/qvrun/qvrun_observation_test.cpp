// qvrun's request trace, statistics and timeline on an example: a line per
// request, a table per program at its end, and JSON files that parse.
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "qvrun_fixture.h"

namespace qvrun_test {
namespace {

using nlohmann::json;

// A file that cannot be opened gives an empty string, which is not valid JSON, so a missing report
// fails the callers' checks instead of passing unnoticed.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One run writes all three reports, so their request counts can be checked against each other.
TEST_F(QvrunTest, RequestTraceStatisticsAndTimelineOfAnExample) {
  const std::string input = work_.path() + "/input.txt";
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // qvrun starts.
  std::ofstream(input, std::ios::binary) << "twelve bytes";
  const std::string trace = work_.path() + "/trace.jsonl", stats = work_.path() + "/stats.json",
                    timeline = work_.path() + "/timeline.json";
  RunResult r = qvrun({"--trace=requests", "--stats", "--trace-json", trace, "--stats-json", stats, "--timeline",
                       timeline, "-q", CAT_PATH, input, "missing-file"});
  // The missing file is what makes cat end with 1; the input before it is still copied, and the
  // statistics below count one failed request.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "twelve bytes");
#if !defined(_WIN32)
  // Windows: the request lines go to the debugger output with the other trace lines.
  EXPECT_NE(r.err.find("cruntime: node 0 #6 +"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" HC_OPEN(\"missing-file\", O_RDONLY|O_BINARY, 0) = -1 ENOENT(2) <"), std::string::npos)
      << r.err;
#endif
  EXPECT_NE(r.err.find(std::string("qvrun: requests of ") + CAT_PATH + " (node 0)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("node 0: 13 requests"), std::string::npos) << r.err;
  // The 12 bytes are the length of "twelve bytes", the only data cat reads.
  EXPECT_NE(r.err.find(" 1 failed, 12 bytes to the DSP, "), std::string::npos) << r.err;

  std::size_t requests = 0;
  std::istringstream lines(file_text(trace));
  // Each line must be a complete JSON value by itself; the loop counts the lines as it checks
  // them, and that count is the reference for the other two files.
  for (std::string line; std::getline(lines, line); ++requests) ASSERT_TRUE(json::accept(line)) << line;
  EXPECT_GT(requests, 0u);
  const std::string stats_text = file_text(stats);
  ASSERT_TRUE(json::accept(stats_text)) << stats_text;
  EXPECT_EQ(json::parse(stats_text)["sessions"][0]["requests"], requests);
  const std::string timeline_text = file_text(timeline);
  ASSERT_TRUE(json::accept(timeline_text)) << timeline_text;
  std::size_t slices = 0;
  // Only events of phase "X" (a slice with a duration) stand for requests; events of other phases
  // may be present and are not counted.
  for (const json& event : json::parse(timeline_text)) slices += event["ph"] == "X" ? 1 : 0;
  EXPECT_EQ(slices, requests);
}

// Both mistakes must give status 125, and the message must name the part or file at fault:
// "requests" is accepted, so only 'polling' is quoted.
TEST_F(QvrunTest, TraceTakesOnlyTheKnownPartsAndFilesItCanWrite) {
  RunResult r = qvrun({"--trace=requests,polling", HELLO_PATH});
  EXPECT_EQ(r.status, 125);
  EXPECT_NE(r.err.find("--trace= wants library, server or requests (separated by commas), not 'polling'"),
            std::string::npos)
      << r.err;
  // The parent directory does not exist, so the file cannot be created. The system's reason after
  // the colon is left unchecked.
  const std::string unwritable = work_.path() + "/no-such-directory/timeline.json";
  r = qvrun({"--timeline", unwritable, HELLO_PATH});
  EXPECT_EQ(r.status, 125);
  EXPECT_NE(r.err.find("--timeline " + unwritable + ": "), std::string::npos) << r.err;
}

#if !defined(_WIN32)
// --trace alone leaves out the idle passes of the message server; server adds them.
TEST_F(QvrunTest, IdlePassesOnlyWithTheServerTrace) {
  RunResult r = qvrun({"--trace", "-q", HELLO_PATH});
  EXPECT_EQ(r.status, 0);
  // Finding a message line first proves that tracing is on, which gives the two absences below
  // their meaning.
  EXPECT_NE(r.err.find("received msg"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("WaitForSingleObject() returned"), std::string::npos) << r.err;
  // Request lines begin this way, so --trace alone must not turn them on either.
  EXPECT_EQ(r.err.find("cruntime: node"), std::string::npos) << r.err;
  r = qvrun({"--trace=server", "-q", HELLO_PATH});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("WaitForSingleObject() returned"), std::string::npos) << r.err;
}
#endif

}  // namespace
}  // namespace qvrun_test

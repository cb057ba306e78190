// The request trace, run statistics and timeline as a host program switches
// them on: registry values under the QVMan key, or environment variables of the
// same meaning, which win. Both are read once, at cruntimeInit; a DSP program
// that changes the environment later changes nothing here.
#ifndef SESSION_OBSERVATION_H
#define SESSION_OBSERVATION_H

#include <cstdint>

namespace session {

// One setting: its registry value, its environment variable. File settings are
// strings (a path); the text trace is a switch (1 or "1").
struct ObservationSetting {
  const char* registry_value;
  const char* environment_variable;
};

inline constexpr ObservationSetting kRequestTraceSetting{"QVCRTRequestTrace", "QVCRT_TRACE_REQUESTS"};
inline constexpr ObservationSetting kRequestTraceJsonSetting{"QVCRTRequestTraceJson", "QVCRT_TRACE_JSON"};
inline constexpr ObservationSetting kStatsJsonSetting{"QVCRTStatsJson", "QVCRT_STATS_JSON"};
inline constexpr ObservationSetting kStatsTextSetting{"QVCRTStatsText", "QVCRT_STATS_TEXT"};
inline constexpr ObservationSetting kTimelineSetting{"QVCRTTimeline", "QVCRT_TIMELINE"};

// cruntimeInit: reads the settings, opens the files they name, turns the parts on.
void start_observation();
// cruntimeExit: ends the timeline and closes the files.
void stop_observation();

// cruntimeCreate, before the node is registered: its figures start again.
void observation_session_begins(std::int32_t node);
// cruntimeDestroy, once the node is idle: the statistics files are written.
void observation_session_ends(std::int32_t node);

}  // namespace session

#endif

#include "session/session_lifecycle.h"

#include <chrono>
#include <cstdio>

#include "hostcomm/hostcomm.h"
#include "platform/console.h"
#include "platform/event.h"
#include "platform/qvman.h"
#include "rpcserv/diagnostics.h"
#include "rpcserv/node_policy.h"
#include "session/console_handles.h"
#include "session/observation.h"
#include "session/policy_settings.h"
#include "session/session_table.h"
#include "session/settings.h"

namespace session {
namespace {

// The sessions handed out and not yet destroyed, by node number. Unlike
// gCrtSessions it is not emptied by cruntimeInit: it tells which nodes are taken
// and which pointers cruntimeDestroy may be given.
std::atomic<SessionRecord*> g_live_sessions[kSessionSlots] = {};

constexpr const char kStartEventFormat[] = "QVCRTStartEvent%d";
constexpr std::uint32_t kConsoleRowsMask = 0xFFFF;

bool claim_node(std::int32_t node, SessionRecord* record) {
  SessionRecord* expected = nullptr;
  return g_live_sessions[node].compare_exchange_strong(expected, record);
}

void release_node(std::int32_t node, SessionRecord* record) {
  SessionRecord* expected = record;
  g_live_sessions[node].compare_exchange_strong(expected, nullptr);
}

// Compares pointers only: a pointer that is no live session is never followed.
SessionRecord* find_live(const CrtSession* session) {
  if (session == nullptr) return nullptr;
  for (auto& slot : g_live_sessions) {
    SessionRecord* record = slot.load();
    if (record != nullptr && &record->crt == session) return record;
  }
  return nullptr;
}

// What a session got in cruntimeCreate, for the way back out.
struct Acquired {
  bool dsp_open = false;
  bool published = false;
  SessionRecord* previous_slot = nullptr;
};

// Releases in reverse order: the console (the process's, for CRT_OPT_CONSOLE,
// once the DSP was opened), the DSP, the slot; the last reference then closes the
// done event and frees the record.
std::int32_t fail_create(SessionRecord* record, const Acquired& acquired) {
  const CrtSession& s = record->crt;
  if (acquired.dsp_open) {
    if (s.options & CRT_OPT_CONSOLE) platform::console_free();
    qvmanDSPClose(static_cast<QvmanDspHandle>(s.dsp_handle));
  }
  if (acquired.published) session_table_exchange(s.node_number, acquired.previous_slot);
  rpcserv::stage_confinement(s.node_number, nullptr);
  std::int32_t node = s.node_number;
  session_retire(record);
  release_node(node, record);
  return 0;
}

void settle_console(SessionRecord& record, std::int32_t console_lines) {
  if (!(record.crt.options & CRT_OPT_CONSOLE) || !console_switch_on()) return;
  std::int32_t rows = 0;
  if (record.crt.options & CRT_OPT_CONSOLE_SIZE) {
    rows = static_cast<std::int32_t>(static_cast<std::uint32_t>(console_lines) & kConsoleRowsMask);
  }
  session_attach_console(record, rows);  // no console: the caller's handles stay
}

std::int32_t register_node(const SessionRecord& record, const QvmanDspInfo& info) {
  const CrtSession& s = record.crt;
  auto node = static_cast<std::uint32_t>(s.node_number);
  std::uint32_t memory_end = info.dsp_address + info.size;  // wraps at 2^32
  return QV1IF_add_node_info(s.node_number, s.argc, s.argv, make_console_pseudo_handle(node, kConsoleInput),
                             make_console_pseudo_handle(node, kConsoleOutput),
                             make_console_pseudo_handle(node, kConsoleError), info.host_address,
                             info.dsp_address, memory_end, s.dsp_number);
}

// The node's policy from the settings, staged for its registration. A policy
// that cannot be read or put in force fails the session: running the node
// without it would give the DSP program more than it was meant to have.
bool stage_policy(std::int32_t node) {
  PolicyReading reading = read_node_policy(node);
  if (!reading.ok) {
    rpcserv::diagnostic("node %d: policy settings: %s; the session is refused\n", static_cast<int>(node),
                        reading.problem.c_str());
    return false;
  }
  if (!reading.policy) return true;
  std::string problem;
  std::shared_ptr<rpcserv::Confinement> confinement = rpcserv::Confinement::make(*reading.policy, node, &problem);
  if (!confinement) {
    rpcserv::diagnostic("node %d: policy: %s; the session is refused\n", static_cast<int>(node), problem.c_str());
    return false;
  }
  rpcserv::stage_confinement(node, std::move(confinement));
  return true;
}

// Whoever waits for the session to be ready created the event; none is no error.
void signal_start_event(std::int32_t dsp_number) {
  char name[sizeof kStartEventFormat + 12];
  std::snprintf(name, sizeof name, kStartEventFormat, dsp_number);
  platform::named_event_signal_existing(name);
}

}  // namespace

std::int32_t create_session(std::int32_t dsp_number, std::int32_t argc, char** argv,
                            const CrtSessionParams* params, CrtSession** out_session) {
  if (params == nullptr || out_session == nullptr) return 0;
  std::int32_t node = params->node_number;
  if (node < 0 || node >= kSessionSlots) return 0;

  SessionRecord* record = session_new(*params, dsp_number, argc, argv);
  if (record == nullptr) return 0;
  if (!claim_node(node, record)) {
    session_release(record);  // never published: nothing else saw it
    QV1IF_report_node_in_use(node, dsp_number);
    return 0;
  }

  Acquired acquired;
  QvmanDspHandle dsp = nullptr;
  if (qvmanDSPOpen(dsp_number, &dsp) != 0) return fail_create(record, acquired);
  record->crt.dsp_handle = dsp;
  acquired.dsp_open = true;

  settle_console(*record, params->console_lines);

  platform::EventHandle done_event = platform::event_create(true);
  if (done_event == platform::kInvalidEvent) return fail_create(record, acquired);
  record->crt.done_event = done_event;  // owned by the record from here

  QvmanDspInfo info{};
  if (qvmanDSPGetInfo(dsp, &info) != 0) return fail_create(record, acquired);

  // Published last, just before the registration: from then on requests of the
  // node reach the callbacks, which read the record without a lock.
  if (!stage_policy(node)) return fail_create(record, acquired);
  acquired.previous_slot = session_table_exchange(node, record);
  acquired.published = true;
  observation_session_begins(node);
  if (register_node(*record, info) == 0) return fail_create(record, acquired);
  record->crt.registered = 1;

  add_library_directories();
  *out_session = &record->crt;
  signal_start_event(dsp_number);
  return 1;
}

std::int32_t destroy_session(CrtSession* session, std::int32_t* exit_code_out) {
  SessionRecord* record = find_live(session);
  if (record == nullptr) {
    if (exit_code_out != nullptr) *exit_code_out = -1;
    return 0;
  }
  const auto deadline = std::chrono::steady_clock::now() + kSessionDrainBound;
  auto remaining = [deadline] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
  };

  // First, so that a console read waiting for input ends now.
  session_begin_shutdown(record);
  platform::event_signal(record->crt.done_event);
  ExitState state = session_exit_state(*record);
  if (exit_code_out != nullptr) *exit_code_out = state.exit_code;

  const CrtSession& s = record->crt;
  if (s.options & CRT_OPT_CONSOLE) platform::console_free();
  QV1IF_remove_node_info(s.node_number);
  // The DSP's memory must outlive every request of the node still in service.
  QV1IF_wait_node_idle(s.node_number, static_cast<std::int32_t>(remaining().count()));
  observation_session_ends(s.node_number);
  qvmanDSPClose(static_cast<QvmanDspHandle>(s.dsp_handle));

  std::int32_t node = s.node_number;
  session_retire(record, remaining());
  release_node(node, record);
  return state.exited;
}

}  // namespace session

// What the message-server tests drive and observe, in three parts: the board (the
// DSP side of the channels), the request service, and the host's output and
// settings. The unit tests implement it with in-memory fakes (fake_*.cpp); an
// end-to-end suite implements the same calls over the simulator and the real
// request service.
#ifndef TESTS_HOSTCOMM_HARNESS_H
#define TESTS_HOSTCOMM_HARNESS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/qvman.h"

namespace hostcomm_test {

inline constexpr int kTestPid = 31337;  // what process_id() reports here

// ---- board -----------------------------------------------------------------
void board_reset(std::int32_t dsp_count);
// The DSP program sends a hostcall message on its DSP's open "CRunTime" channel.
void board_post(std::int32_t dsp_number, const QvmanMessage& message);
// Posts several messages at once, before the event is signalled for any.
void board_post_all(std::int32_t dsp_number, const std::vector<QvmanMessage>& messages);
std::optional<QvmanMessage> board_wait_reply(std::int32_t dsp_number, int timeout_ms);
std::size_t board_reply_count(std::int32_t dsp_number);
// The next `count` sends fail with `code`.
void board_fail_sends(int count, std::int32_t code);
// The next `count` receives that find a message fail (-1: all until reset); the
// message stays queued.
void board_fail_receives(int count);
void board_fail_open(std::int32_t code);    // next qvmanDSPOpen
void board_fail_create(std::int32_t code);  // next qvmanMessageCreate
int board_open_dsps();
int board_open_channels();
// Receives ever made on channels of this DSP.
int board_receive_calls(std::int32_t dsp_number);
// Messages of the DSP's channel that no receive has taken yet.
std::size_t board_queued(std::int32_t dsp_number);
// Runs after every receive, on the receiving thread, outside the DSP manager's
// locks, with the DSP the channel belongs to (until board_reset or an empty one).
void board_on_receive(std::function<void(std::int32_t dsp_number)> hook);
// Calls on destroyed channels or closed DSP handles, double releases.
int board_misuse();

// ---- request service ---------------------------------------------------------
void requests_reset();
// Runs inside RPCServ_serve, on the server thread.
void requests_set_serve_handler(std::function<void(std::uint32_t block, std::int32_t node)> handler);
// RPCServ_serve_shared answers that every request may wait, so that all are
// served on the nodes' own threads (until requests_reset).
void requests_route_to_own_threads();
// Inside a serve handler: waits, as a waiting request does, until the calling
// thread's cancel event is signalled; false after `timeout_ms` or on a thread
// without one.
bool request_wait_until_cut_short(int timeout_ms);
// RPCServ_mark_in_service refuses this block as outside the window.
void requests_refuse_block(std::uint32_t block);
// The state word as the DSP sees it: 0 untouched, 2 in service, 1 done.
std::uint32_t requests_block_state(std::uint32_t block);
int requests_serve_calls();
int requests_mark_calls();
int requests_reset_calls();
std::optional<bool> requests_same_byte_order();
// What the last RPCServ_add_node_info was given.
struct Registration {
  std::int32_t node_number = 0;
  std::int32_t argc = 0;
  std::vector<std::string> argv;
  std::uint32_t stdin_handle = 0, stdout_handle = 0, stderr_handle = 0;
  void* window_base = nullptr;
  std::uint32_t dsp_memory_start = 0, dsp_memory_end = 0;
  void (*terminate_callback)(void*) = nullptr;
  void* terminate_argument = nullptr;
};
std::optional<Registration> requests_last_registration();
// What the exit service does: removes the node from the registry, which calls its
// terminate callback.
void requests_remove_node(std::int32_t node_number);
int requests_add_calls();

// QV1IF_init with an empty callback table.
std::int32_t init_layer(std::int32_t endianness);

// ---- output and settings ------------------------------------------------------
void output_reset();
std::vector<std::string> output_lines();
// Each debug_output_write call, as it came.
std::vector<std::size_t> output_write_sizes();
bool output_wait_for(const std::string& text, int timeout_ms);
void profile_set_output(std::optional<std::int32_t> value);  // nullopt: no file
struct ProfileQuery {
  std::string file, section, key;
  std::int32_t default_value = 0;
};
std::vector<ProfileQuery> profile_queries();

// ---- events -------------------------------------------------------------------
void events_reset();
int events_open();
int events_waiting();  // threads inside event_wait
long events_signals();
// Whether the auto-reset event holds a signal that no wait has taken.
bool events_signalled(std::intptr_t handle);
void events_fail_create(std::uint32_t error_code);
void events_fail_waits(int count);

}  // namespace hostcomm_test

#endif

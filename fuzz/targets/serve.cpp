// The dispatcher: one node's window (or two nodes') and up to eight blocks in
// it, served as the message server serves them (fuzz/serve/serve_input.h has the layout). The
// window lies between guard pages; the services run in the sandbox's scratch
// tree (in memory) and private network, with callbacks that cannot wait for
// ever or end the process (fuzz/serve/host_callbacks.h), and a watchdog that
// ends socket calls that would (fuzz/serve/socket_watchdog.h). After every
// block:
//  - nothing changed in the window but the block words the host writes and the
//    records and buffers the opcode's arguments name (fuzz/serve/write_regions.h);
//  - a block that cannot be reached, or whose node is gone, is left untouched;
//  - a served block ends with state 1, an unserved one with state 0 and the
//    not-implemented error, and the opcode word holds its old value;
//  - every served opcode but the raw transfers and the hooks writes
//    `error`, and those that answer in a record at `result` leave it alone;
//  - HC_EXIT reports the exit once, and the node's terminate callback runs once;
//  - with two nodes, a block never changes the other node's window, and a
//    listing handle of the other node is refused.
// Inputs flagged to run under a root have their nodes confined beneath the
// work directory; after such an input nothing beside it in the scratch tree
// has changed, whatever paths, links (two lead out of it) or races it tried.
// After every input, with the nodes removed and the handles the DSP side was
// given closed: no directory listing and no descriptor is left open.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "dsp/qvdsp.h"
#include "fuzz/serve/host_callbacks.h"
#include "fuzz/serve/host_state.h"
#include "fuzz/serve/serve_input.h"
#include "fuzz/serve/socket_watchdog.h"
#include "fuzz/serve/write_regions.h"
#include "fuzz/support/check.h"
#include "fuzz/support/guarded_window.h"
#include "fuzz/support/sandbox.h"
#include "platform/debug_output.h"
#include "rpcserv/dir_listing_table.h"
#include "rpcserv/node_policy.h"
#include "rpcserv/opcode_table.h"
#include "rpcserv/rpcserv.h"

namespace {

namespace serve = crt_fuzz::serve;
using crt_fuzz::GuardedWindow;

constexpr std::uint32_t kBlockSize = 84;
constexpr std::uint32_t kStateWord = 8;
constexpr std::uint32_t kOpcodeWord = 12;
constexpr std::uint32_t kErrorWord = 16;
constexpr std::uint32_t kResultWord = 56;
constexpr std::uint32_t kArg1Word = 60;
constexpr std::uint32_t kNotImplementedForDsp = 39;
constexpr std::uint32_t kBadHandleForDsp = 9;
// No service writes it as an error number.
constexpr std::uint32_t kUnwrittenError = 0xE7E7E7E7;

const char* const kArguments[] = {"serve", "-x", "a b"};
constexpr std::int32_t kArgumentCount = 3;
constexpr std::uint32_t kArgumentsSize = 6 + 3 + 4;

// What an input may write into its scratch tree, in memory.
constexpr std::size_t kScratchBytes = std::size_t{64} << 20;

std::string gScratch;
std::unique_ptr<serve::EnvironmentSnapshot> gEnvironment;

void drop_diagnostic(const char*, std::size_t, void*) {}

// SERVE_FUZZ_TRACE set: a line for every block, for looking at one input.
bool gTrace = false;

template <class... Values>
void trace(const char* format, Values... values) {
  if (gTrace) std::fprintf(stderr, format, values...);
}

std::uint32_t convert(std::uint32_t value, bool same) {
  return same ? value : __builtin_bswap32(value);
}

bool is_served(std::uint32_t opcode) {
  const rpcserv::OpcodeRow* row = rpcserv::find_opcode(opcode);
  return row != nullptr && row->service != nullptr;
}

// Opcodes whose result is a handle the DSP program now holds.
bool issues_handle(std::uint32_t opcode) {
  return opcode == QV_HC_OPEN || opcode == QV_HC_OPENDLL || opcode == QV_HC_SOCKET ||
         opcode == QV_HC_ACCEPT;
}

// One node of an input: its window and what it has done so far.
struct Node {
  std::int32_t number = 0;
  std::unique_ptr<GuardedWindow> window;
  bool registered = false;
  bool exited = false;
  int terminate_calls = 0;
  std::set<std::uint32_t> listings;  // directory handles it was given

  bool live() const { return registered && !exited; }
  std::span<std::uint8_t> bytes() const { return {window->data(), window->size()}; }
};

void count_terminate(void* node) { ++static_cast<Node*>(node)->terminate_calls; }

// One input: its nodes and their blocks.
class Run {
 public:
  explicit Run(const serve::ServeInput& input)
      : input_(input),
        same_(input.same_byte_order()),
        args_size_((input.flags & serve::kNoArguments) != 0 ? 0 : kArgumentsSize) {
    const std::size_t count = (input.flags & serve::kTwoNodes) != 0 ? 2 : 1;
    for (std::size_t n = 0; n < count; ++n) {
      nodes_[n].number = (input.node_number + static_cast<std::int32_t>(n)) % 32;
      nodes_[n].window = std::make_unique<GuardedWindow>(input.contents.size(), input.contents);
    }
    node_count_ = count;
  }

  void register_nodes() {
    std::uint32_t consoles = 0;
    for (std::size_t n = 0; n < node_count_; ++n) {
      Node& node = nodes_[n];
      if ((input_.flags & serve::kUnderRoot) != 0) confine(node.number);
      const std::uint32_t size = static_cast<std::uint32_t>(node.window->size());
      const bool fits = std::uint64_t{input_.dsp_start} + size <= (std::uint64_t{1} << 32);
      const bool arguments = args_size_ != 0;
      const std::int32_t added = RPCServ_add_node_info(
          node.number, arguments ? kArgumentCount : 0, arguments ? kArguments : nullptr,
          serve::console_handle(node.number, 0), serve::console_handle(node.number, 1),
          serve::console_handle(node.number, 2), node.window->data(), input_.dsp_start,
          input_.dsp_start + size, count_terminate, &node);
      CRT_FUZZ_CHECK(added == (fits ? 1 : 0));
      node.registered = added == 1;
      consoles |= 1u << node.number;
    }
    serve::set_console_nodes(consoles);
  }

  void serve_block(std::size_t i) {
    Node& node = node_of(i);
    const std::uint32_t address = input_.block_address(i);
    const std::uint32_t message_word = convert(address, same_);
    const std::uint64_t offset = std::uint64_t{address} - input_.dsp_start;
    const bool reachable =
        address != 0 && address >= input_.dsp_start && offset + kBlockSize <= node.window->size();

    apply_link(i);
    // The host never reads the error word: a mark there shows whether it was written.
    if (reachable) std::memcpy(node.window->data() + offset + kErrorWord, &kUnwrittenError, 4);
    volatile void* mapped = RPCServ_map_hostcall(message_word, node.number);
    CRT_FUZZ_CHECK(mapped == (node.live() && reachable ? node.window->data() + offset : nullptr));
    if ((input_.flags & serve::kMarkInService) != 0)
      CRT_FUZZ_CHECK(RPCServ_mark_in_service(message_word, node.number) ==
                     (node.live() && reachable));
    // The shared threads' call leaves a block it cannot reach as it was (the
    // checks below see that nothing was written).
    if (!(node.live() && reachable))
      CRT_FUZZ_CHECK(RPCServ_mark_and_serve_shared(message_word, node.number) == kNotReached);
    // After the in-service mark: a select's time-out may lie over the block's state word.
    serve::shorten_select_wait(node.bytes(), input_.dsp_start, same_, address);

    const std::vector<std::uint8_t> copy(node.bytes().begin(), node.bytes().end());
    const std::vector<std::uint8_t> other_copy = other_window(i);
    const serve::WindowView before(copy, input_.dsp_start, same_);
    const std::uint32_t opcode = reachable ? *before.word(address + kOpcodeWord) : 0;
    serve::Outcome outcome = serve::Outcome::untouched;
    if (node.live() && reachable)
      outcome = is_served(opcode) ? serve::Outcome::served : serve::Outcome::not_served;

    const std::uint64_t wakes = serve::watchdog_wakes();
    std::int32_t served;
    {
      const serve::WatchdogArmed watchdog;
      served = RPCServ_serve(message_word, node.number);
    }
    CRT_FUZZ_CHECK(served == 1);

    check_writes(node, before, address, opcode, outcome);
    // A node's block never reaches another node's memory.
    CRT_FUZZ_CHECK(other_window(i) == other_copy);
    if (outcome == serve::Outcome::untouched) {
      trace("block %zu at %08x, node %d: untouched\n", i, address, node.number);
      return;
    }
    const serve::WindowView after(node.bytes(), input_.dsp_start, same_);
    trace("block %zu at %08x, node %d: opcode %u state %u result %d error %u%s\n", i, address,
          node.number, opcode, *after.word(address + kStateWord),
          static_cast<std::int32_t>(*after.word(address + kResultWord)),
          *after.word(address + kErrorWord),
          serve::watchdog_wakes() != wakes ? " (woken by the watchdog)" : "");
    check_completion(before, after, address, opcode, outcome);
    if (outcome != serve::Outcome::served) return;
    if (opcode == QV_HC_EXIT) check_exit(node, before, address);
    check_listing_owner(node, before, after, address, opcode);
    if (issues_handle(opcode)) {
      const auto handle = static_cast<std::int32_t>(*after.word(address + kResultWord));
      handles_.add(handle);
      if (opcode == QV_HC_SOCKET || opcode == QV_HC_ACCEPT) serve::watch_socket(handle);
    }
    environment_changed_ = environment_changed_ || opcode == QV_HC_PUTENV;
  }

  void finish() {
    for (std::size_t n = 0; n < node_count_; ++n) {
      Node& node = nodes_[n];
      if (node.live()) RPCServ_remove_node_info(node.number);
      rpcserv::stage_confinement(node.number, nullptr);  // a registration that was refused
      CRT_FUZZ_CHECK(node.terminate_calls == (node.registered ? 1 : 0));
    }
    // Removing a node closes the listings it left open.
    CRT_FUZZ_CHECK(rpcserv::testing::open_dir_listings() == 0);
    serve::forget_sockets();
    handles_.close_all();
    if (environment_changed_) gEnvironment->restore();
  }

 private:
  Node& node_of(std::size_t block) { return nodes_[node_count_ == 2 ? block % 2 : 0]; }

  static void confine(std::int32_t node_number) {
    rpcserv::NodePolicy policy;
    policy.root = gScratch + "/" + serve::kWorkDirectory;
    std::string problem;
    auto confinement = rpcserv::Confinement::make(policy, node_number, &problem);
    CRT_FUZZ_CHECK(confinement != nullptr);
    rpcserv::stage_confinement(node_number, std::move(confinement));
  }

  // The window of the other node, as it is now; empty with one node.
  std::vector<std::uint8_t> other_window(std::size_t block) {
    if (node_count_ != 2) return {};
    const Node& other = nodes_[(block + 1) % 2];
    return {other.bytes().begin(), other.bytes().end()};
  }

  // The DSP program passing on a handle it was given (or, with two nodes,
  // passing it to the other program): the earlier block's result word, copied
  // as it lies.
  void apply_link(std::size_t i) {
    const serve::Link link = input_.links[i];
    if (link.source == 0 || link.source > i) return;
    const Node& from_node = node_of(link.source - 1u);
    const Node& to_node = node_of(i);
    const serve::WindowView from_view(from_node.bytes(), input_.dsp_start, same_);
    const serve::WindowView to_view(to_node.bytes(), input_.dsp_start, same_);
    const auto from = from_view.offset(input_.block_address(link.source - 1u) + kResultWord, 4);
    const auto to = link_destination(to_view, input_.block_address(i), link.target);
    if (from && to) std::memmove(to_node.window->data() + *to, from_node.window->data() + *from, 4);
  }

  static std::optional<std::size_t> link_destination(const serve::WindowView& now,
                                                     std::uint32_t block, std::uint8_t target) {
    if (target < 6) return now.offset(block + kArg1Word + 4u * target, 4);
    if (target == serve::kLinkResult) return now.offset(block + kResultWord, 4);
    if (target != serve::kLinkReadSet) return std::nullopt;
    const auto set = now.word(block + kArg1Word + 4);
    return set ? now.offset(*set + 4, 4) : std::nullopt;
  }

  void check_writes(const Node& node, const serve::WindowView& before, std::uint32_t address,
                    std::uint32_t opcode, serve::Outcome outcome) {
    spans_ = serve::writable_spans(before, address, outcome, args_size_);
    const auto stray = serve::stray_write(before, node.bytes(), spans_);
    if (stray) {
      std::fprintf(stderr, "opcode %u at %08x changed window offset %zu (DSP address %08x)\n",
                   opcode, address, *stray, input_.dsp_start + static_cast<std::uint32_t>(*stray));
    }
    CRT_FUZZ_CHECK(!stray);
  }

  void check_completion(const serve::WindowView& before, const serve::WindowView& after,
                        std::uint32_t address, std::uint32_t opcode, serve::Outcome outcome) {
    const bool served = outcome == serve::Outcome::served;
    CRT_FUZZ_CHECK(*after.word(address + kStateWord) == (served ? 1u : 0u));
    // A buffer the program laid over its own opcode word may change it.
    const std::size_t opcode_at = *before.offset(address + kOpcodeWord, 4);
    if (!spans_.overlaps_regions(opcode_at, opcode_at + 4))
      CRT_FUZZ_CHECK(*after.word(address + kOpcodeWord) == *before.word(address + kOpcodeWord));
    const std::size_t error_at = *before.offset(address + kErrorWord, 4);
    if (!served) {
      CRT_FUZZ_CHECK(*after.word(address + kErrorWord) == kNotImplementedForDsp);
    } else if (serve::writes_error_word(opcode) &&
               !spans_.overlaps_regions(error_at, error_at + 4)) {
      CRT_FUZZ_CHECK(*after.raw_word(address + kErrorWord) != kUnwrittenError);
    }
  }

  void check_exit(Node& node, const serve::WindowView& before, std::uint32_t address) {
    const std::vector<serve::ExitReport> reports = serve::take_exit_reports();
    CRT_FUZZ_CHECK(reports.size() == 1);
    CRT_FUZZ_CHECK(reports[0].node_number == node.number);
    CRT_FUZZ_CHECK(reports[0].exit_code ==
                   static_cast<std::int32_t>(*before.word(address + kResultWord)));
    CRT_FUZZ_CHECK(node.terminate_calls == 1);
    node.exited = true;
  }

  // A listing belongs to the node that opened it: another node's handle is
  // refused as a bad handle, whatever the handle's value.
  void check_listing_owner(Node& node, const serve::WindowView& before,
                           const serve::WindowView& after, std::uint32_t address,
                           std::uint32_t opcode) {
    if (opcode == QV_HC_OPENDIR) {
      if (const std::uint32_t handle = *after.word(address + kResultWord); handle != 0)
        node.listings.insert(handle);
      return;
    }
    if (opcode != QV_HC_READDIR && opcode != QV_HC_REWINDDIR && opcode != QV_HC_CLOSEDIR) return;
    const std::uint32_t handle_word = opcode == QV_HC_REWINDDIR ? kResultWord : kArg1Word;
    const std::uint32_t handle = *before.word(address + handle_word);
    const bool others =
        node_count_ == 2 && nodes_[&node == &nodes_[0] ? 1 : 0].listings.count(handle);
    if (!others || node.listings.count(handle) != 0) return;
    const std::size_t error_at = *before.offset(address + kErrorWord, 4);
    if (!spans_.overlaps_regions(error_at, error_at + 4))
      CRT_FUZZ_CHECK(*after.word(address + kErrorWord) == kBadHandleForDsp);
  }

  const serve::ServeInput& input_;
  const bool same_;
  const std::uint32_t args_size_;
  std::array<Node, 2> nodes_;
  std::size_t node_count_ = 1;
  bool environment_changed_ = false;
  serve::WritableSpans spans_;
  serve::IssuedHandles handles_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  gScratch = crt_fuzz::enter_scratch_sandbox(argc, argv, kScratchBytes);
  gEnvironment = std::make_unique<serve::EnvironmentSnapshot>();
  gTrace = std::getenv("SERVE_FUZZ_TRACE") != nullptr;
  // A line for every unreachable block would drown the fuzzer's own output.
  platform::debug_output_set_sink(drop_diagnostic, nullptr);
  RPCServ_init(serve::fuzz_callbacks());
  serve::install_socket_watchdog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const serve::ServeInput input = serve::parse_serve_input({data, size});
  serve::renew_scratch(gScratch);
  const int free_before = serve::lowest_free_descriptor();
  serve::take_exit_reports();

  const bool under_root = (input.flags & serve::kUnderRoot) != 0;
  const auto beside = under_root ? serve::tree_beside_work(gScratch) : std::map<std::string, std::string>{};

  // Process-wide, read when the node registers: set before it.
  RPCServ_set_same_byte_order(input.same_byte_order());
  {
    Run run(input);
    run.register_nodes();
    for (std::size_t i = 0; i < input.block_offsets.size(); ++i) run.serve_block(i);
    run.finish();
  }
  if (under_root) CRT_FUZZ_CHECK(serve::tree_beside_work(gScratch) == beside);
  CRT_FUZZ_CHECK(serve::take_exit_reports().empty());
  CRT_FUZZ_CHECK(serve::lowest_free_descriptor() == free_before);
  return 0;
}

// The DSP-manager interface over the simulated boards. Handles are numbers of the
// simulator's handle tables, so a closed or foreign handle gets QVSIM_E_INVALID.
#include <cstdint>
#include <cstring>

#include "platform/qvman.h"
#include "sim/c_entry.h"
#include "sim/service_times.h"
#include "sim/simulator.h"

using qvsim::ChannelHandle;
using qvsim::DspHandle;
using qvsim::Simulator;
using qvsim::guarded;

namespace {

// The handle's bits are the table's number, so a handle is looked up and never followed as a
// pointer.
std::uintptr_t id_of(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// Runs `body` with the DSP or channel record behind a handle, once the fault
// switch of `fault` has had its say; QVSIM_E_INVALID for a handle not open.
template <class Record, class Body>
int32_t with_handle(qvsim::HandleTable<Record>& table, const void* handle, int32_t fault, Body body) {
  return guarded([&]() -> int32_t {
    // This stands as the answer when the table finds no record and so never runs the lambda below.
    int32_t status = QVSIM_E_INVALID;
    table.with(id_of(handle), [&](Record& record) {
      // The fault switch needs the record's board number, so a call on an unknown handle uses up
      // no fault. An injected fault skips `body` altogether: a failed receive, for instance,
      // leaves its message where it was.
      status = Simulator::instance().faults().take(record.board->number(), fault) ? QVSIM_E_INJECTED : body(record);
    });
    return status;
  });
}

template <class Body>
int32_t with_dsp(QvmanDspHandle dsp, int32_t fault, Body body) {
  return with_handle(Simulator::instance().dsps(), dsp, fault, body);
}

template <class Body>
int32_t with_channel(QvmanChannelHandle channel, int32_t fault, Body body) {
  return with_handle(Simulator::instance().channels(), channel, fault, body);
}

}  // namespace

extern "C" {

QVMAN_API int32_t qvmanDSPGetNum(void) {
  // A count, not a status: a simulator that cannot set up has no boards.
  try {
    return Simulator::instance().board_count();
  } catch (...) {
    return 0;
  }
}

QVMAN_API int32_t qvmanDSPOpen(int32_t dsp_number, QvmanDspHandle* dsp) {
  return guarded([&]() -> int32_t {
    if (dsp == nullptr) return QVSIM_E_INVALID;
    Simulator& sim = Simulator::instance();
    // Asked before the board is looked up, so an injected fault is reported even where the number
    // would have given QVSIM_E_NO_DSP.
    if (sim.faults().take(dsp_number, QVSIM_FAULT_DSP_OPEN)) return QVSIM_E_INJECTED;
    std::shared_ptr<qvsim::Board> board = sim.board(dsp_number);
    if (board == nullptr) return QVSIM_E_NO_DSP;
    if (!board->ready()) return QVSIM_E_SYSTEM;
    // The record takes over this reference to the board and holds it for as long as the record
    // lives; `board` is empty from here on.
    auto handle = std::make_shared<DspHandle>(DspHandle{std::move(board)});
    *dsp = reinterpret_cast<QvmanDspHandle>(sim.dsps().add(std::move(handle)));
    return QVSIM_OK;
  });
}

QVMAN_API int32_t qvmanDSPGetInfo(QvmanDspHandle dsp, QvmanDspInfo* info) {
  if (info == nullptr) return QVSIM_E_INVALID;
  return with_dsp(dsp, QVSIM_FAULT_DSP_GET_INFO, [&](DspHandle& handle) -> int32_t {
    // Clears whatever the three assignments below do not set. A call refused for its handle or by
    // a fault never gets here and leaves the caller's structure as it was.
    std::memset(info, 0, sizeof *info);
    info->host_address = handle.board->host_memory();
    info->dsp_address = handle.board->config().dsp_address;
    info->size = handle.board->config().memory_size;
    return QVSIM_OK;
  });
}

QVMAN_API int32_t qvmanDSPClose(QvmanDspHandle dsp) {
  return guarded([&]() -> int32_t {
    // Channels opened through the handle stay open: they have their own handles.
    return Simulator::instance().dsps().remove(id_of(dsp)) != nullptr ? QVSIM_OK : QVSIM_E_INVALID;
  });
}

// Arguments are checked before the fault switch, so a call with mode 1, say, gets QVSIM_E_INVALID
// and uses up no fault. `*channel` is written only on success.
QVMAN_API int32_t qvmanMessageCreate(QvmanDspHandle dsp, const char* name, QvmanEventHandle event, int32_t mode,
                                     QvmanChannelHandle* channel) {
  // Only hostcall channels (mode 2) are simulated.
  if (channel == nullptr || !qvsim::wire::valid_channel_name(name) || event < 0 || mode != 2) {
    return QVSIM_E_INVALID;
  }
  return with_dsp(dsp, QVSIM_FAULT_MESSAGE_CREATE, [&](DspHandle& handle) -> int32_t {
    Simulator& sim = Simulator::instance();
    // The number is given to the board and kept in the record, and every later send, receive and
    // close hands it back with the channel.
    std::uint64_t opening = sim.next_opening();
    qvsim::Board::Channel* opened = nullptr;
    int32_t status = handle.board->open_channel(name, event, opening, &opened);
    if (status != QVSIM_OK) return status;
    auto record = std::make_shared<ChannelHandle>(ChannelHandle{handle.board, name, opening, opened});
    *channel = reinterpret_cast<QvmanChannelHandle>(sim.channels().add(std::move(record)));
    return QVSIM_OK;
  });
}

QVMAN_API int32_t qvmanMessageSend(QvmanChannelHandle channel, const QvmanMessage* message) {
  if (message == nullptr) return QVSIM_E_INVALID;
  // Stamped before the handle lookup, so that the send's own work stays out of the service time.
  qvsim::service_replying();
  return with_channel(channel, QVSIM_FAULT_MESSAGE_SEND, [&](ChannelHandle& handle) {
    return handle.board->send(*handle.channel, handle.name, handle.opening, *message);
  });
}

QVMAN_API int32_t qvmanMessageReceive(QvmanChannelHandle channel, QvmanMessage* message) {
  if (message == nullptr) return QVSIM_E_INVALID;
  int32_t status = with_channel(channel, QVSIM_FAULT_MESSAGE_RECEIVE, [&](ChannelHandle& handle) {
    return handle.board->receive(*handle.channel, handle.opening, message);
  });
  // Only a receive that returned a message starts a service time, and it does so last, once the
  // receive's own work is done.
  if (status == QVSIM_OK) qvsim::service_received();
  return status;
}

QVMAN_API int32_t qvmanMessageDestroy(QvmanChannelHandle channel) {
  return guarded([&]() -> int32_t {
    // The number leaves the table first, so a second destroy gets QVSIM_E_INVALID; the local
    // reference keeps the record, and through it the board, alive for the close below.
    std::shared_ptr<ChannelHandle> handle = Simulator::instance().channels().remove(id_of(channel));
    if (handle == nullptr) return QVSIM_E_INVALID;
    handle->board->close_channel(handle->name, handle->opening);
    return QVSIM_OK;
  });
}

}  // extern "C"

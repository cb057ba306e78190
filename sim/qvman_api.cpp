// The DSP-manager interface over the simulated boards. Handles are numbers of the
// simulator's handle tables, so a closed or foreign handle gets QVSIM_E_INVALID.
#include <cstdint>
#include <cstring>
#include <exception>

#include "platform/qvman.h"
#include "sim/simulator.h"

using qvsim::ChannelHandle;
using qvsim::DspHandle;
using qvsim::Simulator;

namespace {

std::uintptr_t id_of(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// No exception may leave a C entry point.
template <class Body>
int32_t guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return QVSIM_E_NO_MEMORY;
  } catch (...) {
    return QVSIM_E_SYSTEM;
  }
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
    if (sim.faults().take(dsp_number, QVSIM_FAULT_DSP_OPEN)) return QVSIM_E_INJECTED;
    std::shared_ptr<qvsim::Board> board = sim.board(dsp_number);
    if (board == nullptr) return QVSIM_E_NO_DSP;
    if (!board->ready()) return QVSIM_E_SYSTEM;
    auto handle = std::make_shared<DspHandle>(DspHandle{std::move(board)});
    *dsp = reinterpret_cast<QvmanDspHandle>(sim.dsps().add(std::move(handle)));
    return QVSIM_OK;
  });
}

QVMAN_API int32_t qvmanDSPGetInfo(QvmanDspHandle dsp, QvmanDspInfo* info) {
  return guarded([&]() -> int32_t {
    if (info == nullptr) return QVSIM_E_INVALID;
    Simulator& sim = Simulator::instance();
    std::shared_ptr<DspHandle> handle = sim.dsps().find(id_of(dsp));
    if (handle == nullptr) return QVSIM_E_INVALID;
    if (sim.faults().take(handle->board->number(), QVSIM_FAULT_DSP_GET_INFO)) return QVSIM_E_INJECTED;
    std::memset(info, 0, sizeof *info);
    info->host_address = handle->board->host_memory();
    info->dsp_address = handle->board->config().dsp_address;
    info->size = handle->board->config().memory_size;
    return QVSIM_OK;
  });
}

QVMAN_API int32_t qvmanDSPClose(QvmanDspHandle dsp) {
  return guarded([&]() -> int32_t {
    // Channels opened through the handle stay open: they have their own handles.
    return Simulator::instance().dsps().remove(id_of(dsp)) != nullptr ? QVSIM_OK : QVSIM_E_INVALID;
  });
}

QVMAN_API int32_t qvmanMessageCreate(QvmanDspHandle dsp, const char* name, QvmanEventHandle event, int32_t mode,
                                     QvmanChannelHandle* channel) {
  return guarded([&]() -> int32_t {
    if (channel == nullptr || !qvsim::wire::valid_channel_name(name) || event < 0) return QVSIM_E_INVALID;
    // Only hostcall channels are simulated.
    if (mode != 2) return QVSIM_E_INVALID;
    Simulator& sim = Simulator::instance();
    std::shared_ptr<DspHandle> handle = sim.dsps().find(id_of(dsp));
    if (handle == nullptr) return QVSIM_E_INVALID;
    if (sim.faults().take(handle->board->number(), QVSIM_FAULT_MESSAGE_CREATE)) return QVSIM_E_INJECTED;
    std::uint64_t opening = sim.next_opening();
    int32_t status = handle->board->open_channel(name, event, opening);
    if (status != QVSIM_OK) return status;
    auto record = std::make_shared<ChannelHandle>(ChannelHandle{handle->board, name, opening});
    *channel = reinterpret_cast<QvmanChannelHandle>(sim.channels().add(std::move(record)));
    return QVSIM_OK;
  });
}

QVMAN_API int32_t qvmanMessageSend(QvmanChannelHandle channel, const QvmanMessage* message) {
  return guarded([&]() -> int32_t {
    if (message == nullptr) return QVSIM_E_INVALID;
    Simulator& sim = Simulator::instance();
    std::shared_ptr<ChannelHandle> handle = sim.channels().find(id_of(channel));
    if (handle == nullptr) return QVSIM_E_INVALID;
    if (sim.faults().take(handle->board->number(), QVSIM_FAULT_MESSAGE_SEND)) return QVSIM_E_INJECTED;
    return handle->board->send(handle->name, handle->opening, *message);
  });
}

QVMAN_API int32_t qvmanMessageReceive(QvmanChannelHandle channel, QvmanMessage* message) {
  return guarded([&]() -> int32_t {
    if (message == nullptr) return QVSIM_E_INVALID;
    Simulator& sim = Simulator::instance();
    std::shared_ptr<ChannelHandle> handle = sim.channels().find(id_of(channel));
    if (handle == nullptr) return QVSIM_E_INVALID;
    if (sim.faults().take(handle->board->number(), QVSIM_FAULT_MESSAGE_RECEIVE)) return QVSIM_E_INJECTED;
    return handle->board->receive(handle->name, handle->opening, message);
  });
}

QVMAN_API int32_t qvmanMessageDestroy(QvmanChannelHandle channel) {
  return guarded([&]() -> int32_t {
    std::shared_ptr<ChannelHandle> handle = Simulator::instance().channels().remove(id_of(channel));
    if (handle == nullptr) return QVSIM_E_INVALID;
    handle->board->close_channel(handle->name, handle->opening);
    return QVSIM_OK;
  });
}

}  // extern "C"

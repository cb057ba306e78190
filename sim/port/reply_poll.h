// How long a port polls the reply ring before it sleeps on its link, adapted
// to how its replies have come: a reply found while polling lets the next wait
// poll twice as long, up to the longest; one that came only after the poll
// halves it, down to the shortest. While the machine has processors to spare,
// replies come within microseconds and every wait polls in full. When many
// programs wait for replies at once, a poll that does not find its reply only
// takes a processor from the server threads and from the programs whose
// replies have come (a poll past its first pauses yields, and a program that
// yields on a crowded processor waits for the others' turns); such ports sleep
// soon, and are woken as their replies come.
#ifndef SIM_PORT_REPLY_POLL_H
#define SIM_PORT_REPLY_POLL_H

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace qvsim::port {

// The longest poll: a quick request's reply comes well within it, and so does
// the reply to a request that had to wake the host's threads (tens of
// microseconds on a virtual machine whose idle processors sleep).
inline constexpr std::chrono::microseconds kLongestReplyPoll{200};
// The shortest: pauses only, no yield.
inline constexpr std::chrono::microseconds kShortestReplyPoll{50};

// The next wait's poll after one that polled `poll` and found its reply while
// polling (`found_polling`) or only later.
inline std::chrono::microseconds next_reply_poll(std::chrono::microseconds poll, bool found_polling) {
  const auto next = found_polling ? poll * 2 : poll / 2;
  return std::clamp(next, kShortestReplyPoll, kLongestReplyPoll);
}

}  // namespace qvsim::port

#endif

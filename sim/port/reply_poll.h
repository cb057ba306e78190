// How long a port polls the reply ring before it sleeps on its link, adapted
// to how its replies have come. While the machine has processors to spare a
// reply comes within microseconds, or within the longest poll when the host's
// threads had to be woken, and every wait polls in full. When many programs
// wait for replies at once, a poll that does not find its reply only takes a
// processor from the server threads and from the programs whose replies have
// come: a poll past its first pauses yields, and a program that yields on a
// crowded processor waits for the others' turns each time. So a poll ends as
// soon as it finds it was off its processor for a while, and a port whose
// reply came later than the longest poll halves its next one (down to pauses
// alone), sleeping sooner and being woken as its reply comes; the first reply
// that a full poll would have found brings the full poll back.
//
// A poll that ends while the host has already taken every request of the port
// from the ring goes on, up to kLongestServedPoll from its start, for as long
// as it keeps its processor: the request is being served, not queued, and
// takes long to serve (a transfer of a megabyte takes 100-350 us). A sleep
// would make each such request pay a wake-up of the program (45-65 us on a
// virtual machine whose idle processors halt); requests queued behind others
// are still in the ring, and crowded processors end the poll as before. A port
// whose last reply came later than that does not go on: its requests wait for
// something (a select with a time-out, a console), and polling each of them
// for the longest would only burn a processor.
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

// The longest a poll goes on for a request the host is serving.
inline constexpr std::chrono::microseconds kLongestServedPoll{1000};

// A poll that finds it was off its processor for longer than this between two
// looks at the ring ends, and the waiter sleeps.
inline constexpr std::chrono::microseconds kLostTurn{50};

// What a poll whose time is up knows.
struct PollEnd {
  std::chrono::nanoseconds elapsed;  // since the wait began
  bool kept_turn;                    // never off its processor for kLostTurn
  bool served;                       // the host has taken the port's requests from the ring
  bool last_in_time;                 // the port's last reply came within kLongestServedPoll
};

// How much longer such a poll goes on: the rest of kLongestServedPoll while its
// request is served and a poll that long has lately been enough, else nothing.
inline std::chrono::nanoseconds served_poll_left(const PollEnd& end) {
  if (!end.kept_turn || !end.served || !end.last_in_time || end.elapsed >= kLongestServedPoll) {
    return std::chrono::nanoseconds(0);
  }
  return kLongestServedPoll - end.elapsed;
}

// The next wait's poll after one that polled `poll` and had its reply
// `waited` after it began (found while polling or after a sleep): the longest
// when a poll that long would have found it, else half as long.
inline std::chrono::microseconds next_reply_poll(std::chrono::microseconds poll, std::chrono::nanoseconds waited) {
  if (waited <= kLongestReplyPoll) return kLongestReplyPoll;
  return std::clamp(poll / 2, kShortestReplyPoll, kLongestReplyPoll);
}

}  // namespace qvsim::port

#endif

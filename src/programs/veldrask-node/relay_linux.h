#pragma once
/// The launcher's relay for a bridge that forwards one direction at a time.
/// websocketd, while it writes one WebSocket message into the door's input,
/// reads nothing of the door's output; the door stops reading its input while
/// its output cannot leave (that is what keeps a fast paste whole). A large
/// paste in one message would stall both for ever. The relay stands between
/// them on a socket pair: it reads the bridge whenever it has room and takes
/// the door's output whenever it has room, each direction in a buffer of its
/// own, so the bridge's write always finishes. Its memory is bounded: when
/// both buffers are full and the bridge is still writing, the message is
/// larger than a call may send at once; it is refused, and the door's line is
/// closed as when the caller hangs up (the door keeps what it took).

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

namespace veldrask::node {

/// What waits for the door, and for the bridge, at most.
inline constexpr std::size_t kRelayBound = 1024 * 1024;

/// Relays between the bridge on the standard streams and the door on `door`
/// until the door has ended; passes the `handled` signals (blocked by the
/// caller, SIGCHLD among them) on to `child`. Returns the door's wait status.
int relayUntilEnded(pid_t child, int door, const sigset_t& handled);

}  // namespace veldrask::node

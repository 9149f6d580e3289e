// The two processes of the peer-communication daemon: the sender takes
// records from queue 5 and writes them, sealed, to the partner; the receiver
// accepts the partner's connections and puts its records on queues 1, 6, 7.
#pragma once

namespace dyo::comm {

// The sender loop (parent process). Returns -1 only when this node's
// cluster-link addresses cannot be read.
int SocketMsgOut();

// The receiver (child process). Returns -1 when it cannot listen or when
// accept fails for good.
int SocketMsgIn();

}  // namespace dyo::comm

// Sockets and the waiting of a loop: a TCP socket listening on the loopback address, the
// connections it takes, their reads, sends and shutdowns, the poll over a set of descriptors,
// and the descriptors that wake a polling loop (an event counter and a pipe). Each call is
// wrapped once here; failures come back as the FileError of file.h, whose errno value the caller
// tests where it decides what to do (EAGAIN: nothing now; EINTR: ask again).
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace zelvora::platform {

struct LoopbackListener {
    FileDescriptor socket;  // does not block, closed on exec
    uint16_t port = 0;
};

// A TCP socket listening on 127.0.0.1, at a port the system picks, with `backlog` connections
// queued at most. Error: the call that failed and the system's text ("bind: Address already in
// use").
std::expected<LoopbackListener, std::string> listen_on_loopback(int backlog);

// Takes a connection queued on the listening socket `listener`: it does not block, is closed on
// exec and sends small writes at once (no Nagle delay). A connection interrupted or aborted
// before it is taken is passed over. Errors: EAGAIN when none is queued; EMFILE, ENFILE, ENOBUFS
// or ENOMEM when the process or the system is out of descriptors or memory (the connection stays
// queued); the accept's otherwise.
FileResult<FileDescriptor> accept_connection(int listener);

// Reads at most `size` bytes that have arrived on `socket`: 0 when the peer has closed its side.
// Errors: EAGAIN (or EWOULDBLOCK) when nothing has, EINTR, the read's otherwise.
FileResult<size_t> receive(int socket, void* buffer, size_t size);

// Sends what `socket` takes of `bytes` now, without waiting and without a SIGPIPE for a peer
// gone: the number taken. Errors: EAGAIN (or EWOULDBLOCK) when it takes nothing, EINTR, the
// send's otherwise (EPIPE, ECONNRESET for a peer gone).
FileResult<size_t> send_now(int socket, std::string_view bytes);

enum class Shutdown { Sending, Both };

// Ends the sending side of `socket`, or both; its descriptor stays open. Failures are dropped: a
// socket whose peer has gone is ended already.
void shut_down(int socket, Shutdown what);

// Waits at most `timeout_ms` (-1: without end) for the events asked of each descriptor of `fds`
// and sets their `revents`: the number with events, 0 when the time ran out. A negative
// descriptor is passed over. Errors: EINTR when a signal came first, the poll's otherwise.
FileResult<int> poll_descriptors(std::vector<pollfd>& fds, int timeout_ms);

// An event counter that wakes a loop polling it for POLLIN: it does not block and is closed on
// exec. wake_event adds one; clear_events takes the count, so that the loop sleeps again.
// Failures of both are dropped (the counter cannot overflow at this use).
FileResult<FileDescriptor> make_event_counter();
void wake_event(int counter);
void clear_events(int counter);

struct Pipe {
    FileDescriptor read_end, write_end;
};

// A pipe whose ends do not block and are closed on exec.
FileResult<Pipe> make_pipe();

}  // namespace zelvora::platform

/*
 * Wraps the socket, poll, eventfd and pipe calls that a single polling loop needs. A listener from
 * listen_on_loopback() is polled, accept_connection() takes its connections, and receive() and
 * send_now() move their bytes. New descriptors are non-blocking and closed on exec from the
 * creating call itself, which leaves no moment for another thread's exec to inherit them. Only
 * accept_connection() retries after EINTR; the other calls hand it to the caller or drop it.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zelvora::platform {

std::expected<LoopbackListener, std::string> listen_on_loopback(int backlog) {
    // Reads errno, so it must run straight after the failed call, before another call can change
    // it.
    auto failed = [](const char* what) { return std::unexpected(std::string(what) + ": " + errno_text(errno)); };
    LoopbackListener out;
    out.socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!out.socket) return failed("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(out.socket.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return failed("bind");
    if (::listen(out.socket.get(), backlog) != 0) return failed("listen");
    // Port 0 made bind pick a free port; getsockname writes the chosen one over `addr`, in network
    // byte order.
    socklen_t len = sizeof addr;
    if (::getsockname(out.socket.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return failed("getsockname");
    out.port = ntohs(addr.sin_port);
    return out;
}

FileResult<FileDescriptor> accept_connection(int listener) {
    while (true) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Neither error says that the queue is empty, so the loop asks again; EAGAIN leaves
            // through the return below.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return file_error(errno);
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return FileDescriptor(fd);
    }
}

FileResult<size_t> receive(int socket, void* buffer, size_t size) {
    // A `size` of 0 also gives 0, which a caller could take for the peer's close.
    const ssize_t n = ::recv(socket, buffer, size, 0);
    if (n < 0) return file_error(errno);
    return static_cast<size_t>(n);
}

FileResult<size_t> send_now(int socket, std::string_view bytes) {
    // MSG_DONTWAIT holds for this call alone, so even a blocking socket does not wait here.
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return file_error(errno);
    return static_cast<size_t>(n);
}

void shut_down(int socket, Shutdown what) { ::shutdown(socket, what == Shutdown::Sending ? SHUT_WR : SHUT_RDWR); }

FileResult<int> poll_descriptors(std::vector<pollfd>& fds, int timeout_ms) {
    const int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (n < 0) return file_error(errno);
    return n;
}

FileResult<FileDescriptor> make_event_counter() {
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return file_error(errno);
    return FileDescriptor(fd);
}

void wake_event(int counter) {
    const uint64_t one = 1;
    // An eventfd takes writes of eight bytes, hence the uint64_t. Three wakes before a read leave
    // a count of 3.
    [[maybe_unused]] ssize_t n = ::write(counter, &one, sizeof one);
}

void clear_events(int counter) {
    uint64_t count;
    // One read takes the whole count and sets it to 0, however many wakes came before.
    [[maybe_unused]] ssize_t n = ::read(counter, &count, sizeof count);
}

FileResult<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return file_error(errno);
    return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

}  // namespace zelvora::platform

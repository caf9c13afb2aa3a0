#include "server/tcp_listener.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "server/serial_queue.hpp"

namespace vantorel {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using KeepaliveIdle = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
using KeepaliveInterval = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>;
using KeepaliveCount = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPCNT>;

std::error_code toStd(const error_code& error) {
    return {error.value(), error.category()};
}

// Asio opens sockets without close-on-exec: every program we start (wl-copy, which stays to serve
// the selection; wl-paste --watch; a browser) would keep the port and the phones' connections
// open after we are gone, and a restart would find its port taken.
void closeOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Options a failed setsockopt on an accepted socket leaves at the system's default; the connection
// still works, only the dead-peer detection is slower.
void configure(tcp::socket& socket) {
    closeOnExec(socket.native_handle());
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    socket.set_option(KeepaliveIdle(ListenerPolicy::keepaliveIdle), ignored);
    socket.set_option(KeepaliveInterval(ListenerPolicy::keepaliveInterval), ignored);
    socket.set_option(KeepaliveCount(ListenerPolicy::keepaliveCount), ignored);
}

bool isResourceShortage(const error_code& error) {
    const int code = error.value();
    return error.category() == asio::error::get_system_category() &&
           (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM);
}

// Errors of one incoming connection, not of the listening socket.
bool isPerConnection(const error_code& error) {
    const int code = error.value();
    return error.category() == asio::error::get_system_category() &&
           (code == ECONNABORTED || code == EPROTO || code == EPERM || code == EINTR || code == EAGAIN ||
            code == ENETDOWN || code == ENOPROTOOPT || code == EHOSTDOWN || code == ENONET ||
            code == EHOSTUNREACH || code == EOPNOTSUPP || code == ENETUNREACH);
}

}  // namespace

struct TcpListener::Impl : std::enable_shared_from_this<Impl> {
    Impl(asio::io_context& io, std::optional<std::uint16_t> requested)
        : acceptor(io), retry(io), requestedPort(requested) {}

    void open() {
        error_code error;
        acceptor.open(tcp::v6(), error);
        if (!error) {
            // Dual stack: one socket for IPv6 and IPv4 peers.
            acceptor.set_option(asio::ip::v6_only(false), error);
            if (error) return fail(error);
            v6 = true;
        } else if (error == asio::error::address_family_not_supported) {
            // A kernel without IPv6 still serves IPv4 phones.
            acceptor.open(tcp::v4(), error);
            if (error) return fail(error);
        } else {
            return fail(error);
        }
        closeOnExec(acceptor.native_handle());
        // Rebinding the port at once after a restart, despite connections in TIME_WAIT.
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
        if (error) return fail(error);
    }

    [[noreturn]] void fail(const error_code& error) {
        error_code ignored;
        acceptor.close(ignored);
        throw std::system_error(toStd(error));
    }

    void bindAndListen() {
        if (cancelled) return;
        const tcp::endpoint endpoint(v6 ? asio::ip::address(asio::ip::address_v6::any())
                                        : asio::ip::address(asio::ip::address_v4::any()),
                                     requestedPort.value_or(0));
        error_code error;
        acceptor.bind(endpoint, error);
        if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (!error) {
            const auto local = acceptor.local_endpoint(error);
            if (!error) boundPort = local.port();
        }
        if (error) {
            report(NWListenerStateLike::failed(ListenerPolicy::failure(toStd(error))));
            return;
        }
        report(NWListenerStateLike::ready());
        doAccept();
    }

    void report(NWListenerStateLike next) {
        current = next;
        // The handler may cancel this listener and so clear the handlers while it runs.
        if (auto handler = handlers.stateChanged) handler(current);
    }

    void doAccept() {
        if (cancelled) return;
        acceptor.async_accept([self = shared_from_this()](const error_code& error, tcp::socket socket) {
            self->onAccept(error, std::move(socket));
        });
    }

    void onAccept(const error_code& error, tcp::socket socket) {
        if (cancelled || error == asio::error::operation_aborted) return;
        if (error) {
            if (isPerConnection(error)) return doAccept();
            if (isResourceShortage(error)) {
                retry.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(acceptRetryDelay)));
                retry.async_wait([self = shared_from_this()](const error_code& waitError) {
                    if (!waitError) self->doAccept();
                });
                return;
            }
            report(NWListenerStateLike::failed(ListenerPolicy::failure(toStd(error))));
            return;
        }
        configure(socket);
        error_code releaseError;
        const int fd = socket.release(releaseError);
        if (!releaseError) {
            if (auto handler = handlers.newConnection) {
                handler(fd);
            } else {
                ::close(fd);
            }
        }
        doAccept();
    }

    void cancel() {
        if (cancelled) return;
        cancelled = true;
        handlers = {};
        error_code ignored;
        acceptor.close(ignored);
        retry.cancel();
        current = NWListenerStateLike::cancelled();
        boundPort.reset();
    }

    tcp::acceptor acceptor;
    asio::steady_timer retry;
    const std::optional<std::uint16_t> requestedPort;
    bool v6 = false;
    bool started = false;
    bool cancelled = false;
    Handlers handlers;
    NWListenerStateLike current = NWListenerStateLike::setup();
    std::optional<std::uint16_t> boundPort;
};

std::shared_ptr<TcpListener> TcpListener::create(SerialQueue& queue, std::optional<std::uint16_t> port) {
    auto impl = std::make_shared<Impl>(queue.ioContext(), port);
    impl->open();
    return std::shared_ptr<TcpListener>(new TcpListener(std::move(impl)));
}

TcpListener::TcpListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TcpListener::~TcpListener() {
    impl_->cancel();
}

void TcpListener::start(Handlers handlers) {
    if (impl_->started || impl_->cancelled) return;
    impl_->started = true;
    impl_->handlers = std::move(handlers);
    // Reported from the queue, after start() has returned, as every state change is.
    asio::post(impl_->acceptor.get_executor(), [impl = impl_] { impl->bindAndListen(); });
}

void TcpListener::cancel() {
    impl_->cancel();
}

std::optional<std::uint16_t> TcpListener::port() const {
    return impl_->boundPort;
}

NWListenerStateLike TcpListener::state() const {
    return impl_->current;
}

}  // namespace vantorel

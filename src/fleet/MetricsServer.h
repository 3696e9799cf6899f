#pragma once
// The metrics page over HTTP, served by libmicrohttpd on a thread of its own:
// GET (or HEAD) /metrics reads every port once (ReadPort) and answers with
// RenderMetrics; / is a page that links to it; other paths give 404, other
// methods 405. Requests are answered one at a time, so readings never
// overlap. Nothing it serves changes the printer.
//
// A port is read at most once per minimum interval: a scrape within it serves
// the last reading and its age, so that a dashboard refreshing every second or
// several Prometheus servers do not keep the printer's port from a technician.
// Slow or idle clients cannot take the server: up to ConnectionLimit
// connections, PerClientConnectionLimit from one address, and a connection
// that sends nothing for RequestTimeoutSeconds is closed. A scrape cut short
// by the cancel (SIGTERM) is not answered: its connection is closed, so no
// page with readings that were never made is served.

#include "fleet/PortReading.h"

#include <QString>
#include <memory>
#include <sys/socket.h>
#include <vector>

namespace veltar::fleet {

// Where to listen: an IPv4 or IPv6 address and a TCP port.
struct ListenAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    bool v6 = false;
};

// "127.0.0.1:9929", "[::1]:9929", ":9929" (loopback). False for anything else.
bool ParseListen(const QString &text, ListenAddress &out);

class MetricsServer {
public:
    static constexpr unsigned ConnectionLimit = 512;
    static constexpr unsigned PerClientConnectionLimit = 64;
    static constexpr unsigned RequestTimeoutSeconds = 5;
    static constexpr int DefaultMinIntervalMs = 5000;

    // Serves the ports of `targets` (in order), each read with `read` at most
    // once per `minIntervalMs`.
    MetricsServer(std::vector<PortTarget> targets, const ReadOptions &read, int minIntervalMs = DefaultMinIntervalMs);
    ~MetricsServer();
    MetricsServer(const MetricsServer &) = delete;
    MetricsServer &operator=(const MetricsServer &) = delete;

    // Opens the listening socket of our own, so that its errors can be named
    // exactly; port 0 gives a free port, which `shown` then names. 0, or the
    // errno of the step that failed.
    int listen(ListenAddress &where, QString &shown);
    // Starts serving on the listening socket; false (the socket closed) when
    // the HTTP server did not start.
    bool start();
    // Stops serving: waits for the reading in progress (the cancel of the
    // ReadOptions wakes its waits) and closes the listening socket.
    void stop();

    struct State; // what the request handler reaches

private:
    std::unique_ptr<State> m_state;
};

} // namespace veltar::fleet

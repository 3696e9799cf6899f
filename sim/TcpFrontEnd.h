#pragma once
// A network printer's raw port ("AppSocket", usually 9100): a client connects,
// sends its job and closes; one job per connection, one connection at a time
// (others wait in the backlog). Whatever the printer answers (the status
// query, identity and parameter queries) goes back on the same connection.
// When the client closes, the job ends: paper printed but not cut is torn off
// as a receipt of its own.

#include "clock/Clock.h"
#include "sim/PrinterCore.h"

#include <string>
#include <thread>

namespace sim {

class TcpFrontEnd {
public:
    explicit TcpFrontEnd(PrinterCore &core);
    ~TcpFrontEnd();
    TcpFrontEnd(const TcpFrontEnd &) = delete;
    TcpFrontEnd &operator=(const TcpFrontEnd &) = delete;

    // Listens on a numeric IPv4 or IPv6 address and a port (0: any free one)
    // and starts serving. Returns the port. Throws std::system_error.
    int start(const std::string &address, int port);
    void stop();

private:
    void run();
    void serve(int client);

    PrinterCore &m_core;
    int m_listen = -1;
    veltar::Waker m_stop;
    std::thread m_thread;
};

// "127.0.0.1:9100", "[::1]:9100" into address and port; false when malformed.
bool parseHostPort(const std::string &text, std::string &address, int &port);

} // namespace sim

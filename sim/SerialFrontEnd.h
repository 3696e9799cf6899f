#pragma once
// A printer line on a pseudo-terminal: the host opens the slave side as its
// serial or parallel port; a thread serves the master side.

#include "clock/Clock.h"
#include "sim/PrinterCore.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class SerialFrontEnd {
public:
    // replies: false for the parallel line, whose host only writes.
    // bitsPerSecond > 0 paces reading and writing at that line rate, with the
    // character size the host set on the line (start, data, parity, stop bits).
    SerialFrontEnd(PrinterCore &core, Line line, bool replies, int bitsPerSecond,
                   SerialFlow flow = SerialFlow::Held);
    ~SerialFrontEnd();
    SerialFrontEnd(const SerialFrontEnd &) = delete;
    SerialFrontEnd &operator=(const SerialFrontEnd &) = delete;

    // Creates the pseudo-terminal, places the link (when not empty) and starts
    // the thread. Returns the slave path. Throws std::system_error.
    std::string start(const std::string &linkPath);
    // Ends the thread, closes the pseudo-terminal and removes the link.
    void stop();
    // Sends bytes to the host unasked, after what is already on its way (any thread).
    void sendUnasked(std::vector<std::uint8_t> bytes);
    // Bytes lost at the host so far (SerialFlow::Dropping).
    std::uint64_t dropped() const { return m_dropped.load(); }

private:
    void run();
    // Nanoseconds one character takes on the line; 0 when not paced.
    std::int64_t characterTimeNs() const;
    // SerialFlow::Dropping: how many received bytes wait in the host's
    // buffer, and a short wait until at least that many are there.
    int hostQueued() const;
    void awaitHostQueue(int atLeast) const;

    PrinterCore &m_core;
    const Line m_line;
    const bool m_replies;
    const int m_bitsPerSecond;
    const SerialFlow m_flow;
    int m_master = -1;
    int m_peer = -1; // the host's side, held open in SerialFlow::Dropping
    std::atomic<std::uint64_t> m_dropped{0};
    std::string m_slavePath;
    std::string m_linkPath;
    veltar::Waker m_stop;
    veltar::Waker m_faultsChanged; // also woken for bytes sent unasked
    std::mutex m_unaskedMutex;
    std::vector<std::vector<std::uint8_t>> m_unasked; // guarded by m_unaskedMutex
    std::thread m_thread;
};

// Places a symbolic link at linkPath pointing to target, replacing an existing
// symbolic link (never another kind of file). Throws std::system_error.
void placeLink(const std::string &target, const std::string &linkPath);
// Removes linkPath when it still is a symbolic link pointing to target.
void removeLink(const std::string &target, const std::string &linkPath);

} // namespace sim

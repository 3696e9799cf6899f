#pragma once
// What the printer keeps of the data a host sends it: every byte of the
// latest transfer, in order and whole, with its size and SHA-256, so that a
// download can be compared with its file.
//
// A transfer is a burst of bytes on the lines: bytes that arrive after the
// lines were quiet for QuietMs or longer begin a new one. A burst made of
// nothing but commands (a status query, the link test byte, settings) leaves
// the last transfer in place; once a burst holds anything that is not a
// command, it is the latest transfer, commands included, because a file is
// kept byte for byte whatever it contains. Not thread-safe: PrinterCore
// serialises the calls.

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class DownloadStore {
public:
    static constexpr std::int64_t QuietMs = 3000;

    // A chunk received at nowMs; hasData: the engine found bytes in it that
    // are not a command.
    void add(const std::uint8_t *data, std::size_t count, bool hasData, std::int64_t nowMs);
    // Forgets everything; the next byte begins a new transfer.
    void clear();

    const std::vector<std::uint8_t> &bytes() const;
    // Lower-case hexadecimal SHA-256 of bytes().
    std::string sha256() const;

private:
    struct Burst {
        std::vector<std::uint8_t> bytes;
        bool hasData = false;
    };
    Burst m_last;    // the latest burst that held data
    Burst m_current; // the burst in progress
    bool m_started = false;
    std::int64_t m_lastChunkMs = 0;
    mutable std::string m_digest; // of bytes(); empty: not computed since the last change
};

} // namespace sim

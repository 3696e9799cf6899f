#pragma once
// The receipts the virtual printer finished: the last few kept in memory for
// the paper view and the tests, each optionally written to a folder as
// receipt-NNNNNN.png with a JSON sidecar receipt-NNNNNN.json (time, line,
// bytes, commands seen and skipped, how it ended, what the presenter did with
// it). Thread-safe.

#include "sim/EscPosInterpreter.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class ReceiptStore {
public:
    static constexpr std::size_t DefaultKept = 20;

    explicit ReceiptStore(std::size_t kept = DefaultKept);

    // How many receipts stay in memory (at least 1); older ones are dropped.
    void setKept(std::size_t kept);
    // Folder the receipts are written to; empty: none.
    void setOutputDir(const std::string &dir);
    std::string outputDir() const;

    void add(Receipt receipt);
    // Records what became of a receipt (rewrites its sidecar).
    void setFate(std::uint64_t number, const std::string &fate);

    // Oldest first.
    std::vector<std::shared_ptr<const Receipt>> recent() const;
    std::shared_ptr<const Receipt> last() const;
    // Number of the last receipt finished (0: none yet).
    std::uint64_t lastNumber() const;
    // Waits until receipt `number` (or a later one) is finished; false on time-out.
    bool waitFor(std::uint64_t number, int timeoutMs) const;
    // The reason the last write failed; empty after a good one.
    std::string writeError() const;

    // The sidecar's JSON text of a receipt.
    static std::string sidecarJson(const Receipt &receipt);
    // "receipt-000012"
    static std::string baseName(std::uint64_t number);

private:
    void write(const Receipt &receipt, bool withImage);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_added;
    std::deque<std::shared_ptr<Receipt>> m_receipts;
    std::size_t m_kept;
    std::string m_dir;
    std::string m_writeError;
    std::uint64_t m_lastNumber = 0;
};

} // namespace sim

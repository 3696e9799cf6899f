#pragma once
// The paper presenter's cycle as a function of time: a receipt is printed,
// cut, brought to the exit and held for the customer; not taken within the
// wait time (parameter 60, seconds) it is retracted or ejected as the paper
// out mode (parameter 96) says. Each phase is a working state of status
// byte 3. No clock of its own: every call says what time it is (monotonic
// ms), so tests step through the cycle without waiting. Not thread-safe.
//
// Modes: 0 retract, 1 eject (paper forward), 2 hold until taken, 4 command
// control (held until taken, as 2). With the presenter disabled (parameter
// 62 = 0) a cut receipt simply drops out: cutting, then idle.

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Presenter {
public:
    // Working-state codes (status byte 3, bits 0..3).
    enum State : int { Idle = 0x00, Printing = 0x01, Cutting = 0x02, PaperPresent = 0x03, Waiting = 0x04,
                       Retracting = 0x05, Ejecting = 0x06 };
    static constexpr std::int64_t CuttingMs = 500;
    static constexpr std::int64_t PresentingMs = 500;
    static constexpr std::int64_t RetractingMs = 1000;
    static constexpr std::int64_t EjectingMs = 500;

    struct Settings {
        bool enabled = true;   // parameter 62
        int mode = 0;          // parameter 96
        int waitSeconds = 10;  // parameter 60
    };

    // A receipt's fate once known: "taken", "retracted", "ejected", "dropped".
    struct Fate {
        std::uint64_t receipt;
        std::string fate;
    };

    // The state at `now`, after any phase that ended before it.
    State state(std::int64_t now);
    // Fates decided since the last call (up to `now`).
    std::vector<Fate> takeFates(std::int64_t now);

    // Paper that takes durationMs to print arrived at `now`: printing until
    // then (after what was still to print), unless a receipt is in the presenter.
    void printing(std::int64_t now, std::int64_t durationMs);
    // The receipt was cut at `now`: it is cut once the head has printed it.
    // A receipt still held is cleared out first.
    void cut(std::int64_t now, std::uint64_t receipt, const Settings &settings);
    // The customer takes the receipt: true when one was there to take.
    bool take(std::int64_t now);
    // The receipt the presenter holds (0: none).
    std::uint64_t held(std::int64_t now);
    // Printing stopped at once (paper end): back to idle.
    void stopPrinting(std::int64_t now);

private:
    void advance(std::int64_t now);
    void clearOut(const char *fate);

    State m_state = Idle;
    std::uint64_t m_receipt = 0;
    Settings m_settings;
    // When each phase of the current receipt ends; -1: not timed (held until taken).
    std::int64_t m_cutAt = 0, m_presentAt = 0, m_waitAt = 0, m_timeoutAt = -1, m_doneAt = 0;
    std::int64_t m_printUntil = 0; // when the head has printed everything received
    std::vector<Fate> m_fates;
};

} // namespace sim

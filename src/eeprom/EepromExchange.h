#pragma once
/*
 * The EEPROM exchange with the printer over the configured link (COM or USB;
 * never LPT): parameter queries, one block write of settings records, the
 * temporary switch of the printer's serial data length to 8 bits, and the
 * sequence that ends a save.
 *
 * Calling order of a Get:  OpenExchange, QueryParameter per parameter until
 *                          one fails, EndExchange, CloseExchange.
 * Calling order of a Save: OpenExchange, BeginRecords, AddRecord per
 *                          parameter, SendRecords, EndExchange, FinishSave
 *                          (after a successful send), CloseExchange.
 * EndExchange must follow every OpenExchange that returned true, whatever
 * happened in between, so the printer goes back to its own data length.
 *
 * GetSettings and SaveSettings run those sequences with the parameter
 * tables and give the result and state lines of the settings window;
 * VerifySettings reads a save back for those who ask for it (the tool's
 * `settings save --verify`). They show nothing themselves.
 *
 * Uses the program-wide link configuration (PortKind, ComInfor, USBInfor):
 * one exchange at a time, on one thread. Waits are blocking; cancel() wakes
 * them (the queries then fail, FinishSave skips its wait) for the rest of the
 * exchange's life: a cancelled exchange opens nothing more.
 */

#include "clock/Clock.h"
#include "eeprom/SettingsFile.h"
#include "link/PrinterLink.h"

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <vector>

namespace veltar {

class EepromExchange {
public:
    static constexpr int ReplyTimeoutMs = 5000;    // both bytes of a query reply
    static constexpr int SwitchPauseMs = 20;       // after a data-length switch
    static constexpr int PostSaveWaitMs = 5000;    // before the closing line feed

    // Opens the link of PortKind. COM with DataBits other than 8: the printer
    // is switched to 8 data bits and the port reopened with 8 (a failed
    // reopen is not reported here; the following queries and writes fail).
    // False (nothing sent) when the port does not open: show OpenFailedText();
    // also when the exchange was cancelled (the port is not opened).
    bool OpenExchange();
    // Queries parameter `number`; true with the value (low byte first on the
    // wire) when exactly 2 bytes came within ReplyTimeoutMs.
    bool QueryParameter(int number, std::uint16_t *value);
    // Empties the send buffer.
    void BeginRecords();
    // Appends the settings record of `number` with `value`.
    void AddRecord(int number, std::uint16_t value);
    // Writes the whole send buffer in one write; true when all of it was
    // written. After a cancel it writes nothing (false).
    bool SendRecords();
    // COM with DataBits other than 8: switches the printer back to DataBits
    // and reopens the port with the configured settings. Nothing for USB.
    void EndExchange();
    // Waits PostSaveWaitMs, then sends one line feed (result not looked at).
    void FinishSave();
    // Closes the link and marks its handle closed.
    void CloseExchange();

    // True while the link of the current kind holds an open handle.
    bool LinkOpen() const;
    const QByteArray &SendBuffer() const { return m_sendBuffer; }

    // Makes the current and later waits end at once (any thread; also from a
    // signal handler: it only stores a flag and writes an eventfd).
    void cancel() { m_cancel.wake(); }
    // Every reply waits ms milliseconds instead of ReplyTimeoutMs (the
    // command-line tool's --timeout); a negative ms restores the default.
    void SetReplyTimeout(int ms) { m_replyTimeoutMs = ms; }

private:
    bool send(const QByteArray &bytes);
    void switchDataLength(int bits, int reopenBits);

    QByteArray m_sendBuffer;
    Waker m_cancel;
    int m_replyTimeoutMs = -1;
    std::unique_ptr<PortHold> m_hold; // from OpenExchange to CloseExchange
};

// One record of a save, as it was written.
struct WrittenRecord {
    int number = 0;
    std::uint16_t value = 0;
};

// A parameter whose reply came whole but names none of its choices (a
// PaperOutMode of 9): the window cannot show it.
struct UnlistedValue {
    int number = 0;
    QString control;
    std::uint16_t value = 0;
};

struct ExchangeOutcome {
    // False when the link did not open: show OpenFailedText(), lines unchanged.
    bool opened = false;
    ResultLine resultLine;
    // The state line; its colour applies only when stateCompleted.
    ResultLine stateLine;
    bool stateCompleted = false;
    bool succeeded = false;
    // Save: the input check that stopped it (nothing was sent), and the box
    // that a successful save shows.
    std::optional<BiText> checkFailure;
    std::optional<BiText> information;
    // Save: the records of the block, in the order written (empty when
    // nothing was sent); what VerifySettings reads back.
    std::vector<WrittenRecord> written;
    // Get past unlisted values: the parameters read that way (their
    // controls keep what they held).
    std::vector<UnlistedValue> unlisted;
};

enum class Unlisted {
    Stop,     // the window: a value it cannot show ends the Get ("Fail to get PaperOutMode!")
    ReadPast, // noted in ExchangeOutcome::unlisted, and the Get goes on
};

// Reads every parameter of the table's Get order into `values` until one
// fails. Controls read before a failure keep their new values. A reply that
// names none of the parameter's choices fails the Get, or with
// Unlisted::ReadPast is noted and the Get goes on (no reply still fails it).
ExchangeOutcome GetSettings(const ModelTable &table, EepromExchange &exchange, SettingsValues &values,
                            Unlisted unlisted = Unlisted::Stop);

// Runs the input checks, then writes the Save order in one block, switches
// back, and after success waits and sends the line feed. The printer does
// not confirm the block: a save whose write went through is reported as
// done ("Save settings to printer successfully."), read back by nobody.
ExchangeOutcome SaveSettings(const ModelTable &table, EepromExchange &exchange, const SettingsValues &values);

struct VerifyOutcome {
    enum Result {
        Verified,  // every written parameter reads back as written
        Mismatch,  // the printer answered with another value
        NoAnswer,  // the printer did not answer a query (written, not verified)
        NotOpened, // the port did not open: show OpenFailedText()
    };
    Result result = NotOpened;
    // Mismatch and NoAnswer: the parameter concerned and its fragment
    // (" COM's baud rate,": the Save fragment, else the Get fragment).
    int number = -1;
    QString fragment;
};

// Opens the link again and queries each written parameter in turn; stops at
// the first that does not answer or differs. Costs one reply time-out when
// the printer is silent. Run it after SaveSettings succeeded (the printer
// may be feeding paper or restarting: a silent printer is not a mismatch).
VerifyOutcome VerifySettings(const ModelTable &table, EepromExchange &exchange,
                             const std::vector<WrittenRecord> &written);

// "After feeding paper,Please turn off the printer and turn it on!"
BiText SaveInformationText();

} // namespace veltar

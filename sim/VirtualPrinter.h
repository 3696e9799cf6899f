#pragma once
/*
 * The virtual printer: behaves as a VELTAR kiosk printer does on its serial,
 * parallel and USB lines. Used by every end-to-end test (in-process) and by the
 * program veltar-printer-sim (run command, demos).
 *
 * Thread safety: every member may be called from any thread.
 */

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct Receipt;

enum class Model { W904II = 1, P422 = 2 };

// Which line the bytes came in on; the byte log keeps them apart.
enum class Line { Serial, Parallel, Usb, Network };
inline constexpr std::size_t LineCount = 4;

// "serial", "parallel", "usb", "tcp": how the output and the receipts' files name a line.
inline const char *lineName(Line line)
{
    static constexpr const char *names[LineCount] = {"serial", "parallel", "usb", "tcp"};
    return names[static_cast<std::size_t>(line)];
}
// "COM", "LPT", "USB", "TCP": how the panel names a line.
inline const char *lineCaption(Line line)
{
    static constexpr const char *captions[LineCount] = {"COM", "LPT", "USB", "TCP"};
    return captions[static_cast<std::size_t>(line)];
}

// What the serial line does with bytes for the host while the host's port
// buffer is full.
enum class SerialFlow {
    Held,     // they wait (flow control): nothing is lost
    Dropping, // a UART without flow control: what the host's buffer (4 KB)
              // cannot take at once is lost and counted
};

struct Faults {
    bool silent = false;    // reads everything, answers nothing (USB: READ gives 0, STATUS fails)
    int answerShortBy = 0;  // drops the last N bytes of every reply
    int answerLateMs = 0;   // delays every reply
    bool garble = false;    // flips bits of every reply byte
    bool lineDropped = false; // the line is gone: serial and parallel bytes are dropped unlogged and
                              // unanswered; USB closes the connection and refuses new ones
    bool holdCts = false;   // serial: stops reading (a printer that holds CTS off)
};

// What an observer hears: the raw bytes of every chunk received on a line
// (Received), and one readable line per recognised command (Command, text
// such as "1D 61 FF status query"; bytes are the command's bytes).
struct Event {
    enum Kind { Received, Command };
    Kind kind = Received;
    Line line = Line::Serial;
    std::vector<std::uint8_t> bytes;
    std::string text;
};

class VirtualPrinter {
public:
    explicit VirtualPrinter(Model model = Model::W904II);
    ~VirtualPrinter();

    // ---- front ends --------------------------------------------------------
    // Serial line on a pseudo-terminal. Returns the slave device path; when
    // linkPath is not empty a symbolic link to it is placed there (an existing
    // symbolic link is replaced). The start functions throw std::system_error
    // when the device, link or socket cannot be made.
    // bitsPerSecond > 0 paces what is read and written at that line rate.
    // Replies leave about 20 ms after their command (the printer's processing
    // time), so a host that purges its input right after writing keeps them.
    std::string startSerial(const std::string &linkPath = {}, int bitsPerSecond = 0,
                            SerialFlow flow = SerialFlow::Held);
    // Bytes the serial line lost at the host since it started (SerialFlow::Dropping).
    std::uint64_t serialBytesDropped() const;
    // Parallel line: a second pseudo-terminal (write-only use by the host).
    std::string startParallel(const std::string &linkPath = {});
    // Virtual USB device number n served at "<dir>/usb<n>" (docs/usb-protocol.md).
    // May be called for several numbers: each is a face of this same printer.
    // Replies not read when the client disconnects are discarded.
    void startUsb(const std::string &dir, int deviceNumber);
    // bitsPerSecond > 0: every USB device takes written bytes at that serial
    // line rate (10 bits a byte), acknowledging a write once it would have
    // crossed the line; 0 (the default): at once.
    void setUsbPacing(int bitsPerSecond);
    // Raw network printing ("AppSocket") on a numeric address and port (0:
    // any free port). Returns the port. One job per connection.
    int startTcp(const std::string &address, int port);
    // Ends every front end: links and socket files are removed.
    void stop();

    // ---- state -------------------------------------------------------------
    Model model() const;
    // Also restores that model's factory parameters, name and version.
    void setModel(Model model);
    std::array<std::uint8_t, 4> status() const;
    void setStatus(const std::array<std::uint8_t, 4> &bytes);
    // Sets or clears bit `bit` of status byte `byteIndex` (1..4).
    void setStatusBit(int byteIndex, int bit, bool on);
    std::array<std::uint8_t, 9> adReadings() const;
    void setAdReadings(const std::array<std::uint8_t, 9> &raw);
    std::uint16_t parameter(int number) const;
    void setParameter(int number, std::uint16_t value);
    std::string firmwareVersion() const;
    void setFirmwareVersion(const std::string &text);
    std::string printerName() const;
    void setPrinterName(const std::string &text);
    int serialDataBits() const;          // after data-length switches; 8 at start
    // The data length the serial line starts with (7 or 8). At 7 bits only the
    // low 7 bits of each byte pass, in both directions, as on a real line.
    void setSerialDataBits(int bits);
    // Time before a serial reply leaves (20 ms at start); 0 for benchmarks.
    int replyDelayMs() const;
    void setReplyDelayMs(int ms);
    // Black-mark sample stream sent after a calibration sequence.
    void setMarkSamples(const std::vector<std::uint8_t> &samples);

    // ---- output the host did not ask for ------------------------------------
    // Sends bytes on the serial line as if the printer produced them itself
    // (paced as replies are). Nothing happens while the line is not started.
    void sendOnSerial(const std::vector<std::uint8_t> &bytes);
    // Streams count bytes on the serial line: 00, 01, ... FF, 00, 01, ...
    void streamOnSerial(std::size_t count);

    // ---- fault injection ---------------------------------------------------
    Faults faults() const;
    void setFaults(const Faults &faults);

    // ---- byte log ----------------------------------------------------------
    std::vector<std::uint8_t> received(Line line) const;  // every byte, in order
    void clearLog();
    // Waits until at least n bytes were received on the line; false on time-out.
    bool waitForReceived(Line line, std::size_t n, int timeoutMs) const;
    // ---- download store ----------------------------------------------------
    // Every byte of the latest transfer of data, whole and in order (a burst
    // on the lines after 3 s of quiet that holds more than commands; see
    // DownloadStore.h), its size and its SHA-256 in lower-case hex.
    std::vector<std::uint8_t> download() const;
    std::size_t downloadSize() const;
    std::string downloadSha256() const;
    // Forgets the stored transfer: the next bytes begin a new one.
    void clearDownload();

    // ---- the paper -----------------------------------------------------------
    // Print data is drawn as the paper would show it (EscPosInterpreter.h);
    // every cut finishes a receipt. The last `kept` receipts stay in memory.
    std::vector<std::shared_ptr<const Receipt>> receipts() const;
    std::shared_ptr<const Receipt> lastReceipt() const;
    std::uint64_t lastReceiptNumber() const; // 0: none yet
    // Waits until receipt `number` (or a later one) is finished; false on time-out.
    bool waitForReceipt(std::uint64_t number, int timeoutMs) const;
    void setReceiptsKept(std::size_t kept);
    // Folder each receipt is written to as PNG and JSON; empty: none.
    void setPaperOutDir(const std::string &dir);
    std::string paperOutDir() const;
    // Why the last receipt could not be written; empty when it was.
    std::string paperOutError() const;
    // The customer takes the receipt held in the presenter; false: none there.
    bool takeReceipt();
    // Paper left on the roll in mm (negative: endless, the start value).
    // Running out mid-receipt sets paper end; clearing paper end resumes.
    void setPaperLeftMm(double mm);
    double paperLeftMm() const;

    // Counts of the commands recognised so far (for tests and the panel).
    int feedCount() const;
    int cutCount() const;
    int resetCount() const;

    // Called on the front ends' threads for every received chunk and every
    // recognised command; must not call back into this object's front-end
    // functions (start/stop). An empty function removes the observer.
    void setObserver(std::function<void(const Event &)> observer);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace sim

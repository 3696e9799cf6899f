#pragma once
// Decoding of the printer's four status bytes into what the status window
// shows: one check box per bit, four hexadecimal labels, 9 fault lamps and
// 8 working-state lamps, and a few text lines. No widgets here: the window
// applies a StatusDisplay, the poller keeps the DecodingMemory of its run.
//
// The window is updated sparingly: a lamp is listed for repainting only when
// its colour changes, a label only when its byte changes. The memory that
// makes this possible belongs to one run of the poller and is reset at its
// start, so that the first display of a run paints every lamp.

#include "link/PrinterLink.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace veltar {

// Status byte 1 to status byte 4, in the order the printer sends them.
using StatusBytes = std::array<std::uint8_t, 4>;

// The automatic-status query (GS "a", every kind of status), answered by the four bytes.
inline constexpr std::array<std::uint8_t, 3> StatusQuery{0x1D, 0x61, 0xFF};
// Text of a failed status exchange (the printer did not answer in time).
BiText StatusFailureText();
// Text of a status window whose port does not open, and of every failure of
// the AD converter (its Chinese differs from StatusFailureText's).
BiText StatusPortFailureText();

enum class LampColour : std::uint8_t { Grey = 0, Green = 1, Red = 2 };

// A fault lamp: red while bit `bit` of status byte `byteNumber` (1..4) is
// set; its caption in English and Chinese (UTF-8), and the fault's stable
// identifier: what scripts, the JSON of the command-line tool and fleet
// metrics name it by, the same in every language. Identifiers never change
// once published; a new fault gets a new one.
struct FaultLampSpec {
    const char *image;
    int byteNumber;
    int bit;
    const char *english;
    const char *chinese;
    const char *id;
};

// In the order the lamps are set.
inline constexpr std::array<FaultLampSpec, 9> FaultLamps{{
    {"PapernearendImage", 1, 0, "Paper Near End", "纸将尽", "paper_near_end"},
    {"PrinterHeadupImage", 1, 1, "Printer Head Up", "打印头抬起", "head_up"},
    {"PaperendImage", 1, 2, "Paper End", "纸尽", "paper_end"},
    {"TPHtoohotImage", 1, 3, "TPH Too Hot", "打印头过热", "head_too_hot"},
    {"CuttererrorImage", 1, 4, "Cutter Error\\Printer Paper Jam", "切刀错误\\打印机塞纸", "cutter_error"},
    {"VoltageabnormityImage", 1, 7, "Voltage Abnormity", "电压异常", "voltage_abnormal"},
    {"BundlerHeadupImage", 2, 7, "Bundler Head Up", "容纸器抬起", "presenter_head_up"},
    {"BundlerPaperJamImage", 2, 2, "Presenter Paper Jam", "容纸器塞纸", "presenter_jam"},
    {"BundlerFullImage", 4, 0, "Bundler Full", "容纸器已满", "presenter_full"},
}};

// A working-state lamp: green or red when the state code (status byte 3 AND
// 1F hex) equals greenCode or redCode, grey otherwise; its caption and the
// state's stable identifier (named after the caption, which is what a person
// reads beside the lit lamp).
struct StateLampSpec {
    const char *image;
    int greenCode;
    int redCode;
    const char *english;
    const char *chinese;
    const char *id;
};

inline constexpr std::array<StateLampSpec, 8> StateLamps{{
    {"PrinterIdleImage", 0x00, 0x10, "Printer Idle", "空闲状态", "idle"},
    {"PrinterCuttingImage", 0x02, 0x12, "Printer Cutting", "切纸状态", "cutting"},
    {"PrinterPrintingImage", 0x01, 0x11, "Printer Printing", "打印状态", "printing"},
    {"BundlerPaperHoldingImage", 0x03, 0x13, "Presenter Paper Present", "容纸器出纸", "presenter_paper_present"},
    {"BundlerPaperPresentImage", 0x04, 0x14, "Presenter Wait Status", "容纸器等待", "presenter_wait"},
    {"BundlerWaitStatusImage", 0x05, 0x15, "Presenter Paper Retract", "容纸器回收", "presenter_paper_retract"},
    {"BundlerPaperRetractImage", 0x06, 0x16, "Presenter Paper Eject", "容纸器吐纸", "presenter_paper_eject"},
    {"AutoFeedingImage", 0x07, 0x17, "Auto Feed Error", "自动上纸", "auto_feed_error"},
}};

inline int StateCode(const StatusBytes &bytes) { return bytes[2] & 0x1F; }

// The lamp-colour rule, for the window and the command-line tool alike: a
// fault lamp is red while its bit is set, green otherwise; a state lamp is
// green or red when the state code is its green or red code, grey otherwise.
LampColour FaultLampColour(const StatusBytes &bytes, const FaultLampSpec &lamp);
LampColour StateLampColour(const StatusBytes &bytes, const StateLampSpec &lamp);
// The state lamp the state code lights (green or red), nullptr when it lights none.
const StateLampSpec *LitStateLamp(const StatusBytes &bytes);
// The state code lights a lamp red: the printer reports a working state that
// needs a person (Auto Feed Error, an idle or cutting state with its error bit).
inline bool StateIsRed(const StatusBytes &bytes)
{
    const StateLampSpec *lamp = LitStateLamp(bytes);
    return lamp && StateLampColour(bytes, *lamp) == LampColour::Red;
}

// One status exchange over an open port, as every cycle of the poller makes
// it: serial, the query and exactly four reply bytes within timeoutMs; USB,
// the library's status request. False when the query could not be sent or
// the four bytes did not come (cancel woken, time out, a short reply).
// count, when given, receives the number of bytes the reply brought.
bool ExchangeStatus(int kind, int handle, StatusBytes &bytes, int timeoutMs, const Waker *cancel,
                    int *count = nullptr);

// English and Chinese caption of a lamp by its picture's name (empty for another name).
BiText LampCaption(const QString &image);

// The check box of bit `bit` (0 = least significant) of status byte
// `byteNumber` (1..4): "Byte" + byteNumber + (7 - bit), so "Byte10" is bit 7
// of byte 1 and "Byte47" bit 0 of byte 4.
QString CheckBoxName(int byteNumber, int bit);
// Two upper-case hexadecimal digits and "H": 0x1A gives "1AH".
QString HexLabelText(std::uint8_t value);

// What one run of the poller has shown so far.
struct DecodingMemory {
    // true: the fault lamp is shown red. All true at the start of a run so
    // that the first display paints every fault lamp green.
    std::array<bool, FaultLamps.size()> faultShownRed{};
    // 0 grey, 1 green, 2 red; 3 (nothing shown yet) at the start of a run.
    std::array<int, StateLamps.size()> stateShown{};
    // Byte value each hexadecimal label shows; 0 at the start of a run.
    StatusBytes labelShown{};

    DecodingMemory() { reset(); }
    void reset();
};

struct LampPaint {
    QString image;
    LampColour colour;
    bool operator==(const LampPaint &) const = default;
};

// One display of the four bytes.
struct StatusDisplay {
    // Wanted state of every check box, indexed by (byteNumber - 1) * 8 + (7 - bit),
    // i.e. in the order Byte10..Byte17, Byte20, ..., Byte47.
    std::array<bool, 32> checks{};
    // New text of Byte0Label..Byte3Label where the byte changed, else nothing.
    std::array<std::optional<QString>, 4> labels;
    // Lamps to repaint, fault lamps first, in table order.
    std::vector<LampPaint> paints;
    // The windows must come back from the notification area: a fault lamp
    // turned red, or a state lamp is red, while the program is there.
    bool restoreWindow = false;
    // Text lines for the text box (English, Chinese, or none for another language).
    QStringList lines;
};

// Decodes one reading and updates the memory of the run.
StatusDisplay DecodeStatus(const StatusBytes &bytes, DecodingMemory &memory, const QString &language,
                           bool inTray);

} // namespace veltar

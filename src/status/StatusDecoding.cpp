/*
 * Turns the printer's four status bytes into what the status window has to change, and makes the
 * exchange that fetches those bytes. DecodeStatus compares a reading with the DecodingMemory of
 * the run and lists only the lamps and labels that differ, then records them as shown. One memory
 * must therefore follow one run, with its readings decoded in order. The lamp-colour functions
 * keep no state and can be asked about a reading on its own.
 */
#include "status/StatusDecoding.h"

#include "link/USBUnit.h"
#include "usb/QxUsbInt.h"

namespace veltar {

namespace {

// byteNumber counts from 1 and bit from 0, and neither is range-checked, so table rows must stay
// within 1..4 and 0..7. With byte 1 = 0x12, bits 1 and 4 are set.
bool bitOf(const StatusBytes &bytes, int byteNumber, int bit)
{
    return (bytes[byteNumber - 1] >> bit) & 1;
}

// A line of the text box: shown with `set` while the bit is set, with `clear`
// (if any) while it is clear.
struct TextLine {
    int byteNumber;
    int bit;
    const char *englishSet;
    const char *englishClear;
    const char *chineseSet;
    const char *chineseClear;
};

// Row order is line order in the text box. Four zero bytes give four lines, since the last row has
// no text for a clear bit.
const TextLine TextLines[] = {
    {1, 1, "Printer Head up", "Printer Head closed", "打印头抬起", "打印头关闭"},
    {1, 2, "Paper Error", "Paper ok", "打印纸张错误", "打印纸张正常"},
    {1, 0, "Paper low", "No Paper low", "纸将尽", "不缺纸"},
    {1, 4, "Printer paper jam", "No paper jam", "打印机塞纸", "打印机无塞纸"},
    {2, 2, "Presenter paper jam", nullptr, "容纸器塞纸", nullptr},
};

QStringList textLines(const StatusBytes &bytes, const QString &language)
{
    const bool english = language == QLatin1String("English");
    const bool chinese = language == QLatin1String("Chinese");
    QStringList lines;
    if (!english && !chinese)
        return lines;
    for (const TextLine &line : TextLines) {
        const bool set = bitOf(bytes, line.byteNumber, line.bit);
        const char *text = english ? (set ? line.englishSet : line.englishClear)
                                   : (set ? line.chineseSet : line.chineseClear);
        if (text)
            lines << QString::fromUtf8(text);
    }
    return lines;
}

} // namespace

QString CheckBoxName(int byteNumber, int bit)
{
    return QStringLiteral("Byte%1%2").arg(byteNumber).arg(7 - bit);
}

QString HexLabelText(std::uint8_t value)
{
    // Upper-casing comes last because the conversion yields lower-case digits: 0x0A becomes "0aH",
    // then "0AH".
    return QStringLiteral("%1H").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

LampColour FaultLampColour(const StatusBytes &bytes, const FaultLampSpec &lamp)
{
    // Never grey, which is why DecodingMemory can keep a plain bool for each fault lamp.
    return bitOf(bytes, lamp.byteNumber, lamp.bit) ? LampColour::Red : LampColour::Green;
}

LampColour StateLampColour(const StatusBytes &bytes, const StateLampSpec &lamp)
{
    const int code = StateCode(bytes);
    // Byte 3 = 0xF2 gives code 0x12: the cutting lamp is red and the other seven are grey.
    return code == lamp.greenCode ? LampColour::Green : code == lamp.redCode ? LampColour::Red : LampColour::Grey;
}

const StateLampSpec *LitStateLamp(const StatusBytes &bytes)
{
    // No code appears twice in the table, so at most one lamp is lit; codes 08 to 0F and 18 to 1F
    // hex light none.
    for (const StateLampSpec &lamp : StateLamps) {
        if (StateLampColour(bytes, lamp) != LampColour::Grey)
            return &lamp;
    }
    return nullptr;
}

void DecodingMemory::reset()
{
    // Relies on the run's first display being four zero bytes: each clear bit then differs from
    // true and is painted green. A bit already set in that first display would count as shown.
    faultShownRed.fill(true);
    stateShown.fill(3);
    labelShown.fill(0);
}

// The memory is updated as if the result were displayed, so a caller that drops a StatusDisplay
// loses those changes.
StatusDisplay DecodeStatus(const StatusBytes &bytes, DecodingMemory &memory, const QString &language,
                           bool inTray)
{
    StatusDisplay display;

    for (int byteNumber = 1; byteNumber <= 4; ++byteNumber) {
        // Bit 7 comes first in each group of eight: byte 2, bit 2 lands at index 8 + 5 = 13, the
        // box Byte25.
        for (int bit = 7; bit >= 0; --bit)
            display.checks[(byteNumber - 1) * 8 + (7 - bit)] = bitOf(bytes, byteNumber, bit);
    }

    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != memory.labelShown[i]) {
            display.labels[i] = HexLabelText(bytes[i]);
            memory.labelShown[i] = bytes[i];
        }
    }

    // A fault lamp is repainted only when it turns red or back to green; the
    // windows come back when one turns red.
    for (std::size_t i = 0; i < FaultLamps.size(); ++i) {
        const FaultLampSpec &lamp = FaultLamps[i];
        const bool fault = FaultLampColour(bytes, lamp) == LampColour::Red;
        // Skipping here also skips restoreWindow, so a lasting fault raises the windows once and
        // not in every cycle.
        if (fault == memory.faultShownRed[i])
            continue;
        display.paints.push_back({QString::fromLatin1(lamp.image), fault ? LampColour::Red : LampColour::Green});
        memory.faultShownRed[i] = fault;
        if (fault && inTray)
            display.restoreWindow = true;
    }

    // A state lamp is repainted when its colour changes; a red one brings the
    // windows back in every cycle while it stays red.
    for (std::size_t i = 0; i < StateLamps.size(); ++i) {
        const StateLampSpec &lamp = StateLamps[i];
        const LampColour colour = StateLampColour(bytes, lamp);
        // The starting value 3 equals no LampColour, so the first display paints all eight lamps,
        // grey ones included.
        if (static_cast<int>(colour) != memory.stateShown[i]) {
            display.paints.push_back({QString::fromLatin1(lamp.image), colour});
            memory.stateShown[i] = static_cast<int>(colour);
        }
        if (colour == LampColour::Red && inTray)
            display.restoreWindow = true;
    }

    display.lines = textLines(bytes, language);
    return display;
}

BiText StatusPortFailureText()
{
    return {QStringLiteral("Fail to get the status of printer\n\rPlease check the communication between the "
                           "printer and PC!"),
            QStringLiteral("获取打印机状态失败\n\r请检查打印机通讯是否正常！")};
}

bool ExchangeStatus(int kind, int handle, StatusBytes &bytes, int timeoutMs, const Waker *cancel, int *count)
{
    if (kind == PortUsb) {
        // A run cancelled beforehand starts no USB request.
        if (cancel && cancel->woken())
            return false;
        int got = 0;
        const usb::CancelWatch watch(handle, cancel); // the handle's read time-out bounds the wait
        const bool ok = GetSpecStatus(handle, bytes.data(), int(bytes.size()), &got) != 0;
        // Set even when the call failed, so a caller can tell a short reply from none.
        if (count)
            *count = got;
        return ok;
    }
    if (count)
        *count = 0;
    // The reply is awaited only if the query went out. On any serial failure count stays 0, even
    // if part of the reply arrived.
    if (!SendToPrinter(kind, handle, StatusQuery.data(), int(StatusQuery.size()), cancel)
        || !ReceiveFromPrinter(kind, handle, bytes.data(), timeoutMs, int(bytes.size()), ReceiveMode::ExactCount,
                               cancel))
        return false;
    if (count)
        *count = int(bytes.size());
    return true;
}

BiText StatusFailureText()
{
    return {QStringLiteral("Fail to get the status of printer\n\rPlease check the communication between the "
                           "printer and PC!"),
            QStringLiteral("获取打印机信息失败\n\r请检查打印机通讯是否正常！")};
}

BiText LampCaption(const QString &image)
{
    // Image names are unique across both tables, so the search order does not affect the result.
    for (const FaultLampSpec &lamp : FaultLamps) {
        if (image == QLatin1String(lamp.image))
            return {QString::fromUtf8(lamp.english), QString::fromUtf8(lamp.chinese)};
    }
    for (const StateLampSpec &lamp : StateLamps) {
        if (image == QLatin1String(lamp.image))
            return {QString::fromUtf8(lamp.english), QString::fromUtf8(lamp.chinese)};
    }
    return {};
}

} // namespace veltar

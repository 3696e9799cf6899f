/*
 * Queries, writes and reads back printer parameters over COM or USB. GetSettings, SaveSettings and
 * VerifySettings each drive an EepromExchange through open, transfer, EndExchange and close, and
 * return outcomes for the caller to display. The open handles sit in the shared ComInfor and
 * USBInfor, while the exchange itself holds the port lock, the send buffer and the cancel flag. On
 * a COM link not set to 8 data bits, opening switches printer and port to 8 and EndExchange
 * switches both back, so failure paths after a successful open pass through EndExchange too.
 */
#include "eeprom/EepromExchange.h"

#include "eeprom/SettingsRecord.h"

namespace veltar {

namespace {

// Looked up again for every transfer, because switchDataLength replaces the COM handle in
// mid-exchange. A port kind other than COM or USB gives -1, the same value as a closed link.
int currentHandle()
{
    switch (PortKind.load()) {
    case PortCom:
        return ComInfor.Handle;
    case PortUsb:
        return USBInfor.Handle;
    default:
        return -1;
    }
}

int openCom(int dataBits)
{
    return OpenComPort(ComInfor.PortName, ComInfor.BaudRate, dataBits, ComInfor.StopBits, ComInfor.FlowControl,
                       ComInfor.Parity, WriteProfile::Operations);
}

// "Fail to get" + fragments, ending in "!" instead of the last comma.
QString closed(QString text)
{
    // "Fail to get X," becomes "Fail to get X!", and a text already ending in "!" stays as it is.
    // Any other ending is left alone.
    if (text.endsWith(QLatin1Char(',')) || text.endsWith(QLatin1Char('!')))
        text.back() = QLatin1Char('!');
    return text;
}

// What a failed read-back names: the record's Save fragment, else its Get fragment.
QString verifyFragment(const ModelTable &table, int number)
{
    const QString fragment = table.rules[number].saveFragment;
    if (!fragment.isEmpty())
        return fragment;
    for (const GetStep &step : table.getOrder) {
        if (step.number == number)
            return step.fragment;
    }
    return QStringLiteral(" parameter %1,").arg(number);
}

} // namespace

bool EepromExchange::OpenExchange()
{
    if (m_hold)
        CloseExchange(); // an exchange that was not closed
    // A cancel stays: one that came before the open (a signal between
    // making the exchange and opening it) must not let it write.
    if (m_cancel.woken())
        return false;
    // Locked until CloseExchange: the data-length switch closes and reopens
    // the port, and no other program may get it in between.
    m_hold = std::make_unique<PortHold>();
    if (!m_hold->ok() || !OpenPrinterPort()) {
        m_hold.reset();
        return false;
    }
    // The configured DataBits stays untouched in ComInfor while the port runs at 8, since
    // EndExchange tests it again to decide whether to switch back.
    if (PortKind == PortCom && ComInfor.DataBits != 8)
        switchDataLength(8, 8);
    return true;
}

bool EepromExchange::send(const QByteArray &bytes)
{
    return SendToPrinter(PortKind, currentHandle(), reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                         static_cast<int>(bytes.size()));
}

void EepromExchange::switchDataLength(int bits, int reopenBits)
{
    // The port may have failed to reopen after the first switch: the way back
    // must still reach the printer, so open it at 8 bits for this one write.
    if (ComInfor.Handle == -1)
        ComInfor.Handle = openCom(8);
    // The command must go out before the close, while the port still has the old length. Sending
    // does not look at the cancel flag, so a cancelled exchange can still give the printer its own
    // length back; only the pause is cut short.
    send(DataLengthSwitch(bits));
    m_cancel.sleepFor(scaledMs(SwitchPauseMs));
    CloseHandleOfKind(PortCom, ComInfor.Handle);
    ComInfor.Handle = openCom(reopenBits);
}

bool EepromExchange::QueryParameter(int number, std::uint16_t *value)
{
    if (!send(ParameterQuery(number)))
        return false;
    std::uint8_t reply[2] = {0, 0};
    // A time-out set by SetReplyTimeout, 0 included, is used as given; only the default passes
    // through scaledMs.
    if (!ReceiveFromPrinter(PortKind, currentHandle(), reply,
                            m_replyTimeoutMs >= 0 ? m_replyTimeoutMs : scaledMs(ReplyTimeoutMs), 2, ReceiveMode::ExactCount,
                            &m_cancel))
        return false;
    // The low byte comes first: a reply of 0x80 0x25 gives 0x2580, which is 9600. A null value
    // pointer discards the number but still reports the answer.
    if (value)
        *value = static_cast<std::uint16_t>(reply[0] | (reply[1] << 8));
    return true;
}

void EepromExchange::BeginRecords() { m_sendBuffer.clear(); }

void EepromExchange::AddRecord(int number, std::uint16_t value) { m_sendBuffer += SettingsRecord(number, value); }

bool EepromExchange::SendRecords()
{
    // Once started the block goes whole (half a block would leave some
    // parameters written); a cancel before it keeps all of it back.
    return !m_cancel.woken() && send(m_sendBuffer);
}

void EepromExchange::EndExchange()
{
    if (PortKind == PortCom && ComInfor.DataBits != 8)
        switchDataLength(ComInfor.DataBits, ComInfor.DataBits);
}

// Runs after EndExchange, so the line feed travels at the configured data length. A cancel
// shortens the wait but does not hold the line feed back.
void EepromExchange::FinishSave()
{
    m_cancel.sleepFor(scaledMs(PostSaveWaitMs));
    send(QByteArray(1, '\x0A'));
}

void EepromExchange::CloseExchange()
{
    if (PortKind == PortCom || PortKind == PortUsb)
        ClosePrinterPort();
    // Released only after the port is closed, so the lock covers the whole time the handle is
    // open.
    m_hold.reset();
}

bool EepromExchange::LinkOpen() const { return currentHandle() != -1; }

BiText SaveInformationText()
{
    return {QStringLiteral("After feeding paper,Please turn off the printer and turn it on!"),
            QStringLiteral("请在打印机完成走纸动作后复位打印机！")};
}

ExchangeOutcome GetSettings(const ModelTable &table, EepromExchange &exchange, SettingsValues &values,
                            Unlisted unlisted)
{
    ExchangeOutcome out;
    if (!exchange.OpenExchange())
        return out;
    out.opened = true;
    const QString failPrefix = QStringLiteral("Fail to get");
    QString result = failPrefix;
    QString state = QStringLiteral("Printer state:");
    int shownSpeed = 1000; // no speed read yet: no motor load note
    for (const GetStep &step : table.getOrder) {
        std::uint16_t value = 0;
        const bool answered = exchange.QueryParameter(step.number, &value);
        // With ReadPast a listed value is applied here and again in the next test, so apply must
        // give the same result when repeated. An unlisted one is noted and skips the state line
        // steps below.
        if (answered && unlisted == Unlisted::ReadPast && !step.apply(value, values)) {
            out.unlisted.push_back({step.number, table.rules[step.number].control, value});
            continue;
        }
        if (!answered || !step.apply(value, values)) {
            result += step.fragment;
            break;
        }
        // Parameter 6 has to come before 2 in getOrder for the state line to use the speed just
        // read. A speed of 100 adds the light load note and 101 does not; text that is no number
        // counts as -1 and adds it. Parameter 2 then replaces the whole line, so the note survives
        // only when the Get ends before it.
        if (step.number == 6) {
            shownSpeed = ParseInteger(values.value("edtPrintSpeed")).value_or(-1);
            if (shownSpeed <= 100)
                state += QStringLiteral(" light motor load,");
        } else if (step.number == 2) {
            const StateLine line = PrinterStateLine(shownSpeed, ParseInteger(values.value("edtPrintDarkness")).value_or(0));
            state = line.text;
            out.stateLine.colour = line.olive ? LineColour::Olive : LineColour::WindowText;
            out.stateCompleted = true;
        }
    }
    exchange.EndExchange();
    // An unchanged prefix means that no step failed, so every Get fragment needs some text.
    if (result == failPrefix) {
        out.succeeded = true;
        out.resultLine = {QStringLiteral("Get settings from printer successfully."), LineColour::WindowText};
    } else {
        out.resultLine = {closed(result), LineColour::Red};
    }
    out.stateLine.text = state;
    exchange.CloseExchange();
    return out;
}

ExchangeOutcome SaveSettings(const ModelTable &table, EepromExchange &exchange, const SettingsValues &values)
{
    ExchangeOutcome out;
    if (const auto failed = RunInputChecks(table.saveChecks, values, SaveFormatText())) {
        out.checkFailure = *failed;
        return out;
    }
    // Both results are dereferenced untested: the table's saveChecks must already have refused a
    // speed or darkness that does not parse.
    const StateLine state = PrinterStateLine(*ParseInteger(values.value("edtPrintSpeed")),
                                             *ParseInteger(values.value("edtPrintDarkness")));
    if (!exchange.OpenExchange())
        return out;
    out.opened = true;
    out.stateLine = {state.text, state.olive ? LineColour::Olive : LineColour::WindowText};
    out.stateCompleted = true;

    const QString failPrefix = QStringLiteral("Fail to save");
    QString result = failPrefix;
    std::vector<WrittenRecord> written;
    exchange.BeginRecords();
    for (int number : table.saveOrder) {
        const ParameterRule &rule = table.rules[number];
        const int value = rule.toWrite(values);
        const bool valid = value >= rule.saveMin && value <= rule.saveMax && value >= 0 && value <= 0xFFFF;
        // Only rules with a Save fragment can stop the save here. For the others the low 16 bits
        // are written, so 65537 would go out as 1.
        if (!rule.saveFragment.isEmpty() && (!exchange.LinkOpen() || !valid)) {
            result += rule.saveFragment;
            break;
        }
        exchange.AddRecord(number, static_cast<std::uint16_t>(value & 0xFFFF));
        written.push_back({number, static_cast<std::uint16_t>(value & 0xFFFF)});
    }
    // Records have only been buffered so far. A value refused in the loop therefore leaves the
    // printer's parameters untouched, because the block is then not sent.
    if (result == failPrefix && !exchange.SendRecords())
        result += QStringLiteral(" Set printer error!");
    exchange.EndExchange();

    if (result != failPrefix) {
        out.resultLine = {closed(result), LineColour::Red};
        exchange.CloseExchange();
        return out;
    }
    exchange.FinishSave();
    exchange.CloseExchange();
    out.written = std::move(written);
    out.information = SaveInformationText();
    out.succeeded = true;
    out.resultLine = {QStringLiteral("Save settings to printer successfully."), LineColour::WindowText};
    return out;
}

VerifyOutcome VerifySettings(const ModelTable &table, EepromExchange &exchange,
                             const std::vector<WrittenRecord> &written)
{
    VerifyOutcome out;
    if (!exchange.OpenExchange())
        return out;
    // Holds until a record disagrees, so an empty list counts as verified once the link opens.
    out.result = VerifyOutcome::Verified;
    for (const WrittenRecord &record : written) {
        std::uint16_t now = 0;
        const bool answered = exchange.QueryParameter(record.number, &now);
        if (answered && now == record.value)
            continue;
        out.result = answered ? VerifyOutcome::Mismatch : VerifyOutcome::NoAnswer;
        out.number = record.number;
        out.fragment = verifyFragment(table, record.number);
        break;
    }
    exchange.EndExchange();
    exchange.CloseExchange();
    return out;
}

} // namespace veltar

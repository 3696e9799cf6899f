/*
 * Writes a model's settings values to a file and reads them back, driven by the rules in the
 * model's table. An export checks the values, builds the records and the signature in memory and
 * hands the bytes over for one file write. An import has two stages: it first collects raw records
 * and verifies the signature, then passes each record to the rule of its parameter number. Both
 * report through FileOutcome and show nothing themselves.
 */
#include "eeprom/SettingsFile.h"

#include "eeprom/SettingsRecord.h"
#include "storage/SafeFile.h"

#include <QBuffer>
#include <QFile>

namespace veltar {

namespace {

QString quoted(const QString &fileName) { return QStringLiteral("\"") + fileName + QStringLiteral("\""); }

BiText exportOpenFailed(const QString &fileName)
{
    return {QStringLiteral("Fail to open file ") + quoted(fileName) + QStringLiteral("!"),
            QStringLiteral("保存文件“") + fileName + QStringLiteral("”失败！")};
}

BiText importOpenFailed(const QString &fileName)
{
    return {QStringLiteral("Fail to open file ") + quoted(fileName),
            QStringLiteral("打开文件“") + fileName + QStringLiteral("”失败！")};
}

} // namespace

QString NotNormalText(const QString &fileName)
{
    return QStringLiteral("The data format in file ") + quoted(fileName) + QStringLiteral(" is not normal!");
}

FileOutcome ExportSettings(const ModelTable &table, const SettingsValues &values, const QString &fileName)
{
    FileOutcome outcome;
    if (const auto failed = RunInputChecks(table.exportChecks, values, ExportFormatText())) {
        outcome.message = *failed;
        return outcome;
    }

    QByteArray content;
    QBuffer file(&content);
    file.open(QIODevice::WriteOnly);
    bool allWritten = true;
    for (int number : table.exportOrder) {
        // Each number in exportOrder needs an entry in table.rules: for a missing one the lookup
        // in the const map gives a default-constructed rule.
        const auto &rule = table.rules[number];
        // A value of -1 from toWrite is refused here and its record left out. The file gets 9
        // bytes shorter but keeps a regular size: 18 records instead of 19 give 171 bytes.
        if (!SaveSettingsToFile(file, number, rule.toWrite(values)))
            allWritten = false;
    }
    file.write(ModelSignature(table.printerModel));
    // Written beside the target and renamed over it once complete: a full
    // disk or a device node in the file's place leaves what was there.
    outcome.file = WriteFileSafely(fileName, content);
    if (!outcome.file) {
        outcome.message = exportOpenFailed(fileName);
        return outcome;
    }
    if (allWritten)
        outcome.resultLine = ResultLine{QStringLiteral("Export settings to file ") + quoted(fileName) +
                                            QStringLiteral(" successfully."),
                                        LineColour::WindowText};
    else
        outcome.resultLine = ResultLine{QStringLiteral("Some error appears when exporting settings to file ") +
                                            quoted(fileName) + QStringLiteral("!"),
                                        LineColour::Red};
    return outcome;
}

FileOutcome ImportSettings(const ModelTable &table, SettingsValues &values, const QString &fileName,
                           const OddSizeQuestion &askOddSize)
{
    FileOutcome outcome;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        outcome.message = importOpenFailed(fileName);
        return outcome;
    }
    const qint64 size = file.size();
    // Truncating remainder: 0 bytes passes, 1 to 8 bytes do not.
    if ((size - ModelSignatureSize) % SettingsRecordSize != 0) {
        if (!askOddSize || !askOddSize(NotNormalText(fileName)))
            return outcome;
    }

    // A 185-byte file gives 176 / 9 = 19 records, with 5 bytes left over. An empty file gives -9 /
    // 9 = -1, which the next line raises to 0.
    const qint64 announced = (size - ModelSignatureSize) / SettingsRecordSize;
    const qint64 count = std::max<qint64>(0, announced);
    bool faulty = false;
    // Records beyond the capacity are neither read nor stored.
    const qint64 taken = std::min<qint64>(count, table.importCapacity);
    if (taken < count)
        faulty = true;
    QList<QByteArray> records;
    for (qint64 i = 0; i < taken; ++i) {
        const QByteArray record = file.read(SettingsRecordSize);
        if (record.size() < SettingsRecordSize) {
            faulty = true; // this one and the rest were not read
            break;
        }
        records << record;
    }
    if (records.size() < taken)
        faulty = true;

    // The seek uses count, not taken, because the signature stands behind all records, also those
    // beyond the capacity. Checking it before a rule runs keeps values unchanged when the file
    // belongs to another model.
    QByteArray signature;
    if (file.seek(count * SettingsRecordSize))
        signature = file.read(ModelSignatureSize);
    file.close();
    const qsizetype zero = signature.indexOf('\0');
    const QByteArray signatureText = zero >= 0 ? signature.left(zero) : signature;
    if (signature.size() < ModelSignatureSize || signatureText != ModelSignature(table.printerModel)) {
        outcome.message = BiText{NotNormalText(fileName), NotNormalText(fileName)};
        outcome.englishOnly = true;
        return outcome;
    }

    for (const QByteArray &record : records) {
        if (!HasRecordPrefix(record)) {
            faulty = true;
            continue;
        }
        // Bytes 6 and 7 hold the value, low byte first, and byte 8 the number: 96 00 06 sets
        // parameter 6 to 150. The casts to uint8_t keep bytes of 0x80 and above from turning
        // negative where char is signed.
        const int number = static_cast<std::uint8_t>(record[8]);
        const auto value = static_cast<std::uint16_t>(static_cast<std::uint8_t>(record[6]) |
                                                      (static_cast<std::uint8_t>(record[7]) << 8));
        // Records are applied in file order, so an accepted later record for the same number
        // replaces the earlier one.
        const auto rule = table.rules.constFind(number);
        if (rule == table.rules.constEnd() || !rule->fromFile(value, values))
            faulty = true;
    }

    if (faulty)
        outcome.resultLine = ResultLine{QStringLiteral("Some error appears when importing settings from file ") +
                                            quoted(fileName) + QStringLiteral("!"),
                                        LineColour::Red};
    else
        outcome.resultLine = ResultLine{QStringLiteral("Import settings from file ") + quoted(fileName) +
                                            QStringLiteral(" successfully."),
                                        LineColour::WindowText};
    return outcome;
}

} // namespace veltar

/*
 * Builds and recognises the byte sequences for printer parameters and settings files.
 * SettingsRecord makes the nine bytes that SaveSettingsToFile appends to a file. HasRecordPrefix
 * and ModelSignature give a reader what it needs to recognise records and the file's model.
 */
#include "eeprom/SettingsRecord.h"

#include <QIODevice>

namespace veltar {

QByteArray SettingsRecord(int number, std::uint16_t value)
{
    QByteArray record(reinterpret_cast<const char *>(SettingsRecordPrefix.data()),
                      static_cast<qsizetype>(SettingsRecordPrefix.size()));
    // Parameter 6 with value 150 ends in 96 00 06.
    record.append(static_cast<char>(value & 0xFF));
    record.append(static_cast<char>(value >> 8));
    record.append(static_cast<char>(number & 0xFF));
    return record;
}

QByteArray ParameterQuery(int number)
{
    QByteArray query("\x1B\x6A", 2);
    query.append(static_cast<char>(number & 0xFF));
    return query;
}

QByteArray DataLengthSwitch(int bits)
{
    QByteArray command(1, '\x1C');
    command.append(reinterpret_cast<const char *>(DataLengthKey.data()), static_cast<qsizetype>(DataLengthKey.size()));
    command.append(static_cast<char>(bits & 0xFF));
    return command;
}

bool HasRecordPrefix(const QByteArray &record)
{
    if (record.size() < static_cast<qsizetype>(SettingsRecordPrefix.size()))
        return false;
    for (std::size_t i = 0; i < SettingsRecordPrefix.size(); ++i) {
        // The cast is needed where char is signed: a prefix byte of 0x80 or more would otherwise
        // not match.
        if (static_cast<std::uint8_t>(record[static_cast<qsizetype>(i)]) != SettingsRecordPrefix[i])
            return false;
    }
    return true;
}

QByteArray ModelSignature(int printerModel)
{
    switch (printerModel) {
    case 1:
        return QByteArrayLiteral("QD-W904II");
    case 2:
        return QByteArrayLiteral("QD-P422ab");
    default:
        return {};
    }
}

bool SaveSettingsToFile(QIODevice &file, int number, int value)
{
    // The toWrite rules answer -1 for a text without a valid number; the test keeps that from
    // being stored as 65535.
    if (value < 0 || value > 0xFFFF)
        return false;
    const QByteArray record = SettingsRecord(number, static_cast<std::uint16_t>(value));
    return file.write(record) == record.size();
}

} // namespace veltar

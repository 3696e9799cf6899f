#pragma once
/*
 * The byte forms of the printer's EEPROM commands:
 *   SettingsRecord   1B 73 KEY(4) lo hi n   writes parameter n (also one record of a .pes file)
 *   ParameterQuery   1B 6A n                reads parameter n; the printer answers lo hi
 *   DataLengthSwitch 1C KEY(6) bits         sets the printer's serial data length (7 or 8)
 * and the model signature that ends every settings file.
 *
 * Plain functions without state; any thread.
 */

#include "link/Keys.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class QIODevice;

namespace veltar {

inline constexpr int SettingsRecordSize = 9;
inline constexpr int ModelSignatureSize = 9;

// The 9-byte write command of parameter `number` with `value` (low byte first).
QByteArray SettingsRecord(int number, std::uint16_t value);
// The 3-byte read command of parameter `number`.
QByteArray ParameterQuery(int number);
// The 8-byte data-length switch to `bits` data bits.
QByteArray DataLengthSwitch(int bits);

// True when the first six bytes of `record` are the record prefix (ESC "s" and the write key).
bool HasRecordPrefix(const QByteArray &record);

// Signature of a settings file of a printer model (1 QD-W904II, 2 QD-P422);
// empty for any other model.
QByteArray ModelSignature(int printerModel);

// Appends one settings record to an open export file. A value below 0 or
// above 65535 is refused (nothing written); a failed or short write gives false.
bool SaveSettingsToFile(QIODevice &file, int number, int value);

} // namespace veltar

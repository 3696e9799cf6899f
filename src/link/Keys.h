#pragma once
// Fixed keys of the printer's EEPROM and data-length commands. The printer
// ignores a parameter write or a data-length switch whose key differs, so the
// program and the virtual printer share these values.

#include <array>
#include <cstdint>

namespace veltar {

// Bytes 2..5 of every settings record (1B 73 KEY lo hi n).
inline constexpr std::array<std::uint8_t, 4> EepromWriteKey{0x5A, 0xA5, 0x3C, 0xC3};

// Bytes 1..6 of the data-length switch (1C KEY bits).
inline constexpr std::array<std::uint8_t, 6> DataLengthKey{0x56, 0x45, 0x4C, 0x54, 0x41, 0x52};

// The first six bytes of every settings record: ESC "s" and the write key.
inline constexpr std::array<std::uint8_t, 6> SettingsRecordPrefix{
    0x1B, 0x73, EepromWriteKey[0], EepromWriteKey[1], EepromWriteKey[2], EepromWriteKey[3]};

} // namespace veltar

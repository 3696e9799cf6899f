#pragma once
// The bars of the one-dimensional barcodes the printer draws for GS k: the
// data bytes of the command in, a row of modules out (true: bar), with the
// text printed under or over the bars. Widget-free; any thread.
//
// Wide elements of CODE39 and ITF are three modules, narrow ones one.
// Quiet zones are not part of the row: the caller leaves the margin.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class Symbology { UpcA, UpcE, Ean13, Ean8, Code39, Itf, Codabar, Code93, Code128 };

// The symbology of GS k's m (0..6 or 65..73); nullopt for any other.
std::optional<Symbology> symbologyOf(int m);
const char *symbologyName(Symbology s);

struct BarcodeBars {
    std::vector<bool> modules;
    std::string text; // human-readable line
};

// nullopt when the data cannot be encoded in the symbology (a letter in an
// EAN, an odd ITF, a CODE128 without its code set, ...): the printer prints
// nothing for it. `why` says what was wrong.
std::optional<BarcodeBars> encodeBarcode(Symbology s, const std::vector<std::uint8_t> &data, std::string *why = nullptr);

} // namespace sim

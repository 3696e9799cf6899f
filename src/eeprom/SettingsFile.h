#pragma once
/*
 * Settings files (*.pes): N settings records in a model's export order, then
 * the nine-byte model signature; no header, the size gives N.
 *
 * ExportSettings and ImportSettings are the whole file procedures of a
 * settings window after its file dialog: a window shows `message` in a box
 * (when set) and `resultLine` in its result line; the command-line tool
 * prints them. No widgets, no message boxes; any thread.
 */

#include "eeprom/SettingsTables.h"
#include "storage/SafeFile.h"

#include <functional>
#include <optional>

namespace veltar {

// A line of the settings window (result or printer state) with its colour.
enum class LineColour { WindowText, Red, Olive };
struct ResultLine {
    QString text;
    LineColour colour = LineColour::WindowText;
};

struct FileOutcome {
    // A box to show: English and Chinese; englishOnly: shown in English in
    // every language (as an error box).
    std::optional<BiText> message;
    bool englishOnly = false;
    // The result line, when the procedure got that far.
    std::optional<ResultLine> resultLine;
    // Export: the file write, with the system's reason when it failed
    // (not set when an input check stopped the export).
    FileResult file;
};

// Export of `values` to fileName. The input checks run first: a failing
// check gives its message and leaves any file of that name untouched. The
// file is then written whole beside its final name and renamed over it, so
// an existing file is replaced only by a complete one. Every record of the
// export order is written even after a refused one (the result line then
// reports "Some error ..."); a file that cannot be created or completed
// (a full disk, a device node or FIFO in its place) gives the open-failure
// message, `file` says why, and the old file is kept (WriteFileSafely).
FileOutcome ExportSettings(const ModelTable &table, const SettingsValues &values, const QString &fileName);

// Answer to the "not normal" warning of a file whose size is not 9 × N + 9:
// true goes on with the import (OK), false ends it (Cancel).
using OddSizeQuestion = std::function<bool(const QString &text)>;

// Import of fileName into `values` (only the parameters the file holds
// change; a faulty record does not stop the others and nothing is undone).
// At most table.importCapacity records are taken; a larger file is imported
// as far as that and reported as faulty. A wrong signature changes nothing.
FileOutcome ImportSettings(const ModelTable &table, SettingsValues &values, const QString &fileName,
                           const OddSizeQuestion &askOddSize);

// "The data format in file \"name\" is not normal!"
QString NotNormalText(const QString &fileName);

} // namespace veltar

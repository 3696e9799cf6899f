#pragma once
/*
 * What the printer makes of the print data it receives: the standard ESC/POS
 * print commands interpreted and drawn on paper, dot for dot at the printer's
 * resolution, one receipt from one cut to the next. Widget-free (QImage only,
 * no GUI application object needed); one interpreter per line, not
 * thread-safe: the owner serialises calls.
 *
 * The interpreter sees every byte of its line, in order, and parses it as the
 * printer does, so bytes inside an image or a barcode are never taken for a
 * command. The printer's own commands (status and parameter queries,
 * parameter writes, the data-length switch, GS ( A functions; PrinterEngine)
 * are passed over by their length here and draw nothing.
 *
 * Every other command is either drawn (text with fonts A and B, emphasis,
 * underline, sizes, alignment, spacing, feeds, margins, code pages, Chinese,
 * raster and bit images, barcodes, QR codes, cuts) or skipped by its
 * documented length and listed in the receipt's skipped list; a byte that
 * begins no known command is listed and passed over.
 */

#include "sim/VirtualPrinter.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// Where the printer puts the dots: its resolution and its paper.
struct PaperGeometry {
    int dpi = 203;
    int paperWidthDots = 640; // the whole paper, 80 mm
    int printWidthDots = 576; // what the head reaches, 72 mm, centred on the paper
    bool operator==(const PaperGeometry &) const = default;
};

// The geometry of a model at the resolution its parameter 208 names (1: 300 dpi, otherwise 203).
PaperGeometry paperGeometryFor(Model model, std::uint16_t resolutionParameter);

struct CommandCount {
    std::string name; // "ESC a", "GS v 0", "text", ...
    int count = 0;
};

struct Receipt {
    std::uint64_t number = 0; // 1, 2, ... in the order the printer finished them
    Line line = Line::Serial;
    QImage image;             // the paper, white with black dots, Format_Mono
    int dpi = 203;
    std::int64_t finishedMs = 0; // wall clock, ms since 1970 UTC
    std::size_t byteCount = 0;   // bytes of the line since the previous receipt
    std::vector<CommandCount> commands; // in the order first seen
    std::vector<std::string> skipped;   // "1B 7B 01 ESC { (upside-down): not drawn", at most MaxSkippedListed
    std::size_t skippedCount = 0;
    enum class End { Cut, PartialCut, PaperEnd, JobEnd };
    End end = End::Cut;
    // What the presenter did with it: "", "presented", "taken", "retracted", "ejected".
    std::string fate;
};

const char *endName(Receipt::End end);

class EscPosInterpreter {
public:
    static constexpr std::size_t MaxSkippedListed = 100;
    // A command carrying more data than this is passed over without being drawn.
    static constexpr std::size_t MaxCommandBytes = 4u * 1024 * 1024;
    // Longest receipt drawn, in dots (2 m at 203 dpi); what follows is not drawn.
    // Bounds the memory of a line's paper (one byte a dot while drawing).
    static constexpr int MaxReceiptDots = 16'000;

    explicit EscPosInterpreter(Line line = Line::Serial, PaperGeometry geometry = {});
    ~EscPosInterpreter();
    EscPosInterpreter(const EscPosInterpreter &) = delete;
    EscPosInterpreter &operator=(const EscPosInterpreter &) = delete;

    // Takes effect with the next receipt (a resolution change needs a fresh paper).
    void setGeometry(PaperGeometry geometry);
    // The CR command setting (parameter 20): CR prints and feeds like LF when true.
    void setCarriageReturnFeeds(bool on);

    // Paper left on the roll in dots; negative: endless.
    void setPaperLeft(std::int64_t dots);
    std::int64_t paperLeft() const;
    // True once the paper ran out: data is parsed but nothing drawn until cleared.
    bool paperOut() const;
    void setPaperOut(bool out);

    // Bytes of the line. Receipts finished by them are appended to `finished`.
    void feed(const std::uint8_t *data, std::size_t count, std::vector<Receipt> &finished);
    // The end of a job (a network connection closed): paper printed but not cut
    // becomes a receipt of its own, as a person would tear it off.
    void endJob(std::vector<Receipt> &finished);

    // The printer was reset: a command still waiting for its data is dropped
    // and the print settings return to their start values; the paper stays.
    void reset();

    // Something is printed on the paper that is not yet cut off.
    bool hasUncutPaper() const;
    // Millimetres of paper printed since the last cut.
    double uncutLengthMm() const;

    // Numbers the receipts of every interpreter in one sequence.
    void setNumberSource(std::uint64_t *next);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace sim

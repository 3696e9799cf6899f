// Print data as the virtual printer draws it: the stream, cut into pieces at
// the places the first bytes pick, runs through the interpreter on a short
// roll of paper. Whatever arrives, the receipts stay within the paper's width
// and the longest receipt drawn, and a paper end stops the drawing.

#include "sim/EscPosInterpreter.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const bool highResolution = data[0] & 1;
    const std::size_t piece = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    const sim::PaperGeometry geometry = sim::paperGeometryFor(sim::Model::W904II, highResolution ? 1 : 0);
    sim::EscPosInterpreter paper(sim::Line::Serial, geometry);
    paper.setPaperLeft(4000);
    std::vector<sim::Receipt> receipts;
    for (std::size_t at = 0; at < size; at += piece)
        paper.feed(data + at, std::min(piece, size - at), receipts);
    paper.endJob(receipts);
    for (const auto &r : receipts) {
        if (r.image.width() != geometry.paperWidthDots || r.image.height() > sim::EscPosInterpreter::MaxReceiptDots)
            std::abort();
        if (r.skipped.size() > sim::EscPosInterpreter::MaxSkippedListed || r.skipped.size() > r.skippedCount)
            std::abort();
    }
    if (paper.paperLeft() < 0 || (paper.paperOut() && paper.paperLeft() != 0))
        std::abort();
    return 0;
}

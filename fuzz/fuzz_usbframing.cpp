// A virtual printer's responses as the USB interface library reads them: the
// stream after one byte that picks the call (and so how much payload may come)
// is read response after response, each judged for that call, the way the
// virtual backend takes them from its socket.

#include "VirtualFraming.h"

#include <cstdint>
#include <cstdlib>

using namespace veltar::qxusb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const VirtualOp op = VirtualOp(1 + data[0] % 5);
    const std::uint32_t maxPayload = op == OpRead ? 1024 : op == OpStatus ? 4 : 0;
    ++data;
    --size;
    while (size > 0) {
        const VirtualResponse response = ParseVirtualResponse(data, size, maxPayload);
        if (response.state != VirtualResponse::Complete)
            return 0;
        if (response.needed > size || response.needed < kResponseHeaderSize
            || response.payload.size() != response.needed - kResponseHeaderSize || response.payload.size() > maxPayload)
            std::abort();
        const VirtualAnswer answer = JudgeVirtualResponse(op, response);
        if (answer == VirtualAnswer::Done && op == OpRead && response.payload.size() != std::size_t(response.result))
            std::abort();
        if (answer == VirtualAnswer::Done && op == OpStatus && response.payload.size() != 4)
            std::abort();
        data += response.needed;
        size -= response.needed;
    }
    return 0;
}

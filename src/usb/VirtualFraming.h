#pragma once
// The responses of a virtual printer (docs/usb-protocol.md), read from the
// bytes received: `result:i32 length:u32 payload[length]`, little-endian.
// Pure functions, so that the virtual backend and the fuzz target read the
// same way; the backend does the socket I/O around them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltar::qxusb {

enum VirtualOp : std::uint8_t { OpWrite = 1, OpRead = 2, OpStatus = 3, OpSpecial = 4, OpId = 5 };

constexpr std::size_t kResponseHeaderSize = 8;

struct VirtualResponse {
    enum State {
        NeedMore, // `needed` bytes in all are needed before it can be read
        Complete, // the first `needed` bytes are the response
        Malformed // more payload than the caller asked for: the stream cannot be trusted
    };
    State state = NeedMore;
    std::size_t needed = kResponseHeaderSize;
    std::int32_t result = 0;
    std::vector<std::uint8_t> payload;
};

inline std::uint32_t ReadLe32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Reads the response at the start of `data` (`size` bytes received so far),
// which may carry at most `maxPayload` bytes of payload.
inline VirtualResponse ParseVirtualResponse(const std::uint8_t *data, std::size_t size, std::uint32_t maxPayload)
{
    VirtualResponse response;
    if (size < kResponseHeaderSize)
        return response;
    const std::uint32_t length = ReadLe32(data + 4);
    if (length > maxPayload) {
        response.state = VirtualResponse::Malformed;
        return response;
    }
    response.needed = kResponseHeaderSize + length;
    if (size < response.needed)
        return response;
    response.state = VirtualResponse::Complete;
    response.result = static_cast<std::int32_t>(ReadLe32(data));
    response.payload.assign(data + kResponseHeaderSize, data + response.needed);
    return response;
}

// What a complete response means for the call of `op`.
enum class VirtualAnswer {
    Done,   // the call succeeded
    Failed, // the printer said no (nothing read, unknown code, no status)
    Broken  // the result and the payload disagree: the stream cannot be trusted
};

inline VirtualAnswer JudgeVirtualResponse(VirtualOp op, const VirtualResponse &response)
{
    const std::int32_t result = response.result;
    switch (op) {
    case OpRead:
        if (result < 0)
            return VirtualAnswer::Failed;
        return static_cast<std::size_t>(result) == response.payload.size() ? VirtualAnswer::Done : VirtualAnswer::Broken;
    case OpStatus:
        if (result == 0)
            return VirtualAnswer::Failed;
        return response.payload.size() == 4 ? VirtualAnswer::Done : VirtualAnswer::Broken;
    case OpWrite:
        return result > 0 ? VirtualAnswer::Done : VirtualAnswer::Failed;
    case OpSpecial:
        return result != 0 ? VirtualAnswer::Done : VirtualAnswer::Failed;
    case OpId:
        return VirtualAnswer::Done; // the result is the id
    }
    return VirtualAnswer::Broken;
}

} // namespace veltar::qxusb

// libFuzzer entry: any bytes as a received datagram. The decoder must neither crash nor read out
// of bounds, and what it yields must hold the codec's promises.
#include "control/osc/osc_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "OSC codec promise broken: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace korvo;
    const auto messages = decodeOscPacket(data, size);
    if (messages.size() > kOscMaxMessagesPerPacket)
        fail("more messages than the bound");
    for (const OscMessage& m : messages) {
        const auto* address = reinterpret_cast<const uint8_t*>(m.address.data());
        if (m.address.empty() || m.address[0] != '/' || !isValidUtf8(address, m.address.size()))
            fail("an address that is not a valid OSC address");
        const int engaged = int(m.intArg.has_value()) + int(m.floatArg.has_value()) + int(m.stringArg.has_value());
        if (engaged > 1 || (engaged == 1) != (m.typeTag != 0))
            fail("arguments that disagree with the type tag");
        if (m.stringArg
            && !isValidUtf8(reinterpret_cast<const uint8_t*>(m.stringArg->data()), m.stringArg->size()))
            fail("a string argument that is not UTF-8");
        // What the decoder read, the encoders write back to the same message.
        if (m.intArg || m.stringArg) {
            const auto bytes = m.intArg ? encodeOscInt(m.address, *m.intArg) : encodeOscString(m.address, *m.stringArg);
            const auto again = decodeOscMessage(bytes.data(), bytes.size());
            if (!again || again->address != m.address || again->intArg != m.intArg || again->stringArg != m.stringArg)
                fail("an encoded message that does not decode to itself");
        }
    }
    return 0;
}

// What a connected receiver writes on the master-control connection (JSON
// lines) and on the direct-cast connection (JSON objects), each split into two
// reads where the first byte says. No connection is made: the bytes go
// straight to the channels' readers.
#include "ConnectSucceedView/DirectCastChannel.h"
#include "ConnectSucceedView/MasterControlChannel.h"
#include "FuzzSession.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsession::setUp();
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const qsizetype cut = bytes.isEmpty() ? 0 : data[0] % (bytes.size() + 1);
    {
        MasterControlChannel master({QStringLiteral("127.0.0.1"), 9, {}}, nullptr);
        master.handleReceivedData(bytes.left(cut));
        master.handleReceivedData(bytes.mid(cut));
        master.handleForeignData(bytes);
        DirectCastChannel direct({QStringLiteral("127.0.0.1"), 9, {}}, nullptr);
        direct.socketDidReadData(nullptr, bytes.left(cut), DirectCastChannel::kTagDirectCast);
        direct.socketDidReadData(nullptr, bytes.mid(cut), DirectCastChannel::kTagDirectCast);
    }
    fuzzsession::drain();
    return 0;
}

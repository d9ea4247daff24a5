// The receiver's replies on the control connection of the connect road (the
// server information, product type, password answers), as one read.
#include "Discovery/ConnectRoad.h"
#include "FuzzSession.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsession::setUp();
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    {
        ConnectRoad road(ConnectRoad::Variant::ListView);
        road.socketDidReadData(nullptr, bytes, 0);
        ConnectRoad search(ConnectRoad::Variant::SearchView);
        search.socketDidReadData(nullptr, bytes, 0);
    }
    fuzzsession::drain();
    return 0;
}

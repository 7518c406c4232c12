// Feeds arbitrary bytes to the cloud answer handler as a response body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/MyHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MyHandler h = MyHandler::Parse(std::string(reinterpret_cast<const char*>(data), size));
    (void)h;
    return 0;
}

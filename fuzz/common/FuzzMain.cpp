// The libFuzzer entry of one target; YK_FUZZ_TARGET names the function
// that hands out the target (fuzz/CMakeLists.txt sets it per executable).
#include <cstddef>
#include <cstdint>

#include "common/Harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return yk::fuzz::fuzzOne(yk::fuzz::YK_FUZZ_TARGET(), data, size);
}

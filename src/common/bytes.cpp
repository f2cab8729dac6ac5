/*
 * In-place byte-order helpers. ReverseBytes flips a whole field, such as an 8-byte big-endian
 * double; SwapBytePairs swaps the bytes of each 16-bit word.
 */
#include "common/bytes.h"

#include <algorithm>
#include <utility>

namespace lx {

void ReverseBytes(void* field, std::size_t n) {
    auto* p = static_cast<unsigned char*>(field);
    std::reverse(p, p + n);
}

void SwapBytePairs(void* buffer, std::size_t n) {
    auto* p = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i + 1 < n; i += 2) std::swap(p[i], p[i + 1]);
}

}  // namespace lx

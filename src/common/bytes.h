// Byte-order helpers shared by both driver libraries.
#pragma once

#include <cstddef>

namespace lx {

// Reverses the order of the n bytes at `field`, in place.
void ReverseBytes(void* field, std::size_t n);

// Swaps the two bytes of every 16-bit word among the first n bytes at
// `buffer`, in place; with an odd n the last byte stays as it was.
void SwapBytePairs(void* buffer, std::size_t n);

}  // namespace lx

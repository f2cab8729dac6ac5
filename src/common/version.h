// The version both libraries report through their version exports.
#pragma once

#include <cstdint>

#include "lx_version.h"

namespace lx {

constexpr std::int32_t VERSION_NUMBER = LXSENSORS_VERSION_NUMBER;
static_assert(LXSENSORS_VERSION_MINOR < 256 && LXSENSORS_VERSION_PATCH < 256, "each number fits its byte");

}  // namespace lx

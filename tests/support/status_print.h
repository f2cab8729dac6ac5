// Statuses and transaction results as tests compare and print them.
#pragma once

#include <ostream>

#include "common/status.h"

namespace lx {

// Gives Result an equality by status and length, plus gtest printers, so failed expectations show
// a status's number and text or a received length; Received and Failed wrap Result's factories for
// terse expected values.
constexpr bool operator==(const Result& a, const Result& b) { return a.status == b.status && a.length == b.length; }
constexpr bool operator!=(const Result& a, const Result& b) { return !(a == b); }

inline void PrintTo(Status status, std::ostream* out) {
    *out << "Status " << static_cast<int>(status) << " (" << StatusText(status) << ")";
}
inline void PrintTo(const Result& result, std::ostream* out) {
    // Ok results print only their length, and all others print only their status.
    if (result.Ok())
        *out << "Received(" << result.length << ")";
    else
        PrintTo(result.status, out);
}

}  // namespace lx

namespace lxtest {

using lx::Status;
constexpr lx::Result Received(std::int32_t bytes) { return lx::Result::Received(bytes); }
constexpr lx::Result Failed(Status why) { return lx::Result::Failed(why); }

}  // namespace lxtest

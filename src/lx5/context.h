// The LX5 library's state between calls: its link and sensor object in the
// context both libraries share the shape of.
#pragma once

#include "common/context.h"
#include "lx5/link.h"
#include "lx5/sensor.h"

namespace lx5 {

using Context = lx::Context<Link, Sensor>;

Context& DefaultContext();

}  // namespace lx5

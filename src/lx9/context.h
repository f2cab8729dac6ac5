// The LX9 library's state between calls: its link and sensor object in the
// context both libraries share the shape of.
#pragma once

#include "common/context.h"
#include "lx9/link.h"
#include "lx9/sensor.h"

namespace lx9 {

using Context = lx::Context<Link, Sensor>;

Context& DefaultContext();

}  // namespace lx9

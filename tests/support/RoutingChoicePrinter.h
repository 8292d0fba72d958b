#pragma once

#include "processor/RoutingChoice.h"

#include <ostream>

// A failed comparison says what was read, not the object's bytes.
inline void PrintTo (const RoutingChoice& r, std::ostream* os)
{
    *os << "channel " << r.channel << ", output \"" << r.outputName << "\"";
}

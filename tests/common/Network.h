#pragma once

#include <cstdint>

namespace qmtr::test {

// A port of 127.0.0.1 on which nothing listens: bound, then closed again.
uint16_t ClosedPort();

}  // namespace qmtr::test

// The mark of a stand-in: a weak definition of a neighbour's operation that does the least its
// caller needs, until the real unit is linked in and replaces it. Each carries a "stand-in:"
// comment; tools/check-stand-ins.py lists them against what the executable links.
#pragma once

#define STAND_IN __attribute__((weak))

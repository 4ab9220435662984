// stand-in: the planted stale stand-in: its real definition has taken an argument since.
#define STAND_IN __attribute__((weak))

STAND_IN int Planted_Count() { return 0; }
STAND_IN int Planted_Kept() { return 1; }

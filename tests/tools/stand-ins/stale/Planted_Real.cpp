// The real unit whose signature drifted away from its stand-in's.
int Planted_Count(int base) { return base + 1; }

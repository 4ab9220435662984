// Callers of the stand-ins, no real definition linked: both stand-ins are in use, none stale.
int Planted_Count();
int Planted_Kept();

int main() { return Planted_Count() + Planted_Kept() == 1 ? 0 : 1; }

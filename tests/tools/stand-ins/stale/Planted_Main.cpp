// A caller still declaring the old signature links the weak stand-in beside the real one.
int Planted_Count();
int Planted_Count(int base);
int Planted_Kept();

int main() { return Planted_Count() + Planted_Count(1) + Planted_Kept() == 3 ? 0 : 1; }

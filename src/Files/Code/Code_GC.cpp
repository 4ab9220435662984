#include "Files/Code/Code_GC.h"

// stand-in
void ObjectWriteBarrier(ZVObjectBase* holder, ZVObjectBase* referent) {}

// stand-in
ZVObjectBase* GC_TopHolder() { return nullptr; }

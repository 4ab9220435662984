// The generational collector's entry points used by value copies.
#pragma once

class ZVObjectBase;

// stand-in: no collector yet, so nothing to remember.
void ObjectWriteBarrier(ZVObjectBase* holder, ZVObjectBase* referent);
// stand-in: no holder stack yet; always null.
ZVObjectBase* GC_TopHolder();

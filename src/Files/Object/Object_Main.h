// The object registry: every object definition by index, the "OBJT" chunk, run-time additions and
// deletions, and shutdown.
#pragma once

#include <cstdint>

class CObject;

// Index -> definition; null for an empty slot or a deleted object. g_ObjectCount is one more than
// the highest index handed out (indices of deleted objects are not reused).
extern CObject** g_Objects;
extern int32_t g_ObjectCount;
// The index of the internal object added at the end of loading (-1 before).
extern int32_t g_ObjectInternalIndex;
// Bit 31 markers collected from the sprite words of the "OBJT" records (read by the debug overlay).
extern uint32_t g_ObjectSpriteMarker;

void Object_InitRegistry();
// "OBJT": every record, parents linked, inherited and collision events resolved, the internal
// object added. False (reported through GameData_ReportDamage) when an offset or count leaves the
// image; the registry then holds what was read before the damage.
bool Object_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
// Links parents and children and resolves inherited and collision events of every object.
void Object_LinkAll();
// A new object "__ZVInternalObject__<index>" at index g_ObjectCount; returns the index.
int32_t Object_Add();
int32_t Object_AddInternal();
bool Object_PrepareAll();
bool Object_Exists(int32_t index);
// Whether any object has the event, its own or inherited (as an event run looks it up now): a walk
// of every instance to run an event none has runs nothing.
bool Object_AnyHasEvent(int32_t type, int32_t number);
// The definition, or null. Inline: every event run looks its object up.
inline CObject* Object_Data(int32_t index) { return index >= 0 && index < g_ObjectCount ? g_Objects[index] : nullptr; }
// The object's name, or "<undefined>".
const char* Object_NameOf(int32_t index);
// The first index in registry order whose name equals the text, -1 when none.
int32_t Object_FindByName(const char* name);
// Unlinks and frees the definition. Instances of it lose their definition, its children their
// parent, and every event it lent to another object is taken out of that object's map; the
// per-event object lists are rebuilt. False when there is no such object.
bool Object_Delete(int32_t index);
void Object_Shutdown();
void Object_FreeAll();
void Object_ClearAllInstanceLists();
// Whether a strict ancestor of the object (by parent index) has the index.
bool Object_IsDescendantOf(const CObject* object, int32_t index);
// Whether the object or one of its ancestors has the index (follows parent pointers).
bool Object_IsA(const CObject* object, int32_t index);
// Object_MarkQueried: flags the object (and children lacking the flags) as named by a query.
void Object_MarkQueried(CObject* object);
void Object_ResolveParentEvents(CObject* object);
// Moves the object under another parent (null: none): child maps and the with-descendants
// instance lists of both chains follow. The caller has checked that no loop results.
void Object_Relink(CObject* object, CObject* parent);
// Inherited events of the object and of every descendant dropped and resolved again, parents first.
void Object_ResolveSubtree(CObject* object);
// Event holders taken out by CObject::ClearEvent, freed with the objects.
void Object_FreeRetiredEvents();
void Object_ResolveCollisionEvents(CObject* object);
// Frees the work arrays the collision resolution shares (shutdown).
void Object_FreeCollisionWork();

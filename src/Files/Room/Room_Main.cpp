/*
 * Keeps the game's rooms in two parallel tables, one of room pointers and one of names, both
 * indexed by room number. Room_LoadOrder reads the play order before the rooms exist, Room_Load
 * then sizes the tables and lets each CRoom read its own record, and Room_Prepare checks the order
 * against the result. Sequence lists met on the way are queued and played later by
 * Room_AddListedSequences. Rooms added, duplicated or assigned at run time go into the same
 * tables, and Room_FreeAll tears everything down. The frame stages at the end act on g_CurrentRoom
 * and do nothing, or return 0 or false, while it is null.
 */
#include "Files/Room/Room_Main.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Xelo_Functions.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Bytes.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Platform/MemoryManager.h"

CRoom* g_CurrentRoom = nullptr;
CInstance** g_DeferredActivate = nullptr;
int32_t g_DeferredActivateCount = 0;
CInstance** g_DeferredDeactivate = nullptr;
int32_t g_DeferredDeactivateCount = 0;

namespace
{
constexpr uint32_t kRoomTag = GameData_Tag("ROOM");
// The room order is read from the general chunk, so damage in it is reported under this tag and
// not under ROOM.
constexpr uint32_t kGeneralTag = GameData_Tag("GEN8");
// LoadFromChunk reads fixed fields up to the word at offset 92, which ends at byte 96. Room_Load
// checks this many bytes first, so those reads need no check of their own.
constexpr uint32_t kRecordSize = 96;

// Both tables hold s_count slots. A slot may be null: a record offset of 0 in the file leaves its
// room number unused.
CRoom** s_rooms = nullptr;
char** s_names = nullptr;
int32_t s_count = 0;
int32_t* s_order = nullptr;
int32_t s_orderCount = 0;
// Definitions replaced by Room_Assign: live rooms made from them may still share their codes and
// instance definitions, so they are kept until the registry is freed.
CRoom** s_retired = nullptr;
int32_t s_retiredCount = 0;

// The size counts the terminator, so an empty text still gets one byte. The text must not be null;
// the caller owns the copy.
char* CopyText(const char* text)
{
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(MEM_ALLOC(n));
    memcpy(copy, text, n);
    return copy;
}

void FreeName(int32_t i)
{
    // A name may point straight into the loaded game data, which is not a heap block of its own
    // and must not be freed here.
    if (s_names[i] != nullptr && !GameData_Contains(s_names[i])) MEM_FREE(s_names[i]);
    s_names[i] = nullptr;
}

// Grows (or shrinks) both tables to n slots; new slots are empty.
void SetTableLength(int32_t n)
{
    // Runs only when shrinking: the rooms and names past the new end are released while the tables
    // still reach them.
    for (int32_t i = n; i < s_count; ++i)
    {
        delete s_rooms[i];
        FreeName(i);
    }
    // Length zero frees the tables and leaves null pointers, which a later growth can pass to the
    // reallocation as a fresh start.
    if (n == 0)
    {
        if (s_rooms != nullptr) MEM_FREE(s_rooms);
        if (s_names != nullptr) MEM_FREE(s_names);
        s_rooms = nullptr;
        s_names = nullptr;
        s_count = 0;
        return;
    }
    // Growing may move both tables, so a pointer to a slot does not survive this call. The CRoom
    // objects themselves stay where they are.
    s_rooms = static_cast<CRoom**>(MEM_REALLOC(s_rooms, sizeof(CRoom*) * uint64_t(n)));
    s_names = static_cast<char**>(MEM_REALLOC(s_names, sizeof(char*) * uint64_t(n)));
    // s_count still holds the old length here, which is how the loop finds the slots the
    // reallocation left unset. It is updated last for that reason.
    for (int32_t i = s_count; i < n; ++i)
    {
        s_rooms[i] = nullptr;
        s_names[i] = nullptr;
    }
    s_count = n;
}

// A list of the record: a count and that many offsets of element records of `elementSize` bytes.
// Null (reported) when the list or one of its elements leaves the image; an offset of 0 is an empty list.
bool ReadList(uint32_t listOffset, uint32_t elementSize, const char* what, uint32_t* count, const uint8_t** offsets)
{
    *count = 0;
    *offsets = nullptr;
    if (listOffset == 0) return true;
    if (!GameData_InImage(listOffset, 4))
    {
        GameData_ReportDamage(kRoomTag, "the %s list at offset %u does not lie inside the file", what, listOffset);
        return false;
    }
    const uint32_t n = ReadU32(g_GameData.base + listOffset);
    // The sums are widened to 64 bits. A damaged count of 0x40000000 times 4 would wrap to 0 in 32
    // bits and pass the check.
    if (!GameData_InImage(uint64_t(listOffset) + 4, uint64_t(n) * 4))
    {
        GameData_ReportDamage(kRoomTag, "the %s list of %u entries runs past the end of the file", what, n);
        return false;
    }
    const uint8_t* list = g_GameData.base + listOffset + 4;
    // Every entry is checked before the outputs are filled, so a failed read leaves a count of 0,
    // and callers can follow the returned offsets without checking them again.
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = ReadU32(list + i * 4);
        if (!GameData_InImage(at, elementSize))
        {
            GameData_ReportDamage(kRoomTag, "%s record %u at offset %u does not lie inside the file", what, i, at);
            return false;
        }
    }
    *count = n;
    *offsets = list;
    return true;
}

// An offset of 0 is a valid empty text, while null means damage that has been reported. Callers
// must test for null and not for emptiness.
const char* RecordText(uint32_t offset, const char* what)
{
    if (offset == 0) return "";
    const char* text = GameData_String(offset);
    if (text == nullptr)
        GameData_ReportDamage(kRoomTag, "the %s at offset %u does not lie inside the file", what, offset);
    return text;
}
} // namespace

bool GameData_Contains(const void* pointer)
{
    // The range is half open: the first byte of the image belongs to it, the byte just past the
    // end does not. With no image loaded nothing is contained.
    const uint8_t* p = static_cast<const uint8_t*>(pointer);
    return g_GameData.base != nullptr && p >= g_GameData.base && p < g_GameData.base + g_GameData.size;
}

void Run_SetCurrentRoom(CRoom* room)
{
    g_CurrentRoom = room;
}

namespace
{
// Sequence lists read with the rooms, played once every chunk is in: the sequences they name may
// come later in the file.
struct ListedSequences
{
    // Not owned. The room must outlive the queue entry, which is why Room_FreeAll clears the queue
    // before it deletes rooms.
    CRoom* room;
    std::vector<int32_t> indexes;
};
std::vector<ListedSequences> s_listedSequences;

// The sequence list: a count and that many sequence indexes, each played by an element of the
// room's "Sequence" layer.
bool ReadSequenceList(CRoom* room, uint32_t listOffset)
{
    if (listOffset == 0) return true;
    if (!GameData_InImage(listOffset, 4))
    {
        GameData_ReportDamage(kRoomTag, "the sequence list at offset %u does not lie inside the file", listOffset);
        return false;
    }
    const uint32_t n = ReadU32(g_GameData.base + listOffset);
    if (!GameData_InImage(uint64_t(listOffset) + 4, uint64_t(n) * 4))
    {
        GameData_ReportDamage(kRoomTag, "the sequence list of %u entries runs past the end of the file", n);
        return false;
    }
    // An empty list is valid but queues nothing.
    if (n == 0) return true;
    std::vector<int32_t> indexes(n);
    memcpy(indexes.data(), g_GameData.base + listOffset + 4, size_t(n) * 4);
    s_listedSequences.push_back({room, std::move(indexes)});
    return true;
}
} // namespace

void Room_AddListedSequences()
{
    std::vector<ListedSequences> lists;
    // Takes the whole queue over, so a second call finds it empty and adds no sequence twice, and
    // the loop below does not walk a list that others can append to.
    lists.swap(s_listedSequences);
    Layer_InitPools();
    for (ListedSequences& l : lists)
        g_SequenceManager.AddRoomSequenceElements(l.room, int32_t(l.indexes.size()), l.indexes.data());
}

// Expects a record already checked to lie inside the image. On damage it reports and returns false
// with the room only partly filled; the caller still owns the room.
bool CRoom::LoadFromChunk(uint32_t recordOffset)
{
    Reset();
    const uint8_t* r = g_GameData.base + recordOffset;
    m_hasRecord = true;
    const char* name = RecordText(ReadU32(r + 0), "room name");
    const char* caption = RecordText(ReadU32(r + 4), "room caption");
    if (name == nullptr || caption == nullptr) return false;
    if (m_pName != nullptr) MEM_FREE(m_pName);
    m_pName = CopyText(name);
    m_pCaption = CopyText(caption);
    m_width = int32_t(ReadU32(r + 8));
    m_height = int32_t(ReadU32(r + 12));
    if (m_width < 0 || m_height < 0)
    {
        // No game means a negative room; the room's size feeds the surface and view arithmetic.
        GameData_ReportDamage(kRoomTag, "room \"%s\" has a negative size (%d x %d)", m_pName, m_width, m_height);
        return false;
    }
    m_speed = int32_t(ReadU32(r + 16));
    m_persistent = ReadU32(r + 20) != 0;
    m_colour = ReadU32(r + 24);
    m_showColour = ReadU32(r + 28) != 0;
    if (g_GameData.codePresent)
    {
        m_pCreationCodeText = CopyText("");
        const int32_t code = int32_t(ReadU32(r + 32));
        // A negative index means the room has no creation code.
        if (code >= 0)
        {
            m_pCreationCode = new CCode(code, 0);
            m_ownsCreationCode = true;
        }
    }
    // The low bits are switches, the third one inverted: 5 turns views on and m_clearDisplay off.
    // The upper 16 bits decide below whether layers and sequences are read.
    const uint32_t flags = ReadU32(r + 36);
    m_enableViews = (flags & 1) != 0;
    m_clearWithWindowColour = (flags & 2) != 0;
    m_clearDisplay = (flags & 4) == 0;
    // The physics fields are read only from bytecode version 6 on; for older data they keep what
    // Reset left.
    if (g_GameHeader.bytecodeVersion >= 6)
    {
        m_physicsEnabled = ReadU32(r + 56) != 0;
        m_gravityX = ReadF32AsI32(r + 76);
        m_gravityY = ReadF32AsI32(r + 80);
        m_pixelsToMetres = ReadF32(r + 84);
        if (m_physicsEnabled)
        {
            // Games paced by their own speed step their worlds at it, others at the room's speed.
            const int32_t speed = g_IsDataVersion2 && g_GameHeader.hasGameSpeed
                                      ? Physics_WholeSpeed(g_GameHeader.savedGameSpeed)
                                      : m_speed;
            // Drops a world the room may already hold before the pointer is overwritten.
            delete m_pPhysicsWorld;
            m_pPhysicsWorld = new CPhysicsWorld(speed, m_pixelsToMetres);
            m_pPhysicsWorld->SetGravity(float(m_gravityX), float(m_gravityY));
        }
    }

    uint32_t count;
    const uint8_t* list;
    if (!ReadList(ReadU32(r + 40), 40, "background", &count, &list)) return false;
    // ReadList has checked the whole list, but only the first eight entries are used: of a list of
    // twelve, the last four are ignored.
    for (uint32_t i = 0; i < count && i < 8; ++i)
    {
        const uint8_t* b = g_GameData.base + ReadU32(list + i * 4);
        RoomBackground& slot = *m_backgrounds[i];
        slot.visible = ReadU32(b) != 0;
        slot.foreground = ReadU32(b + 4) != 0;
        slot.index = int32_t(ReadU32(b + 8));
        // The word is made signed before it becomes a float: 0xFFFFFFF0 gives -16, where
        // converting the unsigned word would give about 4294967280.
        slot.x = float(int32_t(ReadU32(b + 12)));
        slot.y = float(int32_t(ReadU32(b + 16)));
        slot.tileH = ReadU32(b + 20) != 0;
        slot.tileV = ReadU32(b + 24) != 0;
        slot.hspeed = float(int32_t(ReadU32(b + 28)));
        slot.vspeed = float(int32_t(ReadU32(b + 32)));
        // Blend and alpha are not taken from the record; backgrounds start white and fully opaque.
        slot.blend = 0xFFFFFF;
        slot.alpha = 1.0f;
        // stand-in: stretching needs the background's size, which the backgrounds bring.
    }
    if (!ReadList(ReadU32(r + 44), 56, "view", &count, &list)) return false;
    for (uint32_t i = 0; i < count && i < 8; ++i)
    {
        const uint8_t* v = g_GameData.base + ReadU32(list + i * 4);
        RoomView& slot = *m_views[i];
        slot.visible = ReadU32(v) != 0;
        slot.viewX = float(int32_t(ReadU32(v + 4)));
        slot.viewY = float(int32_t(ReadU32(v + 8)));
        slot.viewW = float(int32_t(ReadU32(v + 12)));
        slot.viewH = float(int32_t(ReadU32(v + 16)));
        slot.portX = int32_t(ReadU32(v + 20));
        slot.portY = int32_t(ReadU32(v + 24));
        slot.portW = int32_t(ReadU32(v + 28));
        slot.portH = int32_t(ReadU32(v + 32));
        slot.hborder = int32_t(ReadU32(v + 36));
        slot.vborder = int32_t(ReadU32(v + 40));
        slot.hspeed = int32_t(ReadU32(v + 44));
        slot.vspeed = int32_t(ReadU32(v + 48));
        slot.objectFollow = int32_t(ReadU32(v + 52));
        slot.angle = 0.0f;
        // Version 2 data gives each view a camera built from the same record. The view keeps only
        // its id, or -1 when no camera was made.
        if (g_IsDataVersion2)
        {
            RoomViewRecord record;
            // The list check above covers 56 bytes for each view, so RoomViewRecord must not grow
            // beyond that size.
            memcpy(&record, v, sizeof record);
            const CCamera* camera = g_CameraManager.CreateViewCamera(&record);
            slot.cameraId = camera != nullptr ? camera->GetID() : -1;
        }
    }
    if (!ReadList(ReadU32(r + 48), sizeof(RoomInstanceDef), "instance", &count, &list)) return false;
    if (count > 0)
    {
        m_pInstanceDefs = static_cast<RoomInstanceDef*>(MEM_ALLOC(sizeof(RoomInstanceDef) * uint64_t(count)));
        m_instanceDefCount = int32_t(count);
        m_instanceDefCapacity = 0;
        m_ownsDefinitions = true;
        for (uint32_t i = 0; i < count; ++i)
        {
            RoomInstanceDef& d = m_pInstanceDefs[i];
            // The struct is copied byte for byte, so its layout has to match the file's. The two
            // code fields then change meaning, from the file's code index to the result of
            // CodeList_Add, with any negative index becoming -1.
            memcpy(&d, g_GameData.base + ReadU32(list + i * 4), sizeof d);
            // Instance creation finds its codes in the code list.
            d.creationCode = d.creationCode >= 0 ? CodeList_Add(d.creationCode, 0) : -1;
            d.preCreateCode = d.preCreateCode >= 0 ? CodeList_Add(d.preCreateCode, 0) : -1;
        }
    }
    if (!ReadList(ReadU32(r + 52), sizeof(RoomTileDef), "tile", &count, &list)) return false;
    if (count > 0)
    {
        m_pTileDefs = static_cast<RoomTileDef*>(MEM_ALLOC(sizeof(RoomTileDef) * uint64_t(count)));
        m_tileDefCount = int32_t(count);
        m_ownsDefinitions = true;
        for (uint32_t i = 0; i < count; ++i)
            memcpy(&m_pTileDefs[i], g_GameData.base + ReadU32(list + i * 4), sizeof(RoomTileDef));
    }
    m_tileCount = int32_t(count);
    // The upper half of the flags works as a level. 0x20001 exceeds 0x1FFFF, so layers are built,
    // but its upper half is 2, so no sequence list is read; 0x30000 brings both.
    if (flags > 0x1FFFF && !Room_BuildLayers(this, ReadU32(r + 88))) return false;
    if ((flags >> 16) >= 3 && !ReadSequenceList(this, ReadU32(r + 92))) return false;
    return true;
}

void Room_InitRegistry()
{
    // Starts from an empty registry, so rooms of an earlier game do not linger.
    Room_FreeAll();
    Display_ResetGUI();
    // stand-in: the game-data dispatch makes the global object and the collector's root container
    // before the chunks load; until it does, the rooms make them here, so that the instances the
    // rooms register with the root container stay alive.
    // The load keeps the global object in generation 4's remembered set too, so the collection of
    // every generation at game end or restart still reaches the instances through it.
    if (g_GlobalObject == nullptr)
    {
        // The variable chunk is not read yet, so the count of globals is unknown here; the global
        // object keeps its variables in its property map, and a zero hint would make it refuse them.
        GC_SetupGlobalObjects(1);
        g_GCGenerations[4].Remember(g_GlobalObject);
    }
}

// The payload is a count followed by that many record offsets. On failure the rooms read so far
// stay in the table until its next reset.
bool Room_Load(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    if (length < 4)
    {
        GameData_ReportDamage(kRoomTag, "the chunk is too short (%u bytes) to hold its count", length);
        return false;
    }
    const uint32_t n = ReadU32(payload);
    // Four bytes for the count and four for each entry: three rooms need 16 bytes. The 64-bit
    // product keeps a huge count from wrapping past the test.
    if (uint64_t(n) * 4 + 4 > length)
    {
        GameData_ReportDamage(kRoomTag, "its list of %u entries runs past the chunk's %u bytes", n, length);
        return false;
    }
    // Shrinking to zero first deletes all earlier rooms and names. Growing directly would keep
    // them in their slots, to be overwritten below without being freed.
    SetTableLength(0);
    SetTableLength(int32_t(n));
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t offset = ReadU32(payload + 4 + i * 4);
        // The slot stays null instead of being closed up, so the rooms after it keep their
        // numbers.
        if (offset == 0) continue;
        if (!GameData_InImage(offset, kRecordSize))
        {
            GameData_ReportDamage(kRoomTag, "room record %u at offset %u does not lie inside the file", i, offset);
            return false;
        }
        CRoom* room = new CRoom();
        // Stored before it is loaded, so that a room whose record proves damaged is still released
        // with the table.
        s_rooms[i] = room;
        if (!room->LoadFromChunk(offset)) return false;
        FreeName(int32_t(i));
        s_names[i] = CopyText(room->m_pName);
    }
    (void)base;
    return true;
}

bool Room_Prepare()
{
    // The order is read before the rooms: only now can its entries be checked. A room the game
    // does not have would be entered with a table sized by its number.
    for (int32_t i = 0; i < s_orderCount; ++i)
        if (!Room_Exists(s_order[i]))
        {
            GameData_ReportDamage(kGeneralTag, "room order entry %d names room %d, which the game does not have", i,
                                  s_order[i]);
            return false;
        }
    return true;
}

bool Room_LoadOrder(const uint8_t* payload, int bytecodeVersion)
{
    // The old order goes first, so a failed read leaves an empty order, for which Room_First and
    // Room_Last return -1.
    if (s_order != nullptr) MEM_FREE(s_order);
    s_order = nullptr;
    s_orderCount = 0;
    // The general loader has checked that the list lies inside its chunk.
    const uint32_t at = GameHeader_RoomOrderOffset(bytecodeVersion);
    const uint32_t count = ReadU32(payload + at);
    if (count == 0)
    {
        // Every later step needs a first room; a game without one cannot start.
        GameData_ReportDamage(kGeneralTag, "the room order is empty: the game has no room to start in");
        return false;
    }
    s_order = static_cast<int32_t*>(MEM_ALLOC(sizeof(int32_t) * uint64_t(count)));
    for (uint32_t i = 0; i < count; ++i)
        s_order[i] = int32_t(ReadU32(payload + at + 4 + i * 4));
    s_orderCount = int32_t(count);
    return true;
}

// Counts slots, empty ones included. With record offsets of a, 0 and b this gives 3, while
// Room_CountLive gives 2.
int32_t Room_Count()
{
    return s_count;
}

int32_t Room_CountLive()
{
    int32_t n = 0;
    for (int32_t i = 0; i < s_count; ++i)
        if (s_rooms[i] != nullptr) ++n;
    return n;
}

bool Room_Exists(int32_t index)
{
    return index >= 0 && index < s_count && s_rooms[index] != nullptr;
}

// Null means either a number out of range or an empty slot.
CRoom* Room_ByIndex(int32_t index)
{
    return index >= 0 && index < s_count ? s_rooms[index] : nullptr;
}

// Returns a printable placeholder instead of null, so the result can go straight into a message.
const char* Room_NameOf(int32_t index)
{
    if (!Room_Exists(index) || s_names[index] == nullptr) return "<undefined>";
    return s_names[index];
}

// Compares exactly, case included, and returns the lowest number when two rooms share a name.
int32_t Room_FindByName(const char* name)
{
    for (int32_t i = 0; i < s_count; ++i)
        if (s_rooms[i] != nullptr && s_names[i] != nullptr && strcmp(s_names[i], name) == 0) return i;
    return -1;
}

int32_t Room_OrderCount()
{
    return s_orderCount;
}

int32_t Room_First()
{
    return s_orderCount > 0 ? s_order[0] : -1;
}

int32_t Room_Last()
{
    return s_orderCount > 0 ? s_order[s_orderCount - 1] : -1;
}

// Looks up neighbours in the play order, not by room number. With the order 4, 7, 2 the room
// before 7 is 4, and room 4 has none and gives -1. The search starts at the second entry, as the
// first has no predecessor.
int32_t Room_Previous(int32_t index)
{
    if (s_orderCount < 2) return -1;
    for (int32_t i = 1; i < s_orderCount; ++i)
        if (s_order[i] == index) return s_order[i - 1];
    return -1;
}

// The mirror of Room_Previous: with the order 4, 7, 2 the room after 7 is 2, and room 2 gives -1.
// For a room listed twice, the first entry that has a successor decides.
int32_t Room_Next(int32_t index)
{
    if (s_orderCount < 2) return -1;
    for (int32_t i = 0; i + 1 < s_orderCount; ++i)
        if (s_order[i] == index) return s_order[i + 1];
    return -1;
}

// The new room takes the number just past the table's end, so existing numbers stay valid: with
// five slots it becomes room 5, named __newroom5. It is not entered in the room order.
int32_t Room_Add()
{
    const int32_t index = s_count;
    char name[128];
    snprintf(name, sizeof name, "__newroom%d", index);
    SetTableLength(index + 1);
    // The table and the room each get their own copy of the name, because FreeName releases the
    // table's copy independently of the room.
    s_names[index] = CopyText(name);
    CRoom* room = new CRoom();
    room->m_madeAtRunTime = true;
    room->m_hasRecord = true; // a record of its own, with no definitions yet
    room->m_ownsDefinitions = true;
    room->m_pName = CopyText(name);
    s_rooms[index] = room;
    return index;
}

int32_t Room_Duplicate(int32_t index)
{
    if (!Room_Exists(index)) return -1;
    const int32_t created = s_count;
    char name[128];
    snprintf(name, sizeof name, "__newroom%d", created);
    SetTableLength(created + 1);
    s_names[created] = CopyText(name);
    CRoom* room = new CRoom();
    room->m_madeAtRunTime = true;
    room->m_pName = CopyText(name);
    s_rooms[created] = room;
    // The source is looked up again through s_rooms, since growing the table above may have moved
    // it.
    room->CopyFrom(s_rooms[index], false, false);
    return created;
}

// Gives the target number a new room with the source's contents, while the target keeps its name.
// Pointers to the old room are not redirected; it stays allocated on the retired list.
bool Room_Assign(int32_t target, int32_t source)
{
    if (!Room_Exists(target) || !Room_Exists(source)) return false;
    CRoom* room = new CRoom();
    room->m_pName = CopyText(s_names[target] != nullptr ? s_names[target] : "");
    // The copy is made before the target slot is replaced, so assigning a room to itself still
    // reads the old definition.
    room->CopyFrom(s_rooms[source], false, true);
    s_retired = static_cast<CRoom**>(MEM_REALLOC(s_retired, sizeof(CRoom*) * uint64_t(s_retiredCount + 1)));
    s_retired[s_retiredCount++] = s_rooms[target];
    s_rooms[target] = room;
    return true;
}

void Room_SetLastInstanceId(int32_t id)
{
    g_RoomLastInstanceId = id;
}

void Room_SetLastTileId(int32_t id)
{
    g_RoomLastTileId = id;
}

void Room_ResetState()
{
    Room_FreeAll();
    g_GameState.frameCounter = 0;
}

// The order matters. Queued lists and the current room are dropped first because they point at
// rooms. Live rooms go before the definitions, whose codes and instance definitions they may
// share, and only then are the table and the retired rooms deleted.
void Room_FreeAll()
{
    s_listedSequences.clear();
    g_CurrentRoom = nullptr;
    Run_FreeLiveRooms();
    SetTableLength(0);
    for (int32_t i = 0; i < s_retiredCount; ++i)
        delete s_retired[i];
    Room_FreeRetiredDefinitions();
    if (s_retired != nullptr) MEM_FREE(s_retired);
    s_retired = nullptr;
    s_retiredCount = 0;
    if (s_order != nullptr) MEM_FREE(s_order);
    s_order = nullptr;
    s_orderCount = 0;
}

// ---- Frame stages ----

int Run_CurrentRoomSpeed()
{
    if (g_CurrentRoom == nullptr) return 0;
    // Speeds below 1 are raised to 1, so a result of 0 means there is no current room and never a
    // stopped one.
    return g_CurrentRoom->m_speed < 1 ? 1 : g_CurrentRoom->m_speed;
}

bool Run_RoomHasPhysicsWorld()
{
    return g_CurrentRoom != nullptr && g_CurrentRoom->m_pPhysicsWorld != nullptr;
}


void Room_RemoveDeadInstances()
{
    if (g_CurrentRoom != nullptr) g_CurrentRoom->RemoveDeadInstances();
}

void Room_ApplyActivation()
{
    if (g_CurrentRoom != nullptr) g_CurrentRoom->ApplyActivation();
}

void Room_RemoveDeactivatedInstance(CInstance* instance)
{
    if (g_CurrentRoom != nullptr) g_CurrentRoom->RemoveDeactivatedInstance(instance);
}

// Works in two passes: all the instances leave the active list before the first goes back, so none
// is placed by comparing it with another whose position is still out of date. Deactivated
// instances are skipped in both passes, and the rest are inserted in the order given.
void Room_ReinsertByDepth(CInstance* const* instances, int count)
{
    if (g_CurrentRoom == nullptr) return;
    for (int i = 0; i < count; ++i)
        if ((instances[i]->m_instFlags & IF_DEACTIVATED) == 0) g_CurrentRoom->UnlinkActive(instances[i]);
    for (int i = 0; i < count; ++i)
        if ((instances[i]->m_instFlags & IF_DEACTIVATED) == 0) g_CurrentRoom->InsertByDepth(instances[i]);
}

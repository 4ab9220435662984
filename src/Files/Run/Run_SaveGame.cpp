/*
 * Writes the running game into a buffer and replaces the running game with a saved one.
 * Game_WriteSave fixes the layout, and Game_CheckSave and LoadChecked walk the same bytes in the
 * same order, so the three change together. A load request only queues a buffer index;
 * Run_ProcessLoadGame performs it later, checking the whole save first and touching the live game
 * only once it has passed. s_queuedBuffer names the buffer to load, and s_fileBuffer marks one
 * made here for a file, which is deleted after the attempt.
 */
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Run/Run_SaveGame.h"

#include <cstdio>
#include <unordered_set>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_Save.h"
#include "Files/Room/Room_SaveIO.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Sprite/Sprite_Main.h"

using namespace SaveIO;

namespace
{
// Index of the buffer the next Run_ProcessLoadGame reads, -1 for none. While a file load waits,
// s_fileBuffer holds the same index, because further requests are then turned away.
int32_t s_queuedBuffer = -1;
int32_t s_fileBuffer = -1;

void PutCaption(IBuffer* b, const RefString* caption)
{
    PutText(b, caption != nullptr ? caption->Get() : "");
}

// The RValue only serves to build the string and is not freed: its reference passes to the caller.
RefString* NewCaption(const char* text)
{
    RValue value;
    SetUndefined(&value);
    InitStringValue(&value, text != nullptr ? text : "");
    return value.pRefString;
}

// Takes over text, which must be null or a string MEM_FREE can take, and frees it once the new
// caption is built.
void SetCaption(RefString** slot, char* text)
{
    if (*slot != nullptr) (*slot)->Release();
    *slot = NewCaption(text);
    if (text != nullptr) MEM_FREE(text);
}

void TellTool(const char* message)
{
    if (g_IsDataVersion2 && g_GameHeader.debugOff == 0) Debug_AddMessage(2, "%s", message);
}

// Deletes only a buffer that Run_LoadGame made. A buffer a script queued by index stays with the
// script, since s_fileBuffer is -1 then.
void DeleteFileBuffer()
{
    if (s_fileBuffer != -1) Buffer_Delete(s_fileBuffer);
    s_fileBuffer = -1;
}

// The first word of the virtual-key block, as the virtual keys write it.
int32_t VirtualKeyMagic()
{
    // Saving a real block and reading back its first word keeps the check in step with
    // VirtualKey_Save. The 64 bytes are only a starting size, as the buffer grows.
    IBuffer probe(64, BUFFER_GROW, 1);
    VirtualKey_Save(&probe);
    probe.m_seek = 0;
    Reader r{&probe};
    return r.S32();
}

// Returns false in every case, so a check can end with it. A format without %d ignores n.
bool Refuse(std::string* why, const char* format, int32_t n)
{
    char text[160];
    snprintf(text, sizeof text, format, n);
    *why = text;
    return false;
}

bool CheckGlobals(IBuffer* b, std::string* why)
{
    Reader r{b};
    const int32_t n = r.S32();
    if (!r.ok || n != g_GlobalVariableCount)
        return Refuse(why, "the saved game holds %d global variables, not the game's own count", n);
    for (int32_t i = 0; i < n; ++i)
    {
        // Each value is read into a temporary and freed at once, on failure too, so the game's own
        // globals stay as they are while the seek moves to the next value.
        RValue value;
        SetUndefined(&value);
        const bool ok = Value_Deserialise(&value, b);
        FreeValue(&value);
        if (!ok) return Refuse(why, "global variable %d is damaged", i);
    }
    const int32_t flags = r.Count(4);
    if (!r.ok) return Refuse(why, "the global flag count does not fit the data", 0);
    b->Seek(1, flags * 4);
    return true;
}

bool CheckVirtualKeys(IBuffer* b, std::string* why)
{
    Reader r{b};
    const int32_t magic = r.S32();
    const int32_t count = r.S32();
    if (!r.ok || magic != VirtualKeyMagic()) return Refuse(why, "the virtual-key block is missing", 0);
    // A record takes 44 bytes, so a count of 3 needs 132 bytes left. The same test bounds the
    // 32-bit product in the seek below.
    if (count < 0 || count > IO_VIRTUAL_KEYS || int64_t(count) * 44 > r.Left())
        return Refuse(why, "the virtual-key count %d does not fit", count);
    b->Seek(1, count * 44);
    return true;
}

// Besides existing rooms, four negative codes may be pending in a save. The load code -300 is not
// among them, so a save holding it is refused.
bool RoomCodeUsable(int32_t code)
{
    return code == -1 || code == -100 || code == -200 || code == -400 || Room_Exists(code);
}

// Every instance a live room that is not the current one still holds.
std::unordered_set<CInstance*> KeptRoomInstances()
{
    std::unordered_set<CInstance*> kept;
    for (int32_t i = 0; i < Run_LiveRoomCount(); ++i)
    {
        CRoom* room = Run_LiveRoom(i);
        if (room == nullptr || room == g_CurrentRoom) continue;
        for (CInstance* inst = room->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
            kept.insert(inst);
        for (CInstance* inst = room->m_pFirstDeactive; inst != nullptr; inst = inst->m_pNextActive)
            kept.insert(inst);
    }
    return kept;
}

// Each instance goes exactly once: those of the current room now, those of kept rooms when their
// room is cleared, and every other one still in the id map here.
void DestroyWorld()
{
    if (g_CurrentRoom != nullptr)
    {
        g_CurrentRoom->DestroyActiveInstances();
        g_CurrentRoom->DestroyDeactivatedInstances();
    }
    const std::unordered_set<CInstance*> kept = KeptRoomInstances();
    std::vector<CInstance*> mapped;
    std::unordered_set<CInstance*> seen;
    // Pointers are gathered before anything is removed, so the map does not change during its own
    // walk. An instance met twice is taken once.
    Instance_ForEach([&](CInstance* inst) {
        if (seen.insert(inst).second) mapped.push_back(inst);
    });
    // The map is emptied first, every entry of a shared id included.
    for (CInstance* inst : mapped)
        while (Instance_FindById(inst->m_id) != nullptr)
            Instance_RemoveId(inst->m_id);
    for (CInstance* inst : mapped)
    {
        // Kept instances have lost their id entries above but are left to their room's Clear in
        // ClearLiveRooms; releasing them here too would do it twice.
        if (kept.count(inst) != 0) continue;
        inst->ReleaseLinks();
        RemoveFromRootContainer(inst);
    }
}

void ClearLiveRooms()
{
    for (int32_t i = 0; i < Run_LiveRoomCount(); ++i)
    {
        CRoom* room = Run_LiveRoom(i);
        if (room == nullptr) continue;
        // LoadChecked has already filled g_CameraManager from the save, so the old views' camera
        // ids would now name loaded cameras. They are dropped before Clear runs.
        if (g_IsDataVersion2)
            for (RoomView* v : room->m_views)
                if (v != nullptr) v->cameraId = -1;
        if (g_CurrentRoom == room) Run_SetCurrentRoom(nullptr);
        Run_SetLiveRoom(i, nullptr);
        room->Clear();
        delete room;
    }
}

void ReadState(Reader& r)
{
    GameState& g = g_GameState;
    g.gameId = r.S32();
    g.room = r.S32();
    RoomChangeCode = r.S32();
    g.transitionKind = r.S32();
    g.score = r.S32();
    g.showScore = r.Bool();
    g.showScoreSet = r.Bool();
    SetCaption(&g.scoreCaption, r.Text());
    g.lives = r.S32();
    g.showLives = r.Bool();
    SetCaption(&g.livesCaption, r.Text());
    g.health = r.F64();
    g.showHealth = r.Bool();
    SetCaption(&g.healthCaption, r.Text());
    g.cursorSprite = r.S32();
    g.frameCounter = r.S32();
    g_DrawEventEnabled = r.Bool();
}

// The load proper, over a save that Game_CheckSave accepted.
bool LoadChecked(IBuffer* b)
{
    Reader r{b};
    r.S32();
    // From this step on the running game is being overwritten and a false return rolls nothing
    // back, which is why the whole save is checked beforehand.
    ReadState(r);
    if (!Variable_LoadGlobals(b) || !g_CameraManager.ReadFromBuffer(b)) return false;
    // Has to run before ClearLiveRooms: it walks the live-room table to learn which instances are
    // still to be cleared with their rooms.
    DestroyWorld();
    const int32_t slots = r.S32();
    const int32_t lastInstance = r.S32();
    const int32_t lastTile = r.S32();
    ClearLiveRooms();
    Run_ResetLiveRooms(slots);
    g_RoomLastInstanceId = lastInstance;
    g_RoomLastTileId = lastTile;
    const int32_t current = g_GameState.room;
    for (int32_t i = 0; i < slots && r.ok; ++i)
    {
        if (!r.Bool()) continue;
        auto* room = new CRoom();
        Run_SetLiveRoom(i, room);
        if (i == current) Run_SetCurrentRoom(room);
        if (!room->ReadFromBuffer(b, i == current)) return false;
    }
    Run_SetCurrentRoom(Run_LiveRoom(current));
    Room_UpdateApplicationSurfaceSize();
    if (g_CurrentRoom != nullptr)
    {
        for (CInstance* inst = g_CurrentRoom->m_pFirstActive; inst != nullptr; inst = inst->m_pNextActive)
        {
            // Instances already filed in the id map are skipped, so they are not entered twice. A
            // negative id is never taken as filed.
            if (inst->m_id >= 0 && Instance_FindById(inst->m_id) != nullptr) continue;
            Instance_AddId(inst);
            Collision_AddInstance(inst);
            Layer_PlaceInstance(g_CurrentRoom, inst);
        }
        Collision_RebuildTree();
    }
    return VirtualKey_Load(b);
}
} // namespace

// The order here is the save format. A field added or moved needs the same change in ReadState or
// LoadChecked and in Game_CheckSave, and a new SAVE_GAME_VERSION to tell old saves apart.
void Game_WriteSave(IBuffer* b)
{
    const GameState& g = g_GameState;
    PutS32(b, SAVE_GAME_VERSION);
    PutS32(b, g.gameId);
    PutS32(b, g.room);
    PutS32(b, RoomChangeCode);
    PutS32(b, g.transitionKind);
    PutS32(b, g.score);
    PutBool(b, g.showScore);
    PutBool(b, g.showScoreSet);
    PutCaption(b, g.scoreCaption);
    PutS32(b, g.lives);
    PutBool(b, g.showLives);
    PutCaption(b, g.livesCaption);
    PutF64(b, g.health);
    PutBool(b, g.showHealth);
    PutCaption(b, g.healthCaption);
    PutS32(b, g.cursorSprite);
    PutS32(b, g.frameCounter);
    PutBool(b, g_DrawEventEnabled);
    Variable_SaveGlobals(b);
    g_CameraManager.WriteToBuffer(b);
    const int32_t slots = Run_LiveRoomCount();
    PutS32(b, slots);
    PutS32(b, g_RoomLastInstanceId);
    PutS32(b, g_RoomLastTileId);
    // Each slot writes a presence flag, followed by the room's block only when a room is there.
    // With a room in slot 1 of 3, the output is 0, 1, block, 0.
    for (int32_t i = 0; i < slots; ++i)
    {
        CRoom* room = Run_LiveRoom(i);
        PutBool(b, room != nullptr);
        if (room != nullptr) room->WriteToBuffer(b);
    }
    VirtualKey_Save(b);
    TellTool("Save game");
}

bool Game_SaveToBuffer(int32_t index)
{
    IBuffer* b = Buffer_ByIndex(index);
    if (b == nullptr) return false;
    Game_WriteSave(b);
    return true;
}

bool Game_SaveToFile(const char* name)
{
    IBuffer b(131072, BUFFER_GROW, 1);
    Game_WriteSave(&b);
    const bool written = LoadSave_WriteFile(name, b.m_pData, b.m_usedSize);
    if (!written) ReleaseLog("Save game: %s could not be written\n", name != nullptr ? name : "(null)");
    return written;
}

// A waiting file load is not displaced, but an earlier buffer request is replaced. The buffer is
// looked up again when the load runs, since it may be deleted in between.
bool Game_QueueLoadFromBuffer(int32_t index)
{
    if (s_fileBuffer != -1)
    {
        ReleaseLog("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (Buffer_ByIndex(index) == nullptr)
    {
        ReleaseLog("WARNING: No buffer available for %d\n", index);
        return false;
    }
    s_queuedBuffer = index;
    TellTool("Load game");
    return true;
}

void Run_LoadGame(const char* name)
{
    if (name == nullptr)
    {
        ReleaseLog("WARNING: Game load failed, null filename passed\n");
        return;
    }
    char path[kLoadSavePathMax] = "";
    // The save area wins over a file of the same name in the bundle. With neither, path stays
    // empty and no read is tried.
    if (LoadSave_SaveFileExists(name))
        LoadSave_SavePath(path, name);
    else if (LoadSave_BundleFileExists(name))
        LoadSave_BundlePath(path, name);
    int64_t size = 0;
    char* data = path[0] != 0 ? LoadSave_ReadFile(path, &size) : nullptr;
    if (data == nullptr || size > INT32_MAX)
    {
        if (data != nullptr) MEM_FREE(data);
        ReleaseLog("WARNING: Game load failed, %s not found\n", path);
        return;
    }
    if (s_fileBuffer != -1)
    {
        MEM_FREE(data);
        ReleaseLog("WARNING: Load game being ignored due to load game already queued\n");
        return;
    }
    const int32_t index = Buffer_Create(int32_t(size > 0 ? size : 1), BUFFER_GROW, 1);
    IBuffer* b = Buffer_ByIndex(index);
    if (b != nullptr && size > 0) b->WriteBytesAtSeek(data, int32_t(size));
    MEM_FREE(data);
    if (b == nullptr) return;
    b->m_seek = 0;
    s_queuedBuffer = index;
    s_fileBuffer = index;
    TellTool("Load game");
}

void Run_LoadGame()
{
    Run_LoadGame(nullptr);
}

// Walks the layout of Game_WriteSave without storing anything in the game. Flags are stepped over
// as 32-bit words, and the game id is skipped, not compared.
bool Game_CheckSave(IBuffer* b, std::string* why)
{
    Reader r{b};
    const int32_t version = r.S32();
    if (!r.ok || version != SAVE_GAME_VERSION) return Refuse(why, "the save version is %d, not 852", version);
    r.S32();
    const int32_t current = r.S32();
    const int32_t code = r.S32();
    for (int i = 0; i < 4; ++i)
        r.S32();
    r.SkipText();
    r.S32();
    r.S32();
    r.SkipText();
    r.F64();
    r.S32();
    r.SkipText();
    const int32_t cursor = r.S32();
    r.S32();
    r.S32();
    if (!r.ok) return Refuse(why, "the game state is cut short", 0);
    if (!RoomCodeUsable(code)) return Refuse(why, "the pending room change %d names no room", code);
    if (cursor >= 0 && !Sprite_Exists(cursor)) return Refuse(why, "the cursor sprite %d does not exist", cursor);
    if (!CheckGlobals(b, why)) return false;
    {
        CCameraManager scratch;
        if (!scratch.ReadFromBuffer(b)) return Refuse(why, "the camera block is damaged", 0);
    }
    const int32_t slots = r.Count(4);
    r.S32();
    r.S32();
    if (!r.ok || slots > Room_Count()) return Refuse(why, "the live-room count %d does not fit the game", slots);
    bool currentPresent = false;
    for (int32_t i = 0; i < slots; ++i)
    {
        if (!r.Bool()) continue;
        if (!r.ok) return Refuse(why, "the live-room table is cut short at slot %d", i);
        currentPresent = currentPresent || i == current;
        if (!Room_CheckBlock(b, why)) return false;
    }
    // Catches a flag that could not be read and came back false, which the loop passes over as an
    // empty slot.
    if (!r.ok) return Refuse(why, "the live-room table is cut short", 0);
    if (!currentPresent) return Refuse(why, "the current room %d is not among the saved rooms", current);
    return CheckVirtualKeys(b, why);
}

void Run_ProcessLoadGame()
{
    if (s_queuedBuffer == -1) return;
    const int32_t index = s_queuedBuffer;
    // Cleared before the attempt, so a refused or failed save is not tried again on the next
    // frame.
    s_queuedBuffer = -1;
    IBuffer* source = Buffer_ByIndex(index);
    if (source != nullptr && source->m_pData != nullptr && source->m_usedSize > 0)
    {
        // Reading starts at byte 0, wherever the script left the seek, so a save meant for loading
        // has to begin there.
        source->m_seek = 0;
        // Read through a fixed view of the used bytes: nothing reads past them or wraps round.
        IBuffer view(source->m_pData, source->m_usedSize, BUFFER_FIXED, 1, false);
        view.m_usedSize = source->m_usedSize;
        std::string why;
        if (!Game_CheckSave(&view, &why))
            ReleaseLog("Load game refused: %s; the game goes on\n", why.c_str());
        else
        {
            view.m_seek = 0;
            if (!LoadChecked(&view)) ReleaseLog("Load game: the saved game could not be read whole\n");
        }
    }
    // Runs after a finished, failed or refused load alike, which also lets the next file load be
    // queued.
    DeleteFileBuffer();
}

int32_t Game_QueuedLoadBuffer()
{
    return s_queuedBuffer;
}

int32_t Game_FileLoadBuffer()
{
    return s_fileBuffer;
}

// Without an argument the null name only logs a warning and queues nothing.
void F_GameLoad(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    Run_LoadGame(argc >= 1 ? ArgToString(args, 0) : nullptr);
}

void F_GameSave(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    if (argc < 1) return;
    Game_SaveToFile(ArgToString(args, 0));
}

void F_GameSaveBuffer(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetRealValue(&result, argc >= 1 && Game_SaveToBuffer(ArgToInt32(args, 0)) ? 1.0 : 0.0);
}

void F_GameLoadBuffer(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetRealValue(&result, argc >= 1 && Game_QueueLoadFromBuffer(ArgToInt32(args, 0)) ? 1.0 : 0.0);
}

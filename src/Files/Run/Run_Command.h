// The game state (score, lives, health, the room frame counter, the event-dispatch counter), the
// per-frame event passes the frame update calls, and the engine commands that create and destroy
// instances, change rooms and end or restart the game.
#pragma once

#include <cstdint>

class CInstance;
class ZVObjectBase;
struct RefString;

struct GameState
{
    int32_t room;
    int32_t transitionKind;
    int32_t score;
    bool showScore;
    bool showScoreSet;
    RefString* scoreCaption;
    int32_t lives;
    bool showLives;
    RefString* livesCaption;
    double health;
    bool showHealth;
    RefString* healthCaption;
    int32_t currentView;
    int32_t cursorSprite;
    int32_t frameCounter;
    int32_t gameCounter;
    bool runnerFlags[3];
    int32_t gameId;
};
extern GameState g_GameState;
// Taken and incremented by every event pass; an instance records it at construction.
extern int64_t g_EventStepCounter;

void Run_ResetGameState();
void Run_FreeGameState();

// The event passes of a frame.
void HandleStep(int row); // 1 begin step, 0 step, 2 end step
void HandleAlarm();
void HandleOther();
void Timelines_Step();
void Room_CountFrame();

// ---- Engine commands ----
// Creates an instance of an existing object in the current room and runs its pre-create and
// create events; null (with a script error for a missing object) otherwise.
CInstance* Run_CreateInstance(int32_t objectIndex, float x, float y);
void Run_DestroyInstance(CInstance* instance);
// The same at a depth, on a layer given by id, or on a layer given by name; a sequence instance
// (may be null) becomes the new instance's owning sequence.
CInstance* Run_CreateInstanceDepth(int32_t objectIndex, float depth, ZVObjectBase* sequence, float x, float y);
CInstance* Run_CreateInstanceLayer(int32_t objectIndex, int32_t layerId, ZVObjectBase* sequence, float x, float y);
CInstance* Run_CreateInstanceLayerName(int32_t objectIndex, const char* layerName, ZVObjectBase* sequence, float x,
                                       float y);
void Run_ChangeInstance(CInstance* instance, int32_t objectIndex, bool performEvents);
void Run_PositionDestroy(float x, float y);
void Run_PositionChange(int32_t objectIndex, bool performEvents, float x, float y);
bool Run_PositionOccupied(int32_t target, float x, float y);
// Motion of self with contact tests; "all" tests against every instance, else the solid ones.
void Run_MoveSnap(CInstance* self, float hsnap, float vsnap);
void Run_MoveTowardsPoint(CInstance* self, float x, float y, float speed);
void Run_MoveContact(CInstance* self, float direction, float maxDistance, bool all);
void Run_MoveOutside(CInstance* self, float direction, float maxDistance, bool all);
void Run_MoveBounce(CInstance* self, bool advanced, bool all);
void Run_GotoRoom(int32_t room);
void Run_GotoPreviousRoom();
void Run_GotoNextRoom();
void Run_RestartRoom();
void Run_RequestGameEnd();
void Run_RestartGame();
// The game-end scripts of the data file ("GMEN") run once per loaded game; this arms them again.
void Run_ResetGameEndScripts();
extern bool g_GameEnding; // set while the game-end scripts run

// Extracts every entry of the archive into the destination folder of the save area (entries whose
// names would land outside it are refused); the first nameCapacity destination paths go into names,
// nameStride bytes apart. The archive's entry count, 0 when it cannot be opened.
int32_t Run_Unzip(const char* archivePath, const char* destination, int32_t nameCapacity, int32_t nameStride,
                  char* names);

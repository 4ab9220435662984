// Layer effects: the registry of effect descriptions, the script-visible effect instances and their
// hosts (native filter hosts or script-built structs), the per-frame step, the room hooks, and the
// temporary-surface pool of the filter pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/Code_Object.h"

class CRoom;
class CLayer;
class CShader;
class CInstance;

enum LayerEffectKind : int32_t
{
    EFFECT_KIND_NONE = 0,
    EFFECT_KIND_FILTER = 1,
    EFFECT_KIND_EFFECT = 2,
};

enum EffectParamType : int32_t
{
    EFFECT_PARAM_OTHER = 0,
    EFFECT_PARAM_FLOAT = 1,
    EFFECT_PARAM_INT = 2,
    EFFECT_PARAM_BOOL = 3,
    EFFECT_PARAM_SAMPLER = 4,
};

// Values of one parameter in the raw layout room records use too: float, int32, one byte 0/1, or
// a text pointer (sampler) per entry.
struct EffectValues
{
    int32_t type = EFFECT_PARAM_OTHER;
    int32_t count = 0;
    std::vector<uint8_t> bytes;         // float, int and bool entries
    std::vector<std::string> texts;     // sampler entries
    std::vector<const char*> textPointers;
    bool present = false;
    void Allocate(int32_t type, int32_t n);
    const void* Raw() const;
};

struct EffectParameterDesc
{
    std::string name, displayName;
    int32_t type = EFFECT_PARAM_OTHER;
    int32_t elements = 0;
    int32_t arraySize = 0;
    EffectValues defaults, min, max;
    bool repeat = false;
    bool filter = false;
    int32_t ValueCount() const { return elements * (arraySize != 0 ? arraySize : 1); }
};

struct EffectDescription
{
    std::string name, displayName, targetName;
    bool hasName = false;
    int32_t kind = EFFECT_KIND_NONE;
    std::vector<EffectParameterDesc> parameters;
    // A FEDS text, checked as JSON at load and read into the fields when first asked for.
    std::string pendingText;
    bool pending = false;
    // False when the text is not JSON (the description stays empty).
    bool Parse(const char* text);
};

class EffectInstance : public ZVObjectBase
{
  public:
    EffectInstance(ZVObjectBase* host, EffectDescription* description);
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepSmallMap) override;
    void FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list) override;
    void ClearWeakRefs() override;

    void SetParameter(const char* name, int32_t type, int32_t count, const void* values);
    RValue* GetParameter(const char* name);
    bool GetParameters(RValue* out);
    void GetParameterNames(RValue* result);
    bool SetParameterValue(const char* name, const RValue* value);
    bool SetParameters(ZVObjectBase* parameters);
    RValue* GetSingleLayer();

    ZVObjectBase* m_host = nullptr;
    EffectDescription* m_description = nullptr;
    int32_t m_id = 0;
    int32_t m_lastSteppedFrame = -1;
};

class FilterHost : public ZVObjectBase
{
  public:
    FilterHost(CShader* shader, EffectDescription* description);
    void Free(bool keepSmallMap) override;
    void FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list) override;

    void LayerBegin();
    void LayerEnd();
    void UploadParameters();

    CShader* m_shader = nullptr;
    EffectDescription* m_description = nullptr;
    int32_t m_heldSurface = -1;
    int64_t m_startTime = -1;
    int64_t m_elapsed = 0;
    int32_t m_uniforms[6] = {-1, -1, -1, -1, -1, -1};
    std::vector<int32_t> m_paramUniforms, m_paramDimensions, m_paramTexelSizes;
};

struct TempSurface
{
    int32_t width = 0, height = 0;
    int32_t id = -1;
    int32_t lastRelease = -1;
    bool inUse = false;
};

namespace EffectsManager
{
void Init();
void Shutdown();
// fromScript: a built-in is running, so a description that is not JSON is a script error.
EffectDescription* FindDescription(const char* name, bool fromScript);
void AddDescription(const char* name, EffectDescription* description);
EffectInstance* CreateEffect(const char* name, bool fromScript);
void CreateLayerEffect(CRoom* room, CLayer* layer);
int32_t GetTempSurface(int32_t width, int32_t height);
void ReleaseTempSurface(int32_t id);
void SweepTempSurfaces();
int32_t FrameCounter();
// The internal instance effect constructors run as (null outside a game).
CInstance* OwnerInstance();
const std::vector<TempSurface>& TempSurfaces();
// Forgets every description (tests that load several games).
void ClearDescriptions();
} // namespace EffectsManager

bool Effects_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* base);
void Effects_Step(CRoom* room);
void Effects_Step();
void Effects_CallRoomMethod(const char* name, CRoom* room, bool visibleOnly);
void Effects_CallRoomMethod(const char* name);

bool Value_IsEffectInstance(const RValue* value);
ZVObjectBase* Value_GetEffectHost(const RValue* value);
// Calls the object's method of that name with the object as self; false when it has none.
bool Object_CallMethod(ZVObjectBase* object, const char* name, int32_t argc, RValue* args, RValue* result);

float Math_Wrap(float value, float n);

// The effect host instance and the room's layer effects at game start and game end.
void EffectsManager_Init();
void EffectsManager_Shutdown();

// Every registered built-in, called with the argument lists a script could hand it: wrong kinds,
// wrong counts, assets that do not exist, no room, no instance, no graphics. A script error is a
// correct answer; a crash, a sanitizer report or a hang is not.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GCTestKit.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/VM_Error.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Function/Function_Game.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_StartUp.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Runner/Runner_Data.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Tags/TagManager.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_Sequence.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Values.h"
#include "Files/Function/Function_Camera.h"

namespace
{
// ---- Values a script can produce ----

// The values the sweep draws from; the pool owns one reference of each.
class ValuePool
{
  public:
    void Build()
    {
        // Huge values: indices no asset has, widths and counts past what a text can hold. 1e8 stands
        // for "a big but valid count": a billion-wide string_format is a correct 1 GB text that only
        // costs time.
        const double inf = std::numeric_limits<double>::infinity();
        const double reals[] = {0.0,   -0.0,   1.0,    2.0,   3.0,     -1.0,   0.5,    -2.5,     7.0,     12.0,
                                255.0, 4096.0, 1e8,    -1e9,  1e300,   -1e300, 1e-300, 2147483648.0,
                                -2147483649.0, 9007199254740993.0, 1.8446744073709552e19, NAN, -NAN, inf, -inf};
        for (double d : reals)
            Add(kit::Real(d));
        for (int32_t i : {0, 1, -1, 4, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()})
            Add(kit::Int32(i));
        for (int64_t i : {int64_t(0), int64_t(2), int64_t(-1), int64_t(1) << 40, std::numeric_limits<int64_t>::min(),
                          std::numeric_limits<int64_t>::max()})
            Add(kit::OfKind(VALUE_INT64, i));
        Add(kit::Bool(0));
        Add(kit::Bool(1));
        Add(kit::OfKind(VALUE_UNDEFINED));
        Add(kit::OfKind(VALUE_NULL));
        Add(kit::OfKind(VALUE_PTR, 0));
        Add(kit::OfKind(VALUE_PTR, 0x10));
        Add(kit::OfKind(VALUE_PTR, int64_t(reinterpret_cast<intptr_t>(&m_heapBlock))));

        const std::string longText(5000, 'w');
        const std::string longLine = std::string(700, 'a') + " " + std::string(700, 'b') + "#\n";
        const char* texts[] = {"",        "abc",        "12",          "-3.5e2",         " 7 ",    "0x1F",
                               "nan",     "-inf",       "1e400",       "%s%n%d%x%%",     "a#b\nc\r\nd",
                               "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", "\xFF\xFE\xC3", "\xE2\x82",
                               "  \t", longText.c_str(), longLine.c_str(), "true", "spr_missing"};
        for (const char* t : texts)
            Add(kit::Str(t));

        // Arrays: empty, numbers, mixed with a nested array and a string.
        Add(ArrayOf({}));
        Add(ArrayOf({kit::Real(1), kit::Real(2), kit::Real(3)}));
        RValue inner = ArrayOf({kit::Real(4)});
        RValue text = kit::Str("x");
        Add(ArrayOf({inner, text, kit::OfKind(VALUE_UNDEFINED)}));
        kit::Drop(&inner);
        kit::Drop(&text);

        // Structs: empty, and one with fields.
        RValue empty;
        SetUndefined(&empty);
        SetNewObjectValue(&empty);
        PlainStructInit(empty.pObj);
        Add(empty);
        RValue filled;
        SetUndefined(&filled);
        SetNewObjectValue(&filled);
        PlainStructInit(filled.pObj);
        filled.pObj->AddRealProperty("x", 5.0, 7);
        filled.pObj->AddStringProperty("name", "named", 7);
        Add(filled);
        m_struct = filled.pObj;

        // A method value over a built-in.
        RValue method;
        SetUndefined(&method);
        JS_MakeNativeFunction(&method, F_SweepNothing, 0, false);
        Add(method);

        for (size_t i = 0; i < m_values.size(); ++i)
        {
            const uint32_t k = Kind(m_values[i]);
            if (k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL)
                m_numbers.push_back(i);
        }

    }

    void Release()
    {
        for (RValue& v : m_values)
        {
            GC_ReleaseValue(&v);
            kit::Drop(&v);
        }
        m_values.clear();
        m_numbers.clear();
    }

    size_t Size() const { return m_values.size(); }
    const RValue& At(size_t i) const { return m_values[i]; }
    // The struct with fields, as the self of a method.
    CInstance* Struct() const { return reinterpret_cast<CInstance*>(m_struct); }
    // The numbers among them (reals, integers, bools): the kinds most arguments take.
    size_t NumberCount() const { return m_numbers.size(); }
    const RValue& Number(size_t i) const { return m_values[m_numbers[i]]; }

    static void F_SweepNothing(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

  private:
    static uint32_t Kind(const RValue& v) { return v.kind & KIND_MASK; }
    // Every value is a root of the collector from the moment it joins: a collection may come at
    // any allocation of the pool's making or of the calls. The values never move once held.
    void Add(RValue v)
    {
        if (m_values.capacity() == 0)
            m_values.reserve(kCapacity);
        ASSERT_LT(m_values.size(), kCapacity) << "the pool outgrew its room";
        m_values.push_back(v);
        GC_HoldValue(&m_values.back());
    }
    static constexpr size_t kCapacity = 256;
    static RValue ArrayOf(std::vector<RValue> elements)
    {
        RValue a;
        SetUndefined(&a);
        SetNewArrayValue(&a);
        for (size_t i = 0; i < elements.size(); ++i)
            Array_SetElement(&a, &elements[i], nullptr, int32_t(i));
        return a;
    }

    std::vector<RValue> m_values;
    std::vector<size_t> m_numbers;
    ZVObjectBase* m_struct = nullptr;
    uint64_t m_heapBlock[4] = {};
};

// ---- Deterministic draws ----

// splitmix64: the same lists on every machine and every run.
class Draws
{
  public:
    explicit Draws(uint64_t seed) : m_state(seed) {}
    uint64_t Next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t Below(size_t n) { return size_t(Next() % n); }

  private:
    uint64_t m_state;
};

uint64_t NameSeed(const char* name)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (const char* p = name; *p != 0; ++p)
        h = (h ^ uint8_t(*p)) * 0x100000001B3ull;
    return h;
}

// ---- A watchdog: a call that does not come back fails the run with its name ----

class Watchdog
{
  public:
    explicit Watchdog(int seconds) : m_seconds(seconds), m_thread([this] { Run(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void Enter(const char* name)
    {
        m_name.store(name);
        m_calls.fetch_add(1);
    }

  private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        uint64_t seen = m_calls.load();
        while (!m_stop)
        {
            if (m_wake.wait_for(lock, std::chrono::seconds(m_seconds), [this] { return m_stop; }))
                return;
            const uint64_t now = m_calls.load();
            if (now == seen)
            {
                const char* name = m_name.load();
                fprintf(stderr, "built-in \"%s\" has not returned after %d s\n", name != nullptr ? name : "?",
                        m_seconds);
                abort();
            }
            seen = now;
        }
    }

    int m_seconds;
    std::atomic<const char*> m_name{nullptr};
    std::atomic<uint64_t> m_calls{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// ---- One call ----

// Calls the built-in as the interpreter does: the current built-in name set, the result undefined,
// then the result released and the scratch area reset. A fixed-count built-in gets room for its
// registered count (the interpreter's stack holds that many slots); the slots past the ones given
// are undefined. Each slot holds its own reference. A variable-count built-in gets exactly what it was given, on a block of its own,
// so a read past the end is seen. True when the call raised a script error.
bool CallOnce(const char* name, TRoutine fn, int32_t registered, const std::vector<RValue>& given, CInstance* self,
              CInstance* other)
{
    const size_t slots = registered >= 0 && size_t(registered) > given.size() ? size_t(registered) : given.size();
    RValue* args = static_cast<RValue*>(malloc(sizeof(RValue) * (slots > 0 ? slots : 1)));
    for (size_t i = 0; i < slots; ++i)
    {
        SetUndefined(&args[i]);
        if (i < given.size())
            AssignValue(&args[i], &given[i]);
    }
    RValue* handed = slots > 0 ? args : args + 1; // none: a pointer just past a block
    RValue result;
    SetUndefined(&result);
    const char* savedName = g_CurrentBuiltinName;
    g_CurrentBuiltinName = name;
    bool raised = false;
    try
    {
        fn(result, self, other, int32_t(given.size()), handed);
    }
    catch (const ZVLCXException&)
    {
        raised = true;
    }
    g_CurrentBuiltinName = savedName;
    FreeValue(&result);
    ScratchReset();
    // The slots hold a reference each, as the interpreter's stack does; it releases them after the call.
    for (size_t i = 0; i < slots; ++i)
        FreeValue(&args[i]);
    free(args);
    return raised;
}

// A value that is a root of the collector while it is in scope.
struct HeldRoot
{
    explicit HeldRoot(const RValue* value) : m_value(value) { GC_HoldValue(value); }
    ~HeldRoot() { GC_ReleaseValue(m_value); }
    HeldRoot(const HeldRoot&) = delete;
    HeldRoot& operator=(const HeldRoot&) = delete;
    const RValue* m_value;
};

// The layers of the sweep's room, made again after every call so that each call meets the same
// room: layers 1 to 4 and a managed layer 5; elements 0 to 7 of every kind the layer built-ins
// edit (a tilemap with and one without cells, one without a tile set, an instance element whose
// instance does not exist; and a sequence element as 12). The ids are fixed, so the small
// numbers of the pool name them.
void BuildSweepLayers(CRoom* room)
{
    static bool counterAhead = false;
    Room_FreeLayers(room);
    CLayer* layers[5];
    const char* const names[] = {"bg", "tiles", "sprites", "zz", nullptr};
    for (int32_t i = 0; i < 5; ++i)
    {
        layers[i] = Layer_NewLayer();
        layers[i]->m_id = i + 1;
        layers[i]->m_depth = i * 100;
        layers[i]->m_managed = names[i] == nullptr;
        layers[i]->SetName(names[i]);
        Room_InsertLayer(room, layers[i]);
        Layer_RaiseIdFloor(i + 1);
    }
    if (!counterAhead)
    {
        // Elements the built-ins make take ids past the fixed ones.
        counterAhead = true;
        for (int32_t i = 0; i < 16; ++i)
            Layer_DestroyElement(room, Layer_AddElement(room, layers[3], Layer_NewElement(eLE_Sprite), false), false,
                                 false);
    }
    auto place = [&](CLayerElement* e, int32_t id, int32_t layer, const char* name) {
        e->m_id = id;
        e->m_name = name;
        Layer_InsertElement(room, layers[layer], e, false);
        Layer_StartElement(room, layers[layer], e);
    };
    auto* back = static_cast<CLayerBackgroundElement*>(Layer_NewElement(eLE_Background));
    back->m_record = static_cast<LayerBackgroundRecord*>(MEM_ALLOC(sizeof(LayerBackgroundRecord)));
    back->m_record->visible = true;
    back->m_record->xscale = back->m_record->yscale = 1.0f;
    back->m_record->colour = 0xFFFFFFFFu;
    back->m_record->alpha = 1.0f;
    place(back, 0, 0, "bg");
    for (int32_t id : {1, 4, 5})
    {
        auto* map = static_cast<CLayerTilemapElement*>(Layer_NewElement(eLE_Tilemap));
        map->m_tileset = id == 5 ? -1 : 0;
        if (id != 4)
        {
            map->m_width = 3;
            map->m_height = 2;
            map->m_cells = static_cast<uint32_t*>(MEM_ALLOC(6 * 4));
            map->m_cells[1] = 1u | (1u << 28);
        }
        place(map, id, id == 1 ? 1 : 3, id == 1 ? "tiles" : nullptr);
    }
    auto* sprite = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLE_Sprite));
    sprite->m_sprite = 0;
    place(sprite, 2, 2, "hero");
    auto* tile = static_cast<CLayerTileElement*>(Layer_NewElement(eLE_Tile));
    tile->m_source = 0;
    tile->m_visible = true;
    tile->m_width = tile->m_height = 4;
    place(tile, 3, 1, nullptr);
    auto* waiting = static_cast<CLayerInstanceElement*>(Layer_NewElement(eLE_Instance));
    waiting->m_instanceId = 100000;
    place(waiting, 6, 4, nullptr);
    place(Layer_NewElement(eLE_ParticleSystem), 7, 3, nullptr);
    // A playing sequence element; 12 is one of the pool's numbers.
    auto* sequence = static_cast<CLayerSequenceElement*>(Layer_NewElement(eLE_Sequence));
    sequence->m_sequence = 0;
    place(sequence, 12, 2, "walk");
}

// Global state a built-in may change for the next call; put back after each one.
void ResetGameState()
{
    g_LayerTargetRoom = -1;
    g_TileMask = 0x7FFFFFFFu;
    g_ForceLayerDepth = false;
    g_ForcedLayerDepth = 0.0f;
    if (g_CurrentRoom != nullptr)
        BuildSweepLayers(g_CurrentRoom);
    g_GameEnding = false;
    g_GameExitCode = 0;
    RoomChangeCode = -1;
    Run_ResetGameEndScripts();
    g_ExceptionPending = false;
    g_ExceptionThrown = false;
    g_ExceptionHandlerContext = nullptr;
    FreeValue(&g_ExceptionValue);
    SetUndefined(&g_ExceptionValue);
    g_ErrorRaised = false;
    // Vertex buffers of up to 2 GB each would pile up across the calls.
    VertexBuffer_DeleteAll();
    // Containers keep what they hold alive (their proxies are collector roots) until destroyed.
    DS_DestroyAll();
    // Each call starts idle: no recording or playback left by the one before.
    InputPlayback_Reset();
}

// Built-ins that must not be called here, each with its reason. "game_end" only sets the
// game-ending flag and runs the game's end scripts (there are none here), so it is swept like the
// rest.
bool LeftOut(const char* name)
{
    static const char* const kLeftOut[] = {
        // Each call starts the system opener, an outside program that may open a browser; thousands
        // of them would run at once. Their argument handling has tests of its own.
        "Xelo_OpenURL", "url_open", "Xelo_OpenURL_ext", "url_open_ext", "Xelo_OpenURL_full", "url_open_full",
        nullptr,
    };
    for (const char* const* p = kLeftOut; *p != nullptr; ++p)
        if (strcmp(*p, name) == 0)
            return true;
    return false;
}

struct SweepCounts
{
    size_t builtins = 0;
    size_t calls = 0;
    size_t raised = 0;
    std::string neverReturned; // built-ins every call of which raised
};

// For every built-in: argument counts 0 to its registered count + 2 (0 to 6 for variable
// counts), a few lists at each, drawn from the pool by a seed of the built-in's name.
SweepCounts Sweep(const ValuePool& pool, CInstance* self, CInstance* other, uint64_t pass, int listsPerCount)
{
    // A collection at every allocation makes a call that allocates in a loop (a connection's
    // wait) many times slower: the stress run gives the calls longer.
    Watchdog watchdog(GC_StressInterval() > 0 ? 600 : 60);
    SweepCounts counts;
    kit::CaptureConsole quiet;
    tagIConsole* savedConsole = g_ReleaseConsole;
    g_ReleaseConsole = &quiet;
    for (int32_t index = 0; index < g_BuiltinFunctionCount; ++index)
    {
        const char* name = nullptr;
        TRoutine fn = nullptr;
        int32_t registered = 0;
        BuiltinRegistry_Get(index, &name, &fn, &registered);
        if (fn == nullptr || LeftOut(name))
            continue;
        ++counts.builtins;
        Draws draws(NameSeed(name) ^ pass);
        const int32_t most = registered >= 0 ? registered + 2 : 6;
        size_t returned = 0;
        for (int32_t argc = 0; argc <= most; ++argc)
            for (int list = 0; list < listsPerCount; ++list)
            {
                // Lists of any kinds stop at the first argument a reader refuses; lists of numbers
                // with at most one odd value reach the later arguments and the built-in's body.
                std::vector<RValue> given(static_cast<size_t>(argc));
                const bool anyKinds = list % 3 == 0;
                for (RValue& v : given)
                    v = anyKinds ? pool.At(draws.Below(pool.Size())) : pool.Number(draws.Below(pool.NumberCount()));
                if (list % 3 == 2 && argc > 0)
                    given[draws.Below(given.size())] = pool.At(draws.Below(pool.Size()));
                watchdog.Enter(name);
                const bool raised = CallOnce(name, fn, registered, given, self, other);
                counts.raised += raised ? 1 : 0;
                returned += raised ? 0 : 1;
                ++counts.calls;
                ResetGameState();
                quiet.text.clear();
            }
        if (returned == 0)
            counts.neverReturned += std::string(" ") + name;
        // No frame runs here to pace the collector: what the calls dropped (sequence instances,
        // structs, arrays) is collected as it goes, or the sweep holds gigabytes by its end.
        if (counts.builtins % 16 == 0)
            gckit::FullCollect();
    }
    g_ReleaseConsole = savedConsole;
    return counts;
}

// Registers what the executable registers, on an empty registry.
void RegisterAll()
{
    BuiltinRegistry_Free();
    Camera_RegisterBuiltins();
    RegisterBuiltinGroups();
}

// A 4 x 4 two-frame sprite at index 0 and a room, so that the drawing built-ins reach their
// drawing code for the indices that exist.
struct DrawingAssets
{
    void Make(bool withRoom, bool withDevice = true)
    {
        std::vector<uint8_t> rgba(8 * 4 * 4, 0xFF);
        const int32_t index = Sprite_CreateEmpty();
        Sprite_Data(index)->LoadFromPixels(rgba.data(), 8, 4, 2, false, false, false, 1, 1, true);
        // One of each asset the resource built-ins edit, so that their bodies run for index 0:
        // an object with a child, a path of three points, a timeline and a room definition.
        Object_Add();
        Object_Add();
        Object_Relink(Object_Data(1), Object_Data(0));
        CPath* path = Path_ByIndex(Path_Add());
        path->AddPoint(0, 0, 100);
        path->AddPoint(10, 0, 50);
        path->AddPoint(10, 10, 100);
        TimeLine_Add();
        Room_Add();
        MakeSequenceAssets();
        if (withRoom)
        {
            room = new CRoom();
            room->m_width = 64;
            room->m_height = 48;
            g_CurrentRoom = room;
            // Tile set 0: two 4 x 4 tiles, one frame each, on a texture of its own (in place of the
            // table an earlier test's game left).
            Background_Free();
            g_Backgrounds = static_cast<CBackground**>(MEM_ALLOC(sizeof(CBackground*)));
            g_BackgroundNames = static_cast<char**>(MEM_ALLOC(sizeof(char*)));
            g_BackgroundCount = 1;
            CBackground* set = new CBackground();
            g_Backgrounds[0] = set;
            g_BackgroundNames[0] = StringDuplicate("tiles");
            std::vector<uint8_t> pixels(8 * 4 * 4, 0xFF);
            if (withDevice) set->texture_id = CreateTextureFromPixels(8, 4, pixels.data(), int(pixels.size()));
            set->width = 8;
            set->height = 4;
            set->tile_width = set->tile_height = 4;
            set->tile_columns = 2;
            set->tile_count = 2;
            set->frames_per_tile = 1;
            set->tile_images = reinterpret_cast<const uint8_t*>(kTileImages);
            Layer_InitPools();
            BuildSweepLayers(room);
        }
    }
    void Free()
    {
        Room_FreeAll();
        Object_FreeEventLists();
        Object_FreeAll();
        Path_FreeAll();
        TimeLine_FreeAll();
        Sequence_FreeAll();
        TagManager_Free();
        g_CurrentRoom = nullptr;
        if (room != nullptr) Room_FreeLayers(room);
        delete room;
        room = nullptr;
        Background_Free();
        Sprite_Free();
        // The physics definitions the sweep's calls made.
        CPhysicsFixture::FreeAll();
    }
    // Sequence 0 with a real track (a key on curve 0), an instance track (a key on object 0) and a
    // group track holding a bool track; curve 0 with one channel of two points. Each part is held
    // by its parent before the next allocation.
    static void MakeSequenceAssets()
    {
        CSequence* sequence = g_SequenceManager.NewSequence();
        sequence->m_name = StringDuplicate("seq_sweep");
        CSequenceBaseTrack* real = SweepTrack(sequence, TRACK_REAL);
        CSequenceBaseTrack* instance = SweepTrack(sequence, TRACK_INSTANCE);
        CSequenceBaseTrack* group = SweepTrack(sequence, TRACK_GROUP);
        CSequenceBaseTrack* inner = SequenceTrack_New(TRACK_BOOL);
        group->AddSubTrack(inner);
        auto* value = static_cast<CRealTrackKey*>(SweepKey(real, KEY_REAL));
        value->m_curve.index = 0;
        static_cast<CInstanceTrackKey*>(SweepKey(instance, KEY_INSTANCE))->m_objectIndex = 0;
        CAnimCurve* curve = g_AnimCurveManager.NewCurve();
        curve->SetName("curve_sweep");
        auto* channel = new CAnimCurveChannel();
        CAnimCurveChannel* const channels[] = {channel};
        curve->SetChannels(channels, 1);
        channel->SetName("x");
        CCurvePoint* points[2] = {new CCurvePoint(), nullptr};
        GC_PushHolder(points[0]);
        points[1] = new CCurvePoint();
        points[1]->m_posx = 1.0f;
        points[1]->m_value = 1.0f;
        channel->SetPoints(points, 2);
        GC_PopHolders(1);
    }
    static CSequenceBaseTrack* SweepTrack(CSequence* sequence, int32_t type)
    {
        CSequenceBaseTrack* track = SequenceTrack_New(type);
        SequenceTrack_AddToList(&sequence->m_tracks, &sequence->m_lastTrack, track);
        ObjectWriteBarrier(sequence, track);
        return track;
    }
    static CTrackKeyBase* SweepKey(CSequenceBaseTrack* track, int32_t kind)
    {
        CTrackKeyBase* key = TrackKey_New(kind);
        key->m_channel = 0;
        GC_PushHolder(key);
        auto* map = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
        map->Insert(0, key);
        if (!track->GetKeyframeStore()->AddKeyframe(false, false, map, 0, 10)) delete map;
        GC_PopHolders(1);
        return key;
    }
    static constexpr uint32_t kTileImages[2] = {0, 1};
    CRoom* room = nullptr;
};

// ---- The runs ----

// One collector for both runs, stopped after the last test: the exception struct's shared prototype
// lives in the root container, and a stopped collector would leave it freed under the next run.
bool s_collectorRunning = false;

class CollectorEnvironment : public ::testing::Environment
{
  public:
    void TearDown() override
    {
        if (s_collectorRunning)
            gckit::StopCollector();
        s_collectorRunning = false;
    }
};
::testing::Environment* const s_collectorEnvironment = ::testing::AddGlobalTestEnvironment(new CollectorEnvironment);

class SweepBase
{
  protected:
    void Begin()
    {
        // The capture built-ins write their files into the save area, which is the working
        // directory while no game names one: a directory of the sweep's own.
        m_savedDirectory = std::filesystem::current_path();
        std::filesystem::current_path(m_saveArea.Path());
        if (!s_collectorRunning)
            gckit::StartCollector(false);
        s_collectorRunning = true;
        RegisterAll();
        IO_Init(); // the virtual-key table, so that its built-ins reach their bodies
        m_pool.Build();
        m_instance = new CInstance();
        m_instance->i_spriteindex = 0;
    }
    void End()
    {
        ResetGameState();
        m_pool.Release();
        delete m_instance;
        m_instance = nullptr;
        IO_Shutdown();
        BuiltinRegistry_Free();
        std::filesystem::current_path(m_savedDirectory);
    }

    // The four ways a script reaches a built-in: with and without an instance, errors raised and
    // errors suppressed (the built-in then goes on with its fallback).
    void SweepAll(uint64_t pass)
    {
        const SweepCounts none = Sweep(m_pool, nullptr, nullptr, pass, 24);
        const SweepCounts with = Sweep(m_pool, m_instance, m_instance, pass + 1, 24);
        // A struct's method runs with the struct as self: a built-in must not take it for an instance.
        const SweepCounts structSelf = Sweep(m_pool, m_pool.Struct(), nullptr, pass + 3, 6);
        g_SuppressErrors = true;
        const SweepCounts suppressed = Sweep(m_pool, m_instance, nullptr, pass + 2, 12);
        g_SuppressErrors = false;
        EXPECT_GT(none.builtins, size_t(200)) << "the registration found few built-ins";
        EXPECT_EQ(0u, suppressed.raised) << "a suppressed report raised";
        EXPECT_GT(none.raised, size_t(0));
        printf("swept %zu built-ins: %zu + %zu + %zu + %zu calls, %zu + %zu raised\n", none.builtins, none.calls,
               with.calls, structSelf.calls, suppressed.calls, none.raised, with.raised);
        if (!with.neverReturned.empty())
            printf("every call raised:%s\n", with.neverReturned.c_str());
    }

    ValuePool m_pool;
    CInstance* m_instance = nullptr;
    kit::TempDir m_saveArea;
    std::filesystem::path m_savedDirectory;
};

// No graphics device: nothing has been started.
class SweepWithoutGraphics : public ::testing::Test, public SweepBase
{
  protected:
    void SetUp() override
    {
        Begin();
        m_assets.Make(false);
    }
    void TearDown() override
    {
        m_assets.Free();
        End();
    }
    DrawingAssets m_assets;
};

TEST_F(SweepWithoutGraphics, EveryBuiltInSurvivesEveryArgumentList)
{
    SweepAll(0x5EED0000ull);
}

// A room of layers but no graphics device: the drawing built-ins of tile maps reach the drawers.
TEST_F(SweepWithoutGraphics, EveryBuiltInSurvivesEveryArgumentListInARoomOfLayers)
{
    m_assets.Free();
    m_assets.Make(true, false);
    SweepAll(0x5EED2000ull);
}

int32_t IndexOfBuiltin(const char* name)
{
    int32_t index = -1;
    BuiltinRegistry_Find(name, &index);
    return index;
}

// Every resource built-in registered, as games of either header kind and data version 2 have them,
// in a room of layers: the version-2 rows (sequences, curves, effects) and both creation forms.
TEST_F(SweepWithoutGraphics, EveryResourceBuiltInSurvivesForBothHeaderKinds)
{
    m_assets.Free();
    m_assets.Make(true, false);
    const int savedKind = g_GameData.formatNumber;
    const bool savedVersion = g_IsDataVersion2;
    for (const int kind : {700, 800})
    {
        g_GameData.formatNumber = kind;
        g_IsDataVersion2 = true;
        BuiltinRegistry_Free();
        Resources_RegisterBuiltins();
        const SweepCounts with = Sweep(m_pool, m_instance, m_instance, 0x5EED3000ull + uint64_t(kind), 24);
        const SweepCounts none = Sweep(m_pool, nullptr, nullptr, 0x5EED3100ull + uint64_t(kind), 12);
        g_SuppressErrors = true;
        const SweepCounts suppressed = Sweep(m_pool, m_instance, nullptr, 0x5EED3200ull + uint64_t(kind), 12);
        g_SuppressErrors = false;
        EXPECT_EQ(with.builtins, size_t(g_BuiltinFunctionCount)) << "header kind " << kind;
        EXPECT_EQ(IndexOfBuiltin("asset_clear_tags"), g_BuiltinFunctionCount - 1);
        EXPECT_EQ(IndexOfBuiltin("sprite_save_strip") >= 0, kind == 800);
        EXPECT_EQ(0u, suppressed.raised) << "a suppressed report raised";
        printf("header kind %d: %zu resource built-ins, %zu + %zu + %zu calls\n", kind, with.builtins, with.calls,
               none.calls, suppressed.calls);
    }
    g_GameData.formatNumber = savedKind;
    g_IsDataVersion2 = savedVersion;
}

// The faults the sweep found, each as the call that showed it.
struct Outcome
{
    bool raised = false;
    uint32_t kind = VALUE_UNSET;
    std::string text;
    double real = 0;
};

Outcome CallByName(const char* name, std::vector<RValue> given, CInstance* self)
{
    int32_t index = -1;
    Outcome out;
    EXPECT_TRUE(BuiltinRegistry_Find(name, &index)) << name;
    if (index < 0)
        return out;
    const char* found = nullptr;
    TRoutine fn = nullptr;
    int32_t registered = 0;
    BuiltinRegistry_Get(index, &found, &fn, &registered);
    RValue result;
    SetUndefined(&result);
    g_CurrentBuiltinName = name;
    try
    {
        fn(result, self, nullptr, int32_t(given.size()), given.data());
    }
    catch (const ZVLCXException&)
    {
        out.raised = true;
    }
    g_CurrentBuiltinName = nullptr;
    out.kind = result.kind & KIND_MASK;
    out.real = result.val;
    if (out.kind == VALUE_STRING)
        out.text = result.pRefString != nullptr ? result.pRefString->Get() : "";
    FreeValue(&result);
    ScratchReset();
    for (RValue& v : given)
        kit::Drop(&v);
    return out;
}

std::string CFormat(const char* format, double value)
{
    std::vector<char> text(size_t(snprintf(nullptr, 0, format, value)) + 1);
    snprintf(text.data(), text.size(), format, value);
    return text.data();
}

TEST_F(SweepWithoutGraphics, FoundFaultsStayMended)
{
    using kit::Real;
    // string_format built its text through the C library, which pads and extends digit by digit:
    // a script's width of a billion took seconds; the text is now built from its parts, the same.
    const struct
    {
        double value, total, decimals;
        const char* format; // what the C library makes of it
    } formats[] = {
        {3.14159, 5, 2, "%8.2f"},
        {-2.5, 2000, 3, "%2004.3f"},
        {0.1, 0, 1500, "%.1500f"},        // past the decimals a double holds: zeros
        {-1e300, 10, 1200, "%1211.1200f"}, // long integer part, then zeros
        {NAN, 6, 2000, "%2007.2000f"},     // no zeros follow nan or inf
        {-INFINITY, 0, 3, "%3.3f"},
    };
    for (const auto& f : formats)
    {
        const Outcome o = CallByName("string_format", {Real(f.value), Real(f.total), Real(f.decimals)}, nullptr);
        EXPECT_EQ(CFormat(f.format, f.value), o.text) << f.format;
    }
    const Outcome wide = CallByName("string_format", {Real(1), Real(3e7), Real(0)}, nullptr);
    EXPECT_EQ(size_t(30000000), wide.text.size());
    EXPECT_EQ("1", wide.text.substr(wide.text.size() - 1));

    // Texts the string record cannot hold (its length is 32 bits) stay empty rather than being
    // stored with a wrong length.
    EXPECT_EQ("", CallByName("string_format", {Real(1), Real(2147483647.0), Real(1)}, nullptr).text);
    EXPECT_EQ("", CallByName("string_repeat", {kit::Str("ab"), Real(1073741824.0)}, nullptr).text);
    EXPECT_EQ("", CallByName("string_repeat", {kit::Str("abc"), Real(2147483647.0)}, nullptr).text);

    // A struct's method runs with the struct as self: draw_self and a negative subimage took it for
    // an instance and read fields a struct does not have.
    CInstance* structSelf = m_pool.Struct();
    EXPECT_FALSE(CallByName("draw_self", {}, structSelf).raised) << "no calling instance: nothing to draw";
    EXPECT_FALSE(CallByName("draw_sprite", {Real(0), Real(-1), Real(4), Real(4)}, structSelf).raised);
    EXPECT_FALSE(CallByName("draw_sprite_ext", {Real(0), Real(-1), Real(4), Real(4), Real(1), Real(1), Real(0),
                                                Real(0xFFFFFF), Real(1)},
                            structSelf)
                     .raised);
}

// ---- Argument counts ----

// The message of a call with the given number of arguments, each a copy of fill, on a stack padded
// to the registered count as the interpreter's is; "" when the call raised nothing.
std::string CountCallMessage(const char* name, TRoutine fn, int32_t registered, int32_t argc, const RValue& fill)
{
    const size_t slots = size_t(std::max(registered, argc));
    std::vector<RValue> args(slots > 0 ? slots : 1);
    for (size_t i = 0; i < args.size(); ++i)
    {
        SetUndefined(&args[i]);
        if (i < size_t(argc))
            AssignValue(&args[i], &fill);
    }
    RValue result;
    SetUndefined(&result);
    const char* savedName = g_CurrentBuiltinName;
    g_CurrentBuiltinName = name;
    std::string message;
    try
    {
        fn(result, nullptr, nullptr, argc, args.data());
    }
    catch (const ZVLCXException& e)
    {
        message = e.Text();
        if (message.empty())
            message = "(raised)";
    }
    g_CurrentBuiltinName = savedName;
    FreeValue(&result);
    ScratchReset();
    for (RValue& v : args)
        FreeValue(&v);
    ResetGameState();
    return message;
}

// The phrasings the built-ins' count messages use.
bool IsCountMessage(const std::string& message)
{
    static const char* const kPhrases[] = {"number of arguments", "number of parameters", "argument count",
                                           "too many arguments", " takes ", "should be passed", "must have at least",
                                           "doesn't take"};
    for (const char* phrase : kPhrases)
        if (message.find(phrase) != std::string::npos)
            return true;
    return false;
}

// A message that names the count it was given ("... got 3") differs by that count alone.
std::string WithoutGivenCount(std::string message)
{
    const size_t at = message.rfind(" got ");
    if (at != std::string::npos) message.erase(at + 5);
    return message;
}

// Built-ins registered with the count of their longest form whose shorter forms are valid calls.
bool TakesFewer(const char* name)
{
    static const char* const kShorterForms[] = {
        "layer_tile_exists", // one or two
    };
    for (const char* shorter : kShorterForms)
        if (strcmp(shorter, name) == 0)
            return true;
    return false;
}

// Every fixed-count built-in that refuses one argument too many with a count message refuses one
// too few with the same message; built-ins registered later join the table by themselves.
TEST_F(SweepWithoutGraphics, TooFewArgumentsGiveTheCountMessageOfTooMany)
{
    // In a room of layers, so that the layer built-ins reach their count checks.
    m_assets.Free();
    m_assets.Make(true, false);
    kit::CaptureConsole quiet;
    tagIConsole* savedConsole = g_ReleaseConsole;
    g_ReleaseConsole = &quiet;
    // Numbers, texts and arrays: some built-ins look at their first argument's kind before the count.
    RValue array;
    SetUndefined(&array);
    SetNewArrayValue(&array);
    const HeldRoot rooted(&array);
    RValue fills[] = {kit::Real(0), kit::Str(""), array};
    size_t checked = 0;
    std::string differing;
    for (int32_t index = 0; index < g_BuiltinFunctionCount; ++index)
    {
        const char* name = nullptr;
        TRoutine fn = nullptr;
        int32_t registered = 0;
        BuiltinRegistry_Get(index, &name, &fn, &registered);
        if (fn == nullptr || LeftOut(name) || registered < 1 || TakesFewer(name))
            continue;
        for (const RValue& fill : fills)
        {
            const std::string many = CountCallMessage(name, fn, registered, registered + 1, fill);
            if (!IsCountMessage(many))
                continue;
            ++checked;
            const std::string few = CountCallMessage(name, fn, registered, registered - 1, fill);
            EXPECT_EQ(WithoutGivenCount(many), WithoutGivenCount(few))
                << name << " with " << registered - 1 << " of " << registered << " arguments";
            if (WithoutGivenCount(many) != WithoutGivenCount(few))
                differing += std::string(" ") + name;
            break;
        }
        quiet.text.clear();
    }
    g_ReleaseConsole = savedConsole;
    for (RValue& v : fills)
        kit::Drop(&v);
    SetUndefined(&array); // fills held its reference
    EXPECT_GT(checked, size_t(150)) << "the table found few built-ins that refuse a count";
    EXPECT_EQ("", differing);

    // Counts the table cannot reach from the registered one: the weak references take exactly one
    // argument, and the 2-D array built-ins one more than they are registered with.
    const struct
    {
        const char* name;
        int32_t takes;
        const char* message;
        bool arrays; // the arguments are arrays (the kind is checked before the count)
    } rows[] = {
        {"weak_ref_create", 1, "incorrect number of arguments to weak_ref_create", false},
        {"weak_ref_alive", 1, "incorrect number of arguments to weak_ref_alive", false},
        {"array_get_2D", 3, "array_get_2D :: takes 3 arguments", true},
        {"array_set_2D", 4, "array_set_2d :: takes 4 arguments", true},
        {"array_set_2D_pre", 4, "array_set_2d_pre :: takes 4 arguments", true},
        {"array_set_2D_post", 4, "array_set_2d_post :: takes 4 arguments", true},
    };
    RValue rowArray;
    SetUndefined(&rowArray);
    SetNewArrayValue(&rowArray);
    const HeldRoot rootedRow(&rowArray);
    const RValue none = kit::OfKind(VALUE_UNDEFINED);
    for (const auto& row : rows)
    {
        int32_t index = -1;
        ASSERT_TRUE(BuiltinRegistry_Find(row.name, &index)) << row.name;
        const char* found = nullptr;
        TRoutine fn = nullptr;
        int32_t registered = 0;
        BuiltinRegistry_Get(index, &found, &fn, &registered);
        const RValue& fill = row.arrays ? rowArray : none;
        EXPECT_EQ(row.message, CountCallMessage(row.name, fn, registered, row.takes - 1, fill)) << row.name;
        EXPECT_EQ(row.message, CountCallMessage(row.name, fn, registered, row.takes + 1, fill)) << row.name;
        EXPECT_NE(row.message, CountCallMessage(row.name, fn, registered, row.takes, fill)) << row.name;
    }
    kit::Drop(&rowArray);
}

// Under a device on a private X server, so that drawing built-ins draw.
class SweepWithGraphics : public GLDeviceTest, public SweepBase
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        if (IsSkipped())
            return;
        FreeAllTextures();
        SetDrawAlpha(1.0);
        SetViewBounds(0.0f, 0.0f, float(kWindowW), float(kWindowH), 0.0f);
        g_VisibleRectDirty = true;
        Begin();
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        End();
        Graphics_ResetBatch();
        Graphics_Flush();
        FreeAllTextures();
    }
};

TEST_F(SweepWithGraphics, EveryBuiltInSurvivesEveryArgumentListWhileDrawing)
{
    DrawingAssets assets;
    assets.Make(true);
    SweepAll(0x5EED1000ull);
    Graphics_Flush();
    glFinish();
    EXPECT_GT(g_FrameBatchCount, 100) << "the drawing built-ins drew little";
    printf("%d batches drawn\n", g_FrameBatchCount);
    assets.Free();
}
} // namespace

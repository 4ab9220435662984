// Layer effects in process on started kit games: the description reader, descriptions from FEDS,
// "_info" globals and names, layers given effects at start, the once-a-frame step, the room hooks
// and the fx and layer-effect built-ins.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Function/Function_StartedGame.h"

namespace
{
using fntest::Outcome;

// Calls of the methods the tests give scripted hosts, by method name.
std::map<std::string, int> s_calls;
// The name is a template argument because a TRoutine is a plain function pointer and cannot carry
// data: each name gives its own function, and they all count into the one map.
template <const char* kName> void Count(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    SetUndefined(&result);
    ++s_calls[kName];
}
// Template arguments of this kind must be arrays with static storage, since a string literal is
// not accepted. The map compares text, so s_calls[kStep] and s_calls["step"] are the same entry.
constexpr char kStep[] = "step", kRoomStart[] = "room_start", kRoomEnd[] = "room_end", kBegin[] = "layer_begin";

// Puts a native function on the effect's host object, where effects look up their methods, so a
// test can count calls without compiling script code.
void GiveMethod(ZVObjectBase* host, const char* name, TRoutine fn)
{
    RValue method;
    SetUndefined(&method);
    JS_MakeNativeFunction(&method, fn, 0, false);
    host->AddValueProperty(name, &method, 7);
}

// The three parameters cover three states: an array default, a single default, and g_Loose, which
// has no element count and therefore no default, so it is described but holds no value.
const char* kTintFilter = R"({"name":"fx_tint","displayname":"Tint","type":"filter","parameters":[
    {"name":"g_Tint","type":"float","elements":3,"defaults":[1,0.5,0.25]},
    {"name":"g_Count","type":"int","elements":1,"default":7},
    {"name":"g_Loose","type":"float"}]})";

// Tests first fill g.setup through the helpers below (scripts, shaders, rooms, effects) and then
// call Start(), which builds the game from it. Values made after that belong to the test and must
// be freed by it.
class Effects : public fntest::StartedGame
{
  protected:
    // The description registry and the call counts are static and outlive a test, so both are
    // emptied here. Otherwise a name looked up in one test would answer from the registry in the
    // next. The last fixture test also calls this directly to rebuild the built-in table.
    void RegisterGroups() override
    {
        Game_RegisterBuiltins();
        Misc_RegisterBuiltins();
        Resources_RegisterBuiltins();
        Layers_RegisterBuiltins();
        EffectsManager::ClearDescriptions();
        s_calls.clear();
    }
    void TearDown() override
    {
        // The game goes first, while the descriptions still exist, because effect instances point
        // at theirs through m_description.
        fntest::StartedGame::TearDown();
        EffectsManager::ClearDescriptions();
    }
    // A constructor script, as effects are built by.
    void Constructor(const std::string& name)
    {
        // The body only exits, so building the effect does nothing beyond making the object. The
        // script is listed under the bare name, which has to equal the description's targetName
        // for the effect to be found.
        const int entry = g.Code("gml_Script_" + name, "exit.i\n");
        g.setup.scripts.push_back(kit::ScriptInfo{name, entry, true, false});
    }
    // A shader the filters find by name (never compiled: nothing here draws).
    void Shader(const std::string& name)
    {
        // The name must be the full target name: the filter fx_tint is found through
        // "fx_tint_shader", not "fx_tint".
        kit::ShaderInfo shader;
        shader.name = name;
        shader.vertex = "void main() {}\n";
        shader.fragment = "void main() {}\n";
        g.setup.shaders.push_back(shader);
    }
    // A room of layers (record version 2) as room 0.
    void LayeredRoom(std::vector<kit::RoomLayerInfo> layers)
    {
        kit::RoomInfo room;
        // The record version sits in the upper 16 bits of the flags.
        room.flags = 2u << 16;
        // Only layers without an id take a number, and the counter moves only for those: five
        // unnumbered layers become 10 to 14. Distinct ids matter because the room's effect list
        // refers to layers by id.
        int32_t id = 10;
        for (kit::RoomLayerInfo& l : layers)
            if (l.id == 0) l.id = id++;
        room.layers = std::move(layers);
        g.Room(room);
    }
    static kit::RoomLayerInfo Layer(const std::string& name, int32_t depth, int32_t type = 5)
    {
        kit::RoomLayerInfo l;
        l.name = name;
        l.depth = depth;
        l.type = type;
        return l;
    }
    // Calls a built-in and keeps its result (the caller frees it).
    static RValue Call(const char* name, std::vector<RValue> args)
    {
        // Goes straight to the registered routine with no self or other and does not compare the
        // argument count with the registered one. Calls that are expected to raise a script error
        // go through Do instead, which reports the error in its Outcome.
        int32_t index = -1;
        EXPECT_TRUE(BuiltinRegistry_Find(name, &index)) << name;
        const char* found = nullptr;
        TRoutine fn = nullptr;
        int32_t count = 0;
        BuiltinRegistry_Get(index, &found, &fn, &count);
        RValue result;
        SetUndefined(&result);
        fn(result, nullptr, nullptr, int32_t(args.size()), args.empty() ? nullptr : args.data());
        // The arguments are used up here, so a value the test still needs has to be passed as
        // Copy(value), never as itself.
        for (RValue& a : args) FreeValue(&a);
        return result;
    }
    static RValue Fx(const char* name)
    {
        RValue fx = Call("fx_create", {S(name)});
        EXPECT_TRUE(Value_IsEffectInstance(&fx)) << name;
        // The only reference is in a C++ local, which the collector cannot see, so the value is
        // held. Each caller ends with GC_ReleaseValue and then FreeValue.
        GC_HoldValue(&fx);
        return fx;
    }
    // The cast is unchecked: call it only on a value that Value_IsEffectInstance has accepted.
    static EffectInstance* Instance(const RValue& v) { return static_cast<EffectInstance*>(v.pObj); }
    static RValue Copy(const RValue& v)
    {
        RValue c;
        // AssignValue writes over an existing value, so the target has to be a valid one first.
        SetUndefined(&c);
        AssignValue(&c, &v);
        return c;
    }
    static std::vector<double> Numbers(const RValue& v)
    {
        // A single value becomes a list of one, so a parameter of 7 and an array holding 7 both
        // compare equal to {7}. Tests that care about the shape look at the kind themselves.
        std::vector<double> out;
        if ((v.kind & KIND_MASK) == VALUE_ARRAY)
            for (int32_t i = 0; i < v.pArray->m_length; ++i) out.push_back(ValueToReal(&v.pArray->m_pArray[i]));
        else
            out.push_back(ValueToReal(&v));
        return out;
    }
    static std::vector<double> Parameter(const RValue& fx, const char* name)
    {
        // Reads through the built-in, so a name the effect does not describe comes back as {-1}.
        // Text values need Text or Do instead, as this converts everything to numbers.
        RValue v = Call("fx_get_parameter", {Copy(fx), S(name)});
        std::vector<double> out = Numbers(v);
        FreeValue(&v);
        return out;
    }
    CLayer* LayerNamed(const char* name) { return Layer_FindByName(g_CurrentRoom, name); }
};

// ---- The description reader ----

TEST_F(Effects, TheDescriptionReaderFollowsItsKeysAndDefaults)
{
    Start();
    struct Case
    {
        const char* what;
        const char* parameter; // one parameter object
        // The count is elements times array size: 2 elements with an array size of 3 give 6, and
        // the seventh default in that case is dropped. With 1 element and an array size of 2 the
        // count is 2, so a single default value is refused.
        int32_t type, count;
        std::vector<double> defaults; // empty: no default
    } cases[] = {
        {"\"defaults\" is tried before \"default\" for arrays",
         R"({"name":"p","type":"float","elements":2,"defaults":[1,2],"default":[3,4]})", 1, 2, {1, 2}},
        {"an array under \"default\" alone", R"({"name":"p","type":"int","elements":2,"default":[5,6]})", 2, 2, {5, 6}},
        {"4 elements with 2 defaults: the rest 0", R"({"name":"p","type":"float","elements":4,"defaults":[1,2]})", 1,
         4, {1, 2, 0, 0}},
        {"a single value: \"default\" before \"defaults\"",
         R"({"name":"p","type":"float","elements":1,"default":5,"defaults":6})", 1, 1, {5}},
        {"a single value under \"defaults\"", R"({"name":"p","type":"int","elements":1,"defaults":9})", 2, 1, {9}},
        {"a single value needs one element and no array size",
         R"({"name":"p","type":"float","elements":1,"arraysize":2,"default":5})", 1, 2, {}},
        {"no elements: no default", R"({"name":"p","type":"float","default":5})", 1, 0, {}},
        {"an array size multiplies the elements",
         R"({"name":"p","type":"int","elements":2,"arraysize":3,"defaults":[1,2,3,4,5,6,7]})", 2, 6, {1, 2, 3, 4, 5, 6}},
        {"bools stored as one byte", R"({"name":"p","type":"bool","elements":2,"defaults":[true,0]})", 3, 2, {1, 0}},
        {"an unknown type is type 0", R"({"name":"p","type":"vec9","elements":1,"default":1})", 0, 1, {0}},
    };
    for (const Case& c : cases)
    {
        // A new description for each case, so nothing parsed earlier can leak into the parameter
        // list.
        EffectDescription d;
        const std::string text = std::string(R"({"name":"e","type":"filter","parameters":[)") + c.parameter + "]}";
        ASSERT_TRUE(d.Parse(text.c_str())) << c.what;
        ASSERT_EQ(d.parameters.size(), 1u) << c.what;
        const EffectParameterDesc& p = d.parameters[0];
        EXPECT_EQ(p.type, c.type) << c.what;
        EXPECT_EQ(p.ValueCount(), c.count) << c.what;
        // An empty expected list means that no default was stored at all, which differs from a
        // default made of zeros.
        EXPECT_EQ(p.defaults.present, !c.defaults.empty()) << c.what;
        std::vector<double> got;
        for (int32_t i = 0; p.defaults.present && i < p.defaults.count; ++i)
        {
            // The defaults are packed bytes whose stride follows the type: four bytes for a float
            // or an int, one for a bool. Reading bools as ints would merge neighbouring entries.
            const uint8_t* raw = p.defaults.bytes.data();
            if (p.type == EFFECT_PARAM_FLOAT)
                got.push_back(reinterpret_cast<const float*>(raw)[i]);
            else if (p.type == EFFECT_PARAM_INT)
                got.push_back(reinterpret_cast<const int32_t*>(raw)[i]);
            else if (p.type == EFFECT_PARAM_BOOL)
                got.push_back(raw[i]);
            else
                got.push_back(0);
        }
        // For the unknown type the loop adds 0 without looking at the bytes, so {0} there shows
        // only that one default is present, not what it holds.
        EXPECT_EQ(got, c.defaults) << c.what;
    }
}

TEST_F(Effects, TheDescriptionReaderKindsMinMaxOptionsAndMalformedEntries)
{
    Start();
    EffectDescription filter;
    // The bare 12 is dropped without failing the parse, so the entries after it move up: "tex" is
    // parameter 2 and "plain" is parameter 3. The limits also show both accepted forms, "min" as a
    // number and "max" as an array.
    ASSERT_TRUE(filter.Parse(R"({"name":"blur","displayname":"Blur","type":"filter","parameters":[
        {"name":"r","type":"float","elements":1,"default":1,"min":0,"max":[8]},
        {"name":"on","type":"bool","elements":1,"default":true,"min":true},
        12,
        {"name":"tex","type":"sampler","elements":1,"default":"spr_x","options":"repeat|mip|filter"},
        {"name":"plain","type":"sampler","options":"repeatfilter"}]})"));
    EXPECT_EQ(filter.kind, EFFECT_KIND_FILTER);
    EXPECT_EQ(filter.targetName, "blur_shader");
    EXPECT_EQ(filter.displayName, "Blur");
    ASSERT_EQ(filter.parameters.size(), 4u) << "the number entry is skipped";
    EXPECT_NE(log.text.find("Malformed parameter in filter/effect blur\n"), std::string::npos) << log.text;
    const EffectParameterDesc& r = filter.parameters[0];
    ASSERT_TRUE(r.min.present && r.max.present);
    EXPECT_EQ(reinterpret_cast<const float*>(r.max.bytes.data())[0], 8.0f);
    EXPECT_EQ(filter.parameters[1].min.present, false) << "min and max only for float and int";
    EXPECT_TRUE(filter.parameters[2].repeat && filter.parameters[2].filter);
    // A sampler's default is a resource name, so it is kept as text and read through textPointers,
    // not from the numeric bytes.
    EXPECT_STREQ(filter.parameters[2].defaults.textPointers[0], "spr_x");
    EXPECT_FALSE(filter.parameters[3].repeat || filter.parameters[3].filter) << "words are whole";

    EffectDescription effect, none, array, broken;
    ASSERT_TRUE(effect.Parse(R"({"name":"ripple","type":"effect"})"));
    EXPECT_EQ(effect.kind, EFFECT_KIND_EFFECT);
    EXPECT_EQ(effect.targetName, "ripple");
    // Only the type "effect" keeps the plain name as its target. A type that is neither filter nor
    // effect gets no kind but still the "_shader" ending.
    ASSERT_TRUE(none.Parse(R"({"name":"odd","type":"shader"})"));
    EXPECT_EQ(none.kind, EFFECT_KIND_NONE);
    EXPECT_EQ(none.targetName, "odd_shader");
    // Parse fails only on broken JSON. Well-formed JSON that is not an object succeeds and leaves
    // an empty description without a kind, so callers must check the kind as well as the result.
    ASSERT_TRUE(array.Parse("[1,2]"));
    EXPECT_EQ(array.kind, EFFECT_KIND_NONE);
    EXPECT_TRUE(array.name.empty());
    EXPECT_FALSE(broken.Parse("{\"name\": "));
}

// ---- Where descriptions come from ----

TEST_F(Effects, DescriptionsFromFedsInfoGlobalsAndNames)
{
    g.setup.effects = {{"fx_dup", R"({"name":"first","type":"filter"})"},
                       {"fx_dup", R"({"name":"second","type":"effect"})"},
                       {"fx_none", "", false, true}};
    // A start script stores description text in globals named after the effect with "_info" added:
    // fx_glob is read from global.fx_glob_info. The third one, _filter_bad, belongs to the layer
    // filter_bad and is read while the room is being set up.
    g.setup.globalInits.push_back(uint32_t(g.Code(
        "gml_GlobalScript_info",
        "push.s \"{\\\"name\\\":\\\"from_info\\\",\\\"type\\\":\\\"effect\\\"}\"\nconv.s.v\npop.v.v global.fx_glob_info\n"
        "push.s \"not json\"\nconv.s.v\npop.v.v global.fx_bad_info\n"
        "push.s \"not json\"\nconv.s.v\npop.v.v global._filter_bad_info\nexit.i\n")));
    // Read at game start, when no script runs: the game starts and the layer has no effect.
    LayeredRoom({Layer("filter_bad", 10)});
    Start();
    EXPECT_FALSE(Value_IsEffectInstance(&LayerNamed("filter_bad")->m_effect));
    // Going by the name alone this would be a filter, as "glow" is below. Having no kind shows
    // that the unreadable text decided, with no fallback to the name.
    EXPECT_EQ(EffectsManager::FindDescription("_filter_bad", true)->kind, EFFECT_KIND_NONE);
    EXPECT_EQ(EffectsManager::FindDescription("fx_dup", true)->name, "second") << "a later entry wins";
    EXPECT_EQ(EffectsManager::FindDescription("fx_none", true)->kind, EFFECT_KIND_NONE);

    // The pointer is kept so the second lookup can be compared by identity: a description read
    // again from the global would be a different object.
    EffectDescription* info = EffectsManager::FindDescription("fx_glob", false);
    EXPECT_EQ(info->name, "from_info");
    EXPECT_EQ(info->kind, EFFECT_KIND_EFFECT);
    EXPECT_NE(log.text.find("Info string found for filter/effect \"fx_glob\":\n"), std::string::npos) << log.text;
    EXPECT_EQ(EffectsManager::FindDescription("fx_glob", false), info) << "registered once read";

    // Not JSON: at start the log names the effect; inside a built-in it is a script error.
    EffectDescription* bad = EffectsManager::FindDescription("fx_bad", false);
    EXPECT_EQ(bad->kind, EFFECT_KIND_NONE);
    EXPECT_NE(log.text.find("\"fx_bad\" is not JSON"), std::string::npos) << log.text;
    // Without this the failed description would be found in the registry and the text never parsed
    // again, so fx_create would have no error to raise. The pointers taken above are stale from
    // here on.
    EffectsManager::ClearDescriptions();
    const Outcome raised = Do("fx_create", {S("fx_bad")});
    EXPECT_TRUE(raised.raised);
    EXPECT_NE(raised.message.find("JSON parse error"), std::string::npos) << raised.message;

    // With no entry and no global, the name decides: "effect_" at the start, with or without one
    // underscore before it, makes an effect, and the rest become filters. "xeffect_wave" contains
    // the word but does not start with it, so it is a filter and gets the "_shader" ending.
    const struct
    {
        const char* name;
        int32_t kind;
        const char* target;
    } byName[] = {{"effect_wave", EFFECT_KIND_EFFECT, "effect_wave"},
                  {"_effect_wave", EFFECT_KIND_EFFECT, "_effect_wave"},
                  {"xeffect_wave", EFFECT_KIND_FILTER, "xeffect_wave_shader"},
                  {"glow", EFFECT_KIND_FILTER, "glow_shader"}};
    for (const auto& c : byName)
    {
        EffectDescription* d = EffectsManager::FindDescription(c.name, true);
        EXPECT_EQ(d->kind, c.kind) << c.name;
        EXPECT_EQ(d->targetName, c.target) << c.name;
        EXPECT_TRUE(d->parameters.empty()) << c.name;
    }
    // Made up from the name: a filter without its shader, an effect without its script.
    EXPECT_EQ(Real("fx_create", {S("glow")}), -1.0);
    EXPECT_EQ(Real("fx_create", {S("effect_wave")}), -1.0);
}

TEST_F(Effects, LegacyLayersGetTheirUnderscoredEffectsAtStart)
{
    // The chain of names runs from layer "filter_glow" to effect "_filter_glow" to shader
    // "_filter_glow_shader". filter_missing follows the same chain but has no shader at its end,
    // so it gets no effect.
    Shader("_filter_glow_shader");
    Constructor("_effect_count");
    kit::RoomLayerInfo recorded = Layer("tinted", 20);
    // This layer takes the other route: its record names the effect outright, so the layer's own
    // name plays no part. The parameter value is recorded as text and reads back as the number 3.
    recorded.effectType = "fx_tint";
    recorded.effect = {{0, "g_Count", "3"}};
    LayeredRoom({Layer("filter_glow", 10), Layer("effect_count", 11), Layer("filter_missing", 12), Layer("plain", 13),
                 recorded});
    Shader("fx_tint_shader");
    g.setup.effects = {{"fx_tint", kTintFilter}};
    Start();
    const struct
    {
        const char* layer;
        const char* effect; // null: none
    } cases[] = {{"filter_glow", "_filter_glow"},
                 {"effect_count", "_effect_count"},
                 {"filter_missing", nullptr},
                 {"plain", nullptr},
                 {"tinted", "fx_tint"}};
    for (const auto& c : cases)
    {
        CLayer* layer = LayerNamed(c.layer);
        ASSERT_NE(layer, nullptr) << c.layer;
        // The room keeps a separate list of the ids of layers with effects. It has to agree with
        // the layers themselves in both directions: a layer with an effect is listed, and one
        // without is not.
        const bool listed = [&] {
            for (int32_t i = 0; i < g_CurrentRoom->m_effectLayerCount; ++i)
                if (g_CurrentRoom->m_pEffectLayerIds[i] == layer->m_id) return true;
            return false;
        }();
        EXPECT_EQ(Value_IsEffectInstance(&layer->m_effect), c.effect != nullptr) << c.layer;
        EXPECT_EQ(listed, c.effect != nullptr) << c.layer;
        // A failed EXPECT does not end the test, so the type is checked again before the cast.
        if (c.effect != nullptr && Value_IsEffectInstance(&layer->m_effect))
        {
            EXPECT_EQ(Instance(layer->m_effect)->m_description->name, c.effect) << c.layer;
        }
    }
    // The record's parameters are written over the defaults, and its single-layer flag is 1.
    RValue tinted = Copy(LayerNamed("tinted")->m_effect);
    EXPECT_EQ(Parameter(tinted, "g_Count"), std::vector<double>{3});
    EXPECT_EQ(Parameter(tinted, "g_Tint"), (std::vector<double>{1, 0.5, 0.25}));
    EXPECT_EQ(Real("fx_get_single_layer", {Copy(tinted)}), 1.0);
    // An effect found through the layer's name keeps the default flag of 0; only the recorded one
    // is set to 1.
    EXPECT_EQ(Real("fx_get_single_layer", {Copy(LayerNamed("filter_glow")->m_effect)}), 0.0);
    FreeValue(&tinted);
}

// ---- The step and the room hooks ----

TEST_F(Effects, ASharedInstanceStepsOnceAFrameAndHiddenLayersOnlyGetRoomHooks)
{
    Constructor("effect_count");
    LayeredRoom({Layer("a", 10), Layer("b", 20), Layer("hidden", 30), Layer("idle", 40)});
    Start();
    // One instance goes on two layers, one on a layer that is hidden later, and one on no layer.
    // All three count into the same entries, so each total below is a sum over instances.
    RValue shared = Fx("effect_count"), hidden = Fx("effect_count"), unused = Fx("effect_count");
    for (RValue* fx : {&shared, &hidden, &unused})
    {
        ZVObjectBase* host = Value_GetEffectHost(fx);
        GiveMethod(host, "step", Count<kStep>);
        GiveMethod(host, "room_start", Count<kRoomStart>);
        GiveMethod(host, "room_end", Count<kRoomEnd>);
        GiveMethod(host, "layer_begin", Count<kBegin>);
    }
    Call("layer_set_fx", {S("a"), Copy(shared)});
    Call("layer_set_fx", {S("b"), Copy(shared)});
    Call("layer_set_fx", {S("hidden"), Copy(hidden)});
    LayerNamed("hidden")->m_visible = false;
    // The list counts layers, not instances: a and b share one effect but are two entries, and
    // "idle" has none.
    EXPECT_EQ(g_CurrentRoom->m_effectLayerCount, 3);

    // The counter is static and may have advanced during start, so only the difference is checked.
    const int32_t frame = EffectsManager::FrameCounter();
    Effects_Step();
    Effects_Step();
    // Layers a and b both reach the shared instance in each frame, which would make 4 calls. The
    // instance remembers the frame it last stepped in and ignores the second layer.
    EXPECT_EQ(s_calls[kStep], 2) << "two frames, one step each for the shared instance";
    EXPECT_EQ(EffectsManager::FrameCounter(), frame + 2);
    // -1 is the value before any step, so neither the hidden nor the unattached instance has been
    // stepped.
    EXPECT_EQ(Instance(hidden)->m_lastSteppedFrame, -1);
    EXPECT_EQ(Instance(unused)->m_lastSteppedFrame, -1);

    // Room hooks have no once-a-frame guard: the shared instance is called for a and again for b,
    // and the hidden layer adds one, which makes 3.
    Effects_CallRoomMethod("room_start");
    Effects_CallRoomMethod("room_end");
    EXPECT_EQ(s_calls[kRoomStart], 3) << "a, b and the hidden layer; never the unused instance";
    EXPECT_EQ(s_calls[kRoomEnd], 3);
    s_calls.clear();
    Effects_CallRoomMethod("room_start", nullptr, true);
    EXPECT_EQ(s_calls[kRoomStart], 2) << "visible-only skips the hidden layer";

    // Drawing's hook runs for each layer, as the draw event with the layer as current object.
    Layer_CallEffectHook(LayerNamed("a"), "layer_begin", 8, 0);
    Layer_CallEffectHook(LayerNamed("b"), "layer_begin", 8, 0);
    EXPECT_EQ(s_calls[kBegin], 2);
    for (RValue* fx : {&shared, &hidden, &unused})
    {
        // Undoes the hold taken in Fx, while the value is still valid, before this reference is
        // dropped.
        GC_ReleaseValue(fx);
        FreeValue(fx);
    }
}

TEST_F(Effects, EnablingActsAtTheNextStepAndTheSwitchReadsAtOnce)
{
    Constructor("effect_count");
    LayeredRoom({Layer("a", 10)});
    Start();
    RValue fx = Fx("effect_count");
    GiveMethod(Value_GetEffectHost(&fx), "step", Count<kStep>);
    Call("layer_set_fx", {S("a"), Copy(fx)});
    CLayer* layer = LayerNamed("a");
    Effects_Step();
    EXPECT_EQ(s_calls[kStep], 1);

    // Two flags are involved: the switch, which layer_fx_is_enabled reads, and m_effectDrawn,
    // which Effects_Step brings into line with it.
    Call("layer_enable_fx", {S("a"), R(0)});
    EXPECT_EQ(Real("layer_fx_is_enabled", {S("a")}), 0.0);
    EXPECT_TRUE(layer->m_effectDrawn) << "drawing follows at the next step";
    Effects_Step();
    EXPECT_FALSE(layer->m_effectDrawn);
    EXPECT_EQ(s_calls[kStep], 1);
    Call("layer_enable_fx", {S("a"), R(1)});
    // The flag is updated and the effect stepped in the same call, so no frame is lost after
    // enabling: the count goes from 1 to 2 here.
    Effects_Step();
    EXPECT_TRUE(layer->m_effectDrawn);
    EXPECT_EQ(s_calls[kStep], 2);

    // A missing layer answers 1, so a result of 1 does not prove that the layer exists.
    EXPECT_EQ(Real("layer_fx_is_enabled", {S("no such layer")}), 1.0);
    // The result is a further reference to the same instance, hence the comparison of pointers and
    // the separate free.
    RValue got = Call("layer_get_fx", {S("a")});
    EXPECT_EQ(got.pObj, fx.pObj);
    FreeValue(&got);
    Call("layer_clear_fx", {S("a")});
    // Clearing takes the layer out of the room's list as well as removing its effect.
    EXPECT_EQ(g_CurrentRoom->m_effectLayerCount, 0);
    EXPECT_EQ(Real("layer_get_fx", {S("a")}), -1.0);
    GC_ReleaseValue(&fx);
    FreeValue(&fx);
}

TEST_F(Effects, ARoomCopyListsItsEffectLayers)
{
    Shader("_filter_glow_shader");
    LayeredRoom({Layer("filter_glow", 10), Layer("plain", 20)});
    // An empty second room, index 1, to copy into. The game starts in room 0, which is therefore
    // the source.
    g.Room(kit::RoomInfo{});
    Start();
    CRoom* copy = Room_ByIndex(1);
    ASSERT_NE(copy, nullptr);
    Room_CopyLayers(copy, g_CurrentRoom);
    ASSERT_EQ(copy->m_effectLayerCount, 1);
    // The id is looked up in the copy, so the copied list has to hold ids that its own layers
    // answer to.
    CLayer* layer = Layer_FindById(copy, copy->m_pEffectLayerIds[0]);
    ASSERT_NE(layer, nullptr);
    EXPECT_STREQ(layer->m_name, "filter_glow");
    EXPECT_TRUE(Value_IsEffectInstance(&layer->m_effect));
}

// ---- The built-ins ----

TEST_F(Effects, ParametersSetAndReadBack)
{
    Shader("fx_tint_shader");
    g.setup.effects = {{"fx_tint", kTintFilter}};
    Start();
    RValue fx = Fx("fx_tint");
    EXPECT_EQ(Text("fx_get_name", {Copy(fx)}), "fx_tint");
    EXPECT_EQ(Parameter(fx, "g_Tint"), (std::vector<double>{1, 0.5, 0.25}));
    EXPECT_EQ(Parameter(fx, "g_Count"), std::vector<double>{7});
    // The two kinds of absence differ: a name missing from the description gives -1, while a
    // described one without a value gives undefined.
    EXPECT_EQ(Real("fx_get_parameter", {Copy(fx), S("g_Other")}), -1.0) << "not described";
    EXPECT_EQ(Do("fx_get_parameter", {Copy(fx), S("g_Loose")}).kind, uint32_t(VALUE_UNDEFINED))
        << "described but never set: undefined";

    RValue names = Call("fx_get_parameter_names", {Copy(fx)});
    ASSERT_EQ((names.kind & KIND_MASK), uint32_t(VALUE_ARRAY));
    // The names come from the description, in its order, so g_Loose is included although it has no
    // value.
    ASSERT_EQ(names.pArray->m_length, 3);
    EXPECT_STREQ(names.pArray->m_pArray[2].pRefString->Get(), "g_Loose");
    FreeValue(&names);

    // A parameter with several elements can be set from separate arguments, as here, or from one
    // array, as further down.
    Call("fx_set_parameter", {Copy(fx), S("g_Tint"), R(1), R(2), R(3)});
    EXPECT_EQ(Parameter(fx, "g_Tint"), (std::vector<double>{1, 2, 3}));
    RValue array;
    SetUndefined(&array);
    SetNewArrayValue(&array);
    for (double v : {4.0, 5.0, 6.0})
    {
        RValue e = R(v);
        array.pArray->Push(&e);
    }
    Call("fx_set_parameter", {Copy(fx), S("g_Tint"), Copy(array)});
    EXPECT_EQ(Parameter(fx, "g_Tint"), (std::vector<double>{4, 5, 6}));
    FreeValue(&array);
    // The description says int, but the text is stored as given, so code reading a parameter
    // cannot rely on the described type.
    Call("fx_set_parameter", {Copy(fx), S("g_Count"), S("text")});
    EXPECT_EQ(Text("fx_get_parameter", {Copy(fx), S("g_Count")}), "text") << "no conversion";
    Call("fx_set_parameter", {Copy(fx), S("g_Other"), R(1)});
    EXPECT_EQ(Real("fx_get_parameter", {Copy(fx), S("g_Other")}), -1.0) << "undescribed names are not stored";

    RValue parameters = Call("fx_get_parameters", {Copy(fx)});
    ASSERT_EQ((parameters.kind & KIND_MASK), uint32_t(VALUE_OBJECT));
    EXPECT_STREQ(parameters.pObj->m_className, "EffectParameterObject");
    RValue count;
    JS_GetOwnProperty(parameters.pObj, &count, "g_Count");
    EXPECT_EQ((count.kind & KIND_MASK), uint32_t(VALUE_STRING));
    // The object is changed first and then handed back whole; the number replaces the text that
    // the previous lines left in g_Count.
    parameters.pObj->AddRealProperty("g_Count", 11.0, 7);
    Call("fx_set_parameters", {Copy(fx), Copy(parameters)});
    EXPECT_EQ(Parameter(fx, "g_Count"), std::vector<double>{11});
    FreeValue(&parameters);

    EXPECT_EQ(Real("fx_get_single_layer", {Copy(fx)}), 0.0);
    Call("fx_set_single_layer", {Copy(fx), R(1)});
    EXPECT_EQ(Real("fx_get_single_layer", {Copy(fx)}), 1.0);
    // The flag was passed as a real number but is stored as an int32, so native code can read v32
    // directly.
    RValue* flag = Instance(fx)->GetSingleLayer();
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ((flag->kind & KIND_MASK), uint32_t(VALUE_INT32));
    EXPECT_EQ(flag->v32, 1);
    GC_ReleaseValue(&fx);
    FreeValue(&fx);
}

TEST_F(Effects, EachBuiltinNamesItsBadArgument)
{
    LayeredRoom({Layer("a", 10)});
    Start();
    // In the row giving fx_set_parameter only two arguments, the first is wrong too, and the
    // expected message shows that the count is checked first. That function is registered with a
    // free argument count, so the check is its own.
    const struct
    {
        const char* name;
        std::vector<double> args; // the FX argument is the number 5
        const char* message;
    } cases[] = {
        {"fx_get_name", {5}, "fx_get_name() - parameter should be an FX object"},
        {"fx_get_parameter_names", {5}, "fx_get_parameter_names() - parameter should be an FX object"},
        {"fx_get_parameter", {5, 0}, "fx_get_parameter() - first parameter should be an FX object"},
        {"fx_get_parameters", {5}, "fx_get_parameters() - parameter should be an FX object"},
        {"fx_get_single_layer", {5}, "fx_get_single_layer() - parameter should be an FX object"},
        {"fx_set_parameter", {5, 0, 1}, "fx_set_parameter() - first parameter should be an FX object"},
        {"fx_set_parameters", {5, 0}, "fx_set_parameters() - first parameter should be an FX object"},
        {"fx_set_single_layer", {5, 1}, "fx_set_single_layer() - first parameter should be an FX object"},
        {"fx_set_parameter", {5, 0}, "fx_set_parameter() - wrong number of arguments"},
        {"fx_create", {}, "fx_create() - wrong number of arguments"},
        {"layer_fx_is_enabled", {}, "layer_fx_is_enabled() - wrong number of arguments"},
        {"layer_enable_fx", {1}, "layer_enable_fx() - wrong number of arguments"},
    };
    for (const auto& c : cases)
    {
        std::vector<RValue> args;
        for (double v : c.args) args.push_back(R(v));
        const Outcome out = Do(c.name, args);
        EXPECT_TRUE(out.raised) << c.name;
        EXPECT_NE(out.message.find(c.message), std::string::npos) << c.name << ": " << out.message;
    }
    const Outcome setFx = Do("layer_set_fx", {S("a"), R(5)});
    EXPECT_NE(setFx.message.find("layer_set_fx() - second parameter should be an FX object"), std::string::npos);
    const Outcome missing = Do("layer_set_fx", {S("none"), R(5)});
    EXPECT_TRUE(missing.raised) << "the FX argument is checked before the layer is looked up";
}

// Every effect built-in at every argument count up to two past its own, with values of each kind
// a script can hand it: a script error is an answer, a sanitizer report is not.
TEST_F(Effects, EveryEffectBuiltInSurvivesOddArguments)
{
    Shader("fx_tint_shader");
    g.setup.effects = {{"fx_tint", kTintFilter}};
    LayeredRoom({Layer("a", 10)});
    Start();
    RValue fx = Fx("fx_tint");
    RValue array;
    SetUndefined(&array);
    SetNewArrayValue(&array);
    RValue element = R(2);
    array.pArray->Push(&element);
    RValue object;
    SetUndefined(&object);
    SetNewObjectValue(&object);
    // Held for the same reason as in Fx: the calls below allocate, and nothing in the game refers
    // to this object.
    GC_HoldValue(&object);
    const char* names[] = {"fx_create",           "fx_get_name",         "fx_get_parameter_names", "fx_get_parameter",
                           "fx_get_parameters",   "fx_get_single_layer", "fx_set_parameter",       "fx_set_parameters",
                           "fx_set_single_layer", "layer_set_fx",        "layer_get_fx",           "layer_clear_fx",
                           "layer_enable_fx",     "layer_fx_is_enabled"};
    // These are functions, not values, because every argument needs a reference of its own for
    // each call.
    const std::vector<std::function<RValue()>> kinds = {
        [] { return R(10); },           [] { return R(-1); },          [] { return S("a"); },
        [] { return S("g_Tint"); },     [] { return S("fx_tint"); },   [] { RValue u; SetUndefined(&u); return u; },
        [&] { return Copy(fx); },       [&] { return Copy(array); },   [&] { return Copy(object); },
    };
    int calls = 0;
    for (const char* name : names)
    {
        int32_t index = -1;
        ASSERT_TRUE(BuiltinRegistry_Find(name, &index)) << name;
        const char* found = nullptr;
        TRoutine fn = nullptr;
        int32_t registered = 0;
        BuiltinRegistry_Get(index, &found, &fn, &registered);
        // A count of -1 means any number of arguments, and 4 stands in for it, so fx_set_parameter
        // is tried with 0 to 6.
        const int32_t most = (registered >= 0 ? registered : 4) + 2;
        for (int32_t argc = 0; argc <= most; ++argc)
            for (size_t k = 0; k < kinds.size(); ++k)
            {
                std::vector<RValue> args;
                // Steps of 7 through 9 kinds do not repeat within 6 arguments: starting at kind 0
                // they are 0, 7, 5, 3, 1, 8. As k runs over all 9, each position sees each kind,
                // though not every combination.
                for (int32_t i = 0; i < argc; ++i) args.push_back(kinds[(k + size_t(i) * 7) % kinds.size()]());
                Do(name, args);
                ++calls;
            }
    }
    // Guards against loops that quietly do nothing. With the registered counts, 8 functions make
    // 36 calls each, 5 make 45 and one makes 63, which is 576.
    EXPECT_GT(calls, 500);
    FreeValue(&array);
    GC_ReleaseValue(&object);
    FreeValue(&object);
    GC_ReleaseValue(&fx);
    FreeValue(&fx);
}

// The effect rows close the resource table, in this order, in games of data version 2 only.
TEST_F(Effects, TheEffectBuiltInsAreRegisteredInOrderForDataVersion2)
{
    // Each entry is the name and the registered argument count, with -1 for any number.
    const std::vector<std::string> golden = {
        "fx_create/1",          "fx_get_name/1",         "fx_get_parameter_names/1", "fx_get_parameter/2",
        "fx_get_parameters/1",  "fx_get_single_layer/1", "fx_set_parameter/-1",      "fx_set_parameters/2",
        "fx_set_single_layer/2", "layer_set_fx/2",       "layer_get_fx/1",           "layer_clear_fx/1",
        "layer_enable_fx/2",    "layer_fx_is_enabled/1"};
    const bool saved = g_IsDataVersion2;
    for (const bool version2 : {true, false})
    {
        g_IsDataVersion2 = version2;
        // The table is emptied and only the resource group registered, so the neighbours checked
        // below come from that group alone.
        BuiltinRegistry_Free();
        Resources_RegisterBuiltins();
        std::vector<std::string> names;
        // Collects everything from fx_create to layer_fx_is_enabled, both included. A foreign row
        // between them would be collected too and fail the comparison.
        bool inside = false;
        int32_t first = -1;
        for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
        {
            const std::string name = g_BuiltinFunctions[i].name;
            if (name == "fx_create") inside = true;
            if (name == "fx_create") first = i;
            if (inside) names.push_back(name + "/" + std::to_string(g_BuiltinFunctions[i].argCount));
            if (name == "layer_fx_is_enabled") inside = false;
        }
        EXPECT_EQ(names, version2 ? golden : std::vector<std::string>{}) << "data version 2: " << version2;
        // Between the sequence and curve rows and the tag rows.
        if (version2)
        {
            EXPECT_STREQ(g_BuiltinFunctions[first - 1].name, "sequence_track_new");
            // The golden list has 14 rows, so first + 14 is the row directly after the last effect
            // built-in.
            EXPECT_STREQ(g_BuiltinFunctions[first + 14].name, "tag_get_asset_ids");
        }
    }
    // The flag and the table are global, so both are put back for whatever runs next. The loop
    // uses only EXPECT, so a failure in it cannot return before this point.
    g_IsDataVersion2 = saved;
    BuiltinRegistry_Free();
    RegisterGroups();
}

TEST(MathWrap, WrapsIntoTheRange)
{
    // A negative value wraps up from the top, -1 in 4 giving 3, and the range excludes its end, -8
    // in 4 giving 0. A range of zero or less returns the value unchanged. Exact comparison works
    // because these floats have exact binary forms.
    const struct
    {
        float value, n, wrapped;
    } cases[] = {{-1, 4, 3}, {5, 0, 5}, {5, -2, 5}, {9, 4, 1}, {-8, 4, 0}, {2.5f, 2, 0.5f}, {3, 4, 3}};
    for (const auto& c : cases) EXPECT_EQ(Math_Wrap(c.value, c.n), c.wrapped) << c.value << " mod " << c.n;
}
} // namespace

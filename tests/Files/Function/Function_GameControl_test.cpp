// Events run by hand, the engine's room and game commands, and variables by name on instances, in
// process on a started kit game whose event code writes what ran.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"

namespace
{
// Event type numbers handed to the kit builder and to the event built-ins. Under kOther, user
// event n has subtype 10 + n, so user event 0 is registered as 10 and user event 3 as 13.
constexpr int kCreate = 0, kDestroy = 1, kOther = 7, kCleanUp = 12;

// Assembles a push of a double followed by its conversion to a variable value, the form a call
// argument needs. Number(7) gives "push.d 7.000000" and "conv.d.v", each on its own line.
std::string Number(double value)
{
    return "push.d " + std::to_string(value) + "\nconv.d.v\n";
}

// The arguments must already be on the stack, last one pushed first: Number(0) + Number(-1) +
// Call("game_set_speed", 2) calls game_set_speed(-1, 0). The result is popped at once, which keeps
// the stack balanced for whatever code follows.
std::string Call(const std::string& function, int argc = 0)
{
    return "call.i " + function + " " + std::to_string(argc) + "\npopz.v\n";
}

// Thrown by the exit hook in place of ending the process, so a test can catch it and look at the
// status.
struct ProgramExit
{
    int status;
};

// The value is made undefined first, so the setter never works on an uninitialised kind.
RValue Real(double d)
{
    RValue v;
    SetUndefined(&v);
    SetRealValue(&v, d);
    return v;
}

// The result holds a string reference that the caller must release, either with FreeValue or by
// handing it to an Owned.
RValue String(const char* text)
{
    RValue v;
    SetUndefined(&v);
    SetStringValue(&v, text);
    return v;
}

// Each test first declares objects, events and code in g, then calls Start to build and load the
// image, and only then spawns instances and calls built-ins. Event code writes to log, which
// stands in for the release console, so the text in log shows which events ran and in which order.
// Engine state is global, hence the thorough reset on both sides of a test.
class GameControl : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Emptied first, so the two registration calls below start from a clean registry whatever
        // an earlier test left in it.
        BuiltinRegistry_Free();
        // Remembers whether this fixture created the variable table. TearDown frees it only in
        // that case and leaves a table that was already there alone.
        m_madeVariables = g_BuiltinVariableCount == 0;
        if (m_madeVariables) BuiltinVariables_Init();
        Game_RegisterBuiltins();
        Misc_RegisterBuiltins();
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("kit.unx");
        Object_InitRegistry();
        // -1 is the value that means no room change is pending; the command cases below compare
        // against it.
        RoomChangeCode = -1;
        m_savedConsole = g_ReleaseConsole;
        g_ReleaseConsole = &log;
    }
    void TearDown() override
    {
        // The game-end list may point at an array local to a test body, which is gone by now. A
        // zero count keeps Run_EndGame from having any entry to read.
        g_GameData.gameEndCount = 0;
        g_ProgramExitHook = nullptr;
        // Ending the game comes before the rooms, objects, code and game data are freed, since it
        // still works on a loaded game. It is skipped when Start never got as far as starting one.
        if (m_started) Run_EndGame();
        Run_FreeCarriedInstances();
        Room_FreeAll();
        Object_FreeEventLists();
        InstanceIdMap_Free();
        Object_FreeAll();
        Path_FreeAll();
        CodeList_Free();
        GameData_Free();
        GameHeader_Reset();
        // The global object is let go before the full collection, so that it no longer counts as
        // held when the collector runs.
        GC_ReleaseGlobalObject();
        GC_CollectAll();
        Sprite_Free();
        DS_DestroyAll();
        Game_FreeInstanceCaches();
        Run_ResetGameEndScripts();
        RoomChangeCode = -1;
        g_GameEnding = false;
        g_GameExitCode = 0;
        g_PerformEventDepth = 0;
        g_SuppressErrors = false;
        g_ErrorRaised = false;
        // log is destroyed together with the fixture, so the global pointer must stop referring to
        // it here.
        g_ReleaseConsole = m_savedConsole;
        // Later tests find the registries as they were.
        BuiltinRegistry_Free();
        if (m_madeVariables) BuiltinVariables_Free();
    }
    // Everything a test needs in g must be declared before this call, because the image is built
    // here and later additions would not be in it. A failed ASSERT returns from Start only, not
    // from the test that called it.
    void Start(int rooms = 1)
    {
        for (int i = 0; i < rooms; ++i)
            g.Room(kit::RoomInfo{});
        // The bytes live in the fixture rather than in a local, so they stay valid until after
        // TearDown has released the loaded data.
        image = g.Build();
        // Keeps whatever loading and starting print to standard output out of the test output; the
        // capture ends when Start returns.
        kit::StdoutCapture capture;
        ASSERT_TRUE(GameData_Prescan(image.data(), uint32_t(image.size())));
        ASSERT_EQ(GameData_ProcessChunks(image.data(), uint32_t(image.size())), GameDataResult::Ok);
        Run_ResetGameState();
        Run_StartGame();
        // Set before the last assertion, so that TearDown still ends the game if there turns out
        // to be no current room.
        m_started = true;
        ASSERT_NE(g_CurrentRoom, nullptr);
        // Startup output is dropped, so expected texts hold only what the test itself causes.
        log.text.clear();
    }
    static CInstance* Spawn(int32_t object)
    {
        return Run_CreateInstance(object, 0, 0);
    }
    // Calls a built-in directly with real arguments, using the same instance as self and other,
    // and throws its result away. Tests that need the result use CallWith or call the routine
    // themselves.
    static void Invoke(TRoutine fn, CInstance* self, std::vector<double> reals)
    {
        std::vector<RValue> args;
        for (double d : reals)
            args.push_back(Real(d));
        // One undefined element beyond the counted arguments. With an empty list args.data() still
        // points at a real element, while the count passed on stays 0.
        args.push_back(RValue{});
        SetUndefined(&args.back());
        RValue result;
        SetUndefined(&result);
        fn(result, self, self, int32_t(reals.size()), args.data());
        FreeValue(&result);
    }

    kit::GameBuilder g;
    kit::Bytes image;
    kit::CaptureConsole log;
    tagIConsole* m_savedConsole = nullptr;
    bool m_started = false;
    bool m_madeVariables = false;
};

TEST_F(GameControl, EventUserAndInheritedRunTheEventsTheyName)
{
    // Parents are declared first because a child needs the parent's index. The chain is bottom,
    // then middle, then top, and only the lower two call event_inherited, so a climb ends at top.
    const int top = g.Object("top");
    const int middle = g.Object("middle", false, top);
    const int bottom = g.Object("bottom", false, middle);
    g.Event(top, kOther, 10, g.Say("top_user0", {"top"}));
    g.Event(middle, kOther, 10, g.Say("middle_user0", {"middle"}, Call("event_inherited")));
    g.Event(bottom, kOther, 10, g.Say("bottom_user0", {"bottom"}, Call("event_inherited")));
    g.Event(top, kOther, 13, g.Say("top_user3", {"user 3"}));
    Start();
    CInstance* lowest = Spawn(bottom);
    CInstance* highest = Spawn(top);

    Invoke(F_EventUser, highest, {3});
    EXPECT_EQ(log.text, "user 3\n") << "event_user(3) is other-event 13";
    log.text.clear();
    Invoke(F_EventUser, lowest, {0});
    EXPECT_EQ(log.text, "bottom\nmiddle\ntop\n") << "each inherited call climbs one parent";
    log.text.clear();
    Invoke(F_EventUser, highest, {0});
    EXPECT_EQ(log.text, "top\n");
    log.text.clear();
    // Outside any event the current event object has no parent to run.
    Invoke(F_EventInherited, highest, {});
    EXPECT_EQ(log.text, "");
}

TEST_F(GameControl, AnErrorInEventPerformIsUncaughtOneInEventPerformObjectReachesTheCaller)
{
    // The same failing event is run by two built-ins that treat its error differently: one lets
    // the exception through to the caller, the other handles it as uncaught and goes on to exit
    // the program.
    const int failing = g.Object("failing");
    const int caller = g.Object("caller");
    // game_set_speed(-1, 0) raises a script error.
    g.Event(failing, kOther, 11, g.Code("fails", Number(0) + Number(-1) + Call("game_set_speed", 2)));
    Start();
    CInstance* bad = Spawn(failing);
    CInstance* asker = Spawn(caller);

    bool reached = false;
    try
    {
        // The arguments are object index, event type and subtype. asker's own object has no such
        // event, so the error can only come from the code of failing, run on asker.
        Invoke(F_EventPerformObject, asker, {double(failing), kOther, 11});
    }
    catch (const ZVLCXException&)
    {
        reached = true;
    }
    EXPECT_TRUE(reached) << "event_perform_object passes the error to the caller";

    // Without this hook the uncaught error would end the whole test process. Throwing unwinds back
    // into the test instead and carries the exit status along.
    g_ProgramExitHook = [](int status) { throw ProgramExit{status}; };
    {
        // Holds back what the error handling prints to standard output while the program exit is
        // being provoked.
        kit::StdoutCapture out;
        try
        {
            Invoke(F_EventPerform, bad, {kOther, 11});
            ADD_FAILURE() << "the uncaught error ends the program";
        }
        catch (const ProgramExit& exit)
        {
            EXPECT_EQ(exit.status, 1);
        }
        catch (const ZVLCXException&)
        {
            ADD_FAILURE() << "event_perform let the error reach its caller";
        }
        out.Text();
    }
}

TEST_F(GameControl, EngineCommandsKeepTheirEdgeCases)
{
    const int victim = g.Object("victim");
    g.Event(victim, kDestroy, 0, g.Say("victim_destroy", {"destroy"}));
    g.Event(victim, kCleanUp, 0, g.Say("victim_cleanup", {"clean-up"}));
    g.Event(victim, kCreate, 0, g.Say("victim_create", {"create"}));
    // Logs a line and then calls game_end(7) from inside the game-end handling. The 7 differs from
    // the outer call's exit code of 0, so the check after the loop would notice if the inner call
    // took effect.
    const int endScript = g.Say("end_script", {"end script"}, Number(7) + Call("game_end", 1));
    // With two rooms, room 1 really exists, so the refused room_goto below is down to the ending
    // game and not to a bad index.
    Start(2);
    // The engine is given a pointer to this array, so it has to outlive the cases that use it.
    const uint32_t endList[1] = {uint32_t(endScript)};

    // One command sequence with everything it should leave behind: the exact log text, the final
    // room change code, and whether a script error came out.
    struct Case
    {
        const char* name;
        std::function<void()> act;
        std::string log;
        int32_t roomChange;
        bool raises;
    };
    CInstance* target = nullptr;
    const std::vector<Case> cases = {
        {"destroying twice runs the destroy event once",
         [&] {
             target = Spawn(victim);
             // Forgets what creating the instance logged, so only the effect of the calls under
             // test is compared.
             log.text.clear();
             Run_DestroyInstance(target);
             Run_DestroyInstance(target);
         },
         "destroy\nclean-up\n", -1, false},
        {"changing into the own object does nothing, with or without events",
         [&] {
             target = Spawn(victim);
             log.text.clear();
             Run_ChangeInstance(target, victim, true);
             Run_ChangeInstance(target, victim, false);
         },
         "", -1, false},
        {"room_goto while the game ends only logs",
         [&] {
             // -100 is the code game_end leaves, as the last case shows. The refused room change
             // must keep it instead of replacing it with room 1.
             RoomChangeCode = -100;
             Run_GotoRoom(1);
         },
         "Unable to change room when exiting the game\n", -100, false},
        {"room_goto_previous in the first room raises", [&] { Run_GotoPreviousRoom(); }, "", -1, true},
        {"room_goto_previous in the first room with errors suppressed quits",
         [&] {
             // With errors suppressed the same call returns normally and leaves -400 as the room
             // change code. The flag is cleared again inside the case so that errors in later
             // cases are raised as usual.
             g_SuppressErrors = true;
             Run_GotoPreviousRoom();
             g_SuppressErrors = false;
         },
         "", -400, false},
        {"the game-end scripts run once; game_end inside one does nothing more",
         [&] {
             // The first call logs its line and runs the script, which logs "end script"; the
             // script's own game_end(7) adds no line. The second call logs its line again but does
             // not rerun the script, which gives the three expected lines.
             g_GameData.gameEndCount = 1;
             g_GameData.gameEndList = endList;
             Invoke(F_GameEnd, nullptr, {});
             Invoke(F_GameEnd, nullptr, {});
         },
         "###game_end###0\nend script\n###game_end###0\n", -100, false},
    };
    for (const Case& c : cases)
    {
        // Cases share global state, so the log, the room change code and the record of game-end
        // scripts having run are reset before each one.
        log.text.clear();
        RoomChangeCode = -1;
        Run_ResetGameEndScripts();
        bool raised = false;
        try
        {
            c.act();
        }
        catch (const ZVLCXException&)
        {
            raised = true;
        }
        EXPECT_EQ(log.text, c.log) << c.name;
        EXPECT_EQ(RoomChangeCode, c.roomChange) << c.name;
        EXPECT_EQ(raised, c.raises) << c.name;
    }
    EXPECT_EQ(g_GameExitCode, 0) << "the inner game_end changes nothing, its code included";
}

TEST_F(GameControl, VariableInstanceExistsOnAnObjectIndexAsksItsActiveInstances)
{
    const int holder = g.Object("holder");
    Start();
    CInstance* first = Spawn(holder);
    CInstance* second = Spawn(holder);
    RValue result;
    SetUndefined(&result);
    // Asks the built-in directly, with an undefined element after the two counted arguments. An
    // answer that is not a bool counts as false, so the EXPECT_FALSE checks alone would not tell a
    // wrong kind from a plain no.
    auto Exists = [&](RValue target, const char* name) {
        RValue args[3] = {target, String(name), RValue{}};
        SetUndefined(&args[2]);
        F_VariableInstanceExists(result, first, first, 2, args);
        FreeValue(&args[1]);
        return result.kind == VALUE_BOOL && result.v64 != 0;
    };
    // hp is set on second only, by instance id, so a yes for the object index means that the
    // search went past first.
    RValue set[4] = {Real(second->m_id), String("hp"), Real(5), RValue{}};
    SetUndefined(&set[3]);
    F_VariableInstanceSet(result, first, first, 3, set);
    EXPECT_TRUE(Exists(Real(holder), "hp")) << "one instance of the object has it";
    EXPECT_TRUE(Exists(Real(holder), "x")) << "a built-in instance variable exists on every instance";
    EXPECT_FALSE(Exists(Real(holder), "never_made"));
    EXPECT_FALSE(Exists(Real(first->m_id), "hp"));
    // The flag is set directly on the instance, and cleared after the check so that the instance
    // is active again for the reads below.
    second->m_instFlags |= IF_DEACTIVATED;
    EXPECT_FALSE(Exists(Real(holder), "hp")) << "deactivated instances are not asked";
    second->m_instFlags &= ~IF_DEACTIVATED;

    // Reuses the argument array of the set with a count of 2, so only the instance id and the name
    // are arguments and the 5 in the third place is not.
    F_VariableInstanceGet(result, first, first, 2, set);
    EXPECT_EQ(result.kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(result.val, 5.0);
    RValue ofFirst[3] = {Real(first->m_id), String("hp"), RValue{}};
    SetUndefined(&ofFirst[2]);
    F_VariableInstanceGet(result, first, first, 2, ofFirst);
    EXPECT_EQ(result.kind, uint32_t(VALUE_UNDEFINED)) << "first has no hp";
    FreeValue(&ofFirst[1]);
    FreeValue(&set[1]);
    FreeValue(&result);
}

// A value the test owns: references released when it goes.
struct Owned
{
    RValue v;
    // Takes over the caller's reference without adding one, so the value passed in must not be
    // freed elsewhere as well.
    explicit Owned(RValue value) : v(value) {}
    // A copy would hold the same reference and release it a second time.
    Owned(const Owned&) = delete;
    ~Owned() { FreeValue(&v); }
};

// The caller owns the new object's reference; the tests put it straight into an Owned.
RValue NewStruct()
{
    RValue v;
    SetUndefined(&v);
    SetNewObjectValue(&v);
    return v;
}

// Calls a built-in with the values (copied) and gives its result.
RValue CallWith(TRoutine fn, std::vector<const RValue*> values, CInstance* self = nullptr)
{
    // One more element than there are values: the last stays undefined and is not counted, as in
    // Invoke.
    std::vector<RValue> args(values.size() + 1);
    for (size_t i = 0; i < values.size(); ++i)
    {
        SetUndefined(&args[i]);
        AssignValue(&args[i], values[i]);
    }
    SetUndefined(&args.back());
    RValue result;
    SetUndefined(&result);
    try
    {
        fn(result, self, self, int32_t(values.size()), args.data());
    }
    catch (...)
    {
        // Releases the argument copies before passing the exception on, since the normal clean-up
        // below is not reached. ErrorText depends on the exception getting through.
        for (RValue& a : args)
            FreeValue(&a);
        throw;
    }
    for (RValue& a : args)
        FreeValue(&a);
    return result;
}

// Turns an expected script error into text that can be searched. If nothing is thrown it gives
// "<no error>", so a missing error fails the search and still prints something readable. Other
// exception types pass through.
std::string ErrorText(const std::function<void()>& act)
{
    try
    {
        act();
    }
    catch (const ZVLCXException& e)
    {
        return e.Text();
    }
    return "<no error>";
}

TEST_F(GameControl, VariablesByNameFollowTheirPaths)
{
    const int holder = g.Object("holder");
    Start();
    CInstance* self = Spawn(holder);
    Owned top(NewStruct()), middle(NewStruct()), bottom(NewStruct());
    // bottom has middle as its prototype and middle has top. The names set below sit at different
    // distances from bottom: own on itself, shared one level up, far two levels up.
    bottom.v.pObj->m_prototype = middle.v.pObj;
    middle.v.pObj->m_prototype = top.v.pObj;
    Owned one(Real(1)), two(Real(2)), three(Real(3));
    Owned x(String("x")), score(String("score")), shared(String("shared")), far(String("far")), own(String("own")),
        nothing(String("no_variable_has_this")), internal(String("@@internal"));
    Owned m(Real(0)), f(Real(0)), noone(Real(-4));
    // Releases the previous call's result before storing the new one, so repeated sets do not lose
    // a reference.
    auto Set = [&](const Owned& target, const Owned& name, const Owned& value) {
        FreeValue(&m.v);
        m.v = CallWith(F_VariableInstanceSet, {&target.v, &name.v, &value.v}, self);
    };
    Set(middle, shared, two);
    Set(top, far, three);
    Set(bottom, own, one);

    struct Case
    {
        const char* name;
        std::function<RValue()> call;
        uint32_t kind;
        double value;
    };
    // The order matters, because later cases read what earlier ones wrote. own starts at 1,
    // set_post returns that 1 and stores 2, the get sees 2, set_pre stores and returns 3, and the
    // removal then leaves bottom with no names of its own.
    const std::vector<Case> cases = {
        {"global get of a built-in instance variable's name",
         [&] { return CallWith(F_VariableGlobalGet, {&x.v}); }, VALUE_UNDEFINED, 0},
        {"global get of a name no variable has", [&] { return CallWith(F_VariableGlobalGet, {&nothing.v}); },
         VALUE_UNDEFINED, 0},
        {"global set then get",
         [&] {
             FreeValue(&f.v);
             f.v = CallWith(F_VariableGlobalSet, {&score.v, &three.v});
             return CallWith(F_VariableGlobalGet, {&score.v});
         },
         VALUE_REAL, 3},
        {"global exists after the set", [&] { return CallWith(F_VariableGlobalExists, {&score.v}); }, VALUE_BOOL, 1},
        {"one prototype level is consulted", [&] { return CallWith(F_VariableInstanceGet, {&bottom.v, &shared.v}); },
         VALUE_REAL, 2},
        {"two prototype levels up is not found", [&] { return CallWith(F_VariableInstanceGet, {&bottom.v, &far.v}); },
         VALUE_UNDEFINED, 0},
        {"exists sees the prototype", [&] { return CallWith(F_VariableInstanceExists, {&bottom.v, &shared.v}); },
         VALUE_BOOL, 1},
        {"set_post gives the old value",
         [&] { return CallWith(F_VariableStructSetPost, {&bottom.v, &own.v, &two.v}); }, VALUE_REAL, 1},
        {"and leaves the new one", [&] { return CallWith(F_VariableInstanceGet, {&bottom.v, &own.v}); }, VALUE_REAL,
         2},
        {"set_pre gives the new value",
         [&] { return CallWith(F_VariableStructSetPre, {&bottom.v, &own.v, &three.v}); }, VALUE_REAL, 3},
        {"names count of the own map", [&] { return CallWith(F_VariableInstanceNamesCount, {&bottom.v}); },
         VALUE_REAL, 1},
        {"remove then count",
         [&] {
             FreeValue(&f.v);
             f.v = CallWith(F_VariableStructRemove, {&bottom.v, &own.v});
             return CallWith(F_VariableInstanceNamesCount, {&bottom.v});
         },
         VALUE_REAL, 0},
        {"a removed name is gone", [&] { return CallWith(F_VariableInstanceExists, {&bottom.v, &own.v}); },
         VALUE_BOOL, 0},
        {"count without a target", [&] { return CallWith(F_VariableInstanceNamesCount, {&noone.v}); }, VALUE_REAL,
         -1},
    };
    for (const Case& c : cases)
    {
        Owned r(c.call());
        // Only the kind bits are compared; other bits in the field are masked off first.
        EXPECT_EQ(r.v.kind & KIND_MASK, c.kind) << c.name;
        if (c.kind == VALUE_REAL)
        {
            EXPECT_EQ(r.v.val, c.value) << c.name;
        }
        if (c.kind == VALUE_BOOL)
        {
            EXPECT_EQ(double(r.v.v64), c.value) << c.name;
        }
    }

    // middle was given only shared. The length of 1 shows that far, which belongs to its prototype
    // top, is not listed.
    Owned names(CallWith(F_VariableInstanceGetNames, {&middle.v}));
    ASSERT_EQ(names.v.kind, uint32_t(VALUE_ARRAY));
    ASSERT_EQ(names.v.pArray->m_length, 1);
    EXPECT_STREQ(names.v.pArray->m_pArray[0].pRefString->Get(), "shared");

    const std::string illegal = "illegal to use internal names (names that start with @@)";
    EXPECT_NE(ErrorText([&] { Set(bottom, internal, one); }).find(illegal), std::string::npos) << "struct write";
    // The same write again, this time addressed by instance id instead of by struct, to show that
    // the name check covers both kinds of target.
    Owned selfId(Real(self->m_id));
    EXPECT_NE(ErrorText([&] { Set(selfId, internal, one); }).find(illegal), std::string::npos) << "instance write";
    EXPECT_EQ(ErrorText([&] { FreeValue(&f.v); f.v = CallWith(F_VariableGlobalSet, {&internal.v, &one.v}); }),
              "<no error>")
        << "global writes are not checked";
    EXPECT_EQ(ErrorText([&] { FreeValue(&f.v); f.v = CallWith(F_VariableInstanceGet, {&bottom.v, &internal.v}); }),
              "<no error>")
        << "reads are not checked";
}

// A built-in variable reached by name is the built-in itself: what a by-name set writes, the getter
// reads, and what the setter writes, a by-name get reads; the global object gets no cell for it.
TEST_F(GameControl, BuiltinVariablesByNameAreTheBuiltinsThemselves)
{
    const int holder = g.Object("holder");
    Start();
    CInstance* self = Spawn(holder);
    // Reads through the registered getter itself, bypassing the by-name functions, which gives an
    // independent value to compare them with. The caller owns the result.
    auto Direct = [&](const char* name) {
        const int32_t id = FindBuiltinVariable(name);
        RValue out;
        SetUndefined(&out);
        EXPECT_TRUE(g_BuiltinVariables[id].getter(self, ARRAY_INDEX_WHOLE, &out)) << name;
        return out;
    };
    // The setter gets a copy because it takes a writable value, and the original is still needed
    // for the comparison afterwards.
    auto SetDirect = [&](const char* name, const RValue& value) {
        RValue copy;
        SetUndefined(&copy);
        AssignValue(&copy, &value);
        const int32_t id = FindBuiltinVariable(name);
        EXPECT_TRUE(g_BuiltinVariables[id].setter(self, ARRAY_INDEX_WHOLE, &copy)) << name;
        FreeValue(&copy);
    };
    // Strings are compared by text, since two equal strings may be separate objects; every other
    // kind is compared by its real value, which suits the numeric variables used here.
    auto Same = [](const RValue& a, const RValue& b) {
        if ((a.kind & KIND_MASK) != (b.kind & KIND_MASK)) return false;
        if ((a.kind & KIND_MASK) == VALUE_STRING) return strcmp(a.pRefString->Get(), b.pRefString->Get()) == 0;
        return a.val == b.val;
    };

    struct Case
    {
        const char* name; // a global built-in with a setter
        RValue byName;    // written by name, read directly
        RValue direct;    // written directly, read by name
    };
    // The two values in a row differ, so each read proves which write came last. For score, 12 is
    // written by name and read directly, then 40 is written directly and read by name; a separate
    // global cell would still hold 12.
    const std::vector<Case> writable = {
        {"score", Real(12), Real(40)},
        {"lives", Real(3), Real(-1)},
        {"health", Real(55.5), Real(100)},
        {"room_speed", Real(30), Real(60)},
        {"keyboard_string", String("typed"), String("")},
        {"room_caption", String("A caption"), String("Another")},
        {"background_color", Real(255), Real(65280)},
    };
    for (const Case& c : writable)
    {
        // These owners release the row's values at the end of the pass, so each row can be used
        // only once.
        Owned name(String(c.name)), byName(c.byName), direct(c.direct);
        Owned none(CallWith(F_VariableGlobalSet, {&name.v, &byName.v}, self));
        Owned read(Direct(c.name));
        EXPECT_TRUE(Same(read.v, byName.v)) << c.name << ": variable_global_set reaches the setter";
        SetDirect(c.name, direct.v);
        Owned got(CallWith(F_VariableGlobalGet, {&name.v}, self));
        EXPECT_TRUE(Same(got.v, direct.v)) << c.name << ": variable_global_get reads the getter";
        Owned exists(CallWith(F_VariableGlobalExists, {&name.v}, self));
        EXPECT_EQ(exists.v.v64, 1u) << c.name;
        EXPECT_EQ(g_GlobalObject->FindSlotByName(c.name), nullptr) << c.name << ": no global cell shadows it";
    }

    // Read-only global built-ins: a by-name write is the direct write's error and changes nothing.
    for (const char* name : {"room_first", "room_last", "debug_mode", "instance_count", "game_id"})
    {
        Owned text(String(name)), value(Real(77));
        // Read before the attempted write, so the later comparison can show that the refused 77
        // left the variable as it was.
        Owned before(Direct(name));
        const std::string error = ErrorText([&] { Owned r(CallWith(F_VariableGlobalSet, {&text.v, &value.v}, self)); });
        EXPECT_NE(error.find(std::string("unable to set built in variable ") + name), std::string::npos) << name;
        Owned got(CallWith(F_VariableGlobalGet, {&text.v}, self));
        EXPECT_TRUE(Same(got.v, before.v)) << name;
        Owned exists(CallWith(F_VariableGlobalExists, {&text.v}, self));
        EXPECT_EQ(exists.v.v64, 1u) << name;
    }

    // Instance built-ins by name on an instance go through their getters and setters too.
    Owned selfId(Real(self->m_id)), x(String("x")), alarm(String("alarm")), bbox(String("bbox_left"));
    // Checked against the instance's own field first, which proves that the by-name write reached
    // the built-in position and did not create a separate variable called x.
    Owned seven(Real(7)), none(CallWith(F_VariableInstanceSet, {&selfId.v, &x.v, &seven.v}, self));
    EXPECT_EQ(self->i_x, 7.0f);
    Owned gotX(CallWith(F_VariableInstanceGet, {&selfId.v, &x.v}, self));
    EXPECT_EQ(gotX.v.val, 7.0);
    // Writes 7 over 7, so the result shows only that an old value is returned; the struct case
    // with 1 and 2 is what tells old from new.
    Owned old(CallWith(F_VariableStructSetPost, {&selfId.v, &x.v, &seven.v}, self));
    EXPECT_EQ(old.v.val, 7.0);
    Owned xExists(CallWith(F_VariableInstanceExists, {&selfId.v, &x.v}, self));
    EXPECT_EQ(xExists.v.v64, 1u);
    EXPECT_NE(ErrorText([&] { Owned r(CallWith(F_VariableInstanceSet, {&selfId.v, &bbox.v, &seven.v}, self)); })
                  .find("unable to set built in variable bbox_left"),
              std::string::npos);
    // An instance built-in's name is not a global.
    Owned globalX(CallWith(F_VariableGlobalGet, {&x.v}, self));
    EXPECT_EQ(globalX.v.kind & KIND_MASK, uint32_t(VALUE_UNDEFINED));
}

TEST_F(GameControl, TheCollectorControls)
{
    Start();
    Owned none(Real(0));
    // Kept so that the collector's global switch can be put back after the request has been tried
    // with it turned off.
    const bool wasEnabled = g_GCEnabled;
    g_GCEnabled = false;
    FreeValue(&none.v);
    none.v = CallWith(F_GcCollect, {});
    const int32_t frame = g_GCFrameCounter;
    // F_GcCollect only has to leave a request; this frame step is what takes it. The checks that
    // follow expect the request cleared, generation 3 recorded as collected, and the frame counter
    // moved on.
    GC_Frame(-1);
    EXPECT_FALSE(g_GCCollectRequested) << "the request was taken while the collector is disabled";
    EXPECT_EQ(g_GCLastCollectedGeneration, 3);
    EXPECT_GT(g_GCFrameCounter, frame);
    Owned enabled(CallWith(F_GcIsEnabled, {}));
    EXPECT_EQ(enabled.v.val, 0.0);
    g_GCEnabled = wasEnabled;

    Owned stats(CallWith(F_GcGetStats, {}));
    ASSERT_EQ(stats.v.kind, uint32_t(VALUE_OBJECT));
    const char* const order[] = {"objects_touched", "objects_collected", "traversal_time", "collection_time",
                                 "gc_frame", "generation_collected", "num_generations", "num_objects_in_generation"};
    // Only the presence of each name is checked, not its position in the struct.
    for (const char* name : order)
        EXPECT_NE(stats.v.pObj->FindSlotByName(name), nullptr) << name;
    EXPECT_EQ(stats.v.pObj->FindSlotByName("num_generations")->val, 5.0);
    // Agrees with the generation recorded by the collection above, which is why the stats are
    // fetched after it.
    EXPECT_EQ(stats.v.pObj->FindSlotByName("generation_collected")->val, 3.0);
    const RValue* counts = stats.v.pObj->FindSlotByName("num_objects_in_generation");
    ASSERT_EQ(counts->kind, uint32_t(VALUE_ARRAY));
    ASSERT_EQ(counts->pArray->m_length, 5);
    // Summed over all five generations, because the check does not depend on which generation a
    // live object is currently in.
    double live = 0;
    for (int i = 0; i < 5; ++i)
        live += counts->pArray->m_pArray[i].val;
    EXPECT_GT(live, 0.0) << "the global object and the stats struct are live";

    Owned minus(Real(-5)), budget(Real(1500));
    // The earlier result is released before its holder is reused.
    FreeValue(&none.v);
    none.v = CallWith(F_GcTargetFrameTime, {&minus.v});
    // The getter is handed an argument as well, yet answers with the stored budget: 0 as an int64
    // here, not the -5 passed in, and 1500 after the second set.
    Owned stored(CallWith(F_GcGetTargetFrameTime, {&minus.v}));
    EXPECT_EQ(stored.v.kind, uint32_t(VALUE_INT64));
    EXPECT_EQ(stored.v.v64, 0) << "a negative budget stores 0";
    FreeValue(&none.v);
    none.v = CallWith(F_GcTargetFrameTime, {&budget.v});
    Owned again(CallWith(F_GcGetTargetFrameTime, {&budget.v}));
    EXPECT_EQ(again.v.v64, 1500);
}
} // namespace

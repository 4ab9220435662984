// The path and timeline built-ins of the resource group.
#include "Files/Function/Function_ResourceBuiltins.h"

#include "Files/Base/Common.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Kind.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/TimeLine/TimeLine_Class.h"
#include "Files/TimeLine/TimeLine_Main.h"

namespace
{
void SetReal(RValue& result, double d) { SetRealValue(&result, d); }

// Releasing and then marking the slot undefined means SetStringValue starts from a slot that no
// longer refers to the old value.
void SetText(RValue& result, const char* text)
{
    FreeValue(&result);
    SetUndefined(&result);
    SetStringValue(&result, text);
}

// Users of this lookup test for null, so a path index that matches nothing leads to a fallback
// number or to no action.
CPath* PathArg(RValue* args) { return Path_ByIndex(ArgToInt32(args, 0)); }
CTimeLine* TimeLineArg(RValue* args) { return TimeLine_ByIndex(ArgToInt32(args, 0)); }
} // namespace

// ---- Paths ----

RESOURCE_BUILTIN(F_PathExists) { SetReal(result, Path_Exists(ArgToInt32(args, 0)) ? 1.0 : 0.0); }
// No existence test is made first, so Path_NameOf decides what text an unknown index gives.
RESOURCE_BUILTIN(F_PathGetName) { SetText(result, Path_NameOf(ArgToInt32(args, 0))); }

// The expression must use the name path, since it is pasted into the body as text, and it runs
// when the path exists and not otherwise. PATH_POINT and PATH_AT below have the same shape but
// also read argument 1 inside that branch, so with an unknown path they give -1 without converting
// argument 1 at all.
#define PATH_GETTER(fn, missing, expression)                                                                           \
    RESOURCE_BUILTIN(fn)                                                                                               \
    {                                                                                                                  \
        const CPath* path = PathArg(args);                                                                             \
        SetReal(result, path != nullptr ? double(expression) : double(missing));                                      \
    }
// The fallback is -1 except for the closed test, which gives 0. A count of 0 therefore means a
// path without points, while -1 means no path.
PATH_GETTER(F_PathGetLength, -1, path->GetLength())
PATH_GETTER(F_PathGetKind, -1, path->GetKind())
PATH_GETTER(F_PathGetClosed, 0, path->GetClosed() ? 1 : 0)
PATH_GETTER(F_PathGetPrecision, -1, path->GetPrecision())
PATH_GETTER(F_PathGetNumber, -1, path->GetNumber())
#undef PATH_GETTER

#define PATH_POINT(fn, field)                                                                                          \
    RESOURCE_BUILTIN(fn)                                                                                               \
    {                                                                                                                  \
        const CPath* path = PathArg(args);                                                                             \
        SetReal(result, path != nullptr ? double(path->GetPoint(ArgToInt32(args, 1)).field) : -1.0);                  \
    }
PATH_POINT(F_PathGetPointX, x)
PATH_POINT(F_PathGetPointY, y)
PATH_POINT(F_PathGetPointSpeed, speed)
#undef PATH_POINT

#define PATH_AT(fn, getter)                                                                                            \
    RESOURCE_BUILTIN(fn)                                                                                               \
    {                                                                                                                  \
        const CPath* path = PathArg(args);                                                                             \
        SetReal(result, path != nullptr ? double(path->getter(ArgToFloat(args, 1))) : -1.0);                           \
    }
PATH_AT(F_PathGetX, GetPointX)
PATH_AT(F_PathGetY, GetPointY)
PATH_AT(F_PathGetSpeed, GetPointSpeed)
#undef PATH_AT

// A setter reads every argument before it looks at the path, as the readers raise their errors
// whether or not the path exists.
RESOURCE_BUILTIN(F_PathSetKind)
{
    CPath* path = PathArg(args);
    const int32_t kind = ArgToInt32(args, 1);
    if (path != nullptr) path->SetKind(kind);
}

RESOURCE_BUILTIN(F_PathSetClosed)
{
    CPath* path = PathArg(args);
    const bool closed = ArgToBool(args, 1);
    if (path != nullptr) path->SetClosed(closed);
}

RESOURCE_BUILTIN(F_PathSetPrecision)
{
    CPath* path = PathArg(args);
    const int32_t precision = ArgToInt32(args, 1);
    if (path != nullptr) path->SetPrecision(precision);
}

RESOURCE_BUILTIN(F_PathAdd) { SetReal(result, double(Path_Add())); }

RESOURCE_BUILTIN(F_PathDuplicate)
{
    // Existence is tested here so that the failure can be reported by name; Path_Duplicate is
    // reached with an existing index.
    const int32_t index = ArgToInt32(args, 0);
    if (!Path_Exists(index))
    {
        // The result is set before the report, because a report that raises would skip a later
        // assignment.
        SetReal(result, 0.0);
        ReportScriptError("Trying to duplicate non-existing path.");
        return;
    }
    SetReal(result, double(Path_Duplicate(index)));
}

RESOURCE_BUILTIN(F_PathAssign)
{
    // Argument 0 is overwritten and argument 1 is the source. Both are converted before the copy
    // starts, so a bad source value leaves the target as it was.
    const int32_t target = ArgToInt32(args, 0);
    const int32_t source = ArgToInt32(args, 1);
    if (!Path_Assign(target, source)) ReportScriptError("Error assigning a path.");
}

RESOURCE_BUILTIN(F_PathAppend)
{
    CPath* path = PathArg(args);
    // The second index is converted and looked up before the first path is tested, so an error in
    // argument 1 comes ahead of the report about argument 0.
    const CPath* appended = Path_ByIndex(ArgToInt32(args, 1));
    if (path == nullptr)
    {
        ReportScriptError("Appending to non-existing path.");
        ReportScriptError("Appending a non-existing path.");
        return;
    }
    path->Append(appended);
}

RESOURCE_BUILTIN(F_PathDelete)
{
    // The result slot is handed over too, so what a script gets back from a deletion is settled in
    // the helper for paths, objects and timelines alike.
    Resource_DeleteByIndex(result, args, Path_Exists, Path_Delete, "Trying to delete non-existing path.");
}

RESOURCE_BUILTIN(F_PathAddPoint)
{
    CPath* path = PathArg(args);
    // The floats are converted one after the other, left to right, so the first unusable argument
    // is the one that raises. The path is changed after the last of them has been read.
    const float x = ArgToFloat(args, 1), y = ArgToFloat(args, 2), speed = ArgToFloat(args, 3);
    if (path != nullptr) path->AddPoint(x, y, speed);
}

RESOURCE_BUILTIN(F_PathInsertPoint)
{
    CPath* path = PathArg(args);
    // Here the point number comes first and the coordinates move up by one argument compared with
    // F_PathAddPoint. The number is passed on as given, so its treatment outside the path's points
    // is a matter for InsertPoint.
    const int32_t n = ArgToInt32(args, 1);
    const float x = ArgToFloat(args, 2), y = ArgToFloat(args, 3), speed = ArgToFloat(args, 4);
    if (path != nullptr) path->InsertPoint(n, x, y, speed);
}

RESOURCE_BUILTIN(F_PathChangePoint)
{
    CPath* path = PathArg(args);
    // The argument layout is that of F_PathInsertPoint: number, x, y, speed. The three values are
    // passed together, so a script that wants to change one of them has to supply the other two as
    // well.
    const int32_t n = ArgToInt32(args, 1);
    const float x = ArgToFloat(args, 2), y = ArgToFloat(args, 3), speed = ArgToFloat(args, 4);
    if (path != nullptr) path->ChangePoint(n, x, y, speed);
}

RESOURCE_BUILTIN(F_PathDeletePoint)
{
    CPath* path = PathArg(args);
    const int32_t n = ArgToInt32(args, 1);
    if (path != nullptr) path->DeletePoint(n);
}

// The second macro argument is a method name, pasted before an empty pair of brackets, so it suits
// methods that can be called without arguments. Rotate, Rescale and Shift take values and are
// written out below for that reason.
#define PATH_ACTION(fn, call)                                                                                          \
    RESOURCE_BUILTIN(fn)                                                                                               \
    {                                                                                                                  \
        CPath* path = PathArg(args);                                                                                   \
        if (path != nullptr) path->call();                                                                             \
    }
PATH_ACTION(F_PathClearPoints, Clear)
PATH_ACTION(F_PathReverse, Reverse)
PATH_ACTION(F_PathMirror, Mirror)
PATH_ACTION(F_PathFlip, Flip)
#undef PATH_ACTION

RESOURCE_BUILTIN(F_PathRotate)
{
    CPath* path = PathArg(args);
    // The angle is handed on in the unit the script used; no conversion takes place on the way.
    const float angle = ArgToFloat(args, 1);
    if (path != nullptr) path->Rotate(angle);
}

RESOURCE_BUILTIN(F_PathRescale)
{
    CPath* path = PathArg(args);
    const float sx = ArgToFloat(args, 1), sy = ArgToFloat(args, 2);
    if (path != nullptr) path->Rescale(sx, sy);
}

RESOURCE_BUILTIN(F_PathShift)
{
    CPath* path = PathArg(args);
    const float dx = ArgToFloat(args, 1), dy = ArgToFloat(args, 2);
    if (path != nullptr) path->Shift(dx, dy);
}

// ---- Timelines ----

RESOURCE_BUILTIN(F_TimelineExists) { SetReal(result, TimeLine_Exists(ArgToInt32(args, 0)) ? 1.0 : 0.0); }
RESOURCE_BUILTIN(F_TimelineGetName) { SetText(result, TimeLine_NameOf(ArgToInt32(args, 0))); }
RESOURCE_BUILTIN(F_TimelineAdd) { SetReal(result, double(TimeLine_Add())); }

RESOURCE_BUILTIN(F_TimelineDelete)
{
    Resource_DeleteByIndex(result, args, TimeLine_Exists, TimeLine_Delete, "Trying to delete non-existing timeline.");
}

RESOURCE_BUILTIN(F_TimelineMomentClear)
{
    CTimeLine* timeline = TimeLineArg(args);
    // This is a moment's step, not its position in the timeline. With moments at steps 5 and 20,
    // the second one is cleared by passing 20, not 1.
    const int32_t step = ArgToInt32(args, 1);
    if (timeline != nullptr) timeline->ClearMoment(step);
}

RESOURCE_BUILTIN(F_TimelineClear)
{
    CTimeLine* timeline = TimeLineArg(args);
    if (timeline != nullptr) timeline->Clear();
}

RESOURCE_BUILTIN(F_TimelineSize)
{
    const CTimeLine* timeline = TimeLineArg(args);
    // An empty timeline gives 0 and a missing one gives -1, so a script can tell the two apart.
    SetReal(result, timeline != nullptr ? double(timeline->GetMomentCount()) : -1.0);
}

RESOURCE_BUILTIN(F_TimelineMaxMoment)
{
    const CTimeLine* timeline = TimeLineArg(args);
    // Handled apart from the empty case, since the two answers differ: -1 for no timeline, 0 for a
    // timeline without moments.
    if (timeline == nullptr)
    {
        SetReal(result, -1.0);
        return;
    }
    const int32_t count = timeline->GetMomentCount();
    // The last entry is taken as the latest, which relies on moments being stored in ascending
    // step order. With steps 5, 20 and 60 the count is 3 and entry 2 gives 60. The test on count
    // keeps an empty timeline from asking for entry -1; its answer, 0, is also what a single
    // moment at step 0 gives.
    SetReal(result, count > 0 ? double(timeline->GetMomentTime(count - 1)) : 0.0);
}

RESOURCE_BUILTIN(F_TimelineMomentAdd) { ReleaseLog("timeline_moment_add :: deprecated function\n"); }

RESOURCE_BUILTIN(F_TimelineMomentAddScript)
{
    CTimeLine* timeline = TimeLineArg(args);
    const int32_t step = ArgToInt32(args, 1);
    // The script may come as a callable value or as a number. The callable test must be first,
    // because it is what permits reading pObj as a script reference; a number is used as it
    // stands. Either form is resolved before the timeline is tested, so a bad argument raises for
    // a missing timeline too.
    const int32_t script = JS_IsCallable(&args[2])
                               ? ScriptRef_GetFunctionIndex(static_cast<const CScriptRef*>(args[2].pObj))
                               : ArgToInt32(args, 2);
    if (timeline == nullptr) return;
    // A step that already has a moment keeps it as it is.
    if (timeline->FindMoment(step) == -1) timeline->AddScript(step, script);
}

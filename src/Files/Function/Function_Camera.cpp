/*
 * Gives scripts their camera and view functions. A camera routine typically sets its result to -1,
 * checks the argument count, looks up the camera by the id in argument 0 and then reads or changes
 * that object. Changes to position, size or angle only mark the camera dirty, and the matrix
 * routines rebuild it before they read or replace a matrix. The view routines hold no state of
 * their own: they pass the view number as an index to the getter or setter of a built-in variable.
 * A single table at the end ties the script names to the routines.
 */
#include "Files/Function/Function_Camera.h"
#include "Files/Function/Function_Sprite.h"

#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Room/Room_Main.h"

namespace
{
#define BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// The result starts as the real -1; a wrong count is reported and nothing more happens.
bool Counted(RValue& result, int32_t argc, int32_t wanted, const char* message)
{
    // Setting the kind to real here, before anything can fail, lets the callers store a number
    // later by writing result.val alone.
    SetRealValue(&result, -1.0);
    if (argc == wanted)
        return true;
    ReportScriptError("%s", message);
    return false;
}

// The camera named by argument 0, or null (not an error: the built-in then answers -1).
CCamera* CameraArg(RValue* args)
{
    // The id goes through ArgToInt32, so argument 0 must exist before this is called; Checked
    // tests the count first for that reason.
    return g_CameraManager.GetCamera(ArgToInt32(args, 0));
}

// Null stands for both a wrong count and an id without a camera. Callers need no second test: they
// return, and the result is already -1. A non-null answer also proves that argc equals wanted, so
// the later arguments may be read.
CCamera* Checked(RValue& result, int32_t argc, RValue* args, int32_t wanted, const char* message)
{
    return Counted(result, argc, wanted, message) ? CameraArg(args) : nullptr;
}

// Hands a 4 by 4 matrix to the script as a flat array of 16 reals in the order of m, the same
// layout MatrixArg accepts. A matrix that was read can therefore be passed straight back to a
// setter.
void MatrixResult(RValue& result, const float* m)
{
    double values[16];
    for (int32_t i = 0; i < 16; ++i)
        values[i] = double(m[i]);
    MakeRealArrayResult(result, 16, values);
}

// The 16 entries of argument 1, or false with the error reported.
bool MatrixArg(RValue* args, const char* name, float* out)
{
    // Read without a count check, so the caller must already know that two arguments were given.
    // Both matrix setters ensure this by testing the camera from Checked first in the same
    // condition.
    const RValue& value = args[1];
    // The mask drops the bits beside the kind before the comparison. The null test must come
    // before the length is read below.
    if ((value.kind & KIND_MASK) != VALUE_ARRAY || value.pArray == nullptr)
    {
        ReportScriptError("%s() - array invalid (has it been created properly?)", name);
        return false;
    }
    const RefDynamicArrayOfRValue* array = value.pArray;
    // Only a flat array fits: four rows of four would have length 4 and be refused.
    if (array->m_length != 16 || array->m_pArray == nullptr)
    {
        ReportScriptError("%s() - must be 16 entries in array", name);
        return false;
    }
    // The array's storage is treated as an argument list, so entry i is converted by the same
    // rules as argument i of a call.
    for (int32_t i = 0; i < 16; ++i)
        out[i] = ArgToFloat(array->m_pArray, i);
    return true;
}

BUILTIN(F_CameraCreate)
{
    SetRealValue(&result, -1.0);
    if (argc != 0)
    {
        ReportScriptError("camera_create() - doesn't take any arguments");
        return;
    }
    // The result is already a real, so storing the new id in val replaces the -1.
    result.val = double(g_CameraManager.CreateCamera()->GetID());
}

BUILTIN(F_CameraCreateView)
{
    SetRealValue(&result, -1.0);
    // Four is a minimum here, not an exact count, which is why Counted is not used.
    if (argc < 4)
    {
        ReportScriptError("camera_create_view() - must have at least 4 arguments");
        return;
    }
    // Every value is read before the camera exists, so a refused argument leaves no camera behind.
    const float x = ArgToFloat(args, 0), y = ArgToFloat(args, 1);
    const float w = ArgToFloat(args, 2), h = ArgToFloat(args, 3);
    // From here on each argument is optional and falls back to its own default. A call with 6
    // arguments, for example, takes the angle from args[4] and the target from args[5], while both
    // speeds become -1 and both borders 0.
    const float angle = argc > 4 ? ArgToFloat(args, 4) : 0.0f;
    const int32_t target = argc > 5 ? ArgToInt32(args, 5) : -1;
    const float speedX = argc > 6 ? ArgToFloat(args, 6) : -1.0f;
    const float speedY = argc > 7 ? ArgToFloat(args, 7) : -1.0f;
    const float borderX = argc > 8 ? ArgToFloat(args, 8) : 0.0f;
    const float borderY = argc > 9 ? ArgToFloat(args, 9) : 0.0f;
    CCamera* camera = g_CameraManager.CreateCamera();
    camera->SetViewX(x);
    camera->SetViewY(y);
    camera->SetViewWidth(w);
    camera->SetViewHeight(h);
    camera->SetViewAngle(angle);
    camera->SetViewTarget(target);
    camera->SetViewSpeedX(speedX);
    camera->SetViewSpeedY(speedY);
    camera->SetViewBorderX(borderX);
    camera->SetViewBorderY(borderY);
    // Runs once, after all ten values are stored, so the matrices are computed from the complete
    // set and not from a half-filled camera.
    camera->RebuildMatrices();
    result.val = double(camera->GetID());
}

// The result stays -1 whether or not a camera was destroyed, so a script cannot tell the two cases
// apart.
BUILTIN(F_CameraDestroy)
{
    if (!Counted(result, argc, 1, "camera_destroy() - wrong number of arguments"))
        return;
    CCamera* camera = CameraArg(args);
    if (camera == nullptr)
        return;
    // The active camera is deselected while it still exists, so the manager is not left with a
    // destroyed camera as its active one.
    if (g_CameraManager.GetActiveCamera() == camera)
        g_CameraManager.SetActiveCamera(-1);
    g_CameraManager.DestroyCamera(camera->GetID());
}

BUILTIN(F_CameraApply)
{
    if (CCamera* camera = Checked(result, argc, args, 1, "camera_apply() - wrong number of arguments"))
        camera->Apply();
}

BUILTIN(F_CameraGetActive)
{
    const CCamera* camera = g_CameraManager.GetActiveCamera();
    SetRealValue(&result, camera != nullptr ? double(camera->GetID()) : -1.0);
}

BUILTIN(F_CameraGetDefault)
{
    // The stored id is looked up again before it is returned, so a default whose camera is gone
    // answers -1 instead of a stale id.
    SetRealValue(&result, g_CameraManager.GetCamera(g_DefaultCameraId) != nullptr ? double(g_DefaultCameraId) : -1.0);
}

BUILTIN(F_CameraSetDefault)
{
    // The answer is -1 even on success. An id that names no camera leaves the present default in
    // place.
    SetRealValue(&result, -1.0);
    if (const CCamera* camera = CameraArg(args))
        g_DefaultCameraId = camera->GetID();
}

BUILTIN(F_CameraSetViewMat)
{
    CCamera* camera = Checked(result, argc, args, 2, "camera_set_view_mat() - wrong number of arguments");
    float m[16];
    // The order matters: the camera test stops the condition before MatrixArg touches args[1]. m
    // is used only after MatrixArg has filled all 16 entries.
    if (camera == nullptr || !MatrixArg(args, "camera_set_view_mat", m))
        return;
    // A pending rebuild would later overwrite the matrix being set.
    if (camera->IsDirty())
        camera->RebuildMatrices();
    camera->SetViewMatrix(m);
}

BUILTIN(F_CameraSetProjMat)
{
    CCamera* camera = Checked(result, argc, args, 2, "camera_set_proj_mat() - wrong number of arguments");
    float m[16];
    if (camera == nullptr || !MatrixArg(args, "camera_set_proj_mat", m))
        return;
    // Same order as in the view setter: first settle the pending rebuild, then store the
    // projection.
    if (camera->IsDirty())
        camera->RebuildMatrices();
    camera->SetProjMatrix(m);
}

BUILTIN(F_CameraSetUpdateScript)
{
    // The value is handed over unconverted, whatever its kind, and camera_get_update_script later
    // answers with what the camera holds.
    if (CCamera* camera = Checked(result, argc, args, 2, "camera_set_update_script() - wrong number of arguments"))
        camera->SetUpdateScript(&args[1]);
}

BUILTIN(F_CameraSetBeginScript)
{
    if (CCamera* camera = Checked(result, argc, args, 2, "camera_set_begin_script() - wrong number of arguments"))
        camera->SetBeginScript(&args[1]);
}

BUILTIN(F_CameraSetEndScript)
{
    if (CCamera* camera = Checked(result, argc, args, 2, "camera_set_end_script() - wrong number of arguments"))
        camera->SetEndScript(&args[1]);
}

BUILTIN(F_CameraSetViewPos)
{
    CCamera* camera = Checked(result, argc, args, 3, "camera_set_view_pos() - wrong number of arguments");
    if (camera == nullptr)
        return;
    // Both numbers are read before either is stored, so a refused second argument does not leave
    // the position half changed.
    const float x = ArgToFloat(args, 1), y = ArgToFloat(args, 2);
    camera->SetViewX(x);
    camera->SetViewY(y);
    // The rebuild is put off, not done here. Several changes in a row, such as position, size and
    // angle, then share one rebuild when a matrix is next read or set.
    camera->SetDirty();
}

BUILTIN(F_CameraSetViewSize)
{
    CCamera* camera = Checked(result, argc, args, 3, "camera_set_view_size() - wrong number of arguments");
    if (camera == nullptr)
        return;
    const float w = ArgToFloat(args, 1), h = ArgToFloat(args, 2);
    camera->SetViewWidth(w);
    camera->SetViewHeight(h);
    // Without this mark the matrix getters would still answer with matrices made for the old size.
    camera->SetDirty();
}

BUILTIN(F_CameraSetViewSpeed)
{
    CCamera* camera = Checked(result, argc, args, 3, "camera_set_view_speed() - wrong number of arguments");
    if (camera == nullptr)
        return;
    // Speed is stored without marking the camera dirty, unlike position, size and angle; the
    // border setter below does the same.
    const float x = ArgToFloat(args, 1), y = ArgToFloat(args, 2);
    camera->SetViewSpeedX(x);
    camera->SetViewSpeedY(y);
}

BUILTIN(F_CameraSetViewBorder)
{
    CCamera* camera = Checked(result, argc, args, 3, "camera_set_view_border() - wrong number of arguments");
    if (camera == nullptr)
        return;
    const float x = ArgToFloat(args, 1), y = ArgToFloat(args, 2);
    camera->SetViewBorderX(x);
    camera->SetViewBorderY(y);
}

BUILTIN(F_CameraSetViewAngle)
{
    CCamera* camera = Checked(result, argc, args, 2, "camera_set_view_angle() - wrong number of arguments");
    if (camera == nullptr)
        return;
    camera->SetViewAngle(ArgToFloat(args, 1));
    camera->SetDirty();
}

BUILTIN(F_CameraSetViewTarget)
{
    // The target is kept as a 32-bit integer; -1 is the value camera_create_view uses when no
    // target is given.
    if (CCamera* camera = Checked(result, argc, args, 2, "camera_set_view_target() - wrong number of arguments"))
        camera->SetViewTarget(ArgToInt32(args, 1));
}

BUILTIN(F_CameraGetViewMat)
{
    CCamera* camera = Checked(result, argc, args, 1, "camera_get_view_mat() - wrong number of arguments");
    if (camera == nullptr)
        return;
    // Brings the matrix up to date first, so a script that calls camera_set_view_pos and then asks
    // for the view matrix sees the new position.
    if (camera->IsDirty())
        camera->RebuildMatrices();
    MatrixResult(result, camera->m_viewMat);
}

BUILTIN(F_CameraGetProjMat)
{
    CCamera* camera = Checked(result, argc, args, 1, "camera_get_proj_mat() - wrong number of arguments");
    if (camera == nullptr)
        return;
    if (camera->IsDirty())
        camera->RebuildMatrices();
    // Works on a local copy, so the sign change below does not reach the camera's own projection.
    // The loop negates entries 1, 5, 9 and 13, which are the second entry of each group of four.
    float m[16];
    camera->GetProjMatrix(m);
    // The projection Apply hands on: flipped for the back buffer, as it stands for a render target.
    if (g_RenderTargetOrientation != -1)
        for (int32_t r = 0; r < 4; ++r)
            m[r * 4 + 1] = -m[r * 4 + 1];
    MatrixResult(result, m);
}

BUILTIN(F_CameraGetViewTarget)
{
    if (const CCamera* camera = Checked(result, argc, args, 1, "camera_get_view_target() - wrong number of arguments"))
        result.val = double(camera->GetViewTarget());
}

BUILTIN(F_CameraGetUpdateScript)
{
    // Replaces the starting -1 with the whole stored value, whatever its kind; an unknown camera
    // keeps the -1.
    if (const CCamera* camera =
            Checked(result, argc, args, 1, "camera_get_update_script() - wrong number of arguments"))
        AssignValue(&result, camera->GetUpdateScript());
}

BUILTIN(F_CameraGetBeginScript)
{
    if (const CCamera* camera = Checked(result, argc, args, 1, "camera_get_begin_script() - wrong number of arguments"))
        AssignValue(&result, camera->GetBeginScript());
}

BUILTIN(F_CameraGetEndScript)
{
    if (const CCamera* camera = Checked(result, argc, args, 1, "camera_get_end_script() - wrong number of arguments"))
        AssignValue(&result, camera->GetEndScript());
}

// Writes a complete getter routine for one float property. The -1 of an unknown camera looks the
// same as a stored -1, such as the default speed from camera_create_view.
#define CAMERA_FLOAT_GETTER(fn, getter, message)                                                                      \
    BUILTIN(fn)                                                                                                        \
    {                                                                                                                  \
        if (const CCamera* camera = Checked(result, argc, args, 1, message))                                           \
            result.val = double(camera->getter());                                                                     \
    }

CAMERA_FLOAT_GETTER(F_CameraGetViewX, GetViewX, "camera_get_view_x() - wrong number of arguments")
CAMERA_FLOAT_GETTER(F_CameraGetViewY, GetViewY, "camera_get_view_y() - wrong number of arguments")
CAMERA_FLOAT_GETTER(F_CameraGetViewWidth, GetViewWidth, "camera_get_view_width() - wrong number of arguments")
CAMERA_FLOAT_GETTER(F_CameraGetViewHeight, GetViewHeight, "camera_get_view_height() - wrong number of arguments")
CAMERA_FLOAT_GETTER(F_CameraGetViewSpeedX, GetViewSpeedX, "camera_get_view_speed_x() - wrong number of arguments")
CAMERA_FLOAT_GETTER(F_CameraGetViewSpeedY, GetViewSpeedY, "camera_get_view_speed_y() - wrong number of arguments")
CAMERA_FLOAT_GETTER(F_CameraGetViewBorderX, GetViewBorderX, "camera_get_view_border_x() - wrong number of arguments")
CAMERA_FLOAT_GETTER(F_CameraGetViewBorderY, GetViewBorderY, "camera_get_view_border_y() - wrong number of arguments")
CAMERA_FLOAT_GETTER(F_CameraGetViewAngle, GetViewAngle, "camera_get_view_angle() - wrong number of arguments")
#undef CAMERA_FLOAT_GETTER

// ---- Views: forwarded to the built-in array variables of the current room's views ----

const BuiltinVariable* ViewVariable(const char* name)
{
    // Both ends of the range are tested before the table is indexed, so an unknown name gives
    // null, which ViewGet and ViewSet treat as nothing to do.
    const int32_t index = FindBuiltinVariable(name);
    return index >= 0 && index < g_BuiltinVariableCount ? &g_BuiltinVariables[index] : nullptr;
}

// Turns a call such as view_get_xport(2) into a read of view_xport at index 2. Without a current
// room, or for a variable that has no getter, the answer is -1.
void ViewGet(RValue& result, CInstance* self, RValue* args, const char* name)
{
    const int32_t view = ArgToInt32(args, 0);
    SetRealValue(&result, -1.0);
    const BuiltinVariable* variable = ViewVariable(name);
    if (g_CurrentRoom == nullptr || variable == nullptr || variable->getter == nullptr)
        return;
    RValue value;
    // The local starts out as undefined so that the assignment and the release below work on a
    // valid value even if the getter stores nothing.
    SetUndefined(&value);
    variable->getter(self, view, &value);
    AssignValue(&result, &value);
    // Released only after the assignment, because the result is taken from this temporary.
    FreeValue(&value);
}

// Takes no result parameter, so the view setters leave the caller's result as it was.
void ViewSet(CInstance* self, RValue* args, const char* name)
{
    const int32_t view = ArgToInt32(args, 0);
    RValue value;
    // The setter gets a real built by hand, whatever kind the script passed. The conversion comes
    // before the room test, so an argument of the wrong kind is reported even when no room is
    // current.
    value.kind = VALUE_REAL;
    value.flags = 0;
    value.val = ArgToReal(args, 1);
    const BuiltinVariable* variable = ViewVariable(name);
    if (g_CurrentRoom == nullptr || variable == nullptr || variable->setter == nullptr)
        return;
    variable->setter(self, view, &value);
}

// Makes a getter and a setter from one variable name, which keeps the two sides of a pair on the
// same variable.
#define VIEW_PAIR(getFn, setFn, variable)                                                                              \
    BUILTIN(getFn) { ViewGet(result, self, args, variable); }                                                          \
    BUILTIN(setFn) { ViewSet(self, args, variable); }

VIEW_PAIR(F_ViewGetVisible, F_ViewSetVisible, "view_visible")
VIEW_PAIR(F_ViewGetXPort, F_ViewSetXPort, "view_xport")
VIEW_PAIR(F_ViewGetYPort, F_ViewSetYPort, "view_yport")
VIEW_PAIR(F_ViewGetWPort, F_ViewSetWPort, "view_wport")
VIEW_PAIR(F_ViewGetHPort, F_ViewSetHPort, "view_hport")
VIEW_PAIR(F_ViewGetSurfaceId, F_ViewSetSurfaceId, "view_surface_id")
VIEW_PAIR(F_ViewGetCamera, F_ViewSetCamera, "view_camera")
#undef VIEW_PAIR
#undef BUILTIN
} // namespace

// Each row holds the script name, the routine and the registered argument count. For
// camera_create_view that count is 4, the required arguments, although the routine reads up to
// ten.
const BuiltinTableRow g_CameraBuiltins[] = {
    {"camera_create", F_CameraCreate, 0},
    {"camera_create_view", F_CameraCreateView, 4},
    {"camera_destroy", F_CameraDestroy, 1},
    {"camera_apply", F_CameraApply, 1},
    {"camera_get_active", F_CameraGetActive, 0},
    {"camera_get_default", F_CameraGetDefault, 0},
    {"camera_set_default", F_CameraSetDefault, 1},
    {"camera_set_view_mat", F_CameraSetViewMat, 2},
    {"camera_set_proj_mat", F_CameraSetProjMat, 2},
    {"camera_set_update_script", F_CameraSetUpdateScript, 2},
    {"camera_set_begin_script", F_CameraSetBeginScript, 2},
    {"camera_set_end_script", F_CameraSetEndScript, 2},
    {"camera_set_view_pos", F_CameraSetViewPos, 3},
    {"camera_set_view_size", F_CameraSetViewSize, 3},
    {"camera_set_view_speed", F_CameraSetViewSpeed, 3},
    {"camera_set_view_border", F_CameraSetViewBorder, 3},
    {"camera_set_view_angle", F_CameraSetViewAngle, 2},
    {"camera_set_view_target", F_CameraSetViewTarget, 2},
    {"camera_get_view_mat", F_CameraGetViewMat, 1},
    {"camera_get_proj_mat", F_CameraGetProjMat, 1},
    {"camera_get_view_target", F_CameraGetViewTarget, 1},
    {"camera_get_update_script", F_CameraGetUpdateScript, 1},
    {"camera_get_begin_script", F_CameraGetBeginScript, 1},
    {"camera_get_end_script", F_CameraGetEndScript, 1},
    {"camera_get_view_x", F_CameraGetViewX, 1},
    {"camera_get_view_y", F_CameraGetViewY, 1},
    {"camera_get_view_width", F_CameraGetViewWidth, 1},
    {"camera_get_view_height", F_CameraGetViewHeight, 1},
    {"camera_get_view_speed_x", F_CameraGetViewSpeedX, 1},
    {"camera_get_view_speed_y", F_CameraGetViewSpeedY, 1},
    {"camera_get_view_border_x", F_CameraGetViewBorderX, 1},
    {"camera_get_view_border_y", F_CameraGetViewBorderY, 1},
    {"camera_get_view_angle", F_CameraGetViewAngle, 1},
    {"view_get_visible", F_ViewGetVisible, 1},
    {"view_set_visible", F_ViewSetVisible, 2},
    {"view_get_xport", F_ViewGetXPort, 1},
    {"view_set_xport", F_ViewSetXPort, 2},
    {"view_get_yport", F_ViewGetYPort, 1},
    {"view_set_yport", F_ViewSetYPort, 2},
    {"view_get_wport", F_ViewGetWPort, 1},
    {"view_set_wport", F_ViewSetWPort, 2},
    {"view_get_hport", F_ViewGetHPort, 1},
    {"view_set_hport", F_ViewSetHPort, 2},
    {"view_get_surface_id", F_ViewGetSurfaceId, 1},
    {"view_set_surface_id", F_ViewSetSurfaceId, 2},
    {"view_get_camera", F_ViewGetCamera, 1},
    {"view_set_camera", F_ViewSetCamera, 2},
};
// Derived from the array's size, so it follows the rows by itself.
const int32_t g_CameraBuiltinCount = int32_t(sizeof g_CameraBuiltins / sizeof g_CameraBuiltins[0]);
// Adding or removing a row stops the build until this number is changed too: 33 camera rows and 14
// view rows make 47.
static_assert(sizeof g_CameraBuiltins / sizeof g_CameraBuiltins[0] == 47, "the camera and view built-ins");

// The routines sit in an unnamed namespace, so other files reach them through the pointers in this
// table and not by name.
void Camera_RegisterBuiltins()
{
    BuiltinRegistry_AddTable(g_CameraBuiltins);
}

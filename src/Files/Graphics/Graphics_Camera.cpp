/*
 * Keeps the table of cameras, works out their matrices, lets them follow instances and saves them
 * with the game. A camera holds a view rectangle and a view and projection matrix: changes to the
 * rectangle reach the matrices through RebuildMatrices, changes to a matrix go through
 * RecomputeDerived, and Apply sends the result to the graphics layer. The manager owns the cameras
 * by slot, with the slot number as id, and also holds plain pointers to the active and view
 * cameras that must be cleared before a camera is deleted. Scripts run on one shared instance, and
 * a garbage collector proxy keeps script methods alive for their camera.
 */
#include "Files/Graphics/Graphics_Camera.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

CCameraManager g_CameraManager;
// -1 means no default camera; RefreshViewCameras then leaves view slot 0 empty.
int32_t g_DefaultCameraId = -1;
// Mirrors the manager's script instance. SetScriptInstance changes both together.
CInstance* g_CameraSelfInstance = nullptr;


namespace
{
constexpr float kNegDegToRad = -0.017453292f;
constexpr float kTwoPi = 6.2831855f;

bool IsMethod(const RValue* value)
{
    return (value->kind & KIND_MASK) == VALUE_OBJECT && value->pObj != nullptr &&
           value->pObj->m_kind == OBJECT_KIND_METHOD;
}

// Writes over the slot without releasing its old value, so it suits only slots that hold no
// reference.
void SetReal(RValue* value, double d)
{
    value->val = d;
    value->flags = 0;
    value->kind = VALUE_REAL;
}

// The copy of a matrix inverted in place; a matrix that cannot be inverted leaves the copy.
void InverseOf(float* out, const float* matrix)
{
    memcpy(out, matrix, 16 * sizeof(float));
    InvertMatrix4(out);
}

float Length3(float x, float y, float z)
{
    return std::sqrt(x * x + y * y + z * z);
}

// Restores the error reports' event owner also when a script error passes.
class EventOwnerScope
{
  public:
    explicit EventOwnerScope(int32_t owner) : m_saved(g_CurrentEventObject) { g_CurrentEventObject = owner; }
    ~EventOwnerScope() { g_CurrentEventObject = m_saved; }
    EventOwnerScope(const EventOwnerScope&) = delete;
    EventOwnerScope& operator=(const EventOwnerScope&) = delete;

  private:
    int32_t m_saved;
};

// The instance a camera follows: by id from 100000, else the first live instance of the object.
CInstance* FindTarget(int32_t target)
{
    // Instances marked for removal or deactivated count as absent, both by id and by object.
    constexpr uint32_t kGone = IF_MARKED | IF_DEACTIVATED;
    if (target > 99999)
    {
        CInstance* instance = Instance_FindById(target);
        return instance != nullptr && (instance->m_instFlags & kGone) == 0 ? instance : nullptr;
    }
    CObject* object = Object_Data(target);
    if (object == nullptr)
        return nullptr;
    for (int32_t i = 0; i < object->m_instanceCount; ++i)
    {
        CInstance* instance = object->m_instances[i];
        if (instance != nullptr && (instance->m_instFlags & kGone) == 0)
            return instance;
    }
    return nullptr;
}

// One axis of the follow: the view start that keeps the target inside the border.
float FollowAxis(float target, float start, float size, float border)
{
    // The two borders meet or overlap, so no free band is left and the target is centred: size
    // 100, border 60 and target 200 give a start of 150.
    if (size <= 2.0f * border)
        return target - size / 2.0f;
    // Too near the low edge: with start 100 and border 32, a target at 110 moves the start to 78.
    if (start > target - border)
        return target - border;
    // Too near the high edge: with start 0, size 320 and border 32, a target at 300 moves the
    // start to 12.
    if (target + border > start + size)
        return target + border - size;
    return start;
}

// Holds the step from start to next within speed: from 100 toward 130 at speed 4 gives 104. A
// negative speed means no limit, and 0 stops the axis.
float LimitSpeed(float next, float start, float speed)
{
    if (speed < 0.0f)
        return next;
    if (next < start - speed)
        return start - speed;
    if (next > start + speed)
        return start + speed;
    return next;
}

// Save records. A float goes in as its four bytes through the 32-bit integer write, which puts
// the same bytes at the same alignment as a 32-bit float write.
bool WriteInt(IBuffer* buffer, int32_t v)
{
    RValue value;
    // Clears the full 64 bits first, since the next line sets only the 32-bit part.
    value.v64 = 0;
    value.v32 = v;
    value.flags = 0;
    value.kind = VALUE_INT32;
    return buffer->Write(BUFFER_S32, &value) == 0;
}

bool WriteFloat(IBuffer* buffer, float f)
{
    int32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return WriteInt(buffer, bits);
}

// On failure out is set to 0 and the result is false, so callers must test the result rather than
// the value.
bool ReadInt(IBuffer* buffer, int32_t* out)
{
    RValue value;
    SetUndefined(&value);
    const bool ok = buffer->Read(BUFFER_S32, &value) == 0;
    *out = ok ? ArgToInt32(&value, 0) : 0;
    FreeValue(&value);
    return ok;
}

// Takes the four bytes back unchanged, the reverse of WriteFloat. On failure out keeps its old
// value.
bool ReadFloat(IBuffer* buffer, float* out)
{
    int32_t bits;
    if (!ReadInt(buffer, &bits))
        return false;
    memcpy(out, &bits, sizeof bits);
    return true;
}

// Only script numbers can go into a save. A method or any other kind is written as -1, which loads
// as no script.
int32_t ScriptIndexForSave(const RValue* script)
{
    if (IsMethod(script))
        return -1;
    switch (script->kind & KIND_MASK)
    {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        return ValueToInt32(script);
    default:
        return -1;
    }
}

// The bytes of one camera record after its slot flag.
constexpr int32_t kCameraRecordBytes = 4 * (1 + 96 + 9 + 1 + 3 + 2);
} // namespace

// ---- Proxy ----

Camera_GCProxy::Camera_GCProxy(CCamera* camera)
{
    // The camera pointer is set before the object is registered, and the root container keeps the
    // proxy reachable so that its Mark can run for the camera's scripts.
    Init(0, VALUE_UNSET);
    m_camera = camera;
    GC_RegisterObject(this);
    m_kind = OBJECT_KIND_CONTAINER;
    AddToRootContainer(this);
}

Camera_GCProxy::~Camera_GCProxy()
{
    // Freed by the collector while its camera still lives (the root container went at game end):
    // the camera must not reach it again.
    if (m_camera != nullptr && m_camera->m_proxy == this)
        m_camera->m_proxy = nullptr;
    m_camera = nullptr;
}

// The script slots sit in the camera, which is not itself a collected object, so they are marked
// from here. A false result from the base class ends the work without marking them.
bool Camera_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZVObjectBase::Mark(bitmap, bitCount))
        return false;
    if (m_camera != nullptr)
        MarkCameraScripts();
    return true;
}

void Camera_GCProxy::MarkCameraScripts()
{
    if (m_camera == nullptr)
        return;
    GC_MarkValue(&m_camera->m_beginScript);
    GC_MarkValue(&m_camera->m_endScript);
    GC_MarkValue(&m_camera->m_updateScript);
}

// Deletes the object itself, so the caller must not touch it afterwards. FreeSlotsDeferred does
// the same but passes a release list on.
void Camera_GCProxy::Free(bool keepSmallMap)
{
    FreeSlots(keepSmallMap, nullptr);
    delete this;
}

void Camera_GCProxy::FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list)
{
    FreeSlots(keepSmallMap, list);
    delete this;
}

// ---- Camera ----

void CCamera::Reset()
{
    // For a newly made camera: the proxy pointer and script slots are overwritten without being
    // released. A camera in use needs Free first.
    m_proxy = nullptr;
    Matrix_Identity(m_projMat);
    Matrix_Identity(m_viewMat);
    Matrix_Identity(m_viewProjMat);
    Matrix_Identity(m_invProjMat);
    Matrix_Identity(m_invViewMat);
    Matrix_Identity(m_invViewProjMat);
    m_viewX = m_viewY = 0.0f;
    m_viewWidth = m_viewHeight = 0.0f;
    m_speedX = m_speedY = 0.0f;
    m_borderX = m_borderY = 0.0f;
    m_viewAngle = 0.0f;
    // -1 stands for no target and no id, and in the script slots below for no script.
    m_target = -1;
    m_id = -1;
    SetReal(&m_beginScript, -1.0);
    SetReal(&m_endScript, -1.0);
    SetReal(&m_updateScript, -1.0);
    m_is2D = true;
    m_dirty = false;
    m_roomCamera = false;
    m_keepAfterRoom = false;
}

// Releases what the camera holds but not the camera, which the caller deletes next.
void CCamera::Free()
{
    if (m_proxy != nullptr)
    {
        Camera_GCProxy* proxy = m_proxy;
        // Both links are cut before the proxy leaves the root container, so neither side can reach
        // the other whenever the collector frees the proxy.
        m_proxy = nullptr;
        proxy->m_camera = nullptr;
        RemoveFromRootContainer(proxy);
    }
    RValue* scripts[3] = {&m_beginScript, &m_endScript, &m_updateScript};
    for (RValue* script : scripts)
    {
        FreeValue(script);
        SetUndefined(script);
    }
}

// Must run after each change to the view or projection matrix. The combined matrix has to be made
// before its inverse, and the 2D flag is read from the new values.
void CCamera::RecomputeDerived()
{
    InverseOf(m_invViewMat, m_viewMat);
    InverseOf(m_invProjMat, m_projMat);
    Matrix_Multiply(m_viewProjMat, m_viewMat, m_projMat);
    InverseOf(m_invViewProjMat, m_viewProjMat);
    UpdateIs2D();
}

// Looks from the eye straight along z at the plane z = 0 and turns the up vector by the view
// angle: 0 degrees gives up (0, 1, 0), 90 degrees gives about (-1, 0, 0). Clears m_dirty, as the
// matrices now match the rectangle.
void CCamera::BuildView(float centreX, float centreY, float eyeZ, const float* projection)
{
    const float a = m_viewAngle * kNegDegToRad;
    const float eye[3] = {centreX, centreY, eyeZ};
    const float at[3] = {centreX, centreY, 0.0f};
    const float up[3] = {std::sin(a), std::cos(a), 0.0f};
    Matrix_BuildLookAt(m_viewMat, eye, at, up);
    memcpy(m_projMat, projection, sizeof m_projMat);
    RecomputeDerived();
    m_dirty = false;
}

// The eye stands at -16000 with a depth range of 0 to 32000, which puts z = 0 in the middle of
// what can be seen.
void CCamera::Build2DView(float centreX, float centreY)
{
    float projection[16];
    Matrix_BuildOrtho(projection, m_viewWidth, m_viewHeight, 0.0f, 32000.0f);
    BuildView(centreX, centreY, -16000.0f, projection);
}

// The eye stands one view width back from z = 0, and the height is passed as a negated share of
// the width. A 1024 x 768 view gives 1 and -0.75 with the eye at -1024. The width is a divisor, so
// it must not be zero.
void CCamera::BuildPerspectiveView(float centreX, float centreY)
{
    float projection[16];
    Matrix_BuildPerspective(projection, 1.0f, -m_viewHeight / m_viewWidth, 1.0f, 32000.0f);
    BuildView(centreX, centreY, -m_viewWidth, projection);
}

void CCamera::RebuildMatrices()
{
    const float cx = m_viewX + m_viewWidth * 0.5f, cy = m_viewY + m_viewHeight * 0.5f;
    // Element 11 is zero in an orthographic projection, so the rebuild keeps the kind of
    // projection the camera had. Its exact values are still replaced by ones made from the
    // rectangle.
    if (!(m_projMat[11] == 0.0f))
        BuildPerspectiveView(cx, cy);
    else
        Build2DView(cx, cy);
}

// Simple 2D means an orthographic projection without skew between the axes and a view whose depth
// does not depend on x or y. Turning about the z axis is allowed: view elements 0, 1, 4 and 5 are
// not tested.
void CCamera::UpdateIs2D()
{
    const float* p = m_projMat;
    const float* v = m_viewMat;
    m_is2D = p[11] == 0.0f && p[4] == 0.0f && p[8] == 0.0f && p[1] == 0.0f && p[9] == 0.0f && p[2] == 0.0f &&
             p[6] == 0.0f && v[2] == 0.0f && v[6] == 0.0f;
}

void CCamera::Apply()
{
    // Brings the matrices up to date first, since the view area below is read from them and not
    // from the rectangle fields.
    if (m_dirty)
        RebuildMatrices();

    float x, y, width, height, angle;
    if (!(m_projMat[11] == 0.0f))
    {
        // A perspective view has no single flat rectangle, so the whole room is used as the view
        // area, or 1 x 1 without a room.
        x = y = 0.0f;
        width = g_CurrentRoom != nullptr ? float(g_CurrentRoom->m_width) : 1.0f;
        height = g_CurrentRoom != nullptr ? float(g_CurrentRoom->m_height) : 1.0f;
        angle = 0.0f;
    }
    else
    {
        // The inverse takes clip space, which runs from -1 to 1, back to the room, so its first
        // row is half the view's width long. A 640-wide view has a row of length 320, doubled to
        // 640.
        const float* m = m_invViewProjMat;
        width = 2.0f * Length3(m[0], m[1], m[2]);
        const float up = Length3(m[4], m[5], m[6]);
        height = 2.0f * up;
        // The last row of the inverse view is the eye position, the centre of the view; half the
        // size leads back to the corner.
        x = m_invViewMat[12] - width / 2.0f;
        y = m_invViewMat[13] - height / 2.0f;
        float c = m[5] / up;
        const float s = m[4] / up;
        // Rounding can push the cosine slightly past 1, where acos would return NaN.
        c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
        angle = std::acos(c);
        // acos covers only half a turn, so the sign of the sine picks the other half: a quarter
        // turn with a negative sine becomes 270 degrees.
        if (s < 0.0f)
            angle = kTwoPi - angle;
        angle = angle / kTwoPi * 360.0f;
    }
    g_ViewArea[0] = x;
    g_ViewArea[1] = y;
    g_ViewArea[2] = width;
    g_ViewArea[3] = height;
    g_ViewArea[4] = angle;
    SetViewBounds(x, y, width, height, angle);

    // The flip is done on a copy, so the camera's own projection and the inverses made from it
    // stay unflipped.
    float projection[16];
    memcpy(projection, m_projMat, sizeof projection);
    if (g_RenderTargetOrientation != -1)
        for (int r = 0; r < 4; ++r)
            projection[r * 4 + 1] = -projection[r * 4 + 1]; // the back buffer shows the image flipped
    Graphics_SetMatrix(MATRIX_VIEW, m_viewMat);
    Graphics_SetMatrix(MATRIX_PROJECTION, projection);
    MarkViewBoundsDirty();
}

// Returns whether a script is set, not whether it did anything: with an index but no script
// instance it still returns true. Update relies on this to choose between script and following.
bool CCamera::RunScript(const RValue* script)
{
    // While the script runs, the camera's id stands as the current event object; the scope puts
    // the old one back on each way out.
    EventOwnerScope owner(m_id);
    ZVObjectBase* self = g_CameraManager.GetScriptInstance();
    // An object is called as a method; other kinds are read as a script index below.
    if ((script->kind & KIND_MASK) == VALUE_OBJECT)
    {
        RValue value = *script;
        RValue result;
        SetUndefined(&result);
        JS_CallValue(self, &result, &value, 0, nullptr);
        FreeValue(&result);
        return true;
    }
    RValue value = *script;
    const int32_t index = ArgToInt32(&value, 0);
    if (index == -1)
        return false;
    if (CInstance* instance = g_CameraManager.GetScriptInstance())
    {
        RValue result;
        SetUndefined(&result);
        Script_Perform(index, instance, instance, 0, &result, nullptr);
        FreeValue(&result);
    }
    return true;
}

bool CCamera::RunBeginScript()
{
    return RunScript(&m_beginScript);
}

bool CCamera::RunEndScript()
{
    return RunScript(&m_endScript);
}

// An update script takes the place of following. Without one the view moves toward the target, and
// the matrices are brought up to date either way.
void CCamera::Update()
{
    if (!RunScript(&m_updateScript) && m_target >= 0)
    {
        if (CInstance* instance = FindTarget(m_target))
        {
            if ((instance->m_instFlags & IF_BBOXDIRTY) != 0)
                Compute_BoundingBox(instance, true);
            // Whole numbers keep the view from landing between pixels as the target moves by
            // fractions.
            const float tx = std::floor(instance->i_x), ty = std::floor(instance->i_y);
            float nx = FollowAxis(tx, m_viewX, m_viewWidth, m_borderX);
            float ny = FollowAxis(ty, m_viewY, m_viewHeight, m_borderY);
            // The low limit comes first, so the room's far edge has the last word: a 400-wide view
            // in a 300-wide room starts at -100.
            nx = nx < 0.0f ? 0.0f : nx;
            ny = ny < 0.0f ? 0.0f : ny;
            if (g_CurrentRoom != nullptr)
            {
                if (nx + m_viewWidth > float(g_CurrentRoom->m_width))
                    nx = float(g_CurrentRoom->m_width) - m_viewWidth;
                if (ny + m_viewHeight > float(g_CurrentRoom->m_height))
                    ny = float(g_CurrentRoom->m_height) - m_viewHeight;
            }
            // The speed limit comes last and measures from the old position, so a view that starts
            // outside the room returns at its own speed instead of jumping.
            m_viewX = LimitSpeed(nx, m_viewX, m_speedX);
            m_viewY = LimitSpeed(ny, m_viewY, m_speedY);
            RebuildMatrices();
        }
    }
    // Catches a rectangle changed without a rebuild, for example by the update script. After
    // following, the flag is already clear.
    if (m_dirty)
        RebuildMatrices();
}

// The rectangle fields and m_dirty keep their values, so a later RebuildMatrices replaces this
// matrix with one made from the rectangle.
void CCamera::SetViewMatrix(const float* matrix)
{
    memcpy(m_viewMat, matrix, sizeof m_viewMat);
    RecomputeDerived();
}

void CCamera::SetProjMatrix(const float* matrix)
{
    memcpy(m_projMat, matrix, sizeof m_projMat);
    RecomputeDerived();
}

void CCamera::GetViewMatrix(float* out) const { memcpy(out, m_viewMat, sizeof m_viewMat); }
void CCamera::GetProjMatrix(float* out) const { memcpy(out, m_projMat, sizeof m_projMat); }
void CCamera::GetViewProjMatrix(float* out) const { memcpy(out, m_viewProjMat, sizeof m_viewProjMat); }
void CCamera::GetInvProjMatrix(float* out) const { memcpy(out, m_invProjMat, sizeof m_invProjMat); }
void CCamera::GetInvViewMatrix(float* out) const { memcpy(out, m_invViewMat, sizeof m_invViewMat); }
void CCamera::GetInvViewProjMatrix(float* out) const { memcpy(out, m_invViewProjMat, sizeof m_invViewProjMat); }

// The eye position, read from the last row of the inverse view. A camera built by Build2DView
// therefore reports z = -16000, not 0.
void CCamera::GetPosition(float* out) const
{
    out[0] = m_invViewMat[12];
    out[1] = m_invViewMat[13];
    out[2] = m_invViewMat[14];
}

namespace
{
// Column c of the matrix, made unit length (a zero column stays zero).
void UnitColumn(const float* m, int c, float* out)
{
    // The columns of the view matrix are the camera's axes in room space: column 1 is up and
    // column 2 is forward.
    const float x = m[c], y = m[4 + c], z = m[8 + c];
    const float length = Length3(x, y, z);
    const float k = length > 0.0f ? 1.0f / length : 0.0f;
    out[0] = x * k;
    out[1] = y * k;
    out[2] = z * k;
}
} // namespace

void CCamera::GetForwardVector(float* out) const { UnitColumn(m_viewMat, 2, out); }
void CCamera::GetUpVector(float* out) const { UnitColumn(m_viewMat, 1, out); }

// Any number passes, including -1 for no script, and whether the script exists is not tested. An
// object passes only if it is a method.
bool CheckScriptRef(const RValue* value)
{
    switch (value->kind & KIND_MASK)
    {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        return true;
    case VALUE_OBJECT:
        return IsMethod(value);
    default:
        return false;
    }
}

// The one way the setters fill a script slot. The slot must already hold a valid value, because
// AssignValue replaces it. The name is used only in the error text.
void CCamera::StoreScript(RValue* slot, const RValue* value, const char* name)
{
    if (!CheckScriptRef(value))
    {
        ReportScriptError("%s :: invalid script reference", name);
        return; // errors suppressed: nothing is stored
    }
    // Only methods need the collector, so the proxy is made at the first one and kept from then
    // on. It must exist before the method is stored, or nothing would mark it.
    if (IsMethod(value) && m_proxy == nullptr)
        m_proxy = new Camera_GCProxy(this);
    // The proxy acts as the holder just for this store, and is null for a plain index on a camera
    // without one. Each push needs its pop.
    GC_PushHolder(m_proxy);
    AssignValue(slot, value);
    GC_PopHolders(1);
}

void CCamera::SetBeginScript(const RValue* value)
{
    StoreScript(&m_beginScript, value, "camera_set_begin_script");
}

void CCamera::SetEndScript(const RValue* value)
{
    StoreScript(&m_endScript, value, "camera_set_end_script");
}

void CCamera::SetUpdateScript(const RValue* value)
{
    StoreScript(&m_updateScript, value, "camera_set_update_script");
}

// Takes the matrices, rectangle, speeds, borders and angle. This camera keeps its own id, target,
// scripts, proxy and flags.
void CCamera::CopyFrom(const CCamera* other)
{
    memcpy(m_projMat, other->m_projMat, sizeof m_projMat);
    memcpy(m_viewMat, other->m_viewMat, sizeof m_viewMat);
    memcpy(m_viewProjMat, other->m_viewProjMat, sizeof m_viewProjMat);
    memcpy(m_invProjMat, other->m_invProjMat, sizeof m_invProjMat);
    memcpy(m_invViewMat, other->m_invViewMat, sizeof m_invViewMat);
    memcpy(m_invViewProjMat, other->m_invViewProjMat, sizeof m_invViewProjMat);
    m_viewX = other->m_viewX;
    m_viewY = other->m_viewY;
    m_viewWidth = other->m_viewWidth;
    m_viewHeight = other->m_viewHeight;
    m_speedX = other->m_speedX;
    m_speedY = other->m_speedY;
    m_borderX = other->m_borderX;
    m_borderY = other->m_borderY;
    m_viewAngle = other->m_viewAngle;
}

// The order of fields is the save format: ReadFromBuffer must read the same sequence, and
// kCameraRecordBytes must count the same fields. After the first failure the remaining writes are
// skipped.
bool CCamera::WriteToBuffer(IBuffer* buffer) const
{
    bool ok = WriteInt(buffer, m_id);
    const float* matrices[6] = {m_projMat, m_viewMat, m_viewProjMat, m_invProjMat, m_invViewMat, m_invViewProjMat};
    for (const float* m : matrices)
        for (int i = 0; i < 16; ++i)
            ok = ok && WriteFloat(buffer, m[i]);
    const float fields[9] = {m_viewX, m_viewY, m_viewWidth, m_viewHeight, m_speedX,
                             m_speedY, m_borderX, m_borderY, m_viewAngle};
    for (float f : fields)
        ok = ok && WriteFloat(buffer, f);
    ok = ok && WriteInt(buffer, m_target);
    ok = ok && WriteInt(buffer, ScriptIndexForSave(&m_beginScript));
    ok = ok && WriteInt(buffer, ScriptIndexForSave(&m_endScript));
    ok = ok && WriteInt(buffer, ScriptIndexForSave(&m_updateScript));
    ok = ok && WriteInt(buffer, m_is2D ? 1 : 0);
    ok = ok && WriteInt(buffer, m_dirty ? 1 : 0);
    return ok;
}

// Expects a camera fresh from Reset, as the script slots are overwritten without being released. A
// failure leaves the fields partly filled, so the caller has to drop the camera.
bool CCamera::ReadFromBuffer(IBuffer* buffer)
{
    bool ok = ReadInt(buffer, &m_id);
    float* matrices[6] = {m_projMat, m_viewMat, m_viewProjMat, m_invProjMat, m_invViewMat, m_invViewProjMat};
    for (float* m : matrices)
        for (int i = 0; i < 16; ++i)
            ok = ok && ReadFloat(buffer, &m[i]);
    float* fields[9] = {&m_viewX, &m_viewY, &m_viewWidth, &m_viewHeight, &m_speedX,
                        &m_speedY, &m_borderX, &m_borderY, &m_viewAngle};
    for (float* f : fields)
        ok = ok && ReadFloat(buffer, f);
    ok = ok && ReadInt(buffer, &m_target);
    RValue* scripts[3] = {&m_beginScript, &m_endScript, &m_updateScript};
    for (RValue* script : scripts)
    {
        int32_t index = -1;
        ok = ok && ReadInt(buffer, &index);
        SetReal(script, double(index));
    }
    int32_t is2D = 0, dirty = 0;
    ok = ok && ReadInt(buffer, &is2D) && ReadInt(buffer, &dirty);
    m_is2D = is2D > 0;
    m_dirty = dirty > 0;
    return ok;
}

// ---- Manager ----

CCameraManager::CCameraManager()
{
    // Starts with one slot. Empty slots must be null, as the searches take null to mean free.
    m_cameras = static_cast<CCamera**>(MEM_ALLOC(sizeof(CCamera*)));
    m_capacity = m_cameras != nullptr ? 1 : 0;
}

CCameraManager::~CCameraManager()
{
    Clear();
    MEM_FREE(m_cameras);
    m_cameras = nullptr;
    m_capacity = 0;
}

// Only ever enlarges the table. The local pointer keeps m_cameras good if the allocation fails,
// and the added slots are set to null because reallocation does not promise cleared memory.
bool CCameraManager::Grow(int32_t capacity)
{
    if (capacity <= m_capacity)
        return true;
    void* block = m_cameras;
    MemoryManager_ReAllocPtr(&block, uint64_t(capacity) * sizeof(CCamera*), __FILE__, __LINE__);
    if (block == nullptr)
        return false;
    m_cameras = static_cast<CCamera**>(block);
    for (int32_t i = m_capacity; i < capacity; ++i)
        m_cameras[i] = nullptr;
    m_capacity = capacity;
    return true;
}

// The first empty slot from m_firstSearch on. A full table doubles and its old capacity is the new
// slot: growing from 4 to 8 returns 4. -1 means the table could not grow.
int32_t CCameraManager::FreeSlot()
{
    for (int32_t i = m_firstSearch; i < m_capacity; ++i)
        if (m_cameras[i] == nullptr)
            return i;
    const int32_t slot = m_capacity;
    return Grow(m_capacity > 0 ? m_capacity * 2 : 1) ? slot : -1;
}

// The slot number becomes the id. Setting m_lastHit lets the usual lookup right after creation
// succeed without a search.
CCamera* CCameraManager::CreateCamera()
{
    const int32_t slot = FreeSlot();
    if (slot < 0)
        return nullptr;
    CCamera* camera = new CCamera();
    camera->Reset();
    camera->m_id = slot;
    m_cameras[slot] = camera;
    m_lastHit = slot;
    return camera;
}

// Tries the last slot found before scanning the table, since scripts tend to use one camera
// several times in a row.
int32_t CCameraManager::FindCameraIndex(int32_t id)
{
    if (id == -1)
        return -1;
    if (m_lastHit >= 0 && m_lastHit < m_capacity && m_cameras[m_lastHit] != nullptr &&
        m_cameras[m_lastHit]->m_id == id)
        return m_lastHit;
    for (int32_t i = 0; i < m_capacity; ++i)
        if (m_cameras[i] != nullptr && m_cameras[i]->m_id == id)
        {
            m_lastHit = i;
            return i;
        }
    return -1;
}

CCamera* CCameraManager::FindInTable(int32_t id)
{
    const int32_t slot = FindCameraIndex(id);
    return slot >= 0 ? m_cameras[slot] : nullptr;
}

CCamera* CCameraManager::GetCamera(int32_t id)
{
    if (m_lastHit >= 0 && m_lastHit < m_capacity && m_cameras[m_lastHit] != nullptr &&
        m_cameras[m_lastHit]->m_id == id)
        return m_cameras[m_lastHit];
    // The view cameras are compared through their pointers, so these must not outlive the cameras.
    // DestroySlot, EndRoom and Clear see to that.
    for (CCamera* camera : m_viewCameras)
        if (camera != nullptr && camera->m_id == id)
            return camera;
    if (id == -1)
        return nullptr;
    return FindInTable(id);
}

void CCameraManager::SetActiveCamera(int32_t id)
{
    // An unknown id leaves no active camera.
    m_activeCamera = GetCamera(id);
}

// The slot must be in range and filled, as there is no test here. The active and view pointers are
// dropped before the delete.
void CCameraManager::DestroySlot(int32_t slot)
{
    CCamera* camera = m_cameras[slot];
    if (camera == m_activeCamera)
        m_activeCamera = nullptr;
    // Without a room the refresh below leaves the view slots alone: none may keep the camera.
    for (CCamera*& view : m_viewCameras)
        if (view == camera)
            view = nullptr;
    camera->Free();
    delete camera;
    m_cameras[slot] = nullptr;
    if (m_lastHit == slot)
        m_lastHit = -1;
    // Runs after the slot is emptied, so looking up the room's view ids can no longer find this
    // camera.
    RefreshViewCameras();
}

void CCameraManager::DestroyCamera(int32_t id)
{
    if (id == -1)
        return;
    const int32_t slot = FindCameraIndex(id);
    if (slot >= 0)
        DestroySlot(slot);
}

// On true the table owns the camera; on false it still belongs to the caller. An id of -1 picks a
// free slot, and any other id is used as the slot itself.
bool CCameraManager::AddCamera(CCamera* camera, int32_t id)
{
    if (camera == nullptr)
        return false;
    if (id == -1)
    {
        const int32_t slot = FreeSlot();
        if (slot < 0)
            return false;
        camera->m_id = slot;
        m_cameras[slot] = camera;
        return true;
    }
    if (id >= m_capacity)
    {
        // Doubles when that is enough, otherwise leaves 16 slots of room: from capacity 4, id 6
        // gives 8 and id 20 gives 36. The sums are 64-bit so they cannot wrap before the limit is
        // tested.
        const int64_t doubled = int64_t(m_capacity) * 2;
        const int64_t capacity = id < doubled ? doubled : int64_t(id) + 16;
        if (capacity > 0x7FFFFFFF || !Grow(int32_t(capacity)))
            return false;
    }
    if (id < 0 || id >= m_capacity)
        return false;
    // A camera already in that slot is destroyed, not moved.
    if (m_cameras[id] != nullptr)
        DestroySlot(id);
    camera->m_id = id;
    m_cameras[id] = camera;
    return true;
}

// Turns one of a room's view records into a camera with a 2D view of its rectangle. The record's
// follow value becomes the target.
CCamera* CCameraManager::CreateViewCamera(const RoomViewRecord* record)
{
    if (record == nullptr)
        return nullptr;
    CCamera* camera = CreateCamera();
    if (camera == nullptr)
        return nullptr;
    camera->m_viewX = float(record->viewX);
    camera->m_viewY = float(record->viewY);
    camera->m_viewWidth = float(record->viewWidth);
    camera->m_viewHeight = float(record->viewHeight);
    camera->m_speedX = float(record->speedX);
    camera->m_speedY = float(record->speedY);
    camera->m_borderX = float(record->borderX);
    camera->m_borderY = float(record->borderY);
    camera->m_viewAngle = 0.0f;
    camera->m_target = record->follow;
    camera->Build2DView(camera->m_viewX + camera->m_viewWidth * 0.5f, camera->m_viewY + camera->m_viewHeight * 0.5f);
    return camera;
}

CCamera* CCameraManager::CloneCamera(int32_t id)
{
    CCamera* source = GetCamera(id);
    if (source == nullptr)
        return nullptr;
    // Creating may move the table, but source points at the camera itself and so stays good.
    CCamera* camera = CreateCamera();
    if (camera == nullptr)
        return nullptr;
    camera->m_viewX = source->m_viewX;
    camera->m_viewY = source->m_viewY;
    camera->m_viewWidth = source->m_viewWidth;
    camera->m_viewHeight = source->m_viewHeight;
    camera->m_speedX = source->m_speedX;
    camera->m_speedY = source->m_speedY;
    camera->m_borderX = source->m_borderX;
    camera->m_borderY = source->m_borderY;
    camera->m_viewAngle = source->m_viewAngle;
    camera->m_target = source->m_target;
    // Goes through the setters rather than a plain copy, so a method gets its own reference and
    // the clone its own proxy.
    camera->SetBeginScript(&source->m_beginScript);
    camera->SetEndScript(&source->m_endScript);
    camera->SetUpdateScript(&source->m_updateScript);
    // The view goes in first because SetProjMatrix works out the combined and inverse matrices
    // from both.
    memcpy(camera->m_viewMat, source->m_viewMat, sizeof camera->m_viewMat);
    camera->SetProjMatrix(source->m_projMat);
    // A source whose rectangle moved since its last build: the clone rebuilds at its first use too.
    camera->m_dirty = source->m_dirty;
    // Marks the clone for removal in EndRoom unless the source was set to outlast the room.
    camera->m_roomCamera = true;
    camera->m_keepAfterRoom = source->m_keepAfterRoom;
    return camera;
}

void CCameraManager::RefreshViewCameras()
{
    if (g_CurrentRoom == nullptr)
        return;
    // Slot 0 is the default camera, and slots 1 to 8 are the room's views 0 to 7. Ids are looked
    // up in the table alone, because GetCamera would search the very pointers being replaced.
    m_viewCameras[0] = g_DefaultCameraId != -1 ? FindInTable(g_DefaultCameraId) : nullptr;
    for (int i = 0; i < 8; ++i)
    {
        const RoomView* view = g_CurrentRoom->m_views[i];
        const int32_t id = view != nullptr ? view->cameraId : -1;
        m_viewCameras[i + 1] = id != -1 ? FindInTable(id) : nullptr;
    }
}

void CCameraManager::SetScriptInstance(CInstance* instance)
{
    m_scriptInstance = instance;
    g_CameraSelfInstance = instance;
}

// Makes the instance that camera scripts run on, unless one exists, and fills the view slots for
// the current room.
void CCameraManager::InitScriptInstance()
{
    if (m_scriptInstance == nullptr)
        SetScriptInstance(new CInstance(0, g_ObjectInternalIndex, false, 0.0f, 0.0f));
    RefreshViewCameras();
}

void CCameraManager::EndRoom()
{
    if (m_scriptInstance != nullptr)
    {
        CInstance* instance = m_scriptInstance;
        // Both pointers are cleared before the instance can be deleted, so nothing reaches it
        // afterwards.
        SetScriptInstance(nullptr);
        // With the collector on it reclaims the instance once nothing roots it.
        if (!g_GCEnabled || !g_GCObjectCollection)
            delete instance;
    }
    for (int32_t i = 0; i < m_capacity; ++i)
    {
        CCamera* camera = m_cameras[i];
        if (camera != nullptr && camera->m_roomCamera && !camera->m_keepAfterRoom)
            DestroySlot(i);
    }
    // Comes after the loop because each DestroySlot fills the view slots again from the current
    // room.
    for (CCamera*& view : m_viewCameras)
        view = nullptr;
}

// Deletes cameras directly instead of through DestroySlot, which would refresh the view slots each
// time. The pointers to them are therefore all reset afterwards.
void CCameraManager::Clear()
{
    for (int32_t i = 0; i < m_capacity; ++i)
    {
        CCamera* camera = m_cameras[i];
        if (camera == nullptr)
            continue;
        camera->Free();
        delete camera;
        m_cameras[i] = nullptr;
    }
    for (CCamera*& view : m_viewCameras)
        view = nullptr;
    m_activeCamera = nullptr;
    SetScriptInstance(nullptr);
    m_lastHit = -1;
}

// Writes the slot count, then for each slot a flag of 1 or 0, with the record after a 1. Four
// slots with two cameras take 4 + 16 + 2 * 448 = 916 bytes if the buffer adds no padding.
bool CCameraManager::WriteToBuffer(IBuffer* buffer) const
{
    bool ok = WriteInt(buffer, m_capacity);
    for (int32_t i = 0; i < m_capacity && ok; ++i)
    {
        ok = WriteInt(buffer, m_cameras[i] != nullptr ? 1 : 0);
        if (ok && m_cameras[i] != nullptr)
            ok = m_cameras[i]->WriteToBuffer(buffer);
    }
    return ok;
}

bool CCameraManager::ReadFromBuffer(IBuffer* buffer)
{
    // The present cameras go before anything is read, so a failed load does not bring them back;
    // records read before the damage stay in the table.
    for (int32_t i = 0; i < m_capacity; ++i)
        if (m_cameras[i] != nullptr)
            DestroySlot(i);

    int32_t count = 0;
    if (!ReadInt(buffer, &count))
    {
        ReleaseLog("Saved game: the camera table is missing\n");
        return false;
    }
    // Every slot takes at least its flag word: a count beyond the bytes left is damage.
    const int64_t left = int64_t(buffer->m_usedSize) - int64_t(buffer->m_seek);
    if (count < 0 || int64_t(count) * 4 > left)
    {
        ReleaseLog("Saved game: the camera table's slot count %d does not fit the data\n", count);
        return false;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t flag = 0;
        if (!ReadInt(buffer, &flag))
        {
            ReleaseLog("Saved game: camera slot %d is cut off\n", i);
            return false;
        }
        if (flag <= 0)
            continue;
        CCamera* camera = new CCamera();
        camera->Reset();
        // A record is 112 values of four bytes, 448 in all. Testing the space first avoids reading
        // half a camera from a short buffer.
        const bool read = int64_t(buffer->m_usedSize) - int64_t(buffer->m_seek) >= kCameraRecordBytes &&
                          camera->ReadFromBuffer(buffer);
        // A camera's id is its slot: an id outside the saved table is damage, not a slot to grow to.
        if (!read || camera->m_id < 0 || camera->m_id >= count || !AddCamera(camera, camera->m_id))
        {
            ReleaseLog("Saved game: camera record %d is damaged\n", i);
            // The table did not take this camera, so it is still owned here. It has only numbers
            // in its script slots and no proxy, so there is nothing for Free to release.
            delete camera;
            return false;
        }
    }
    return true;
}

// False when no camera is active, so callers can treat that case like a plain 2D view.
bool Camera_ActiveIsNotSimple2D()
{
    const CCamera* camera = g_CameraManager.GetActiveCamera();
    return camera != nullptr && !camera->IsSimple2D();
}

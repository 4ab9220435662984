// Cameras: a rectangle of the room turned into the view and projection matrices a view is drawn
// with, the follow of a target instance, the begin, end and update scripts, the script proxy that
// keeps method scripts alive, and the one table of cameras by id with the active camera and the
// nine view-camera slots.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"

class CCamera;
class CInstance;
class IBuffer;

// The view record of the room chunk: fourteen 32-bit words.
struct RoomViewRecord
{
    int32_t visible;
    int32_t viewX, viewY, viewWidth, viewHeight;
    int32_t portX, portY, portWidth, portHeight;
    int32_t borderX, borderY;
    int32_t speedX, speedY;
    int32_t follow;
};
static_assert(sizeof(RoomViewRecord) == 56, "fourteen words");

// The script-visible side of a camera (object kind 7): made the first time a method is stored as
// one of its scripts and kept in the root container while the camera lives, so the collector
// reaches the methods through it.
class Camera_GCProxy : public ZVObjectBase
{
  public:
    explicit Camera_GCProxy(CCamera* camera);
    ~Camera_GCProxy() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepSmallMap) override;
    void FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list) override;
    void MarkCameraScripts();

    CCamera* m_camera = nullptr;
};

class CCamera
{
  public:
    void Reset();
    // Drops the proxy (left to the collector) and releases the three scripts (left undefined).
    void Free();

    void Build2DView(float centreX, float centreY);
    void BuildPerspectiveView(float centreX, float centreY);
    void RebuildMatrices();
    // Hands the view and projection to the renderer and makes the camera's rectangle the view area.
    void Apply();
    // Runs the update script or, without one, follows the target.
    void Update();
    bool RunBeginScript();
    bool RunEndScript();

    bool IsDirty() const { return m_dirty; }
    void SetDirty() { m_dirty = true; }
    bool IsSimple2D() const { return m_is2D; }
    void UpdateIs2D();
    int32_t GetID() const { return m_id; }
    void SetID(int32_t id) { m_id = id; }

    void SetViewMatrix(const float* matrix);
    void SetProjMatrix(const float* matrix);
    void GetViewMatrix(float* out) const;
    void GetProjMatrix(float* out) const;
    void GetViewProjMatrix(float* out) const;
    void GetInvProjMatrix(float* out) const;
    void GetInvViewMatrix(float* out) const;
    void GetInvViewProjMatrix(float* out) const;
    // The eye (x, y, z).
    void GetPosition(float* out) const;
    void GetForwardVector(float* out) const;
    void GetUpVector(float* out) const;

    void SetViewX(float v) { m_viewX = v; }
    void SetViewY(float v) { m_viewY = v; }
    void SetViewWidth(float v) { m_viewWidth = v; }
    void SetViewHeight(float v) { m_viewHeight = v; }
    void SetViewSpeedX(float v) { m_speedX = v; }
    void SetViewSpeedY(float v) { m_speedY = v; }
    void SetViewBorderX(float v) { m_borderX = v; }
    void SetViewBorderY(float v) { m_borderY = v; }
    void SetViewAngle(float v) { m_viewAngle = v; }
    void SetViewTarget(int32_t target) { m_target = target; }
    float GetViewX() const { return m_viewX; }
    float GetViewY() const { return m_viewY; }
    float GetViewWidth() const { return m_viewWidth; }
    float GetViewHeight() const { return m_viewHeight; }
    float GetViewSpeedX() const { return m_speedX; }
    float GetViewSpeedY() const { return m_speedY; }
    float GetViewBorderX() const { return m_borderX; }
    float GetViewBorderY() const { return m_borderY; }
    float GetViewAngle() const { return m_viewAngle; }
    int32_t GetViewTarget() const { return m_target; }

    // A script index (real, int32, int64 or bool) or a method; anything else is a script error
    // and nothing is stored.
    void SetBeginScript(const RValue* value);
    void SetEndScript(const RValue* value);
    void SetUpdateScript(const RValue* value);
    const RValue* GetBeginScript() const { return &m_beginScript; }
    const RValue* GetEndScript() const { return &m_endScript; }
    const RValue* GetUpdateScript() const { return &m_updateScript; }

    // Matrices, view rectangle, speeds, borders and angle; not the id, target, scripts or flags.
    void CopyFrom(const CCamera* other);

    bool WriteToBuffer(IBuffer* buffer) const;
    // Fills the camera from one saved record after its slot flag; false when the record is cut off.
    bool ReadFromBuffer(IBuffer* buffer);

    Camera_GCProxy* m_proxy;
    float m_projMat[16];
    float m_viewMat[16];
    float m_viewProjMat[16];
    float m_invProjMat[16];
    float m_invViewMat[16];
    float m_invViewProjMat[16];
    float m_viewX, m_viewY;
    float m_viewWidth, m_viewHeight;
    float m_speedX, m_speedY; // negative: unlimited
    float m_borderX, m_borderY;
    float m_viewAngle;        // degrees
    int32_t m_target;         // instance id (100000 and above) or object index; -1 none
    int32_t m_id;
    RValue m_beginScript, m_endScript, m_updateScript;
    bool m_is2D;
    bool m_dirty;
    bool m_roomCamera;
    bool m_keepAfterRoom;

  private:
    void StoreScript(RValue* slot, const RValue* value, const char* name);
    bool RunScript(const RValue* script);
    void BuildView(float centreX, float centreY, float eyeZ, const float* projection);
    void RecomputeDerived();
};

// Whether a script value may be stored as a camera script.
bool CheckScriptRef(const RValue* value);

class CCameraManager
{
  public:
    CCameraManager();
    ~CCameraManager();
    CCameraManager(const CCameraManager&) = delete;
    CCameraManager& operator=(const CCameraManager&) = delete;

    CCamera* CreateCamera();
    CCamera* GetCamera(int32_t id);
    int32_t FindCameraIndex(int32_t id);
    CCamera* GetActiveCamera() const { return m_activeCamera; }
    void SetActiveCamera(int32_t id);
    void DestroyCamera(int32_t id);
    // Puts the camera into the table under the id (-1: the lowest free slot); false when the id
    // can name no slot, and the camera is then the caller's.
    bool AddCamera(CCamera* camera, int32_t id);
    CCamera* CreateViewCamera(const RoomViewRecord* record);
    CCamera* CloneCamera(int32_t id);
    void RefreshViewCameras();
    void InitScriptInstance();
    void EndRoom();
    void Clear();
    bool WriteToBuffer(IBuffer* buffer) const;
    // Replaces every camera with the saved ones; false (with what was read so far kept) when the
    // saved data is damaged.
    bool ReadFromBuffer(IBuffer* buffer);

    CInstance* GetScriptInstance() const { return m_scriptInstance; }
    int32_t GetCapacity() const { return m_capacity; }
    CCamera* GetSlot(int32_t slot) const { return slot >= 0 && slot < m_capacity ? m_cameras[slot] : nullptr; }
    CCamera* GetViewCamera(int32_t slot) const { return slot >= 0 && slot < 9 ? m_viewCameras[slot] : nullptr; }
    int32_t GetLastHit() const { return m_lastHit; }

  private:
    // The table camera with the id (last-hit slot, then a scan), no view-camera slots.
    CCamera* FindInTable(int32_t id);
    int32_t FreeSlot();
    void DestroySlot(int32_t slot);
    bool Grow(int32_t capacity);
    void SetScriptInstance(CInstance* instance);

    CCamera* m_activeCamera = nullptr;
    CInstance* m_scriptInstance = nullptr;
    CCamera** m_cameras = nullptr;
    CCamera* m_viewCameras[9] = {};
    int32_t m_capacity = 0;
    int32_t m_firstSearch = 0;
    int32_t m_lastHit = -1;
};

extern CCameraManager g_CameraManager;
// The id camera_get_default answers and view-camera slot 0 takes; -1 none.
extern int32_t g_DefaultCameraId;
// Room drawing's: at game load, makes the default camera and keeps its id in g_DefaultCameraId.
void Camera_InitDefault();
// The camera scripts' self and other, rooted by the collector while a room exists.
extern CInstance* g_CameraSelfInstance;

// Whether the active camera is one that is not simple 2-D (tiling and culling then stay off).
bool Camera_ActiveIsNotSimple2D();

// Skeleton files: the bytes up to the first 0 are an atlas text, the rest a skeleton JSON text; what
// loads is posed, animated forward and back, bounded and clipped.
#include <cstring>
#include <vector>

#include "Fuzz.h"
#include "Files/Animation/Skeleton/Skeleton_Kit.h"

// Loads the atlas first, because the JSON reader is created on it, then builds a skeleton from the
// data read. Up to four animations drive that skeleton through fixed time steps, and the pose left
// by the last one is what the clipping pass works on.
FUZZ_TARGET(Skeleton)
{
    FuzzQuiet quiet;
    const char* text = reinterpret_cast<const char*>(data);
    const void* zero = memchr(data, 0, size);
    const size_t atlasLength = zero != nullptr ? size_t(static_cast<const uint8_t*>(zero) - data) : size;
    sk::Atlas* atlas = sk::Atlas_Create(text, int32_t(atlasLength), "");
    sk::SkeletonJson* json = sk::SkeletonJson_Create(atlas);
    // Skips the 0 byte itself: with 10 bytes and the 0 at index 3, the atlas has 3 and the JSON
    // the last 6. Without a 0 the JSON is empty and its pointer sits at the end.
    const size_t rest = atlasLength < size ? size - atlasLength - 1 : 0;
    sk::SkeletonData* skeletonData =
        sk::SkeletonJson_ReadSkeletonData(json, text + (size - rest), int32_t(rest));
    if (sk::Skeleton* skeleton = sk::Skeleton_Create(skeletonData))
    {
        sk::AnimationStateData* stateData = sk::AnimationStateData_Create(skeletonData);
        sk::AnimationState* state = sk::AnimationState_Create(stateData);
        sk::SkeletonBounds bounds;
        sk::SkeletonClipping clipping;
        for (size_t a = 0; a < skeletonData->animations.size() && a < 4; ++a)
        {
            state->SetAnimation(int32_t(a), &skeletonData->animations[a], a % 2 == 0);
            for (float step : {0.1f, 0.7f, -0.3f, 5.0f})
            {
                // The order matters: time moves, the animation sets the pose, the world transforms
                // follow from it, and only then can the bounds be taken.
                state->Update(step);
                state->Apply(skeleton);
                skeleton->UpdateWorldTransform();
                bounds.Update(*skeleton, true);
                bounds.ContainsPoint(1, 1);
                bounds.IntersectsSegment(-10, -10, 10, 10);
            }
        }
        for (const sk::Slot& slot : skeleton->slots)
        {
            const sk::Attachment* at = slot.attachment;
            if (at == nullptr) continue;
            // Clipping begun by one slot can stay active for later ones, so a mesh is cut only
            // when an earlier slot started it.
            if (at->type == sk::ATTACHMENT_CLIPPING) clipping.ClipStart(*skeleton, slot, at);
            if (at->type == sk::ATTACHMENT_MESH && clipping.IsClipping())
            {
                std::vector<float> world(at->vertices.size());
                sk::VertexAttachment_ComputeWorldVertices(at, skeleton->bones[size_t(slot.bone)], world.data());
                clipping.ClipTriangles(world.data(), at->triangles.data(), int32_t(at->triangles.size() / 3),
                                       at->uvs.data());
            }
            clipping.ClipEnd(slot);
        }
        sk::AnimationState_Dispose(state);
        sk::AnimationStateData_Dispose(stateData);
        sk::Skeleton_Dispose(skeleton);
    }
    // Runs even when no skeleton was made; what was built last goes first, the atlas at the end.
    sk::SkeletonData_Dispose(skeletonData);
    sk::SkeletonJson_Dispose(json);
    sk::Atlas_Dispose(atlas);
    return 0;
}

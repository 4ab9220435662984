// Track evaluation nodes: the drawn state of one track of a playing sequence instance (transform,
// colours, sound and text parameters), in a tree that mirrors the track tree.
#pragma once

#include <cstdint>

#include "Files/TimeLine/TimeLine_SequenceBase.h"

class CSequenceBaseTrack;
class CSequence;

enum TrackEvalValueFlag : uint8_t
{
    EVAL_XORIGIN_SET = 1,
    EVAL_YORIGIN_SET = 2,
    EVAL_IMAGE_SPEED_SET = 4,
    EVAL_IMAGE_INDEX_SET = 8,
};

class TrackEvalNode : public CSequenceBaseClass
{
  public:
    TrackEvalNode();
    explicit TrackEvalNode(TrackEvalNode* parent);

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    // T(-origin) · S(scale) · Rz(rotation) · T(position), row-vector order.
    void BuildMatrix();

    CSequenceBaseTrack* m_track = nullptr;
    float m_matrix[16] = {};
    float m_lastEvaluatedHead = -1.0f;
    uint8_t m_valueFlags = 0;
    uint32_t m_heldParams = 0;
    uint32_t m_evaluatedParams = 0;
    float m_posx = 0.0f, m_posy = 0.0f;
    float m_rotation = 0.0f;
    float m_scalex = 1.0f, m_scaley = 1.0f;
    float m_colourMultiply[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // red, green, blue, alpha
    float m_colourAdd[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float m_xorigin = 0.0f, m_yorigin = 0.0f;
    float m_gain = 1.0f, m_pitch = 1.0f, m_falloff = 0.0f;
    float m_imageindex = 0.0f, m_imagespeed = 1.0f;
    float m_speedImageIndex = 0.0f;
    int32_t m_spriteIndex = 0;
    int32_t m_emitterIndex = 0;
    int32_t m_soundIndex = 0;
    int32_t m_instanceID = 0;
    CSequence* m_sequence = nullptr;
    int32_t m_sequenceID = 0;
    float m_frameSizeX = 0.0f, m_frameSizeY = 0.0f;
    float m_characterSpacing = 0.0f, m_lineSpacing = 0.0f, m_paragraphSpacing = 0.0f;
    TrackEvalNode* m_nextSibling = nullptr;
    TrackEvalNode* m_parent = nullptr;
    TrackEvalNode* m_activeTracks = nullptr;
};

// The parameter sub-tracks of a track evaluated into its node; incoming holds the parameters the
// parent neither evaluated nor holds.
void SequenceTrack_EvaluateParameterTracks(CSequenceBaseTrack* track, TrackEvalNode* node, uint32_t incoming,
                                           float head, float length);

// The script-visible rows of "SequenceEvalNode", in their registered order.
extern const ClassAccessorRow g_TrackEvalNodeRows[31];

// Sequence elements drawn: the tracks of the playing sequence walked with their evaluation nodes,
// transforms composed on the world matrix, sprites, text, nested sequences, the instances a sequence
// made and clip masks through the stencil.
#pragma once

#include <cstdint>

#include "Files/Room/Room_Layers.h"

class CSequence;
class CSequenceBaseTrack;
class TrackEvalNode;

// What every level of the walk shares.
struct SequenceDrawContext
{
    const float* area;
    const CLayer* layer;
    const CLayerSequenceElement* element;
};

void Layer_DrawSequence(const float* area, const CLayer* layer, const CLayerSequenceElement* element);
void Seq_DrawSequence(const SequenceDrawContext& context, TrackEvalNode* node, CSequence* sequence, bool nested,
                      float head, float lastHead, float direction);
void Seq_DrawTracks(const SequenceDrawContext& context, TrackEvalNode* node, CSequenceBaseTrack* tracks,
                    CSequence* sequence, float head, float lastHead, float direction);

// Clip levels open now (0 between elements).
int32_t Seq_ClipDepth();

// Test kit: a game rich in sequences, for the damage sweep, the fuzz seeds and the end-to-end run.
#pragma once

#include "kit/Kit_Game.h"

namespace kit
{
// Adds a sprite made from a sequence (its two tracks take ids 0 and 1 in a fresh process), three
// SEQN slots (the second empty) with nested, linked, tagged and curved tracks of every type, keys
// of every kind, message and moment keys and event functions, two ACRV curves, asset tags and the
// script "scr_seq_step" the events name.
void AddRichSequences(GameBuilder& g);

// Where the first sequence's first track record starts in a file built with AddRichSequences
// alone in SEQN (an absolute offset).
uint32_t RichSequencesFirstTrack(const Bytes& file);
} // namespace kit

/*
 * Fills a GameBuilder with sequences, curves and tags that cover ordinary and odd cases, and finds
 * the first track record in the built file. Small helpers return keyframes and tracks as values,
 * and AddRichSequences nests them from the inside out, because the containers take copies. The
 * order of the tracks fixes the ids their links use, and the head and message of the first
 * sequence fix the distance RichSequencesFirstTrack adds, so a change to one needs a change to the
 * other.
 */
#include "kit/Kit_Sequences.h"

#include <cstring>

namespace kit
{
namespace
{
// Spreads the points evenly from 0 to 1: three points give 0, 0.5 and 1 with values 0, 3 and 6. A
// single point divides by 1 instead of 0. The second channel is a copy of the first without its
// name.
AnimCurveInfo Curve(const std::string& name, int32_t type, int points)
{
    AnimCurveInfo c;
    c.name = name;
    CurveChannelInfo ch;
    ch.name = "x";
    ch.type = type;
    ch.iterations = 4;
    for (int p = 0; p < points; ++p)
        ch.points.push_back({float(p) / float(points > 1 ? points - 1 : 1), float(p * 3), -0.1f, 0, 0.1f, 0});
    c.channels = {ch, ch};
    c.channels[1].name = "";
    return c;
}

KeyframeInfo Key(float frame, std::vector<KeyInfo> keys, float length = 1, uint32_t stretch = 0)
{
    KeyframeInfo k;
    k.frame = frame;
    k.length = length;
    k.stretch = stretch;
    k.keys = std::move(keys);
    return k;
}

TrackInfo Track(const std::string& type, const std::string& name, std::vector<KeyframeInfo> keys = {})
{
    TrackInfo t;
    t.type = type;
    t.name = name;
    t.keyframes = std::move(keys);
    return t;
}

TrackInfo Parameter(const std::string& type, int32_t subType, std::vector<KeyframeInfo> keys)
{
    TrackInfo t = Track(type, "param" + std::to_string(subType), std::move(keys));
    t.subType = subType;
    t.interpolation = 1;
    return t;
}

// Copies the bytes, since the offset need not be aligned. With fewer than four bytes left at the
// offset the result is 0.
uint32_t Read32(const Bytes& b, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= b.size()) memcpy(&v, b.data() + at, 4);
    return v;
}
} // namespace

void AddRichSequences(GameBuilder& g)
{
    GameSetup& s = g.setup;
    const int step = g.Code("gml_Script_scr_seq_step", "push.d 1\nconv.d.v\nret.v\n");
    // The events below refer to this script by its name alone, so the spellings must agree.
    s.scripts.push_back(ScriptInfo{"scr_seq_step", step, false, false});

    // The sprite's own sequence: a graphic track (id 0) with a rotation track (id 1).
    SpriteInfo sprite;
    sprite.name = "spr_sequenced";
    sprite.recordVersion = 2;
    sprite.hasSequence = true;
    sprite.sequence.name = "spr_sequenced_seq";
    TrackInfo frames = Track("GraphicTrack", "frames", {Key(0, {GraphicKey(0, 0)}, 30, 1)});
    frames.tracks = {Parameter("RealTrack", 8, {Key(0, {RealKey(0, 0)}), Key(30, {RealKey(0, 90)})})};
    sprite.sequence.tracks = {frames};
    s.sprites.push_back(sprite);

    SequenceInfo rich;
    rich.name = "seq_rich";
    rich.loopmode = 1;
    rich.length = 60;
    EventKeyframeInfo message;
    // Starts just short of the sequence's length of 60 and, lasting 5, reaches past its end.
    message.frame = 59.9999f;
    message.length = 5;
    message.messages = {MessageKeyInfo{0, {"ping", ""}}};
    rich.messages = {message};
    // Id 2: links to itself; the chain ends there.
    TrackInfo self = Track("GraphicTrack", "self", {Key(1, {GraphicKey(0, 0)})});
    self.tags = {{0, 2}};
    TrackInfo gfx = Track("GraphicTrack", "gfx", {Key(0, {GraphicKey(0, 0), GraphicKey(1, -1)}, 10, 1)});
    gfx.tracks = {
        Parameter("RealTrack", 14, {Key(0, {RealKey(0, 1), RealKey(1, 2)}, 1, 1),
                                    Key(20, {WithCurve(RealKey(0, 0), Curve("", 1, 3))}, 10, 0)}),
        Parameter("ColourTrack", 10, {Key(0, {ColourKey(0, 0xFF00FF00u)}), Key(5, {ColourKey(0, 0, 0)}),
                                      Key(9, {WithCurve(ColourKey(0, 0), Curve("", 2, 4))})}),
        Parameter("RealTrack", 17, {Key(0, {RealKey(0, 0.5f, 1)}, 1, 1)}),
    };
    gfx.tracks[2].applyOnce = 1;
    TrackInfo clip = Track("ClipMaskTrack", "clip");
    clip.tracks = {Track("ClipMask_Mask", "mask"), Track("ClipMask_Subject", "subject")};
    clip.tracks[0].subType = 12;
    clip.tracks[1].subType = 13;
    TrackInfo group = Track("GroupTrack", "group");
    group.tags = {{1, 0}, {2, 0}, {7, 0}};
    group.curves = {EmbeddedCurveInfo{"LCAnimCurve", Curve("", 0, 2)}, EmbeddedCurveInfo{"", {}}};
    TrackInfo linked = Track("GraphicTrack", "linked", {Key(3, {GraphicKey(0, 0)})});
    linked.tags = {{0, 100000}, {0, 3}}; // the later link (to "gfx") replaces the earlier
    TrackInfo forward = Track("SpriteFramesTrack", "forward", {Key(0, {SpriteFramesKey(0, 2)}, 4)});
    forward.tags = {{0, 99999}};
    group.tracks = {linked, forward};
    // The vector copies its tracks, so their links and children must be set before this point.
    // After the sprite's ids 0 and 1, self takes 2 and gfx takes 3, which the links above rely on;
    // a track put in front of them would shift both.
    rich.tracks = {
        self,
        gfx,
        Track("AudioTrack", "audio", {Key(0, {AudioKey(0, 0, 0, 1)}, 60)}),
        Track("BoolTrack", "bool", {Key(0, {BoolKey(0, 0x101)}), Key(2, {BoolKey(0, 0x100)})}),
        Track("StringTrack", "string", {Key(0, {StringKey(0, "hello"), StringKey(1, "")})}),
        Track("SequenceTrack", "nested", {Key(0, {SequenceKey(0, 2)}, 30), Key(30, {SequenceKey(0, 0)}, 30)}),
        Track("SpriteFramesTrack", "spriteframes", {Key(0, {SpriteFramesKey(0, 0)}, 5), Key(5, {SpriteFramesKey(0, 1)})}),
        Track("InstanceTrack", "instance", {Key(0, {InstanceKey(0, 0)}, 60)}),
        Track("TextTrack", "text", {Key(0, {TextKey(0, "words", 1, 0x0101, -1)}), Key(1, {TextKey(0, "", 2, 0, 0)})}),
        clip,
        group,
        Track("GraphicTrack", "twice", {Key(3, {GraphicKey(0, 0)}), Key(3, {GraphicKey(0, 0)})}),
    };
    // The first three name the script added above, the fourth one that this builder does not add,
    // and the last has no name.
    rich.functions = {{3, "scr_seq_step"}, {-1, "scr_seq_step"}, {9, "scr_seq_step"}, {5, "no_such_script"}, {0, ""}};
    EventKeyframeInfo moment;
    moment.frame = 10;
    moment.moments = {MomentKeyInfo{0, 1, "scr_seq_step"}};
    EventKeyframeInfo empty;
    empty.frame = 20;
    empty.moments = {MomentKeyInfo{0, 0, ""}};
    EventKeyframeInfo unknown;
    unknown.frame = 30;
    unknown.moments = {MomentKeyInfo{1, 2, "no_such_script"}};
    rich.moments = {moment, empty, unknown};

    SequenceInfo hole;
    hole.empty = true;
    SequenceInfo nested;
    nested.name = "seq_nested";
    nested.length = 30;
    nested.tracks = {Track("InstanceTrack", "inner", {Key(0, {InstanceKey(0, 0)}, 30)})};
    // The hole keeps its slot, so seq_nested has index 2. seq_rich must stay first, because
    // RichSequencesFirstTrack follows the first record offset.
    s.sequences = {rich, hole, nested};
    s.curves = {Curve("curve_linear", 0, 2), Curve("curve_bezier", 2, 3)};
    s.hasTags = true;
    s.tags.names = {"hero", "level"};
    // The key's top byte holds one number and the 24 bits below it another: 11 << 24 | 0 is
    // 0x0B000000. The empty tag is not among the names.
    s.tags.assets = {{1 << 24 | 0, {"hero", "level"}}, {11 << 24 | 0, {"level", ""}}};
}

uint32_t RichSequencesFirstTrack(const Bytes& file)
{
    for (size_t at = 8; at + 8 <= file.size();)
    {
        const uint32_t length = Read32(file, at + 4);
        if (Read32(file, at) == Tag("SEQN"))
        {
            // Eight bytes of chunk header and eight more come before the first record offset,
            // which counts from the start of the file.
            const uint32_t record = Read32(file, at + 8 + 8);
            // The head (36 bytes with the message count), one message keyframe of one channel of
            // two events (20 + 8 + 8), then the track count.
            return record + 36 + 36 + 4;
        }
        // Steps over tag, length word and body; the 64-bit sum keeps 8 + length from wrapping.
        at += 8 + uint64_t(length);
    }
    return 0;
}
} // namespace kit

// The engine's own software mixer, offered as AL/ALC-style calls with the usual enumeration values.
// Sources and buffers are named by integers from 1; every AL call works on the one current context.
#pragma once

#include <cstdint>

// Both types are only declared here, so a caller can hold and pass pointers to them but cannot
// create, copy or delete one directly. Devices come from alcOpenDevice or alcCaptureOpenDevice and
// contexts from alcCreateContext; each goes back through the matching close or destroy call.
struct ALCdevice_struct;
struct MixerContext;

// Errors.
constexpr int32_t AL_NO_ERROR = 0;
// All of these are plain int32_t constants, not enum types, so the compiler accepts a format where
// a parameter or a state is expected. Being constexpr, they have internal linkage, and many source
// files can include the header without clashing definitions.
constexpr int32_t AL_INVALID_NAME = 0xA001;
constexpr int32_t AL_INVALID_ENUM = 0xA002;
constexpr int32_t AL_INVALID_VALUE = 0xA003;

// Zero also equals AL_NO_ERROR, so only the call that produced the value tells which reading
// applies.
constexpr int32_t AL_NONE = 0;
constexpr int32_t AL_FALSE = 0;
constexpr int32_t AL_TRUE = 1;

// Formats.
constexpr int32_t AL_FORMAT_MONO8 = 0x1100;
constexpr int32_t AL_FORMAT_MONO16 = 0x1101;
constexpr int32_t AL_FORMAT_STEREO8 = 0x1102;
constexpr int32_t AL_FORMAT_STEREO16 = 0x1103;
constexpr int32_t AL_FORMAT_MONO_FLOAT32 = 0x10010;
constexpr int32_t AL_FORMAT_STEREO_FLOAT32 = 0x10011;
constexpr int32_t AL_FORMAT_MONO_DOUBLE_EXT = 0x10012;
constexpr int32_t AL_FORMAT_STEREO_DOUBLE_EXT = 0x10013;
// Quad sound has two sets of numbers: 0x10004 here and 0x1204 below both stand for 8-bit quad
// samples, so code that switches on the format needs a case for each.
constexpr int32_t AL_FORMAT_QUAD8_LOKI = 0x10004;
constexpr int32_t AL_FORMAT_QUAD16_LOKI = 0x10005;
// From here the values run in threes, 8, 16 and 32 bits for one speaker layout: 0x1204 to 0x1206
// for quad, 0x1207 to 0x1209 for rear, and so on up to 0x1212.
constexpr int32_t AL_FORMAT_QUAD8 = 0x1204;
constexpr int32_t AL_FORMAT_QUAD16 = 0x1205;
constexpr int32_t AL_FORMAT_QUAD32 = 0x1206;
constexpr int32_t AL_FORMAT_REAR8 = 0x1207;
constexpr int32_t AL_FORMAT_REAR16 = 0x1208;
constexpr int32_t AL_FORMAT_REAR32 = 0x1209;
constexpr int32_t AL_FORMAT_51CHN8 = 0x120A;
constexpr int32_t AL_FORMAT_51CHN16 = 0x120B;
constexpr int32_t AL_FORMAT_51CHN32 = 0x120C;
constexpr int32_t AL_FORMAT_61CHN8 = 0x120D;
constexpr int32_t AL_FORMAT_61CHN16 = 0x120E;
constexpr int32_t AL_FORMAT_61CHN32 = 0x120F;
constexpr int32_t AL_FORMAT_71CHN8 = 0x1210;
constexpr int32_t AL_FORMAT_71CHN16 = 0x1211;
constexpr int32_t AL_FORMAT_71CHN32 = 0x1212;

// Buffer parameters.
constexpr int32_t AL_FREQUENCY = 0x2001;
constexpr int32_t AL_BITS = 0x2002;
constexpr int32_t AL_CHANNELS = 0x2003;
constexpr int32_t AL_SIZE = 0x2004;

// Source parameters.
constexpr int32_t AL_SOURCE_RELATIVE = 0x202;
constexpr int32_t AL_CONE_INNER_ANGLE = 0x1001;
constexpr int32_t AL_CONE_OUTER_ANGLE = 0x1002;
constexpr int32_t AL_PITCH = 0x1003;
constexpr int32_t AL_POSITION = 0x1004;
constexpr int32_t AL_DIRECTION = 0x1005;
constexpr int32_t AL_VELOCITY = 0x1006;
constexpr int32_t AL_LOOPING = 0x1007;
constexpr int32_t AL_BUFFER = 0x1009;
constexpr int32_t AL_GAIN = 0x100A;
constexpr int32_t AL_MIN_GAIN = 0x100D;
constexpr int32_t AL_MAX_GAIN = 0x100E;
constexpr int32_t AL_ORIENTATION = 0x100F;
constexpr int32_t AL_SOURCE_STATE = 0x1010;
constexpr int32_t AL_BUFFERS_QUEUED = 0x1015;
// By the AL convention this counts the queued buffers that playback has already passed, which are
// the ones alSourceUnqueueBuffers can take back.
constexpr int32_t AL_BUFFERS_PROCESSED = 0x1016;
constexpr int32_t AL_REFERENCE_DISTANCE = 0x1020;
constexpr int32_t AL_ROLLOFF_FACTOR = 0x1021;
constexpr int32_t AL_CONE_OUTER_GAIN = 0x1022;
constexpr int32_t AL_MAX_DISTANCE = 0x1023;
// The next three express one playback position in different units. In 16-bit stereo a sample frame
// takes 4 bytes, so at 44100 Hz one second is sample offset 44100 and byte offset 176400.
constexpr int32_t AL_SEC_OFFSET = 0x1024;
constexpr int32_t AL_SAMPLE_OFFSET = 0x1025;
constexpr int32_t AL_BYTE_OFFSET = 0x1026;
constexpr int32_t AL_SOURCE_TYPE = 0x1027;
constexpr int32_t AL_UNDETERMINED = 0x1030;
constexpr int32_t AL_DOPPLER_FACTOR = 0xC000;
constexpr int32_t AL_DISTANCE_MODEL = 0xD000;
constexpr int32_t AL_SOURCE_NONSPATIAL = 0xE000;

// Source states.
constexpr int32_t AL_INITIAL = 0x1011;
// The states fill the gap between AL_SOURCE_STATE (0x1010) and AL_BUFFERS_QUEUED (0x1015), so no
// state shares its number with a source parameter.
constexpr int32_t AL_PLAYING = 0x1012;
constexpr int32_t AL_PAUSED = 0x1013;
constexpr int32_t AL_STOPPED = 0x1014;

// Distance models; the last two are the mixer's own and fade to silence at the maximum distance.
constexpr int32_t AL_INVERSE_DISTANCE = 0xD001;
// Each clamped model is one above its plain form. Clamping holds the distance between the
// reference and the maximum before the formula runs: with a reference of 100, a source at 20 is as
// loud as one at 100.
constexpr int32_t AL_INVERSE_DISTANCE_CLAMPED = 0xD002;
constexpr int32_t AL_LINEAR_DISTANCE = 0xD003;
constexpr int32_t AL_LINEAR_DISTANCE_CLAMPED = 0xD004;
constexpr int32_t AL_EXPONENT_DISTANCE = 0xD005;
constexpr int32_t AL_EXPONENT_DISTANCE_CLAMPED = 0xD006;
constexpr int32_t AL_INVERSE_DISTANCE_FADED = 0xD007;
constexpr int32_t AL_EXPONENT_DISTANCE_FADED = 0xD008;

// Device side.
constexpr int32_t ALC_DEVICE_SPECIFIER = 0x1005;
// Device-side numbers are a separate set from the AL ones: ALC_DEVICE_SPECIFIER and AL_DIRECTION
// are both 0x1005, so a value has meaning only together with the family of call it is passed to.
constexpr int32_t ALC_CAPTURE_DEVICE_SPECIFIER = 0x310;
constexpr int32_t ALC_CAPTURE_SAMPLES = 0x312;

// AL operations (each holds the current context's "ALC" lock).
int32_t alGetError();
void alGenBuffers(int32_t count, uint32_t* names);
void alDeleteBuffers(int32_t count, const uint32_t* names);
bool alIsBuffer(uint32_t name);
void alBufferData(uint32_t name, int32_t format, const void* data, int32_t size, int32_t frequency);
void alGetBufferi(uint32_t name, int32_t parameter, int32_t* value);
void alBufferOwnData(uint32_t name);
void alBufferSetName(uint32_t name, const char* text);

void alGenSources(int32_t count, uint32_t* names);
void alDeleteSources(int32_t count, const uint32_t* names);
void alSourcePlay(uint32_t name);
void alSourcePlayv(int32_t count, const uint32_t* names);
void alSourcePause(uint32_t name);
void alSourceStop(uint32_t name);
void alSourcei(uint32_t name, int32_t parameter, int32_t value);
void alSourcef(uint32_t name, int32_t parameter, float value);
void alSource3f(uint32_t name, int32_t parameter, float x, float y, float z);
void alGetSourcei(uint32_t name, int32_t parameter, int32_t* value);
void alGetSourcef(uint32_t name, int32_t parameter, float* value);
void alSourceQueueBuffers(uint32_t name, int32_t count, const uint32_t* buffers);
// This call writes to its array, unlike alSourceQueueBuffers, which reads a const one; the caller
// provides room for count names.
void alSourceUnqueueBuffers(uint32_t name, int32_t count, uint32_t* buffers);
void alSourceListenerMask(uint32_t name, uint32_t mask);

void alListener3f(int32_t parameter, float x, float y, float z);
void alListenerfv(int32_t parameter, const float* values);
void alListenerMask(uint32_t mask);
void alDistanceModel(int32_t model);

// ALC operations (devices; no context lock).
ALCdevice_struct* alcOpenDevice(const char* name);
bool alcCloseDevice(ALCdevice_struct* device);
MixerContext* alcCreateContext(ALCdevice_struct* device, const int32_t* attributes);
// The AL calls take no context argument, so this choice decides whose sources and listener they
// act on.
bool alcMakeContextCurrent(MixerContext* context);
MixerContext* alcGetCurrentContext();
void alcDestroyContext(MixerContext* context);
ALCdevice_struct* alcGetContextsDevice(MixerContext* context);
int32_t alcGetError(ALCdevice_struct* device);
const char* alcGetString(ALCdevice_struct* device, int32_t parameter);
void alcGetIntegerv(ALCdevice_struct* device, int32_t parameter, int32_t size, int32_t* values);
ALCdevice_struct* alcCaptureOpenDevice(const char* name, uint32_t frequency, int32_t format, int32_t bufferSize);
bool alcCaptureCloseDevice(ALCdevice_struct* device);
void alcCaptureStart(ALCdevice_struct* device);
void alcCaptureStop(ALCdevice_struct* device);
void alcCaptureSamples(ALCdevice_struct* device, void* buffer, int32_t samples);

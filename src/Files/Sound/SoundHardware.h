// The legacy sound layer. Only its start-up is used: it brings the mixer up through the toolkit.
#pragma once

class SoundHardware
{
  public:
    SoundHardware() = default;
    bool Init();
    float MasterVolume() const { return m_masterVolume; }

  private:
    float m_masterVolume = 1.0f;
};

// Whether Init has run past the "-noaudio" test, and the current music file's name (none after Init).
bool SoundHardware_IsInitialised();
const char* SoundHardware_MusicName();

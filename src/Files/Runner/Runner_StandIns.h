// Operations that reading the game data calls, until their subsystems land.
#pragma once

class IniFile;

void IO_ReadOptions(IniFile* ini);

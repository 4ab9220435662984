// The saved-game record of an instance: checking one without reading it into the game.
#pragma once

#include <string>

class IBuffer;

// Reads one record past the seek without touching any instance: false, with the reason, when the
// record is cut short or names an object, sprite or variable that does not exist. Values are
// decoded and dropped.
bool Instance_CheckRecord(IBuffer* buffer, std::string* why);

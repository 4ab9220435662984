// The room block of a saved game: checking one without reading it into the game.
#pragma once

#include <string>

class IBuffer;

// Reads one room block past the seek and changes nothing: false, with the reason, when it is cut
// short, holds a count that cannot fit, a layer id twice, or names an object or sprite that does
// not exist.
bool Room_CheckBlock(IBuffer* buffer, std::string* why);

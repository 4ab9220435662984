// Test kit: a whole game from objects, events and rooms whose code is assembled text, for the
// end-to-end tests and the demo game.
#pragma once

#include <string>
#include <vector>

#include "kit/Kit_Assembler.h"
#include "kit/Kit_GameData.h"

namespace kit
{
class GameBuilder
{
  public:
    GameSetup setup;

    // Assembles a code entry (strings pooled); returns its index. Aborts on an assembly error.
    int Code(const std::string& name, const std::string& text, uint16_t locals = 0);
    // Code that writes each text with show_debug_message, then runs `more` (assembly text).
    int Say(const std::string& name, const std::vector<std::string>& texts, const std::string& more = "");
    // Adds an object; returns its index.
    int Object(const std::string& name, bool persistent = false, int32_t parent = -1);
    // Gives an object an event whose code is `code` (an entry index).
    void Event(int object, int32_t type, int32_t subtype, int code);
    // Adds a room; returns its index (the room order follows the rooms unless set).
    int Room(RoomInfo room);
    // An instance of an object in a room.
    RoomInstanceInfo& Place(int room, int object, int32_t x = 0, int32_t y = 0);

    Bytes Build();

  private:
    CodeLinks m_links;
    StringPool m_pool;
};

// Assembled code (the interpreter's numbering) written in the older bytecode's opcodes, which the
// loader renumbers back; GameBuilder does it for games of bytecode 14 and below.
void ToOlderNumbering(Bytes& code);

// Assembly of a show_debug_message call with a pushed text (no trailing newline needed).
std::string SayText(const std::string& text);
} // namespace kit

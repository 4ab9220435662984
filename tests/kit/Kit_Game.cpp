#include "kit/Kit_Game.h"

#include <cstdio>
#include <cstdlib>

namespace kit
{
std::string SayText(const std::string& text)
{
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
}

int GameBuilder::Code(const std::string& name, const std::string& text)
{
    AssemblerNames names;
    names.string = m_pool.Resolver();
    const Program program = Asm(text, names);
    CodeEntry entry;
    entry.name = name;
    return m_links.AddEntry(setup.code, entry, program);
}

int GameBuilder::Say(const std::string& name, const std::vector<std::string>& texts, const std::string& more)
{
    std::string text;
    for (const std::string& t : texts)
        text += SayText(t);
    text += more;
    return Code(name, text);
}

int GameBuilder::Object(const std::string& name, bool persistent, int32_t parent)
{
    ObjectInfo o;
    o.name = name;
    o.persistent = persistent;
    o.parent = parent;
    setup.objects.push_back(o);
    return int(setup.objects.size()) - 1;
}

void GameBuilder::Event(int object, int32_t type, int32_t subtype, int code)
{
    setup.objects.at(size_t(object)).events.push_back(ObjectEventInfo{type, subtype, code});
}

int GameBuilder::Room(RoomInfo room)
{
    setup.rooms.push_back(std::move(room));
    return int(setup.rooms.size()) - 1;
}

RoomInstanceInfo& GameBuilder::Place(int room, int object, int32_t x, int32_t y)
{
    RoomInstanceInfo i;
    i.object = object;
    i.x = x;
    i.y = y;
    std::vector<RoomInstanceInfo>& list = setup.rooms.at(size_t(room)).instances;
    list.push_back(i);
    return list.back();
}

Bytes GameBuilder::Build()
{
    m_links.Flush(setup.code);
    return BuildGame(setup, m_pool);
}
} // namespace kit

// The JSON tokenizer, over the whole bytes and as a 0-ended script text; a parsed value is written back.
#include <string>

#include "Fuzz.h"
#include "Files/Support/Support_JSON.h"

FUZZ_TARGET(JSON)
{
    FuzzQuiet quiet;
    // Whole, as a script text (stops at a 0 byte), and written back out when it parsed.
    json_tokener* tok = json_tokener_new();
    json_object* o = json_tokener_parse_ex(tok, reinterpret_cast<const char*>(data), int(size));
    if (o != nullptr) json_object_to_json_string(o);
    json_object_put(o);
    json_tokener_free(tok);
    const std::string text(reinterpret_cast<const char*>(data), size);
    json_object* p = json_tokener_parse(text.c_str());
    if (!json_is_error(p)) json_object_put(p);
    return 0;
}

// JSON between script values or ds_map/ds_list trees and the engine's JSON values, with 64-bit
// integers kept exact through the tagged text "@i64@<hex>$i64$".
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"

struct json_object;
class CDS_Map;
class CDS_List;

// Containers nest no deeper than the tokenizer reads back (its 128 levels hold the innermost
// value too); deeper ones are written as null.
constexpr int32_t kJsonMaxNesting = 127;

json_object* Json_FromValue(const RValue* value);
json_object* Json_FromDsMap(CDS_Map* map);
json_object* Json_FromDsList(CDS_List* list);
json_object* Json_FromArray(const RValue* arrayValue);

// result must hold nothing (it is overwritten).
void Json_ToValue(json_object* json, RValue* result);
void Json_ToDsValue(json_object* json, RValue* result);
void DsMap_FillFromJson(json_object* json, CDS_Map* map);
void DsList_FillFromJson(json_object* json, const char* member, CDS_List* list);
int32_t DsMap_NewFromJson(json_object* json);
int32_t DsList_NewFromJson(json_object* json, const char* member);
int32_t DsList_NewFromJsonText(const char* text, const char* member);

// A live map's JSON text replaces *text (the old block freed; a memory-manager block).
void DsMap_ToJsonText(int32_t mapId, char** text);
// -1 on a parse error; a new map's id for a negative id, else the map of that id filled and -1.
int32_t DsMap_FromJsonText(const char* text, int32_t mapId);

// Skips white space stepping by step bytes, at most count steps; the new position.
const char* Text_SkipSpace(const char* text, int32_t step, int32_t count);

#define JSON_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
JSON_BUILTIN(F_JsonEncode);
JSON_BUILTIN(F_JsonDecode);
JSON_BUILTIN(F_JsonStringify);
JSON_BUILTIN(F_JsonParse);
JSON_BUILTIN(F_LoadCsv);
JSON_BUILTIN(F_ZipUnzip);
#undef JSON_BUILTIN

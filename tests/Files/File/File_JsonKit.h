// Helpers of the JSON, CSV, zip and secure-map tests: a collector for script values, and canonical
// texts of ds_map trees and script values that tables compare against.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "File_TestKit.h"
#include "kit/Kit_Values.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Support/Support_DS_Grid.h"
#include "Files/Support/Support_Data_Structures.h"

namespace jsonkit
{
inline std::string Num(double d)
{
    char b[64];
    snprintf(b, sizeof b, "%.17g", d);
    return b;
}

// Script values: r<real> s'<text>' i<int64> b<bool> null undef [..] {key:value,..} (keys sorted).
inline std::string Value(const RValue* v)
{
    switch (v->kind & KIND_MASK)
    {
    case VALUE_REAL: return "r" + Num(v->val);
    case VALUE_STRING: return "s'" + std::string(v->pRefString != nullptr ? v->pRefString->Get() : "") + "'";
    case VALUE_INT64: return "i" + std::to_string(v->v64);
    case VALUE_INT32: return "i" + std::to_string(v->v32);
    case VALUE_BOOL: return "b" + Num(v->val);
    case VALUE_PTR: return v->ptr == nullptr ? "null" : "ptr";
    case VALUE_UNDEFINED: return "undef";
    case VALUE_ARRAY:
    {
        std::string out = "[";
        for (int32_t i = 0; v->pArray != nullptr && i < v->pArray->m_length; ++i)
            out += (i ? "," : "") + Value(&v->pArray->m_pArray[i]);
        return out + "]";
    }
    case VALUE_OBJECT:
    {
        std::vector<std::pair<std::string, std::string>> members;
        if (v->pObj != nullptr && v->pObj->m_propertyMap != nullptr)
            for (auto& e : *v->pObj->m_propertyMap)
                if ((e.value->kind & KIND_MASK) != VALUE_UNSET)
                {
                    const char* name = VarNames_NameOf(e.key);
                    members.emplace_back(name != nullptr ? name : "?", Value(e.value));
                }
        std::sort(members.begin(), members.end());
        std::string out = "{";
        for (size_t i = 0; i < members.size(); ++i)
            out += (i ? "," : "") + members[i].first + ":" + members[i].second;
        return out + "}";
    }
    default: return "kind" + std::to_string(v->kind & KIND_MASK);
    }
}

std::string Map(int32_t id);
std::string List(int32_t id);

// A ds_map or ds_list cell: nested containers as M{..} and L[..].
inline std::string Cell(const RValue* v)
{
    if ((v->kind & KIND_NESTED_MAP) != 0) return "M" + Map(int32_t(v->val));
    if ((v->kind & KIND_NESTED_LIST) != 0) return "L" + List(int32_t(v->val));
    return Value(v);
}

inline std::string Map(int32_t id)
{
    CDS_Map* map = g_DsMaps.Get(id);
    if (map == nullptr) return "<no map>";
    std::vector<std::pair<std::string, std::string>> members;
    map->ForEach([&](DsMapEntry* e) { members.emplace_back(Value(&e->key), Cell(&e->value)); });
    std::sort(members.begin(), members.end());
    std::string out = "{";
    for (size_t i = 0; i < members.size(); ++i)
        out += (i ? "," : "") + members[i].first + ":" + members[i].second;
    return out + "}";
}

inline std::string List(int32_t id)
{
    CDS_List* list = g_DsLists.Get(id);
    if (list == nullptr) return "<no list>";
    std::string out = "[";
    for (int32_t i = 0; i < list->Size(); ++i)
        out += (i ? "," : "") + Cell(list->At(i));
    return out + "]";
}

// A grid's cells row by row: each row's cells joined by "|", rows by "\n".
inline std::string Grid(int32_t id)
{
    CDS_Grid* grid = g_DsGrids.Get(id);
    if (grid == nullptr) return "<no grid>";
    std::string out;
    for (int32_t y = 0; y < grid->m_height; ++y)
    {
        for (int32_t x = 0; x < grid->m_width; ++x)
        {
            const RValue* c = grid->Cell(x, y);
            if (x) out += "|";
            out += (c->kind & KIND_MASK) == VALUE_STRING ? c->pRefString->Get() : "<" + Value(c) + ">";
        }
        out += "\n";
    }
    return out;
}

// The file unit's fixture with a running collector; containers are destroyed after each test.
class JsonTest : public filekit::FileTest
{
  protected:
    void SetUp() override
    {
        filekit::FileTest::SetUp();
        // Objects earlier tests made without a collector (raised errors) are freed first, not dropped.
        gckit::StopCollector();
        gckit::StartCollector(false);
    }
    void TearDown() override
    {
        DS_DestroyAll();
        gckit::StopCollector();
        filekit::FileTest::TearDown();
    }
    // A struct value, rooted until the test ends.
    static RValue Struct()
    {
        RValue v = gckit::Undefined();
        SetNewObjectValue(&v);
        PlainStructInit(v.pObj);
        AddToRootContainer(v.pObj);
        return v;
    }
    static RValue Array(std::vector<RValue> elements)
    {
        RValue v = gckit::Undefined();
        RefDynamicArrayOfRValue* a = SetNewArrayValue(&v);
        AddToRootContainer(a);
        a->Resize(int32_t(elements.size()));
        for (size_t i = 0; i < elements.size(); ++i)
            AssignValue(&a->m_pArray[i], &elements[i]);
        return v;
    }
};
} // namespace jsonkit

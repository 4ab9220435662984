// stand-in: ds_list arrives with the data-structure tables (Support_Data_Structures); until then
// lists of real and pointer values in one table, as far as the collision list built-ins need them.
#include "Files/Support/Support_DsListStandIn.h"

#include <vector>

#include "Files/Code/VM_Error.h"

#define STAND_IN __attribute__((weak))

class CDS_List
{
  public:
    std::vector<RValue> values;
};

namespace
{
std::vector<CDS_List*>& Lists()
{
    static std::vector<CDS_List*> lists;
    return lists;
}
} // namespace

STAND_IN CDS_List* DS_GetList(int32_t id)
{
    std::vector<CDS_List*>& lists = Lists();
    if (id < 0 || size_t(id) >= lists.size() || lists[size_t(id)] == nullptr)
    {
        ReportScriptError("Data structure with index does not exist.");
        return nullptr;
    }
    return lists[size_t(id)];
}

STAND_IN CDS_List* DSList_New()
{
    return new CDS_List();
}

STAND_IN void DSList_Delete(CDS_List* list)
{
    delete list;
}

// Only reals and pointers reach these lists, so a plain copy keeps them.
STAND_IN void DSList_Add(CDS_List* list, const RValue& value)
{
    list->values.push_back(value);
}

STAND_IN int32_t DSList_Size(const CDS_List* list)
{
    return int32_t(list->values.size());
}

STAND_IN RValue* DSList_At(CDS_List* list, int32_t index)
{
    if (index < 0 || size_t(index) >= list->values.size()) return nullptr;
    return &list->values[size_t(index)];
}

STAND_IN int32_t DSList_Create()
{
    Lists().push_back(new CDS_List());
    return int32_t(Lists().size()) - 1;
}

STAND_IN void DSList_DestroyAll()
{
    for (CDS_List* list : Lists()) delete list;
    Lists().clear();
}

// Drives single instructions on a value stack of their own, and whole blocks through the
// interpreter's entry in either run loop.
//
// Items are described by small records (typed items and whole values); results read back in
// one text form ("i:9", "d:3.5", "s:'ab'", "v:real:3.5", "v:string:'ab'") so that tables of
// cases compare in one line. Errors read back as "error: <message>".
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Platform/MemoryManager.h"
#include "kit/Kit_Assembler.h"

namespace vmi
{
constexpr uint32_t NO_ITEM = 0xFF;

// One stack item: a typed item (type 0-6) or, for type 5, a whole value of `kind`.
struct Item
{
    uint32_t type = NO_ITEM;
    uint32_t kind = 0;
    double d = 0;
    int64_t n = 0;
    std::string text = "";
    bool nullText = false;
};

inline Item D(double d)
{
    return Item{.type = VMT_DOUBLE, .d = d};
}
inline Item F(float f)
{
    return Item{.type = VMT_FLOAT, .d = double(f)};
}
inline Item I(int32_t i)
{
    return Item{.type = VMT_INT, .n = i};
}
inline Item L(int64_t l)
{
    return Item{.type = VMT_LONG, .n = l};
}
inline Item B(int32_t b)
{
    return Item{.type = VMT_BOOL, .n = b};
}
inline Item S(const std::string& text)
{
    return Item{.type = VMT_STRING, .text = text};
}
inline Item V(uint32_t kind)
{
    return Item{.type = VMT_VARIABLE, .kind = kind};
}
inline Item VR(double d)
{
    return Item{.type = VMT_VARIABLE, .kind = VALUE_REAL, .d = d};
}
inline Item VB(double d)
{
    return Item{.type = VMT_VARIABLE, .kind = VALUE_BOOL, .d = d};
}
inline Item VI(int32_t i)
{
    return Item{.type = VMT_VARIABLE, .kind = VALUE_INT32, .n = i};
}
inline Item VL(int64_t l)
{
    return Item{.type = VMT_VARIABLE, .kind = VALUE_INT64, .n = l};
}
inline Item VS(const std::string& text)
{
    return Item{.type = VMT_VARIABLE, .kind = VALUE_STRING, .text = text};
}
inline Item None()
{
    return Item();
}

inline std::string Number(double d)
{
    if (std::isnan(d)) return "nan";
    char text[64];
    snprintf(text, sizeof text, "%.17g", d);
    return text;
}

// The text form of an expected item.
inline std::string Describe(const Item& x)
{
    switch (x.type)
    {
    case VMT_DOUBLE:
        return "d:" + Number(x.d);
    case VMT_FLOAT:
        return "f:" + Number(x.d);
    case VMT_INT:
        return "i:" + std::to_string(x.n);
    case VMT_LONG:
        return "l:" + std::to_string(x.n);
    case VMT_BOOL:
        return "b:" + std::to_string(x.n);
    case VMT_STRING:
        return "s:'" + x.text + "'";
    case VMT_VARIABLE:
        switch (x.kind)
        {
        case VALUE_REAL:
            return "v:real:" + Number(x.d);
        case VALUE_BOOL:
            return "v:bool:" + Number(x.d);
        case VALUE_INT32:
            return "v:int32:" + std::to_string(x.n);
        case VALUE_INT64:
            return "v:int64:" + std::to_string(x.n);
        case VALUE_STRING:
            return "v:string:'" + x.text + "'";
        default:
            return "v:kind" + std::to_string(x.kind);
        }
    default:
        return "none";
    }
}

// A whole value as Describe writes the item it would be pushed as.
inline std::string DescribeValue(const RValue& v)
{
    Item x = V(v.kind);
    if (v.kind == VALUE_REAL || v.kind == VALUE_BOOL)
    {
        if (std::isnan(v.val)) return "v:nan";
        x.d = v.val;
    }
    else if (v.kind == VALUE_INT32)
        x.n = v.v32;
    else if (v.kind == VALUE_INT64)
        x.n = v.v64;
    else if (v.kind == VALUE_STRING)
        x.text = v.pRefString != nullptr ? v.pRefString->Get() : "";
    else if (v.kind == VALUE_UNDEFINED)
        return "undefined";
    return Describe(x);
}

inline uint32_t Word(const std::string& text)
{
    return kit::Asm(text).Words()[0];
}

// A value stack with a context around it.
class Machine
{
  public:
    Machine()
    {
        memset(static_cast<void*>(&exec), 0, sizeof exec);
        exec.pStack = m_memory;
        exec.stackSize = int32_t(sizeof m_memory);
        exec.codeLength = 1 << 30;
        exec.nextOffset = 0;
        sp = m_memory + sizeof m_memory - 64;
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    void Push(const Item& x)
    {
        switch (x.type)
        {
        case VMT_DOUBLE:
            Put<double>(x.d);
            break;
        case VMT_FLOAT:
            Put<float>(float(x.d));
            break;
        case VMT_INT:
        case VMT_BOOL:
            Put<int32_t>(int32_t(x.n));
            break;
        case VMT_LONG:
            Put<int64_t>(x.n);
            break;
        case VMT_STRING:
            Put<RefString*>(x.nullText ? nullptr : VM_NewString(x.text.data(), int32_t(x.text.size())));
            break;
        case VMT_VARIABLE:
        {
            RValue v;
            v.v64 = 0;
            v.flags = 0;
            v.kind = x.kind;
            if (x.kind == VALUE_REAL || x.kind == VALUE_BOOL)
                v.val = x.d;
            else if (x.kind == VALUE_INT32)
                v.v32 = int32_t(x.n);
            else if (x.kind == VALUE_STRING)
                v.pRefString = VM_NewString(x.text.data(), int32_t(x.text.size()));
            else if (x.kind == VALUE_ARRAY)
                SetNewArrayValue(&v);
            else
                v.v64 = x.n;
            PushValue(v);
            break;
        }
        default:
            break;
        }
    }
    void PushValue(const RValue& v)
    {
        sp -= 16;
        memcpy(sp, &v, 16);
    }

    // Runs the instruction; "" or "error: <text>". `Grown` then says how far the stack grew.
    std::string Run(uint32_t word, const uint8_t* operand = nullptr)
    {
        return RunWith(g_VMHandlers.slot[VMI_Slot(word)], word, operand);
    }
    std::string Run(const std::string& text)
    {
        const kit::Program p = kit::Asm(text);
        m_operand.assign(p.bytes.begin() + 4, p.bytes.end());
        m_operand.resize(m_operand.size() + 8, 0);
        return Run(p.Words()[0], m_operand.data());
    }
    std::string RunWith(VMHandler handler, uint32_t word, const uint8_t* operand)
    {
        uint8_t* before = sp;
        try
        {
            sp = handler(word, sp, operand, &exec);
        }
        catch (const ZVLCXException& e)
        {
            sp = before;
            m_grown = 0;
            Exception_Reset();
            return std::string("error: ") + e.Text();
        }
        m_grown = before - sp;
        return Thrown();
    }

    // A script exception thrown with no handler to take it and not raised natively (the
    // reference errors): "thrown: <message>".
    static std::string Thrown()
    {
        if ((g_ExceptionValue.kind & KIND_MASK) != VALUE_OBJECT || g_ExceptionValue.pObj == nullptr)
            return "";
        RValue message;
        message.v64 = 0;
        message.flags = 0;
        message.kind = VALUE_UNSET;
        JS_Get(g_ExceptionValue.pObj, &message, "message");
        std::string text = "thrown: ";
        text += (message.kind & KIND_MASK) == VALUE_STRING && message.pRefString != nullptr
                    ? message.pRefString->Get()
                    : "?";
        FreeValue(&message);
        Exception_Reset();
        return text;
    }
    ptrdiff_t Grown() const { return m_grown; }

    // The top item read as the type; strings and values are released and the item dropped.
    std::string Take(uint32_t type)
    {
        Item x;
        x.type = type;
        switch (type)
        {
        case VMT_DOUBLE:
            x.d = Get<double>();
            sp += 8;
            break;
        case VMT_FLOAT:
            x.d = double(Get<float>());
            sp += 4;
            break;
        case VMT_INT:
        case VMT_BOOL:
            x.n = Get<int32_t>();
            sp += 4;
            break;
        case VMT_LONG:
            x.n = Get<int64_t>();
            sp += 8;
            break;
        case VMT_STRING:
        {
            RefString* s = Get<RefString*>();
            x.text = s != nullptr ? s->Get() : "<null>";
            if (s != nullptr) s->Release();
            sp += 8;
            break;
        }
        case VMT_VARIABLE:
        {
            RValue v;
            memcpy(&v, sp, 16);
            x.kind = v.kind;
            if (v.kind == VALUE_REAL || v.kind == VALUE_BOOL)
                x.d = v.val;
            else if (v.kind == VALUE_INT32)
                x.n = v.v32;
            else if (v.kind == VALUE_INT64)
                x.n = v.v64;
            else if (v.kind == VALUE_STRING)
                x.text = v.pRefString != nullptr ? v.pRefString->Get() : "<null>";
            if ((v.kind & 0xFF000000u) == 0) FreeValue(&v);
            sp += 16;
            break;
        }
        default:
            break;
        }
        return Describe(x);
    }
    RValue TopValue() const
    {
        RValue v;
        memcpy(&v, sp, 16);
        return v;
    }
    // Drops everything above the start, releasing values when told their type.
    void Drop(uint32_t type) { Take(type); }

    template <class T> T Get() const
    {
        T value;
        memcpy(&value, sp, sizeof value);
        return value;
    }
    template <class T> void Put(T value)
    {
        sp -= sizeof value;
        memcpy(sp, &value, sizeof value);
    }

    VMExec exec;
    uint8_t* sp;

  private:
    alignas(16) uint8_t m_memory[8192];
    std::vector<uint8_t> m_operand;
    ptrdiff_t m_grown = 0;
};

// One row of a two-operand table: left pushed first, right on top.
struct Row
{
    const char* instruction;
    Item left;
    Item right;
    Item result;       // type NO_ITEM when an error is expected
    ptrdiff_t grown;   // bytes the stack grew (negative: shrank)
    const char* error; // the expected message, or null; "~text" when the message holds the text
};

inline std::string RowName(const Row& r)
{
    return std::string(r.instruction) + " " + Describe(r.left) + " " + Describe(r.right);
}

// Runs every row on a fresh machine and checks result, stack movement and error text.
inline void RunTable(const std::vector<Row>& rows)
{
    for (const Row& r : rows)
    {
        SCOPED_TRACE(RowName(r));
        Machine m;
        m.Push(r.left);
        m.Push(r.right);
        const std::string outcome = m.Run(r.instruction);
        if (r.error != nullptr)
        {
            // "~text": raised as a script exception whose message holds the text.
            if (r.error[0] == '~')
                EXPECT_NE(outcome.find(r.error + 1), std::string::npos) << outcome;
            else
                EXPECT_EQ(outcome, std::string("error: ") + r.error);
            continue;
        }
        ASSERT_EQ(outcome, "");
        EXPECT_EQ(m.Grown(), r.grown);
        EXPECT_EQ(m.Take(r.result.type), Describe(r.result));
    }
}
} // namespace vmi

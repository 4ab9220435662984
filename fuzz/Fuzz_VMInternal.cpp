// The interpreter's internal code against its general handlers: the input's bytes choose a block
// (statements over locals, globals, the argument and constants in each encoding); a block the
// verifier takes must give the same result or error, locals and globals both ways.
#include "Fuzz.h"
#include "../tests/Files/Code/VM_RandomBlock.h"

FUZZ_TARGET(VMInternal)
{
    FuzzQuiet quiet;
    FuzzCollector collector;
    if (FindBuiltinVariable("argument_relative") < 0)
    {
        AddBuiltinVariable("argument_relative", nullptr, nullptr);
        AddBuiltinVariable("argument", nullptr, nullptr);
        AddBuiltinVariable("argument0", nullptr, nullptr);
    }
    const int32_t argument0 = FindBuiltinVariable("argument0");
    if (argument0 < 0 || size < 1) return 0;
    vmrandom::Choices choices(data + 1, size - 1);
    vmrandom::Generator generator(choices, uint32_t(argument0));
    const std::vector<uint32_t> words = generator.Block();
    if (!vmrandom::Verifies(words)) return 0;
    RValue argument;
    switch (data[0] % 4)
    {
    case 0:
        argument.val = 2.5;
        argument.flags = 0;
        argument.kind = VALUE_REAL;
        break;
    case 1:
        argument.v64 = int64_t(1) << 40;
        argument.flags = 0;
        argument.kind = VALUE_INT64;
        break;
    case 2:
        SetUndefined(&argument);
        break;
    default:
        argument.pRefString = VM_NewString("ab", 2);
        argument.flags = 0;
        argument.kind = VALUE_STRING;
        break;
    }
    const std::string general = vmrandom::Run(words, false, argument);
    const std::string internal = vmrandom::Run(words, true, argument);
    FreeValue(&argument);
    if (general != internal) __builtin_trap();
    return 0;
}

/*
 * Turns assembly text into VM bytecode for the tests and turns bytecode back into text that
 * assembles again. Both directions share one instruction table: the assembler reads the text once,
 * line by line, appends words and notes by byte offset where variables and functions are used,
 * then patches the branches to labels. The disassembler walks the code twice, first to find branch
 * targets and then to print, and falls back to raw words for what the text form cannot express.
 * String indices come from a pool that must go to the front of the game's strings, and the noted
 * uses are gathered over several code entries and handed to the code set in one flush.
 */
#include "Kit_Assembler.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "Files/Code/VM_Opcodes.h"

namespace kit
{
namespace
{
// ---- The instruction table ----

enum class Form
{
    Push,      // 0xC0: operand by T1
    PushV,     // 0x80: scope in the immediate
    PushVar,   // 0xC1-0xC3: variable reference
    PushImm,   // 0x84: the immediate
    Pop,       // 0x45: variable reference, or the swap form for T1 = .e
    PopV,      // 0x05
    Dup,       // 0x86
    Operator,  // conv and the operators: optional mode
    Set,       // comparison kind
    Branch,    // b, bt, bf
    PushEnv,   // optional struct flag, target
    PopEnv,    // target or the early-exit form
    Call,      // 0xD9 with a function operand, 0x99 without
    Plain,     // ret, exit, popz
    Break,     // break.T <code>
    BreakNamed // the named sub-codes
};

// One row pairs a spelling with an opcode byte and the form that decides how arguments are read
// and printed. The number of type suffixes, 0 to 2, takes part in matching a name, and sub matters
// for the named break codes alone.
struct Mnemonic
{
    const char* name;
    uint8_t opcode;
    Form form;
    int types; // type suffixes
    uint16_t sub;
};

// Some names contain a dot that looks like a type suffix, such as push.i and push.l. They stay
// distinct from push with a type because the suffix count must fit too, as Instruction shows. A
// new row needs a name that is still unique with its suffix count.
const Mnemonic kMnemonics[] = {
    {"push", VMOB_PUSH, Form::Push, 1, 0},
    {"pushv", VMOB_PUSHV, Form::PushV, 1, 0},
    {"push.l", VMOB_PUSHLOCAL, Form::PushVar, 1, 0},
    {"push.g", VMOB_PUSHGLOBAL, Form::PushVar, 1, 0},
    {"push.b", VMOB_PUSHBUILTIN, Form::PushVar, 1, 0},
    {"push.i", VMOB_PUSHIMMEDIATE, Form::PushImm, 1, 0},
    {"pop", VMOB_POP, Form::Pop, 2, 0},
    {"popv", VMOB_POPV, Form::PopV, 2, 0},
    {"dup", VMOB_DUP, Form::Dup, 1, 0},
    {"conv", VMOB_CONV, Form::Operator, 2, 0},
    {"mul", VMOB_MUL, Form::Operator, 2, 0},
    {"div", VMOB_DIV, Form::Operator, 2, 0},
    {"rem", VMOB_REM, Form::Operator, 2, 0},
    {"mod", VMOB_MOD, Form::Operator, 2, 0},
    {"add", VMOB_ADD, Form::Operator, 2, 0},
    {"sub", VMOB_SUB, Form::Operator, 2, 0},
    {"and", VMOB_AND, Form::Operator, 2, 0},
    {"or", VMOB_OR, Form::Operator, 2, 0},
    {"xor", VMOB_XOR, Form::Operator, 2, 0},
    {"neg", VMOB_NEG, Form::Operator, 2, 0},
    {"not", VMOB_NOT, Form::Operator, 2, 0},
    {"shl", VMOB_SHL, Form::Operator, 2, 0},
    {"shr", VMOB_SHR, Form::Operator, 2, 0},
    {"set", VMOB_SET, Form::Set, 2, 0},
    {"b", VMOB_BRANCH, Form::Branch, 0, 0},
    {"bt", VMOB_BRANCHTRUE, Form::Branch, 0, 0},
    {"bf", VMOB_BRANCHFALSE, Form::Branch, 0, 0},
    {"call", VMOB_CALL, Form::Call, 1, 0},
    {"pushenv", VMOB_PUSHENV, Form::PushEnv, 0, 0},
    {"popenv", VMOB_POPENV, Form::PopEnv, 0, 0},
    {"ret", VMOB_RET, Form::Plain, 1, 0},
    {"exit", VMOB_EXIT, Form::Plain, 1, 0},
    {"popz", VMOB_POPNULL, Form::Plain, 1, 0},
    {"break", VMOB_BREAK, Form::Break, 1, 0},
    {"restorearef", VMOB_BREAK, Form::BreakNamed, 1, BREAK_RESTOREAREF},
    {"savearef", VMOB_BREAK, Form::BreakNamed, 1, BREAK_SAVEAREF},
    {"setstatic", VMOB_BREAK, Form::BreakNamed, 1, BREAK_SETSTATIC},
    {"isstaticok", VMOB_BREAK, Form::BreakNamed, 1, BREAK_ISSTATICOK},
    {"setowner", VMOB_BREAK, Form::BreakNamed, 1, BREAK_SETOWNER},
    {"pushac", VMOB_BREAK, Form::BreakNamed, 1, BREAK_PUSHAC},
    {"popaf", VMOB_BREAK, Form::BreakNamed, 1, BREAK_POPAF},
    {"pushaf", VMOB_BREAK, Form::BreakNamed, 1, BREAK_PUSHAF},
    {"chkindex", VMOB_BREAK, Form::BreakNamed, 1, BREAK_CHKINDEX},
};

const Mnemonic* FindMnemonic(std::string_view name)
{
    for (const Mnemonic& m : kMnemonics)
        if (name == m.name) return &m;
    return nullptr;
}

// The table entry that writes an opcode byte (and, for 0xFF, a sub-code).
const Mnemonic* MnemonicOf(uint32_t opcode, uint32_t sub)
{
    // Both call opcodes share one row and one spelling; the number of arguments in the text tells
    // them apart.
    if (opcode == VMOB_CALLV) opcode = VMOB_CALL;
    if (opcode == VMOB_BREAK)
    {
        for (const Mnemonic& m : kMnemonics)
            if (m.form == Form::BreakNamed && m.sub == sub) return &m;
        // A sub-code without a name of its own falls back to the plain row, which prints the code
        // as a number.
        return FindMnemonic("break");
    }
    for (const Mnemonic& m : kMnemonics)
        if (m.opcode == opcode) return &m;
    return nullptr;
}

// The position in the table is the 4-bit type code, so the order is part of the encoding. Codes
// without a meaning here still get a spelling, so that a word carrying one can be written and read
// back.
const char* const kTypeSuffix[16] = {"d", "f", "i", "l", "b", "v", "s", "ds", "~", "u",
                                     "t10", "t11", "t12", "t13", "t14", "e"};

std::optional<uint32_t> ParseType(std::string_view s)
{
    for (uint32_t t = 0; t < 16; ++t)
        if (s == kTypeSuffix[t]) return t;
    // A type can also be given by number: t5 is the same as v, and t16 is refused because a type
    // has four bits. The whole rest of the suffix must be digits.
    if (s.size() >= 2 && s[0] == 't')
    {
        uint32_t v = 0;
        auto r = std::from_chars(s.data() + 1, s.data() + s.size(), v);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size() && v < 16) return v;
    }
    return std::nullopt;
}

// The position is the comparison kind, written to bits 8 to 11 of the word: eq is entry 3 and
// becomes 0x300.
const char* const kCompareNames[16] = {"none", "lt",  "le", "eq",  "ne",  "ge",  "gt",  "rlt",
                                       "rgt",  "rle", "rge", "in", "leq", "lne", "seq", "sne"};

struct ScopeName
{
    const char* name;
    int32_t scope;
};
// A scope name must not contain a dot, since a variable reference is split at its first one.
const ScopeName kScopes[] = {
    {"self", VS_SELF},           {"other", VS_OTHER},
    {"all", VS_ALL},             {"noone", VS_NOONE},
    {"global", VS_GLOBAL},       {"builtin", VS_BUILTIN},
    {"local", VS_LOCAL},         {"localself", VS_LOCAL_OR_SELF},
    {"stacktop", VS_STACKTOP},   {"member", VS_MEMBER},
    {"scopechain", VS_SCOPE_CHAIN}, {"localschain", VS_LOCALS_CHAIN},
    {"outerarg", VS_OUTER_ARGUMENT}, {"none", VS_NONE},
    {"arg", VS_ARGUMENT},        {"static", VS_STATIC},
};

std::string ScopeText(int32_t scope)
{
    for (const ScopeName& s : kScopes)
        if (s.scope == scope) return s.name;
    // An unnamed scope prints as a number, which Assembler::Scope reads back.
    return std::to_string(scope);
}

// ---- Numbers ----

std::optional<int64_t> ParseInteger(std::string_view s)
{
    // Sign and hex prefix are taken off by hand because from_chars accepts neither for an unsigned
    // value. With the sign first, -0x10 reads as -16. The magnitude is held unsigned so that the
    // full 64 bits fit.
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+'))
    {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    if (negative)
    {
        // The most negative number has a magnitude of exactly 2 to the power 63, one more than the
        // largest positive one. Subtracting from 0 in unsigned arithmetic reaches it without a
        // signed overflow.
        if (v > uint64_t(1) << 63) return std::nullopt;
        return int64_t(0 - v);
    }
    // The value wraps to a negative one: 0xFFFFFFFFFFFFFFFF returns -1, and a caller's range check
    // then sees -1.
    if (v > uint64_t(INT64_MAX)) return int64_t(v); // 64-bit patterns written in hex
    return int64_t(v);
}

template <typename F> std::optional<F> ParseReal(std::string_view s)
{
    // from_chars takes a minus but no plus, so a plus is dropped here. The text must be used up to
    // its end, which refuses 1.5x, and a value out of range for the type is refused as well.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    F v{};
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Shortest text that reads back to the same bits, or nothing (NaN payloads).
template <typename F> std::optional<std::string> RealText(F v)
{
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string text(buffer, r.ptr);
    std::optional<F> back = ParseReal<F>(text);
    // The comparison is by bytes because == would call -0.0 and 0.0 equal and a NaN unequal to
    // itself. On a mismatch the caller prints raw words instead, so no bits are lost.
    if (!back || memcmp(&*back, &v, sizeof v) != 0) return std::nullopt;
    return text;
}

std::string Hex(uint32_t v)
{
    char buffer[16];
    snprintf(buffer, sizeof buffer, "0x%08X", v);
    return buffer;
}

// Copied with memcpy because the bytes need not be aligned. The result is in the machine's byte
// order, so it matches PutU32 on a little-endian host.
uint32_t ReadU32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Writes the low byte first whatever the host: 0x80000005 becomes 05 00 00 80.
void PutU32(Bytes& b, uint32_t v)
{
    const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    b.insert(b.end(), bytes, bytes + 4);
}

// Takes the bytes as they lie in memory, which gives the 8-byte and float operands the same
// little-endian order as PutU32 on a little-endian host.
void PutRaw(Bytes& b, const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    b.insert(b.end(), p, p + size);
}

// ---- Text ----

std::string Quote(const std::string& text)
{
    // The reverse of the escapes in Tokenize, so a quoted text reads back unchanged. The loop
    // variable is unsigned; with a signed char, bytes from 0x80 up would compare below 0x20 and be
    // escaped instead of copied.
    std::string out = "\"";
    for (unsigned char c : text)
    {
        switch (c)
        {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F)
            {
                char buffer[8];
                // Two digits are printed even for small values, since Tokenize reads exactly two.
                // Byte 1 followed by the character 2 is written \x012 and reads back as those two
                // characters.
                snprintf(buffer, sizeof buffer, "\\x%02X", c);
                out += buffer;
            }
            else
                out += char(c);
        }
    }
    return out + "\"";
}

struct Token
{
    std::string text;
    // Tells a string from a bare word with the same characters: "12" in quotes is text, 12 is a
    // number. The parsers for numbers and labels refuse a quoted token.
    bool quoted = false;
};

// Splits a line into tokens; a `;` outside quotes ends it. False with a message on a bad string.
bool Tokenize(std::string_view line, std::vector<Token>& tokens, std::string& error)
{
    size_t i = 0;
    while (i < line.size())
    {
        const char c = line[i];
        // A comma counts as a blank, so arguments may be parted by either or both, and repeated
        // separators make no empty tokens.
        if (c == ' ' || c == '\t' || c == '\r' || c == ',')
        {
            ++i;
            continue;
        }
        if (c == ';') break;
        Token t;
        if (c == '"')
        {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size())
            {
                char d = line[i++];
                if (d == '"')
                {
                    closed = true;
                    break;
                }
                if (d != '\\')
                {
                    t.text += d;
                    continue;
                }
                // A backslash as the last character leaves the loop with closed still false, so
                // the line is reported as an unterminated string.
                if (i >= line.size()) break;
                d = line[i++];
                switch (d)
                {
                case 'n': t.text += '\n'; break;
                case 'r': t.text += '\r'; break;
                case 't': t.text += '\t'; break;
                case '0': t.text += '\0'; break;
                case 'x':
                {
                    // Two characters must be left before from_chars gets a range of two, or it
                    // would read past the line. The check after it wants both used, which refuses
                    // \x4g.
                    if (i + 2 > line.size())
                    {
                        error = "bad \\x escape";
                        return false;
                    }
                    unsigned v = 0;
                    auto r = std::from_chars(line.data() + i, line.data() + i + 2, v, 16);
                    if (r.ec != std::errc() || r.ptr != line.data() + i + 2)
                    {
                        error = "bad \\x escape";
                        return false;
                    }
                    t.text += char(v);
                    i += 2;
                    break;
                }
                // Other characters stand for themselves after a backslash, which is how a quote
                // and a backslash get into a string.
                default: t.text += d; break;
                }
            }
            if (!closed)
            {
                error = "unterminated string";
                return false;
            }
        }
        else
        {
            // A bare word ends at a blank, a comma or a semicolon. A quote inside it is an
            // ordinary character and starts no string.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != ',' &&
                   line[i] != ';')
                t.text += line[i++];
        }
        // Reached for an empty pair of quotes too, so an empty string is a token and counts as an
        // argument.
        tokens.push_back(std::move(t));
    }
    return true;
}

bool IsIdentifier(std::string_view s)
{
    // The cast matters because isalpha and isalnum are undefined for negative values, which a
    // plain char above 0x7F can give.
    if (s.empty() || !(isalpha(uint8_t(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(isalnum(uint8_t(c)) || c == '_')) return false;
    return true;
}

// ---- The assembler ----

struct Fixup
{
    uint32_t at; // the branch word's offset
    std::string label;
    // Labels are resolved after the last line, so the line of the branch is kept here for the
    // error message.
    int line;
};

// Good for one text: Run moves the finished program out. The names are held by reference and must
// outlive the object.
class Assembler
{
  public:
    explicit Assembler(const AssemblerNames& names) : m_names(names) {}

    Program Run(std::string_view text)
    {
        int lineNumber = 0;
        size_t start = 0;
        // The comparison includes the end of the text, so an empty text and the part after a last
        // newline are handled as one empty line. The loop stops at the first error, as later lines
        // could only add errors that follow from it.
        while (start <= text.size() && m_program.error.empty())
        {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            ++lineNumber;
            m_line = lineNumber;
            Line(text.substr(start, end - start));
            start = end + 1;
        }
        // Labels may be used before they are defined, so branches are patched only once the whole
        // text has been read.
        if (m_program.error.empty()) ResolveFixups();
        if (!m_program.error.empty())
        {
            // A failed program carries the message and nothing else; bytes, labels and uses
            // gathered before the error are dropped, so half a program cannot be taken for a whole
            // one.
            Program failed;
            failed.error = m_program.error;
            return failed;
        }
        return std::move(m_program);
    }

  private:
    bool Fail(const std::string& what)
    {
        // The first message is kept and later ones are ignored. The return value of false lets the
        // parsers that return bool leave with the call itself.
        if (m_program.error.empty()) m_program.error = "line " + std::to_string(m_line) + ": " + what;
        return false;
    }

    void Line(std::string_view line)
    {
        std::vector<Token> tokens;
        std::string error;
        if (!Tokenize(line, tokens, error))
        {
            Fail(error);
            return;
        }
        size_t first = 0;
        // A label may share its line with an instruction, as in "wend: popenv wbody". A lone colon
        // is too short to be a label and is treated as an instruction, which then fails.
        if (!tokens.empty() && !tokens[0].quoted && tokens[0].text.size() > 1 && tokens[0].text.back() == ':')
        {
            const std::string label = tokens[0].text.substr(0, tokens[0].text.size() - 1);
            if (!IsIdentifier(label))
            {
                Fail("bad label name '" + label + "'");
                return;
            }
            // The offset is taken before the instruction on the line is written, so the label
            // names that instruction. A label after the last one gets the size of the code, which
            // is a valid branch target.
            if (!m_program.labels.emplace(label, Offset()).second)
            {
                Fail("label '" + label + "' defined twice");
                return;
            }
            first = 1;
        }
        // An empty line, a line with just a comment and a label standing alone end here.
        if (first >= tokens.size()) return;
        if (tokens[first].quoted)
        {
            Fail("a line starts with a string");
            return;
        }
        std::vector<Token> args(tokens.begin() + long(first) + 1, tokens.end());
        Instruction(tokens[first].text, args);
    }

    uint32_t Offset() const { return uint32_t(m_program.bytes.size()); }

    void Instruction(const std::string& text, const std::vector<Token>& args)
    {
        // The way to write a word that no mnemonic can express; the disassembler uses it for such
        // words. The range takes both signed and unsigned spellings, so -1 and 0xFFFFFFFF give the
        // same word.
        if (text == ".word")
        {
            if (args.size() != 1) return void(Fail(".word takes one number"));
            std::optional<int64_t> v = ParseInteger(args[0].text);
            if (!v || *v < INT32_MIN || *v > int64_t(UINT32_MAX)) return void(Fail("bad .word value"));
            PutU32(m_program.bytes, uint32_t(*v));
            return;
        }

        // The mnemonic is the longest dotted prefix that leaves as many suffixes as it takes.
        std::vector<std::string> parts;
        // Splits at the dots: conv.i.v becomes conv, i and v. A trailing dot makes an empty last
        // part, which matches no type and is refused later.
        for (size_t s = 0;;)
        {
            size_t dot = text.find('.', s);
            parts.push_back(text.substr(s, dot == std::string::npos ? std::string::npos : dot - s));
            if (dot == std::string::npos) break;
            s = dot + 1;
        }
        const Mnemonic* m = nullptr;
        std::string name;
        size_t used = 0;
        // With push.i the two-part name leaves no suffix where the row wants one, so push is
        // chosen with type i. With push.i.e the two-part name leaves one suffix and is chosen,
        // which gives the immediate push. The loop ends before k can wrap below zero.
        for (size_t k = parts.size(); k >= 1 && m == nullptr; --k)
        {
            std::string candidate = parts[0];
            for (size_t j = 1; j < k; ++j) candidate += "." + parts[j];
            const Mnemonic* found = FindMnemonic(candidate);
            if (found != nullptr && size_t(found->types) == parts.size() - k)
            {
                m = found;
                name = candidate;
                used = k;
            }
        }
        if (m == nullptr) return void(Fail("unknown instruction '" + text + "'"));
        // Types that a mnemonic does not take stay 0. No row has more than two suffixes, so the
        // index below stays inside the array.
        uint32_t t[2] = {0, 0};
        for (size_t j = used; j < parts.size(); ++j)
        {
            std::optional<uint32_t> type = ParseType(parts[j]);
            if (!type) return void(Fail("unknown type suffix '." + parts[j] + "'"));
            t[j - used] = *type;
        }
        Encode(*m, t[0], t[1], args);
    }

    // Common check for bounded numbers. A quoted token is refused even if it holds digits, and the
    // output is left alone on failure.
    bool Int(const Token& token, int64_t low, int64_t high, int64_t& out, const char* what)
    {
        std::optional<int64_t> v = token.quoted ? std::nullopt : ParseInteger(token.text);
        if (!v || *v < low || *v > high) return Fail(std::string("bad ") + what + " '" + token.text + "'");
        out = *v;
        return true;
    }

    bool Scope(const Token& token, int32_t& scope)
    {
        for (const ScopeName& s : kScopes)
            if (token.text == s.name)
            {
                scope = s.scope;
                return true;
            }
        int64_t v = 0;
        // The limits are those of the signed 16-bit immediate that carries the scope.
        if (!Int(token, INT16_MIN, INT16_MAX, v, "scope")) return false;
        scope = int32_t(v);
        return true;
    }

    // Parses a variable reference at the instruction about to be written; gives the immediate and
    // the operand word.
    bool Variable(const Token& token, int32_t kind, uint32_t& imm, uint32_t& operand)
    {
        std::string_view s = token.text;
        // The plain form self.x starts with both flags set: the scope is in the immediate and the
        // whole variable is meant. The prefix stack: clears the first and the suffix [] clears the
        // second.
        uint32_t flags = VMVAR_IMMSCOPE | VMVAR_WHOLE;
        bool instance = false;
        for (;;)
        {
            if (s.substr(0, 6) == "stack:")
            {
                flags &= ~VMVAR_IMMSCOPE;
                s.remove_prefix(6);
            }
            else if (s.substr(0, 5) == "inst:")
            {
                instance = true;
                flags |= VMVAR_INSTANCE;
                s.remove_prefix(5);
            }
            else
                break;
        }
        // The exclamation mark is taken off before the brackets, so the order in the text is
        // name[]!. The disassembler prints the two in that order.
        if (!s.empty() && s.back() == '!')
        {
            flags |= VMVAR_PREPARE;
            s.remove_suffix(1);
        }
        if (s.size() >= 2 && s.substr(s.size() - 2) == "[]")
        {
            flags &= ~VMVAR_WHOLE;
            s.remove_suffix(2);
        }
        // Split at the first dot, so later dots belong to the name. A reference in quotes is
        // refused here.
        const size_t dot = s.find('.');
        if (dot == std::string_view::npos || token.quoted)
            return Fail("bad variable reference '" + token.text + "' (scope.name)");
        int32_t scope = 0;
        const Token scopeToken{std::string(s.substr(0, dot)), false};
        if (instance)
        {
            // The text holds the full instance id, while the immediate holds its distance from
            // VS_INSTANCE_BASE: base plus 5 is stored as 5. The limits keep that distance within
            // 16 bits.
            int64_t id = 0;
            if (!Int(scopeToken, VS_INSTANCE_BASE + INT16_MIN, VS_INSTANCE_BASE + INT16_MAX, id, "instance id"))
                return false;
            scope = int32_t(id - VS_INSTANCE_BASE);
        }
        else if (!Scope(scopeToken, scope))
            return false;
        const std::string_view name = s.substr(dot + 1);
        uint32_t id = 0;
        // A percent sign gives the id as a number. No use is recorded for it, so CodeLinks does
        // not list it and the id stays as written.
        if (!name.empty() && name[0] == '%')
        {
            int64_t v = 0;
            if (!Int(Token{std::string(name.substr(1)), false}, 0, 0x0FFFFFFF, v, "variable id")) return false;
            id = uint32_t(v);
        }
        else
        {
            if (name.empty()) return Fail("a variable reference needs a name");
            if (m_names.variable)
            {
                // The id shares its word with the flags, so a resolved value above the mask is
                // refused. Without a resolver the id stays 0, and the use recorded below is what
                // remains to link it by.
                const int32_t resolved = m_names.variable(name, scope);
                if (resolved < 0 || uint32_t(resolved) > VMVAR_ID_MASK)
                    return Fail("unknown variable '" + std::string(name) + "'");
                id = uint32_t(resolved);
            }
            const int32_t recordKind = scope == VS_BUILTIN ? VS_BUILTIN : kind;
            // The instruction word has not been written yet, so Offset() is where that word will
            // stand, not the operand behind it. The disassembler looks names up by the same
            // offset.
            m_program.variables.push_back({std::string(name), scope, recordKind, Offset()});
        }
        imm = uint32_t(scope) & 0xFFFF;
        operand = flags | id;
        return true;
    }

    bool Arguments(const std::vector<Token>& args, size_t count)
    {
        if (args.size() == count) return true;
        return Fail("expected " + std::to_string(count) + " argument" + (count == 1 ? "" : "s") + ", got " +
                    std::to_string(args.size()));
    }

    void Word(uint32_t w) { PutU32(m_program.bytes, w); }

    void Encode(const Mnemonic& m, uint32_t t1, uint32_t t2, const std::vector<Token>& args)
    {
        // Errors may leave the switch after a word has been written. That does no harm to the
        // result, because Run discards the bytes of a failed program.
        Bytes& out = m_program.bytes;
        int64_t v = 0;
        switch (m.form)
        {
        case Form::Push:
        {
            const uint32_t size = VM_OperandSize(t1);
            if (t1 == VMT_IMMEDIATE)
            {
                // The limits cover signed and unsigned 16-bit spellings, so -1 and 65535 are both
                // accepted.
                if (!Arguments(args, 1) || !Int(args[0], INT16_MIN, UINT16_MAX, v, "immediate")) return;
                Word(VMI_Make(m.opcode, t1, 0, uint32_t(v)));
                return;
            }
            // A type without an operand takes no argument, and the instruction is the single word.
            if (size == 0)
            {
                if (!Arguments(args, 0)) return;
                Word(VMI_Make(m.opcode, t1, 0, 0));
                return;
            }
            if (!Arguments(args, 1)) return;
            const Token& a = args[0];
            switch (t1)
            {
            case VMT_DOUBLE:
            {
                std::optional<double> d = a.quoted ? std::nullopt : ParseReal<double>(a.text);
                if (!d) return void(Fail("bad double '" + a.text + "'"));
                Word(VMI_Make(m.opcode, t1, 0, 0));
                PutRaw(out, &*d, 8);
                return;
            }
            case VMT_FLOAT:
            {
                std::optional<float> f = a.quoted ? std::nullopt : ParseReal<float>(a.text);
                if (!f) return void(Fail("bad float '" + a.text + "'"));
                Word(VMI_Make(m.opcode, t1, 0, 0));
                PutRaw(out, &*f, 4);
                return;
            }
            case VMT_LONG:
            {
                std::optional<int64_t> l = a.quoted ? std::nullopt : ParseInteger(a.text);
                if (!l) return void(Fail("bad int64 '" + a.text + "'"));
                Word(VMI_Make(m.opcode, t1, 0, 0));
                PutRaw(out, &*l, 8);
                return;
            }
            case VMT_BOOL:
                if (a.text == "true" || a.text == "false")
                    v = a.text == "true";
                else if (!Int(a, INT32_MIN, UINT32_MAX, v, "bool"))
                    return;
                Word(VMI_Make(m.opcode, t1, 0, 0));
                Word(uint32_t(v));
                return;
            case VMT_VARIABLE:
            {
                uint32_t imm = 0, operand = 0;
                // The reference is parsed before the word is written, both because the word needs
                // its immediate and because the recorded offset must be that of the word.
                if (!Variable(a, 0, imm, operand)) return;
                Word(VMI_Make(m.opcode, t1, 0, imm));
                Word(operand);
                return;
            }
            case VMT_STRING:
            {
                uint32_t index = 0;
                if (!StringIndex(a, index)) return;
                Word(VMI_Make(m.opcode, t1, 0, 0));
                Word(index);
                return;
            }
            default: // int32 and the debugger's string index
                if (!Int(a, INT32_MIN, UINT32_MAX, v, "number")) return;
                Word(VMI_Make(m.opcode, t1, 0, 0));
                Word(uint32_t(v));
                return;
            }
        }
        case Form::PushV:
        case Form::PopV:
        {
            int32_t scope = 0;
            if (!Arguments(args, 1) || !Scope(args[0], scope)) return;
            Word(VMI_Make(m.opcode, t1, m.form == Form::PopV ? t2 : 0, uint32_t(scope)));
            return;
        }
        case Form::PushVar:
        case Form::Pop:
        {
            const uint32_t second = m.form == Form::Pop ? t2 : 0;
            if (m.form == Form::Pop && t1 == VMT_IMMEDIATE)
            {
                int64_t n = 0, d = 0;
                if (!Arguments(args, 2) || !Int(args[0], INT8_MIN, INT8_MAX, n, "swap count") ||
                    !Int(args[1], INT8_MIN, INT8_MAX, d, "swap drop"))
                    return;
                // Two signed bytes share the immediate, the count in the low one and the drop in
                // the high one: counts 2 and -1 give 0xFF02.
                Word(VMI_Make(m.opcode, t1, second, (uint32_t(d) & 0xFF) << 8 | (uint32_t(n) & 0xFF)));
                return;
            }
            // An operand word follows, and a reader takes the size of an instruction from its
            // first word. With a type of another size the next instruction would be looked for in
            // the wrong place.
            if (VM_OperandSize(t1) != 4) return void(Fail("a variable reference needs a type with a 4-byte operand"));
            uint32_t imm = 0, operand = 0;
            // The kind goes into the recorded use. The builtin push marks its variables as builtin
            // even if the scope in the text is another one.
            if (!Arguments(args, 1) ||
                !Variable(args[0], m.opcode == VMOB_PUSHBUILTIN ? VS_BUILTIN : 0, imm, operand))
                return;
            Word(VMI_Make(m.opcode, t1, second, imm));
            Word(operand);
            return;
        }
        case Form::PushImm:
            if (!Arguments(args, 1) || !Int(args[0], INT16_MIN, UINT16_MAX, v, "immediate")) return;
            Word(VMI_Make(m.opcode, t1, 0, uint32_t(v)));
            return;
        case Form::Dup:
            if (!args.empty() && args[0].text == "swap")
            {
                int64_t top = 0, next = 0;
                if (!Arguments(args, 3) || !Int(args[1], 0, 0x7FF, top, "swap count") ||
                    !Int(args[2], 0, 0xF, next, "swap count"))
                    return;
                // The first count fills bits 0 to 10 and the second bits 11 to 14, so "swap 2 3"
                // gives 0x1802 plus the swap flag. The plain form below stops at 0x7FFF, which
                // leaves bit 15 clear.
                Word(VMI_Make(m.opcode, t1, 0, VMI_DUP_SWAP | uint32_t(next) << 11 | uint32_t(top)));
                return;
            }
            if (!Arguments(args, 1) || !Int(args[0], 0, 0x7FFF, v, "count")) return;
            Word(VMI_Make(m.opcode, t1, 0, uint32_t(v)));
            return;
        case Form::Operator:
        {
            uint32_t low = 0;
            // The modifiers may come in any order. The word mode uses up the token after it, hence
            // the check that there is one, and "mode 3" adds 0x300. The word unsigned is accepted
            // for shr alone.
            for (size_t i = 0; i < args.size(); ++i)
            {
                if (args[i].text == "unsigned" && m.opcode == VMOB_SHR)
                    low |= VMI_SHR_UNSIGNED;
                else if (args[i].text == "mode" && i + 1 < args.size())
                {
                    if (!Int(args[++i], 0, 15, v, "mode")) return;
                    low |= uint32_t(v) << 8;
                }
                else
                    return void(Fail("unexpected '" + args[i].text + "'"));
            }
            Word(VMI_Make(m.opcode, t1, t2, low));
            return;
        }
        case Form::Set:
        {
            if (!Arguments(args, 1)) return;
            for (uint32_t k = 0; k < 16; ++k)
                if (args[0].text == kCompareNames[k]) return Word(VMI_Make(m.opcode, t1, t2, k << 8));
            return void(Fail("unknown comparison '" + args[0].text + "'"));
        }
        case Form::Branch:
            if (!Arguments(args, 1)) return;
            Branch(uint32_t(m.opcode) << 24, args[0]);
            return;
        case Form::PushEnv:
            if (!args.empty() && args[0].text == "struct")
            {
                if (!Arguments(args, 2)) return;
                Branch(uint32_t(m.opcode) << 24 | VMI_PUSHENV_STRUCT, args[1]);
                return;
            }
            if (!Arguments(args, 1)) return;
            Branch(uint32_t(m.opcode) << 24, args[0]);
            return;
        case Form::PopEnv:
            if (!Arguments(args, 1)) return;
            // The early-exit form has no target, so it writes a marker where a branch would carry
            // offset bits and needs no fixup.
            if (args[0].text == "exit") return Word(uint32_t(m.opcode) << 24 | VMI_POPENV_EXIT << 16);
            Branch(uint32_t(m.opcode) << 24, args[0]);
            return;
        case Form::Call:
        {
            // A single argument is the count for a call that takes its function from elsewhere
            // than an operand, and the opcode from the table gives way to VMOB_CALLV. Two
            // arguments name the function and the count.
            if (args.size() == 1)
            {
                if (!Int(args[0], 0, UINT16_MAX, v, "argument count")) return;
                Word(VMI_Make(VMOB_CALLV, t1, 0, uint32_t(v)));
                return;
            }
            if (!Arguments(args, 2)) return;
            if (VM_OperandSize(t1) != 4) return void(Fail("a call of a function needs a type with a 4-byte operand"));
            if (!Int(args[1], 0, UINT16_MAX, v, "argument count")) return;
            uint32_t index = 0;
            const Token& f = args[0];
            // An index given as a number is written as it is and leaves no use behind. A name is
            // resolved if there is a resolver, and recorded either way, at the offset of the call
            // word.
            std::optional<int64_t> number = f.quoted ? std::nullopt : ParseInteger(f.text);
            if (number)
            {
                if (*number < INT32_MIN || *number > int64_t(UINT32_MAX)) return void(Fail("bad function index"));
                index = uint32_t(*number);
            }
            else
            {
                if (f.quoted || f.text.empty()) return void(Fail("bad function name"));
                if (m_names.function)
                {
                    const int32_t resolved = m_names.function(f.text);
                    if (resolved < 0) return void(Fail("unknown function '" + f.text + "'"));
                    index = uint32_t(resolved);
                }
                m_program.functions.push_back({f.text, Offset()});
            }
            Word(VMI_Make(m.opcode, t1, 0, uint32_t(v)));
            Word(index);
            return;
        }
        case Form::Plain:
            if (!Arguments(args, 0)) return;
            Word(VMI_Make(m.opcode, t1, 0, 0));
            return;
        case Form::Break:
        case Form::BreakNamed:
        {
            // 0xFF carries the operand flag: a type with an operand takes one more number.
            const size_t first = m.form == Form::Break ? 1 : 0;
            const uint32_t size = VM_OperandSize(t1);
            if (!Arguments(args, first + (size != 0 ? 1 : 0))) return;
            // A named break has its code in the table row; the plain one takes it from its first
            // argument, which moves a possible operand to the second place.
            uint32_t code = m.sub;
            if (m.form == Form::Break)
            {
                if (!Int(args[0], 0, 0xFFFF, v, "break code")) return;
                code = uint32_t(v);
            }
            Word(VMI_Make(m.opcode, t1, 0, code));
            if (size == 4)
            {
                if (!Int(args[first], INT32_MIN, UINT32_MAX, v, "operand")) return;
                Word(uint32_t(v));
            }
            else if (size == 8)
            {
                std::optional<int64_t> l = args[first].quoted ? std::nullopt : ParseInteger(args[first].text);
                if (!l) return void(Fail("bad operand '" + args[first].text + "'"));
                PutRaw(out, &*l, 8);
            }
            return;
        }
        }
    }

    bool StringIndex(const Token& a, uint32_t& index)
    {
        if (!a.quoted)
        {
            int64_t v = 0;
            // A bare index needs the # so that it cannot be confused with text whose quotes were
            // forgotten.
            if (a.text.size() < 2 || a.text[0] != '#')
                return Fail("a string push takes \"text\" or #index");
            if (!Int(Token{a.text.substr(1), false}, 0, UINT32_MAX, v, "string index")) return false;
            index = uint32_t(v);
            return true;
        }
        // Asking the pool may add the text to it, so assembling can make the pool grow.
        if (!m_names.string) return Fail("a string push needs a string pool");
        index = m_names.string(a.text);
        return true;
    }

    // A branch word: the target is a label (patched at the end) or a relative count of words.
    void Branch(uint32_t word, const Token& target)
    {
        const std::string& t = target.text;
        // A leading sign or digit can only be a number, since no label starts with one. The count
        // runs from the branch word itself, so +1 is the next word.
        if (!target.quoted && !t.empty() && (t[0] == '+' || t[0] == '-' || isdigit(uint8_t(t[0]))))
        {
            int64_t words = 0;
            if (!Int(target, -(1 << 22), (1 << 22) - 1, words, "branch offset")) return;
            Word(word | (uint32_t(words) & VMI_BRANCH_MASK));
            return;
        }
        if (target.quoted || !IsIdentifier(t)) return void(Fail("bad branch target '" + t + "'"));
        // The place is noted before the word goes in, so it points at the branch. The offset bits
        // stay 0 until ResolveFixups fills them.
        m_fixups.push_back({Offset(), t, m_line});
        Word(word);
    }

    void ResolveFixups()
    {
        for (const Fixup& f : m_fixups)
        {
            // Set back to the line of the branch, because Fail puts m_line into its message.
            m_line = f.line;
            auto found = m_program.labels.find(f.label);
            if (found == m_program.labels.end()) return void(Fail("unknown label '" + f.label + "'"));
            // A branch at byte 8 to a label at byte 20 gives 3 words, and the way back gives -3.
            // The division has no remainder because whole words are written throughout. The limits
            // are those of a signed 23-bit number.
            const int64_t words = (int64_t(found->second) - int64_t(f.at)) / 4;
            if (words < -(1 << 22) || words >= (1 << 22)) return void(Fail("branch to '" + f.label + "' too far"));
            uint8_t* p = m_program.bytes.data() + f.at;
            // Or-ing is enough, as the offset bits of the word are still 0.
            uint32_t w = ReadU32(p) | (uint32_t(words) & VMI_BRANCH_MASK);
            memcpy(p, &w, 4);
        }
    }

    const AssemblerNames& m_names;
    Program m_program;
    std::vector<Fixup> m_fixups;
    int m_line = 0;
};

// ---- The disassembler ----

class Disassembler
{
  public:
    Disassembler(const uint8_t* code, size_t size, const DisassemblerNames& names)
        : m_code(code), m_size(size), m_names(names)
    {
        // Names recorded by the assembler are filed by the offset of the instruction that uses
        // them. They win over the lookup functions, which matters when the program was assembled
        // without resolvers and its ids are 0.
        if (names.program != nullptr)
        {
            for (const VariableUse& v : names.program->variables) m_variableAt[v.at] = v.name;
            for (const FunctionUse& f : names.program->functions) m_functionAt[f.at] = f.name;
        }
    }

    std::string Run()
    {
        // Instruction starts first, so that branch targets can be named.
        std::set<uint32_t> starts;
        // The sum is made in 64 bits so that it cannot wrap near the top of the 32-bit range.
        for (uint32_t at = 0; uint64_t(at) + 4 <= m_size; at += Step(at)) starts.insert(at);
        for (uint32_t at : starts)
        {
            const uint32_t w = ReadU32(m_code + at);
            if (!IsBranch(w)) continue;
            const int64_t target = int64_t(at) + int64_t(VMI_BranchOffset(w)) * 4;
            // A label is given where an instruction starts or where the code ends. A target in the
            // middle of an instruction gets none, as no line could carry it, and is printed as a
            // relative count.
            if (starts.count(uint32_t(target)) != 0 || target == int64_t(m_size)) m_labels.insert(uint32_t(target));
        }

        std::string out;
        uint32_t at = 0;
        for (; uint64_t(at) + 4 <= m_size; at += Step(at))
        {
            if (m_labels.count(at) != 0) out += "L" + std::to_string(at) + ":\n";
            const uint32_t w = ReadU32(m_code + at);
            const uint32_t size = Step(at);
            // A size that differs from the step means the instruction runs past the end. Decode
            // would then read its operand outside the code, so the word is printed raw.
            std::optional<std::string> text = size == VMI_Size(w) ? Decode(at, w) : std::nullopt;
            if (text)
                out += "    " + *text + "\n";
            else
                for (uint32_t k = 0; k < size; k += 4) out += "    .word " + Hex(ReadU32(m_code + at + k)) + "\n";
        }
        // The walk leaves at behind the last whole word, which is where a branch to the end
        // points.
        if (m_labels.count(at) != 0) out += "L" + std::to_string(at) + ":\n";
        // One to three left-over bytes cannot form a word. They are mentioned in a comment, which
        // the assembler skips.
        if (at < m_size) out += "    ; " + std::to_string(m_size - at) + " trailing bytes\n";
        return out;
    }

  private:
    // Bytes the walk moves on by: the instruction, or one word when it runs past the end.
    uint32_t Step(uint32_t at) const
    {
        const uint32_t size = VMI_Size(ReadU32(m_code + at));
        return uint64_t(at) + size <= m_size ? size : 4;
    }

    static bool IsBranch(uint32_t w)
    {
        const uint32_t op = VMI_OpcodeByte(w);
        // With bit 23 set the word is no branch the text form can write, and Decode prints it raw.
        // The exit form of popenv has no target and is left out below.
        if (op == VMOB_BRANCH || op == VMOB_BRANCHTRUE || op == VMOB_BRANCHFALSE) return (w & 0x800000) == 0;
        if (op == VMOB_PUSHENV) return true;
        if (op == VMOB_POPENV) return ((w >> 16) & 0xFF) != VMI_POPENV_EXIT && (w & 0x800000) == 0;
        return false;
    }

    std::string Name(const Mnemonic& m, uint32_t t1, uint32_t t2) const
    {
        // Adds as many suffixes as the row takes, which is the count Instruction needs to find the
        // same row again.
        std::string s = m.name;
        if (m.types >= 1) s += std::string(".") + kTypeSuffix[t1];
        if (m.types >= 2) s += std::string(".") + kTypeSuffix[t2];
        return s;
    }

    std::string Target(uint32_t at, uint32_t w) const
    {
        const int32_t words = VMI_BranchOffset(w);
        const int64_t target = int64_t(at) + int64_t(words) * 4;
        if (target >= 0 && m_labels.count(uint32_t(target)) != 0) return "L" + std::to_string(target);
        // Reached for a target without a label. A forward count gets its plus here, and a negative
        // one brings its own sign.
        return (words >= 0 ? "+" : "") + std::to_string(words);
    }

    std::optional<std::string> Variable(uint32_t at, uint32_t w, uint32_t operand) const
    {
        const int32_t imm = VMI_Immediate(w);
        std::string s;
        if ((operand & VMVAR_IMMSCOPE) == 0) s += "stack:";
        // The base that the assembler subtracted is added again, so the text shows the full
        // instance id.
        if ((operand & VMVAR_INSTANCE) != 0)
            s += "inst:" + std::to_string(VS_INSTANCE_BASE + imm);
        else
            s += ScopeText(imm);
        s += ".";
        const uint32_t id = operand & 0x0FFFFFFF;
        auto named = m_variableAt.find(at);
        std::string name;
        if (named != m_variableAt.end())
            name = named->second;
        else if (m_names.variable)
            name = m_names.variable(int32_t(id));
        // A name with a blank, a separator, a quote, a bracket or an exclamation mark would be
        // split or read as a suffix, and a leading percent sign would be read as an id. Such a
        // name, or none, gives way to the number.
        if (name.empty() || name.find_first_of(" \t;,[]!\"") != std::string::npos || name[0] == '%')
            name = "%" + std::to_string(id);
        s += name;
        if ((operand & VMVAR_WHOLE) == 0) s += "[]";
        if ((operand & VMVAR_PREPARE) != 0) s += "!";
        return s;
    }

    std::optional<std::string> Decode(uint32_t at, uint32_t w) const
    {
        const uint32_t op = VMI_OpcodeByte(w);
        const uint32_t t1 = VMI_T1(w), t2 = VMI_T2(w), low = w & 0xFFFF;
        const Mnemonic* m = MnemonicOf(op, low);
        // The opcode may differ from the row's in one case, the call without a function operand,
        // which borrows the row of the other call.
        if (m == nullptr || (op != m->opcode && !(op == VMOB_CALLV && m->form == Form::Call))) return std::nullopt;
        const uint8_t* operand = m_code + at + 4;
        const std::string name = Name(*m, t1, t2);
        const bool oneType = m->types == 1;
        // A second type cannot be written for a mnemonic with one suffix, so dropping it would
        // change the word; it is printed raw instead. Branches are left out of the check because
        // their offset takes up those bits.
        if (oneType && t2 != 0) return std::nullopt;

        switch (m->form)
        {
        case Form::Push:
        {
            if (t1 == VMT_IMMEDIATE) return name + " " + std::to_string(VMI_Immediate(w));
            if (t1 == VMT_VARIABLE)
            {
                auto var = Variable(at, w, ReadU32(operand));
                return var ? std::optional(name + " " + *var) : std::nullopt;
            }
            // The assembler writes 0 in the low half for these types. Other bits there would be
            // lost in the text, so the word is printed raw.
            if (low != 0) return std::nullopt;
            switch (t1)
            {
            case VMT_DOUBLE:
            {
                double d;
                memcpy(&d, operand, 8);
                auto text = RealText(d);
                return text ? std::optional(name + " " + *text) : std::nullopt;
            }
            case VMT_FLOAT:
            {
                float f;
                memcpy(&f, operand, 4);
                auto text = RealText(f);
                return text ? std::optional(name + " " + *text) : std::nullopt;
            }
            case VMT_INT: return name + " " + std::to_string(int32_t(ReadU32(operand)));
            case VMT_LONG:
            {
                int64_t l;
                memcpy(&l, operand, 8);
                return name + " " + std::to_string(l);
            }
            case VMT_BOOL:
            {
                const uint32_t b = ReadU32(operand);
                // Just 0 and 1 have words. Another value prints as a signed number, which the
                // assembler takes for a bool as well.
                return name + " " + (b == 0 ? std::string("false") : b == 1 ? std::string("true") : std::to_string(int32_t(b)));
            }
            case VMT_STRING:
            {
                const uint32_t index = ReadU32(operand);
                // The text is shown when the lookup knows the index, otherwise the index with a #.
                // Reassembling the quoted form gives the same index if the pool does.
                if (m_names.string)
                    if (std::optional<std::string> text = m_names.string(index)) return name + " " + Quote(*text);
                return name + " #" + std::to_string(index);
            }
            case VMT_DEBUGSTRING: return name + " " + std::to_string(ReadU32(operand));
            default: return name; // no operand, nothing pushed
            }
        }
        case Form::PushV: return name + " " + ScopeText(VMI_Immediate(w));
        case Form::PopV: return name + " " + ScopeText(VMI_Immediate(w));
        case Form::PushVar:
        case Form::Pop:
        {
            // The casts bring back the signs: 0xFF02 prints as 2 and -1.
            if (m->form == Form::Pop && t1 == VMT_IMMEDIATE)
                return name + " " + std::to_string(int8_t(low & 0xFF)) + " " + std::to_string(int8_t(low >> 8));
            if (VM_OperandSize(t1) != 4) return std::nullopt;
            auto var = Variable(at, w, ReadU32(operand));
            return var ? std::optional(name + " " + *var) : std::nullopt;
        }
        case Form::PushImm: return name + " " + std::to_string(VMI_Immediate(w));
        case Form::Dup:
            if ((low & VMI_DUP_SWAP) != 0)
                return name + " swap " + std::to_string(low & 0x7FF) + " " + std::to_string((low >> 11) & 0xF);
            return name + " " + std::to_string(low);
        case Form::Operator:
        {
            // The bits that "mode" and "unsigned" can express. A word with another low bit set is
            // printed raw, so nothing goes missing in silence.
            const uint32_t allowed = 0x0F00 | (op == VMOB_SHR ? VMI_SHR_UNSIGNED : 0);
            if ((low & ~allowed) != 0) return std::nullopt;
            std::string s = name;
            if (VMI_Mode(w) != 0) s += " mode " + std::to_string(VMI_Mode(w));
            if ((low & VMI_SHR_UNSIGNED) != 0) s += " unsigned";
            return s;
        }
        case Form::Set:
            if ((low & ~0x0F00u) != 0) return std::nullopt;
            return name + " " + kCompareNames[VMI_Mode(w)];
        case Form::Branch:
            if ((w & 0x800000) != 0) return std::nullopt;
            return name + " " + Target(at, w);
        case Form::PushEnv:
            return name + ((w & VMI_PUSHENV_STRUCT) != 0 ? " struct " : " ") + Target(at, w);
        case Form::PopEnv:
            // The exit form has no place for further bits, so it is used only if the low half is
            // 0.
            if (((w >> 16) & 0xFF) == VMI_POPENV_EXIT)
                return low == 0 ? std::optional(name + " exit") : std::nullopt;
            if ((w & 0x800000) != 0) return std::nullopt;
            return name + " " + Target(at, w);
        case Form::Call:
        {
            if (op == VMOB_CALLV) return name + " " + std::to_string(low);
            if (VM_OperandSize(t1) != 4) return std::nullopt;
            const int32_t index = int32_t(ReadU32(operand));
            std::string f;
            auto named = m_functionAt.find(at);
            if (named != m_functionAt.end())
                f = named->second;
            else if (m_names.function)
                f = m_names.function(index);
            // A function whose name reads as a number would come back as an index, and one with a
            // separator would be split. In both cases the index is printed.
            if (f.empty() || ParseInteger(f) || f.find_first_of(" \t;,\"") != std::string::npos)
                f = std::to_string(index);
            return name + " " + f + " " + std::to_string(low);
        }
        case Form::Plain:
            if (low != 0) return std::nullopt;
            return name;
        case Form::Break:
        case Form::BreakNamed:
        {
            std::string s = name;
            if (m->form == Form::Break)
            {
                char buffer[16];
                // Code 0 prints as a plain 0 and the rest in four hex digits, so 5 becomes 0x0005;
                // ParseInteger reads both.
                snprintf(buffer, sizeof buffer, low == 0 ? "%u" : "0x%04X", low);
                s += std::string(" ") + buffer;
            }
            if (VM_OperandSize(t1) == 4) s += " " + std::to_string(int32_t(ReadU32(operand)));
            if (VM_OperandSize(t1) == 8)
            {
                int64_t l;
                memcpy(&l, operand, 8);
                s += " " + std::to_string(l);
            }
            return s;
        }
        }
        return std::nullopt;
    }

    const uint8_t* m_code;
    size_t m_size;
    const DisassemblerNames& m_names;
    // Filled by the first walk in Run and complete before the first line is printed, so forward
    // branches already find their labels.
    std::set<uint32_t> m_labels;
    std::map<uint32_t, std::string> m_variableAt;
    std::map<uint32_t, std::string> m_functionAt;
};
} // namespace

// ---- Program ----

std::vector<uint32_t> Program::Words() const
{
    // The division rounds down, so a trailing part of a word is not returned.
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) words[i] = ReadU32(bytes.data() + 4 * i);
    return words;
}

uint32_t Program::Label(const std::string& name) const
{
    auto found = labels.find(name);
    if (found == labels.end())
    {
        // Stops the whole test program, since any offset returned instead, 0 included, could be a
        // real position in the code.
        fprintf(stderr, "test kit: no label '%s'\n", name.c_str());
        abort();
    }
    return found->second;
}

// A failed text comes back as a program with its error set, for tests that look at the message.
// Asm is for code that must assemble.
Program Assemble(std::string_view text, const AssemblerNames& names)
{
    return Assembler(names).Run(text);
}

Program Asm(std::string_view text, const AssemblerNames& names)
{
    Program p = Assemble(text, names);
    if (!p.Ok())
    {
        // The message names the line, and aborting keeps a test from going on with an empty
        // program.
        fprintf(stderr, "test kit: assembly failed: %s\n", p.error.c_str());
        abort();
    }
    return p;
}

std::string Disassemble(const uint8_t* code, size_t size, const DisassemblerNames& names)
{
    return Disassembler(code, size, names).Run();
}

std::string Disassemble(const Program& program, DisassemblerNames names)
{
    // The names are passed by value so that the program can be filled in here without touching the
    // caller's copy. A program set by the caller is kept.
    if (names.program == nullptr) names.program = &program;
    return Disassemble(program.bytes.data(), program.bytes.size(), names);
}

// ---- StringPool ----

uint32_t StringPool::Index(std::string_view text)
{
    // Equal texts share an index and new ones are numbered in order of arrival: "a", "b", "a"
    // gives 0, 1, 0. An index once given stays the same, so it can be written into bytecode right
    // away.
    auto found = m_index.find(text);
    if (found != m_index.end()) return found->second;
    const uint32_t index = uint32_t(m_texts.size());
    m_texts.emplace_back(text);
    m_index.emplace(std::string(text), index);
    return index;
}

std::optional<std::string> StringPool::Text(uint32_t index) const
{
    if (index >= m_texts.size()) return std::nullopt;
    return m_texts[index];
}

std::function<uint32_t(std::string_view)> StringPool::Resolver()
{
    // The function holds a pointer to this pool, so the pool has to stay where it is for as long
    // as the function is used. Calling it can add texts.
    return [this](std::string_view text) { return Index(text); };
}

std::function<std::optional<std::string>(uint32_t)> StringPool::Lookup() const
{
    // Bound to the pool in the same way, but it adds nothing; an index out of range gives no text.
    return [this](uint32_t index) { return Text(index); };
}

Bytes BuildGame(GameSetup setup, const StringPool& strings)
{
    // The pool goes in front so that pool index n is also string n of the game, as the assembled
    // code expects. Strings already in the setup move up by the number of texts in the pool.
    setup.strings.insert(setup.strings.begin(), strings.Texts().begin(), strings.Texts().end());
    return BuildGame(std::move(setup));
}

// ---- CodeLinks ----

void CodeLinks::Add(int entry, const Program& program)
{
    for (const VariableUse& v : program.variables)
    {
        // The key is name, scope and kind together, so self.x and global.x become two records,
        // while uses of self.x from several entries share one.
        auto key = std::make_tuple(v.name, v.instanceType, v.kind);
        auto [it, added] = m_variables.try_emplace(key);
        // The map is ordered by key, so the order of first use is kept apart and later decides the
        // order of the records.
        if (added) m_variableOrder.push_back(key);
        it->second.push_back({entry, v.at});
    }
    for (const FunctionUse& f : program.functions)
    {
        auto [it, added] = m_functions.try_emplace(f.name);
        if (added) m_functionOrder.push_back(f.name);
        it->second.push_back({entry, f.at});
    }
}

int CodeLinks::AddEntry(CodeSet& set, CodeEntry entry, const Program& program)
{
    entry.bytecode = program.bytes;
    // The entry's number is known only once the set has taken it, so the uses are recorded
    // afterwards with that number.
    const int index = set.AddEntry(std::move(entry));
    Add(index, program);
    return index;
}

void CodeLinks::Flush(CodeSet& set)
{
    // Each record carries the uses from all entries added so far, so this belongs after the last
    // AddEntry; a variable added later would get a second record. Clearing the four containers
    // keeps another flush from repeating these.
    for (const auto& key : m_variableOrder)
        set.AddVariable({std::get<0>(key), std::get<1>(key), std::get<2>(key), m_variables[key]});
    for (const std::string& name : m_functionOrder) set.AddFunction({name, m_functions[name]});
    m_variables.clear();
    m_variableOrder.clear();
    m_functions.clear();
    m_functionOrder.clear();
}
} // namespace kit

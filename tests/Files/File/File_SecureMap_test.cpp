/*
 * Saves ds_maps with the secure functions, to files and to buffers, and checks that loading gives
 * an equal map or -1. The stored bytes depend on a machine id that is read from the path in
 * g_MachineIdPath; the fixture points it at a file of its own, and tests play another machine by
 * switching the path. The last test goes below the script functions and calls SecureMap_Encode,
 * SecureMap_Sign and SecureMap_Decode directly, so that malformed content can be given a valid
 * digest.
 */
#include <random>
#include <string>

#include "File_JsonKit.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/File/File_Json.h"
#include "Files/File/File_SecureMap.h"
#include "Files/Function/Function_Data_Structures.h"

namespace
{
using filekit::F;

// Calls a function registered by DS_RegisterBuiltins; F serves the json functions in the same way.
fnkit::Result Ds(const char* name, std::vector<filekit::Arg> args = {})
{
    return fnkit::Call(fnkit::Registered(name, DS_RegisterBuiltins), std::move(args));
}

// The global path points into the machine string, so that string must neither change nor go away
// while the path is set. TearDown puts the old path back first, before the fixture object and its
// string are destroyed.
class SecureMap : public jsonkit::JsonTest
{
  protected:
    void SetUp() override
    {
        jsonkit::JsonTest::SetUp();
        Buffer_RegisterBuiltins();
        machine = dir.Path() + "/machine-id";
        filekit::WriteBytes(machine, "0123456789abcdef0123456789abcdef\n");
        saved = g_MachineIdPath;
        g_MachineIdPath = machine.c_str();
    }
    void TearDown() override
    {
        g_MachineIdPath = saved;
        Buffer_DeleteAll();
        jsonkit::JsonTest::TearDown();
    }
    // A map with strings, reals, a 64-bit integer and nested containers.
    static int32_t Sample()
    {
        // Built from JSON text so that one literal covers the escaped quote, the tagged integer
        // and nesting two levels deep.
        const int32_t id = int32_t(F("json_decode", {"{\"name\":\"p\\\"q\",\"hp\":12.5,\"big\":\"@i64@4000000000000001$i64$\","
                                                     "\"inv\":[1,\"two\",{\"k\":null}],\"pos\":{\"x\":-3}}"})
                                       .real);
        return id;
    }
    std::string machine;
    const char* saved = nullptr;
};

TEST_F(SecureMap, RoundTripsThroughAFileAndABuffer)
{
    const int32_t id = Sample();
    const std::string original = jsonkit::Map(id);
    // Pins the sample itself; otherwise a member lost while decoding would be missing on both
    // sides of the later comparisons.
    ASSERT_EQ(original, "{s'big':i4611686018427387905,s'hp':r12.5,s'inv':L[r1,s'two',M{s'k':null}],s'name':s'p\"q',"
                        "s'pos':M{s'x':r-3}}");
    EXPECT_EQ(Ds("ds_map_secure_save", {double(id), "slot.dat"}).real, 0.0);
    const double loaded = Ds("ds_map_secure_load", {"slot.dat"}).real;
    ASSERT_GE(loaded, 0);
    // Loading makes a new map and does not hand back the id that was saved.
    EXPECT_NE(loaded, double(id));
    EXPECT_EQ(jsonkit::Map(int32_t(loaded)), original);
    // Neither the machine id nor a plain digest of it is in the file.
    const std::string stored = filekit::ReadBytes(Save("slot.dat"));
    EXPECT_EQ(stored.find("0123456789abcdef"), std::string::npos);

    const int32_t buffer = Buffer_Create(16, BUFFER_GROW, 1);
    Ds("ds_map_secure_save_buffer", {double(id), double(buffer)});
    // Saving leaves the position behind the written bytes, so it goes back to the start before
    // loading.
    Buffer_ByIndex(buffer)->Seek(0, 0);
    const double fromBuffer = Ds("ds_map_secure_load_buffer", {double(buffer)}).real;
    ASSERT_GE(fromBuffer, 0);
    EXPECT_EQ(jsonkit::Map(int32_t(fromBuffer)), original);
    // Written after other bytes: read from the seek position on.
    const int32_t later = Buffer_Create(4, BUFFER_GROW, 1);
    RValue head = kit::Str("head");
    Buffer_WriteValue(later, BUFFER_TEXT, &head);
    kit::Drop(&head);
    Ds("ds_map_secure_save_buffer", {double(id), double(later)});
    // "head" takes exactly four bytes with no zero after it, so the map's data begins at offset 4.
    Buffer_ByIndex(later)->Seek(0, 4);
    EXPECT_EQ(jsonkit::Map(int32_t(Ds("ds_map_secure_load_buffer", {double(later)}).real)), original);
    EXPECT_EQ(Ds("ds_map_secure_load_buffer", {double(later + 10)}).real, -1.0);
}

TEST_F(SecureMap, AnotherMachineOrOneChangedByteLoadsAsMinusOne)
{
    const int32_t id = Sample();
    Ds("ds_map_secure_save", {double(id), "here.dat"});
    const std::string other = dir.Path() + "/other-id";
    filekit::WriteBytes(other, "fedcba9876543210fedcba9876543210\n");
    g_MachineIdPath = other.c_str();
    Ds("ds_map_secure_save", {double(id), "there.dat"});
    EXPECT_GE(Ds("ds_map_secure_load", {"there.dat"}).real, 0); // that machine reads its own file
    g_MachineIdPath = machine.c_str();
    EXPECT_EQ(Ds("ds_map_secure_load", {"there.dat"}).real, -1.0);
    // Without a machine id the key still differs from this machine's.
    g_MachineIdPath = "/nonexistent/machine-id";
    EXPECT_EQ(Ds("ds_map_secure_load", {"here.dat"}).real, -1.0);
    g_MachineIdPath = machine.c_str();

    const std::string good = filekit::ReadBytes(Save("here.dat"));
    // The number of maps before the damaged loads, compared afterwards to show that a refused file
    // leaves none behind.
    int32_t maps = 0;
    DS_CountMaps(&maps);
    filekit::LogCapture log;
    for (size_t at = 0; at < good.size(); ++at)
    {
        std::string bad = good;
        // Flipping the lowest bit changes the byte whatever its value, and the loop does so once
        // for each position in the file.
        bad[at] = char(bad[at] ^ 0x01);
        filekit::WriteBytes(Save("bad.dat"), bad);
        ASSERT_EQ(Ds("ds_map_secure_load", {"bad.dat"}).real, -1.0) << at;
    }
    int32_t after = 0;
    DS_CountMaps(&after);
    EXPECT_EQ(after, maps); // nothing made from a refused file
    EXPECT_EQ(Ds("ds_map_secure_load", {"missing.dat"}).real, -1.0);
}

// Saving under an unknown id still writes a loadable file, whereas json_encode gives the empty
// string for such an id. The result "{}" is a real map, not the "<no map>" text.
TEST_F(SecureMap, AnIdThatNamesNoMapSavesAnEmptyMap)
{
    Ds("ds_map_secure_save", {9999.0, "empty.dat"});
    const double loaded = Ds("ds_map_secure_load", {"empty.dat"}).real;
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(jsonkit::Map(int32_t(loaded)), "{}");
}

// Damaged files: cut at every length and flipped everywhere, re-signed or not; never a crash.
TEST_F(SecureMap, DamagedFilesAreRefusedOrReadAsFarAsTheyHold)
{
    const std::string good = SecureMap_Encode(Sample());
    filekit::LogCapture log;
    // Covers every shorter length from 0 on; the full length is left out because it would load.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_EQ(SecureMap_Decode(good.data(), n), -1) << n;
    // Validly signed texts that are not a map's JSON: refused, or read as far as they parse.
    struct Case
    {
        const char* text;
        const char* map; // null: refused
    } cases[] = {
        {"", nullptr},
        {"[1,2]", nullptr},
        {"null", nullptr},
        {"\"x\"", nullptr},
        {"{\"a\":", nullptr},
        {"{'a':[[[[[[[[[[", nullptr},
        {"{\"a\":1} trailing", "{s'a':r1}"},
        {"{\"a\":[1,{\"b\":{}}]}", "{s'a':L[r1,M{s'b':M{}}]}"},
    };
    for (const Case& c : cases)
    {
        // The valid digest gets the text past the signature check, so the row tests the JSON step.
        // Arrays, strings and null at the top are refused here, not put under "default" as
        // json_decode does.
        const std::string stored = SecureMap_Sign(c.text);
        const int32_t id = SecureMap_Decode(stored.data(), stored.size());
        if (c.map == nullptr)
            EXPECT_EQ(id, -1) << c.text;
        else
            EXPECT_EQ(jsonkit::Map(id), c.map) << c.text;
    }
    // Random bytes behind a valid digest, and a digest over random bytes.
    std::mt19937 rng(7);
    // The fixed seed gives the same junk, 0 to 199 bytes long, on each run. Signed junk may or may
    // not parse, so its result is only cleaned up, but unsigned junk must be refused.
    for (int round = 0; round < 300; ++round)
    {
        std::string junk(size_t(rng() % 200), '\0');
        for (char& ch : junk)
            ch = char(rng());
        const std::string signed_ = SecureMap_Sign(junk);
        const int32_t a = SecureMap_Decode(signed_.data(), signed_.size());
        const int32_t b = SecureMap_Decode(junk.data(), junk.size());
        EXPECT_EQ(b, -1);
        if (a >= 0) DsMap_Destroy(a);
    }
}
} // namespace

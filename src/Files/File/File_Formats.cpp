// The CSV and zip built-ins of the file unit.
#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/File/File_Json.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_Command.h"
#include "Files/Support/Support_Various.h"

void F_LoadCsv(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // The kind is tested before ArgToString, so a number is refused with an error rather than
    // taken as a name; the result is then not set here.
    if ((args[0].kind & KIND_MASK) != VALUE_STRING)
    {
        ReportScriptError("load_csv - parameter should be a filename");
        return;
    }
    SetRealValue(&result, double(Csv_LoadGrid(ArgToString(args, 0))));
}

void F_ZipUnzip(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const char* name = ArgToString(args, 0);
    const char* folder = ArgToString(args, 1);
    char archive[kLoadSavePathMax];
    char destination[kLoadSavePathMax];
    // Both early returns below leave this 0 as the answer.
    SetRealValue(&result, 0.0);
    // Zero from the path builders means success. A copy in the save area wins over one in the
    // bundle, and when neither is usable the name is resolved against the save area anyway. The
    // destination has no such choice: it must lie in the save area.
    if (!(LoadSave_SaveFileExists(name) && LoadSave_SavePath(archive, name) == 0) &&
        !(LoadSave_BundleFileExists(name) && LoadSave_BundlePath(archive, name) == 0))
        LoadSave_SavePath(archive, name);
    if (LoadSave_SavePath(destination, folder) != 0)
    {
        ReleaseLog("zip_unzip: the folder %s is outside the save area; nothing extracted\n", folder);
        return;
    }
    if (archive[0] == '\0')
    {
        ReleaseLog("Unable to open %s for decompression\n", name);
        return;
    }
    SetRealValue(&result, double(Run_Unzip(archive, destination, 0, 0, nullptr)));
}

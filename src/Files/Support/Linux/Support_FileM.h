// Linux file-system support.
#pragma once

// Creates the directories of a path's directory part (the part up to its last "/"), recursively.
void File_EnsureDirectory(const char* path);

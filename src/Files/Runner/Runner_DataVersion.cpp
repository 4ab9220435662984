#include "Files/Runner/Runner_DataVersion.h"

// Set from the header's major version when it is read; cleared with the header.
bool g_IsDataVersion2 = false;

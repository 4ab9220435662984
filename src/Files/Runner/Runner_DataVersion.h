// Whether the game data is of the second major version: many built-ins and loaders branch on it,
// and this is all they need of the header.
#pragma once

extern bool g_IsDataVersion2;

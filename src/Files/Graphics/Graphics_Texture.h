// The texture table: texture ids above the back end's texture records.
#pragma once

// Frees every texture of the table (program end).
void FreeAllTextures();

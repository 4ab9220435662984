// The grid built-ins' bindings.
#pragma once

// Binds "ds_grid_set" and "ds_grid_get" to the checked (on) or the plain forms.
void DS_SetGridBoundsChecking(bool on);

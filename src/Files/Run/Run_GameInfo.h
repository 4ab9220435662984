// What the general header of the game data sets for the rest of the engine.
#pragma once

// Set while the general header is read when its format field is above 1: texts keep "#" as it stands.
extern bool g_NewTextHandling;

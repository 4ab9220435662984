// The network built-ins.
#pragma once

void Network_RegisterBuiltins();

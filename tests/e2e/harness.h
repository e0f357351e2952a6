#pragma once
// The end-to-end harness: the pty and libvterm terminal (vterminal.h) and kreditor's
// drive, screens and start.exe probe (kreditor.h).
#include "kreditor.h"
#include "vterminal.h"

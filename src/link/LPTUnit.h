#pragma once
// The parallel transport. OpenLptPort (PrinterLink.h) is implemented here;
// writes go through the shared write loop with 2000 ms per byte + 2000 ms.

#include "link/PrinterLink.h"

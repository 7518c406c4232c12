// A client of the shared library that prints nothing itself: whatever shows on
// its standard output came from the library.
#include "api/zir.h"

int main() { return ZIRGetDeviceIds().empty() ? 1 : 0; }

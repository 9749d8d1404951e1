// jwfilter.h compiled as C++ with -pedantic: a C++ host includes it as it is.
#include "jwfilter.h"

static_assert(sizeof(FileIdEntry) == 44, "a file-id entry is 44 bytes");
static_assert(sizeof(SoTabStop) == 12, "SOTab receives a 12-byte record");

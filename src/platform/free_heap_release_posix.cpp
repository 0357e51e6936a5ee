#include "platform/free_heap_release.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void releaseFreeHeapMemory()
{
#if defined(__GLIBC__)
    // Every arena, not only the main one: the threads that made the start's allocations have their own.
    malloc_trim(0);
#endif
}

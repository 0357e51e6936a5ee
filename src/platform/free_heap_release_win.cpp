/*
 * Asks the C runtime to return unused heap memory to Windows.
 */
#include "platform/free_heap_release.h"

#include <malloc.h>

void releaseFreeHeapMemory()
{
    _heapmin();
}

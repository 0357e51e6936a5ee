#pragma once

// Hands the pages of the heap that hold nothing any more back to the system: what the start of
// the client allocated and freed (documents read, images decoded, the web engine's first page
// made) otherwise stays resident in the allocator's free lists. Safe on any thread; it takes the
// allocator's locks one arena at a time, so callers run it off the UI thread.
void releaseFreeHeapMemory();

// The heap's behaviour. Huge-page blocks: block_memory.h.
#pragma once

namespace reelsift::platform {

// For a process that scans: a scan hands its found items from thread to thread in batches of
// about a megabyte, hundreds of them a second on a dense image. With the C library's defaults
// each freed batch goes back to the system and the next one is faulted in again page by page
// (every core's address translations flushed on the way). With glibc the heap keeps blocks of
// up to 4 MiB, and 64 MiB of free room before it gives memory back, instead; elsewhere this
// does nothing.
void keep_batches_in_the_heap();

// Hands the heap's free memory back to the system now (glibc keeps freed memory for reuse unless
// asked); elsewhere this does nothing.
void give_back_free_heap();

} // namespace reelsift::platform

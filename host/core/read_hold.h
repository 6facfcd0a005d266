// Shared holds of reader/writer locks kept for a frame batch (FrameBatch): between open and
// close, the first read_lock_bh of a lock by this thread takes it, later ones and every
// read_unlock_bh of it leave it as it is, and close lets go of it. A lock held so cannot
// be written by the same thread (debug builds abort), as a lock read cannot be written on
// one processor in the kernel.
#pragma once

namespace host {

void open_read_holds();
void close_read_holds();

}  // namespace host

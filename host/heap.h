// The heap of tarnova-host, set up for the record set of a large collection.
#pragma once

namespace tarnova {

// A large collection's record set is tens of megabytes, made in one go by the load and then
// walked in key order, which is far from the order it was made in. Placed in a heap that the
// kernel may back with huge pages, it costs a few hundred page faults instead of thousands, and
// its walks miss the TLB far less. Sets the C library's allocator to keep blocks of up to a few
// megabytes in its heap and to grow that heap in large steps, grows it once, and asks for huge
// pages for what it grew by. Only advice: where any of it is not to be had, nothing changes
// but the speed. Called once, before the run allocates anything large.
void PrepareHeap();

// Notes every time memory runs out, on any thread, before std::bad_alloc is thrown as usual, so
// that the run can tell why it failed whichever code caught the exception and named it. Called
// once, before the run allocates anything large.
void NoteMemoryRunningOut();

// Whether memory ran out since NoteMemoryRunningOut().
bool MemoryRanOut();

}  // namespace tarnova

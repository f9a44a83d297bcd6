// The EE copy of the shared half as the copies test sees it: a few calls
// compiled against that copy (vxa_copies_ee.cpp), so that one test can drive
// both copies.
#pragma once

namespace vxa_copies_ee {

// Forgets the copy's lists, then opens its free-list and pointer-list modules
// with allocation routines that count their calls.
bool Open();
void Close();
bool HasNodeList();        // the pointer-list module's free list exists
bool AddNode(void* data);  // a pointer-list node from that free list
int Allocations();         // calls of the counting routines since Open

}  // namespace vxa_copies_ee

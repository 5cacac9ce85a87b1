#pragma once

namespace fitting {

// Cores that the rest of the program leaves idle, lent to the profile
// passes. A batch whose jobs have no photograph left lends their cores
// here; each pass borrows what is free when it starts and gives it back
// when it ends, so the last photographs of a batch, or a single one, are
// fitted on every core the batch may use. A pass's result is the same on
// any number of cores.
//
// Lend and Reclaim are the lender's: Reclaim(n) takes back n cores lent
// before; those borrowed at that moment are gone from the pool as their
// passes end. Borrow and Return are the passes'.
void LendCores(int n);
void ReclaimCores(int n);
// Up to `most` of the cores free at this moment (0 ... most).
int BorrowCores(int most);
void ReturnCores(int n);

} // namespace fitting

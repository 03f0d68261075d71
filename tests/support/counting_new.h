// Counting replacements of the global operator new and delete, for tests that
// check a path allocates nothing. A test binary links counting_new.cpp once;
// every allocation of that binary then passes through it.
#ifndef PAVISTO_COUNTING_NEW_H
#define PAVISTO_COUNTING_NEW_H

namespace pavisto_test {

// While g_countNew is set, every operator new (plain, array, nothrow) adds
// one to g_newCalls.
extern int g_newCalls;
extern bool g_countNew;
// Fails the nothrow allocation of that number (counted in g_nothrowCalls
// from 0) with nullptr, when set to 0 or more.
extern int g_failAt;
extern int g_nothrowCalls;

}  // namespace pavisto_test

#endif  // PAVISTO_COUNTING_NEW_H

/*
 * Declares the C host checks with C linkage for C++ callers.
 */
#ifndef PAVISTO_TESTS_C_HOST_H
#define PAVISTO_TESTS_C_HOST_H
#ifdef __cplusplus
extern "C" {
#endif
int CHostLifetime(void);
int CHostEverySlot(void);
int CHostNullPointers(void);
int CHostHrirSets(void);
#ifdef __cplusplus
}
#endif
#endif

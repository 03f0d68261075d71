// Entry point of pavisto.dll. The module keeps no per-process or per-thread
// state, so every notification succeeds without doing anything.
//
// Declared by hand rather than through <windows.h>: the signature is
// BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID), which on 32-bit Windows is a
// __stdcall function of three 32-bit arguments (_DllMain@12), the symbol the
// mingw-w64 start-up code calls.
extern "C" int __stdcall DllMain(void* module, unsigned long reason, void* reserved);

extern "C" int __stdcall DllMain(void*, unsigned long, void*) { return 1; }

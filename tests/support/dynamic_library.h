/* dlopen/dlsym/dlvsym/dlclose/dlerror for C tests, on Windows through
   LoadLibrary and GetProcAddress, so that one test checks the exports everywhere. */
#ifndef LX_TEST_DYNAMIC_LIBRARY_H
#define LX_TEST_DYNAMIC_LIBRARY_H

#ifdef _WIN32
#include <stdio.h>
#include <string.h>
#include <windows.h>

#define RTLD_NOW 0
#define RTLD_LOCAL 0

static inline void* dlopen(const char* path, int flags) {
    (void)flags;
    return (void*)LoadLibraryA(path);
}

static inline void* dlsym(void* lib, const char* name) {
    FARPROC function = GetProcAddress((HMODULE)lib, name);
    void* address;
    memcpy(&address, &function, sizeof address);
    return address;
}

/* A DLL's exports carry no version. */
static inline void* dlvsym(void* lib, const char* name, const char* version) {
    (void)version;
    return dlsym(lib, name);
}

static inline int dlclose(void* lib) { return FreeLibrary((HMODULE)lib) ? 0 : -1; }

static inline const char* dlerror(void) {
    static char text[64];
    snprintf(text, sizeof text, "Windows error %lu", (unsigned long)GetLastError());
    return text;
}
#else
#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* dlvsym */
#endif
#include <dlfcn.h>
#endif

#endif

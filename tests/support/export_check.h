/* Checks, from C, a shared library's exports against its version script:
   every name the script lists resolves at the script's version node, and
   the script lists exactly the names the caller expects (the header's). */
#ifndef LX_EXPORT_CHECK_H
#define LX_EXPORT_CHECK_H

#include "dynamic_library.h"
#include <stdio.h>
#include <string.h>

#define EXPORT_CHECK_MAX 64

/* The names in the script's "global:" section; -1 when it cannot be read. */
static int read_export_map(const char* path, char names[][64], int max) {
    char line[256];
    int count = 0, global = 0;
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    while (fgets(line, sizeof line, f)) {
        char name[64];
        if (strstr(line, "global:")) {
            global = 1;
        } else if (strstr(line, "local:")) {
            global = 0;
        } else if (global && sscanf(line, " %63[A-Za-z0-9_] ;", name) == 1 && count < max) {
            strcpy(names[count++], name);
        }
    }
    fclose(f);
    return count;
}

/* Number of failures, each reported on standard error. */
static int check_exports(void* lib, const char* map, const char* node, const char* const* expected, int n) {
    static char names[EXPORT_CHECK_MAX][64];
    int failures = 0, i, j;
    const int count = read_export_map(map, names, EXPORT_CHECK_MAX);
    if (count < 0) {
        fprintf(stderr, "cannot read %s\n", map);
        return 1;
    }
    for (i = 0; i < count; ++i)
        if (!dlvsym(lib, names[i], node)) {
            fprintf(stderr, "export %s missing at version %s\n", names[i], node);
            ++failures;
        }
    for (i = 0; i < n; ++i) {
        for (j = 0; j < count && strcmp(names[j], expected[i]) != 0; ++j) {
        }
        if (j == count) {
            fprintf(stderr, "%s is declared but not in %s\n", expected[i], map);
            ++failures;
        }
    }
    if (count != n) {
        fprintf(stderr, "%s lists %d exports, the header declares %d\n", map, count, n);
        ++failures;
    }
    return failures;
}

#endif /* LX_EXPORT_CHECK_H */

/* The public header compiled as C and linked against the shared library. */
#include "dynamic_library.h"
#include <stdio.h>
#include <string.h>

#include "lxspectra.h"

/* argv[1] is the library's path. The program exits 2 without it, and 1 when dlopen or any check
   fails. */
int main(int argc, char** argv) {
    /* Each of these names must be found by dlsym. */
    static const char* const exported[] = {"LXSWavelengths", "LXSAverageAdd",    "LXSBoxcar",      "LXSSubtractDark",
                                           "LXSRatio",       "LXSSaturation",    "LXSPeaks",       "LXSNoise",
                                           "LXSLines",       "LXSNonlinearity",  "LXSBlackbody",   "LXSInterpolate",
                                           "LXSResponse",    "LXSApplyResponse", "LXSConvertAxis", "LXSGrid",
                                           "LXSResample",    "LXSBands",         "LXStatusText"};
    /* These C++ symbols must stay internal. Finding any one of them counts as a failure. */
    static const char* const hidden[] = {"_ZN9lxspectra6BoxcarEPKdPdmm", "_ZN9lxspectra5PeaksEPKdS1_mdP7LXSPeakm",
                                         "_ZN9lxspectra5Curve9MonotonicEPKdm"};
    /* These coefficients must give pixels 1, 2, 3, as the check on axis below expects. */
    static const double a[4] = {0.0, 0.0, 1.0, 0.0};
    double axis[3] = {0.0, 0.0, 0.0};
    /* Against a reference of 100, the sample gives a transmittance of 50 for its first value and 0
       for its last. The absorbance for 10 is 1, and the zero sample must come back as
       LXS_ABSORBANCE_MAX, with the call returning 1. */
    double sample[3] = {50.0, 10.0, 0.0}, reference[3] = {100.0, 100.0, 100.0}, out[3];
    LXSPeak peak;
    size_t i;
    int failures = 0;
    void* lib;

    if (argc < 2) return 2;
    /* RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at
       first use. */
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    for (i = 0; i < sizeof exported / sizeof exported[0]; ++i)
        if (!dlsym(lib, exported[i])) {
            fprintf(stderr, "missing export %s\n", exported[i]);
            ++failures;
        }
    for (i = 0; i < sizeof hidden / sizeof hidden[0]; ++i)
        if (dlsym(lib, hidden[i])) {
            fprintf(stderr, "internal symbol visible: %s\n", hidden[i]);
            ++failures;
        }

    /* Through the linked library: pixels from 1, and a ratio with its rule. */
    if (LXSWavelengths(a, axis, 3) != 3 || axis[0] != 1.0 || axis[2] != 3.0) {
        fprintf(stderr, "wavelength axis does not count pixels from 1\n");
        ++failures;
    }
    if (LXSRatio(LXS_TRANSMITTANCE, sample, NULL, reference, out, 3) != 0 || out[0] != 50.0 || out[2] != 0.0) {
        fprintf(stderr, "transmittance wrong\n");
        ++failures;
    }
    if (LXSRatio(LXS_ABSORBANCE, sample, NULL, reference, out, 3) != 1 || out[1] != 1.0 ||
        out[2] != LXS_ABSORBANCE_MAX) {
        fprintf(stderr, "absorbance wrong\n");
        ++failures;
    }
    /* A band through the C structure, its ends given downwards: 100 over
       the axis 1..3 has the area 200. */
    {
        const LXSBand band = {3.0, 1.0};
        double area = 0.0, mean = 0.0;
        /* The band's ends are given high to low. The test expects the order not to matter. */
        if (LXSBands(axis, reference, 3, &band, 1, &area, &mean) != 0 || area != 200.0 || mean != 100.0) {
            fprintf(stderr, "band integral wrong: %g, mean %g\n", area, mean);
            ++failures;
        }
    }
    /* A refusal is the drivers' status, negated, and the library names it. */
    if (LXSPeaks(sample, NULL, 3, 0.0, &peak, 1) != 0 || LXSBoxcar(sample, sample, 3, 1) != -LX_BAD_ARGUMENT ||
        strcmp(LXStatusText(-LXSBoxcar(sample, sample, 3, 1)), "bad argument") != 0) {
        fprintf(stderr, "argument rules wrong\n");
        ++failures;
    }
    dlclose(lib);
    return failures == 0 ? 0 : 1;
}

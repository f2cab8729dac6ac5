// The files a front end is asked to write, checked together before any of
// them is made: a capture that could not write its files at the end, or
// one that made some of them and then stopped at another, has spent its
// time for nothing or left files without spectra.
#pragma once

#include <string>
#include <vector>

#include "station/failure.h"

namespace lxstation {

struct OutputFile {
    std::string what;   // how the messages name it: "--csv", "the JSON Lines file"
    std::string path;   // empty: not asked for; "-": standard output
    bool hdf5 = false;  // written by the HDF5 writer
};

// True when every file asked for can be written. Otherwise false with
// `why`: LX_BAD_ARGUMENT for what no path can mend (HDF5 from a build that
// writes none, two outputs on the same file: "--series-csv and --jsonl
// name the same file s.csv"), LX_FILE for a path that cannot be written (a
// directory, a folder that does not exist or is read-only, a read-only
// file, a place where no files live such as /proc and /sys), its reason in
// the system's words. A file that does not exist yet is made and removed
// again, which proves that it can be; one that exists is not changed.
bool CheckOutputFiles(const std::vector<OutputFile>& files, Failure& why);

}  // namespace lxstation

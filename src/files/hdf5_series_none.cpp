// The HDF5 writer of a build without libhdf5 (the Windows build): every
// file it is asked for is refused, saying why, so that the programs built
// on it keep one interface on every platform.
#include "files/hdf5_series.h"

namespace lxfiles {

bool Hdf5Available() { return false; }

struct Hdf5SeriesWriter::File {};

Hdf5SeriesWriter::Hdf5SeriesWriter() = default;
Hdf5SeriesWriter::~Hdf5SeriesWriter() = default;

bool Hdf5SeriesWriter::isOpen() const { return false; }

bool Hdf5SeriesWriter::Create(const std::string& path, const Metadata&, const std::vector<double>&,
                              std::string& error) {
    error = "cannot create " + path + ": this build writes no HDF5 (built without libhdf5)";
    return false;
}

bool Hdf5SeriesWriter::Append(const double*, std::size_t, UtcTime, std::string& error) {
    error = "no HDF5 file is open";
    return false;
}

bool Hdf5SeriesWriter::AppendGap(UtcTime, const std::string&, std::string& error) {
    error = "no HDF5 file is open";
    return false;
}

bool Hdf5SeriesWriter::Close(std::string&) { return true; }

}  // namespace lxfiles

// A series of spectra as an HDF5 file in the NeXus layout, written as the
// series runs: every spectrum appended is flushed to the file before
// Append returns, so that the file holds every spectrum appended so far
// when the program is ended at any moment (killed, or the machine's
// power aside, since nothing is synced to the disk). The file is in
// HDF5's single-writer/multiple-reader mode from the end of Create to
// Close: after a kill it is still marked open, and a reader opens it in
// that mode (h5py: swmr=True) or clears the mark (h5clear -s). Then the
// length of data/spectra is the count and every row of it is whole;
// data/time and data/time_utc may hold one entry more (the spectrum being
// written), and of the gaps the same holds with gaps/spectrum as the count.
//
//   /                      @NX_class=NXroot @default=entry @creator @file_time @file_name
//   /entry                 NXentry, @default=data
//     title, start_time    strings (start_time ISO 8601 UTC), program_name
//     instrument/          NXinstrument: the device's identity and settings as attributes
//                          (model, name, serial_number, pixels, calibration_coefficients,
//                          exposure, exposure_unit, scans_per_spectrum, boxcar, dark, reference,
//                          and for a Raman shift laser_wavelength in nm)
//     data/                NXdata, @signal=spectra @axes=[time, <axis>]
//                          @time_indices=0 @<axis>_indices=1
//       spectra            float64 [spectra x points], chunked one spectrum a chunk, extendible
//                          along the spectra; NaN is missing; @units @long_name @quantity
//       <axis>             float64 [points]: wavelength (nm), wavenumber or raman_shift (cm-1);
//                          @units @long_name
//       time               float64 [spectra], seconds since 1970-01-01T00:00:00Z, when each
//                          spectrum's first scan began; @units=s @start=1970-01-01T00:00:00Z
//       time_utc           strings [spectra], the same times in ISO 8601 to the millisecond,
//                          24 bytes each
//     gaps/                NXcollection: the spectra given up, one entry each
//       time               float64 [gaps], seconds since 1970 as above
//       time_utc           strings [gaps]
//       reason             strings [gaps] of at most 128 bytes (cut at a character's start)
//       spectrum           int64 [gaps]: the row of /entry/data/spectra that the next spectrum
//                          taken got, so the gap lies just before it
//
// The strings that grow are fixed-length UTF-8 padded with zero bytes (the
// mode does not cover variable-length data), the others variable-length
// UTF-8. While the writer has the file open, other programs can read it in
// single-writer/multiple-reader mode only.
//
// The HDF5 library of this build is not safe to call from two threads at
// once; every call of this class takes one lock of its own, so writers on
// different threads are safe with each other (not with other code calling
// HDF5 directly).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/metadata.h"

namespace lxfiles {

// Whether this build writes HDF5 (false where it was built without
// libhdf5: Create then fails, saying so).
bool Hdf5Available();

class Hdf5SeriesWriter {
public:
    Hdf5SeriesWriter();
    // Closes the file, as Close does, when it is still open.
    ~Hdf5SeriesWriter();
    Hdf5SeriesWriter(const Hdf5SeriesWriter&) = delete;
    Hdf5SeriesWriter& operator=(const Hdf5SeriesWriter&) = delete;

    // Creates `path` (replacing a file there) with the metadata, the axis
    // (in the units of metadata.axis, finite; e.g. from PixelAxis) and no
    // spectrum yet, and flushes it. A writer that is open closes its file
    // first. False with `error` set when the axis is empty or not finite,
    // a Raman shift has no laser wavelength, or the file cannot be made.
    bool Create(const std::string& path, const Metadata& metadata, const std::vector<double>& axis, std::string& error);

    // Appends a spectrum of `count` values (as many as the axis has points)
    // whose first scan began at `time`, and flushes the file. False with
    // `error` set (and nothing appended) when no file is open, the count
    // differs, or the file cannot be written.
    bool Append(const double* values, std::size_t count, UtcTime time, std::string& error);
    bool Append(const std::vector<double>& values, UtcTime time, std::string& error) {
        return Append(values.data(), values.size(), time, error);
    }

    // Records a spectrum given up at `time` for `reason` (the spectra get no
    // row for it), and flushes the file.
    bool AppendGap(UtcTime time, const std::string& reason, std::string& error);

    // Closes the file. False with `error` set when it could not be closed
    // cleanly (what was flushed stays readable). True when none was open.
    bool Close(std::string& error);

    bool isOpen() const;
    std::int64_t spectra() const { return spectra_; }
    std::int64_t gaps() const { return gaps_; }
    const std::string& path() const { return path_; }

private:
    struct File;
    std::unique_ptr<File> file_;
    std::int64_t spectra_ = 0;
    std::int64_t gaps_ = 0;
    std::size_t points_ = 0;
    std::string path_;
};

}  // namespace lxfiles

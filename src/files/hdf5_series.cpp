#include "files/hdf5_series.h"

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace lxfiles {

namespace {

// Spectra per chunk: one, so that each flush writes the new spectrum's own
// chunk and rewrites none of the earlier ones.
constexpr hsize_t SPECTRA_PER_CHUNK = 1;
// Linux's page: a write killed midway ends at a multiple of it.
constexpr hsize_t FILE_PAGE_BYTES = 4096;
// Times and gaps per chunk of their one-dimensional datasets.
constexpr hsize_t ENTRIES_PER_CHUNK = 256;
// The strings that grow with the series have a fixed length: HDF5 keeps
// variable-length strings in its global heap, whose writes the
// single-writer/multiple-reader mode does not order, so a killed writer
// could leave a row pointing at a string that never reached the file.
// A time to the millisecond is always this long (2024-05-01T12:00:00.000Z).
constexpr std::size_t TIME_BYTES = 24;
// A gap's reason is cut to this many bytes, at a character's start.
constexpr std::size_t REASON_BYTES = 128;

std::mutex& Hdf5Lock() {
    static std::mutex lock;
    return lock;
}

// An HDF5 identifier, closed with its own function when it goes.
class Id {
public:
    using CloseFn = herr_t (*)(hid_t);
    Id() = default;
    Id(hid_t id, CloseFn close) : id_(id), close_(close) {}
    Id(Id&& other) noexcept : id_(std::exchange(other.id_, H5I_INVALID_HID)), close_(other.close_) {}
    Id& operator=(Id&& other) noexcept {
        if (this != &other) {
            Reset();
            id_ = std::exchange(other.id_, H5I_INVALID_HID);
            close_ = other.close_;
        }
        return *this;
    }
    Id(const Id&) = delete;
    Id& operator=(const Id&) = delete;
    ~Id() { Reset(); }

    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }
    // Closes now; false when HDF5 reported a failure.
    bool Reset() {
        herr_t status = 0;
        if (id_ >= 0 && close_ != nullptr) status = close_(id_);
        id_ = H5I_INVALID_HID;
        return status >= 0;
    }

private:
    hid_t id_ = H5I_INVALID_HID;
    CloseFn close_ = nullptr;
};

// HDF5 prints its error stack to standard error by default: the writer
// reports errors itself, so printing is off while one of its calls runs,
// and the innermost error's text is kept for the report.
class Quiet {
public:
    Quiet() {
        H5Eget_auto2(H5E_DEFAULT, &function_, &data_);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~Quiet() { H5Eset_auto2(H5E_DEFAULT, function_, data_); }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    H5E_auto2_t function_ = nullptr;
    void* data_ = nullptr;
};

herr_t TakeInnermost(unsigned depth, const H5E_error2_t* entry, void* data) {
    if (depth == 0 && entry->desc != nullptr) *static_cast<std::string*>(data) = entry->desc;
    return 0;
}

// "what failed (HDF5: its innermost reason)", and the error stack cleared.
std::string Failure(const std::string& what) {
    std::string reason;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, TakeInnermost, &reason);
    H5Eclear2(H5E_DEFAULT);
    return reason.empty() ? what : what + " (HDF5: " + reason + ")";
}

Id Utf8StringType() {
    Id type(H5Tcopy(H5T_C_S1), H5Tclose);
    if (type.valid()) {
        H5Tset_size(type.get(), H5T_VARIABLE);
        H5Tset_cset(type.get(), H5T_CSET_UTF8);
    }
    return type;
}

// UTF-8 text of `bytes` bytes, padded with zero bytes.
Id FixedStringType(std::size_t bytes) {
    Id type(H5Tcopy(H5T_C_S1), H5Tclose);
    if (type.valid() && (H5Tset_size(type.get(), bytes) < 0 || H5Tset_cset(type.get(), H5T_CSET_UTF8) < 0 ||
                         H5Tset_strpad(type.get(), H5T_STR_NULLPAD) < 0)) {
        type.Reset();
    }
    return type;
}

// `text` in a field of `bytes` bytes: cut at the start of a UTF-8 character
// when it is longer, zero bytes after it when shorter.
std::vector<char> FixedText(const std::string& text, std::size_t bytes) {
    std::size_t length = text.size();
    if (length > bytes) {
        length = bytes;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::vector<char> field(bytes, '\0');
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), field.begin());
    return field;
}

bool PutStringAttribute(hid_t object, const char* name, const std::string& value) {
    Id type = Utf8StringType();
    Id space(H5Screate(H5S_SCALAR), H5Sclose);
    Id attribute(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    const char* text = value.c_str();
    return attribute.valid() && H5Awrite(attribute.get(), type.get(), &text) >= 0;
}

bool PutStringsAttribute(hid_t object, const char* name, const std::vector<std::string>& values) {
    Id type = Utf8StringType();
    const hsize_t count = values.size();
    Id space(H5Screate_simple(1, &count, nullptr), H5Sclose);
    Id attribute(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    std::vector<const char*> texts;
    for (const auto& v : values) texts.push_back(v.c_str());
    return attribute.valid() && H5Awrite(attribute.get(), type.get(), texts.data()) >= 0;
}

bool PutNumbersAttribute(hid_t object, const char* name, hid_t type, const void* values, hsize_t count) {
    Id space(count == 0 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr), H5Sclose);
    Id attribute(H5Acreate2(object, name, type, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    return attribute.valid() && H5Awrite(attribute.get(), type, values) >= 0;
}

bool PutDouble(hid_t object, const char* name, double value) {
    return PutNumbersAttribute(object, name, H5T_NATIVE_DOUBLE, &value, 0);
}

bool PutInteger(hid_t object, const char* name, long long value) {
    return PutNumbersAttribute(object, name, H5T_NATIVE_LLONG, &value, 0);
}

Id MakeGroup(hid_t parent, const char* name, const char* nxClass) {
    Id group(H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (group.valid() && !PutStringAttribute(group.get(), "NX_class", nxClass)) group.Reset();
    return group;
}

bool PutStringDataset(hid_t parent, const char* name, const std::string& value) {
    Id type = Utf8StringType();
    Id space(H5Screate(H5S_SCALAR), H5Sclose);
    Id dataset(H5Dcreate2(parent, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
    const char* text = value.c_str();
    return dataset.valid() && H5Dwrite(dataset.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, &text) >= 0;
}

// An empty one-dimensional dataset that grows by one entry per append.
Id MakeGrowing(hid_t parent, const char* name, hid_t type) {
    const hsize_t none = 0;
    const hsize_t unlimited = H5S_UNLIMITED;
    Id space(H5Screate_simple(1, &none, &unlimited), H5Sclose);
    Id properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    const hsize_t chunk = ENTRIES_PER_CHUNK;
    if (!space.valid() || !properties.valid() || H5Pset_chunk(properties.get(), 1, &chunk) < 0) return Id();
    return Id(H5Dcreate2(parent, name, type, space.get(), H5P_DEFAULT, properties.get(), H5P_DEFAULT), H5Dclose);
}

// Writes `data` (one element, or one row of `rowLength`) at `index` of a
// dataset first extended to index + 1 rows.
bool AppendRow(hid_t dataset, hid_t memoryType, hsize_t index, hsize_t rowLength, const void* data) {
    const int rank = rowLength == 0 ? 1 : 2;
    const hsize_t size[2] = {index + 1, rowLength};
    if (H5Dset_extent(dataset, size) < 0) return false;
    Id file(H5Dget_space(dataset), H5Sclose);
    const hsize_t start[2] = {index, 0};
    const hsize_t count[2] = {1, rowLength};
    if (!file.valid() || H5Sselect_hyperslab(file.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0)
        return false;
    Id memory(H5Screate_simple(rank, count, nullptr), H5Sclose);
    return memory.valid() && H5Dwrite(dataset, memoryType, memory.get(), file.get(), H5P_DEFAULT, data) >= 0;
}

// Back to `rows` rows after a failed append, so that every dataset of a
// row keeps the same length.
void Truncate(hid_t dataset, hsize_t rows, hsize_t rowLength) {
    const hsize_t size[2] = {rows, rowLength};
    H5Dset_extent(dataset, size);
}

const char* AxisDatasetName(AxisKind axis) {
    switch (axis) {
        case AxisKind::Wavenumber:
            return "wavenumber";
        case AxisKind::RamanShift:
            return "raman_shift";
        case AxisKind::Wavelength:
            break;
    }
    return "wavelength";
}

}  // namespace

bool Hdf5Available() { return true; }

struct Hdf5SeriesWriter::File {
    Id file;
    Id spectra;
    Id time;
    Id timeUtc;
    Id gapTime;
    Id gapTimeUtc;
    Id gapReason;
    Id gapSpectrum;

    // The datasets first, then the file: false when any close failed.
    bool Close() {
        bool ok = true;
        for (Id* id : {&spectra, &time, &timeUtc, &gapTime, &gapTimeUtc, &gapReason, &gapSpectrum}) {
            ok = id->Reset() && ok;
        }
        return file.Reset() && ok;
    }
};

Hdf5SeriesWriter::Hdf5SeriesWriter() = default;

Hdf5SeriesWriter::~Hdf5SeriesWriter() {
    std::string ignored;
    Close(ignored);
}

bool Hdf5SeriesWriter::isOpen() const { return file_ != nullptr; }

bool Hdf5SeriesWriter::Create(const std::string& path, const Metadata& metadata, const std::vector<double>& axis,
                              std::string& error) {
    std::string closing;
    Close(closing);
    if (axis.empty()) {
        error = "the axis has no points";
        return false;
    }
    for (double x : axis) {
        if (!std::isfinite(x)) {
            error = "the axis has a point that is not a finite number";
            return false;
        }
    }
    if (metadata.axis == AxisKind::RamanShift &&
        !(std::isfinite(metadata.laserWavelength) && metadata.laserWavelength > 0)) {
        error = "a Raman shift axis needs the laser wavelength (nm, above 0)";
        return false;
    }

    std::lock_guard<std::mutex> lock(Hdf5Lock());
    Quiet quiet;
    auto made = std::make_unique<File>();
    Id access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    // Closing the file closes whatever is still open in it.
    if (access.valid()) H5Pset_fclose_degree(access.get(), H5F_CLOSE_STRONG);
    // The single-writer/multiple-reader mode (started once the layout is
    // written) needs the newest file format.
    if (access.valid()) H5Pset_libver_bounds(access.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    // The file's space in pages of the operating system's size: no piece of
    // HDF5's own structure then straddles two pages. A kill can end a
    // write only between two pages of it, so a piece rewritten in place
    // (a chunk index, a dataset's extent) is either old or new after one,
    // never torn.
    Id creation(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
    if (creation.valid()) {
        H5Pset_file_space_strategy(creation.get(), H5F_FSPACE_STRATEGY_PAGE, false, 1);
        H5Pset_file_space_page_size(creation.get(), FILE_PAGE_BYTES);
    }
    made->file = Id(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, creation.get(), access.get()), H5Fclose);
    if (!made->file.valid()) {
        error = Failure("cannot create " + path);
        return false;
    }
    const hid_t root = made->file.get();
    const std::string axisName = AxisDatasetName(metadata.axis);
    const hsize_t points = axis.size();
    const auto& c = metadata.calibration;
    const std::string unit = ValueUnit(metadata);
    const std::string kind = ValueKindName(metadata.kind);
    Id timeType = FixedStringType(TIME_BYTES);
    Id reasonType = FixedStringType(REASON_BYTES);

    bool ok = timeType.valid() && reasonType.valid() && PutStringAttribute(root, "NX_class", "NXroot") &&
              PutStringAttribute(root, "default", "entry") && PutStringAttribute(root, "creator", SoftwareName()) &&
              PutStringAttribute(root, "file_time", IsoUtc(std::chrono::system_clock::now())) &&
              PutStringAttribute(root, "file_name", path);
    Id entry = MakeGroup(root, "entry", "NXentry");
    ok = ok && entry.valid() && PutStringAttribute(entry.get(), "default", "data") &&
         PutStringDataset(entry.get(), "title", Title(metadata)) &&
         PutStringDataset(entry.get(), "start_time", IsoUtc(metadata.time, 3)) &&
         PutStringDataset(entry.get(), "program_name", SoftwareName());

    Id instrument = ok ? MakeGroup(entry.get(), "instrument", "NXinstrument") : Id();
    const hid_t in = instrument.get();
    ok = ok && instrument.valid() && PutStringAttribute(in, "model", metadata.model) &&
         PutStringAttribute(in, "name", metadata.name) &&
         PutStringAttribute(in, "serial_number", metadata.serialNumber) && PutInteger(in, "pixels", metadata.pixels) &&
         PutNumbersAttribute(in, "calibration_coefficients", H5T_NATIVE_DOUBLE, c.data(), 4) &&
         PutDouble(in, "exposure", metadata.exposure) &&
         PutStringAttribute(in, "exposure_unit", metadata.exposureUnit) &&
         PutInteger(in, "scans_per_spectrum", metadata.scansPerSpectrum) && PutInteger(in, "boxcar", metadata.boxcar) &&
         PutStringAttribute(in, "dark", metadata.dark) && PutStringAttribute(in, "reference", metadata.reference) &&
         (metadata.axis != AxisKind::RamanShift || PutDouble(in, "laser_wavelength", metadata.laserWavelength)) &&
         (metadata.comment.empty() || PutStringAttribute(in, "comment", metadata.comment)) &&
         (metadata.owner.empty() || PutStringAttribute(in, "owner", metadata.owner));

    Id data = ok ? MakeGroup(entry.get(), "data", "NXdata") : Id();
    ok = ok && data.valid() && PutStringAttribute(data.get(), "signal", "spectra") &&
         PutStringsAttribute(data.get(), "axes", {"time", axisName}) && PutInteger(data.get(), "time_indices", 0) &&
         PutInteger(data.get(), (axisName + "_indices").c_str(), 1);

    if (ok) {
        Id space(H5Screate_simple(1, &points, nullptr), H5Sclose);
        Id dataset(H5Dcreate2(data.get(), axisName.c_str(), H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT,
                              H5P_DEFAULT),
                   H5Dclose);
        ok = dataset.valid() &&
             H5Dwrite(dataset.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, axis.data()) >= 0 &&
             PutStringAttribute(dataset.get(), "units", AxisUnit(metadata.axis)) &&
             PutStringAttribute(dataset.get(), "long_name",
                                std::string(AxisName(metadata.axis)) + " (" + AxisUnit(metadata.axis) + ")");
    }
    if (ok) {
        const hsize_t none[2] = {0, points};
        const hsize_t most[2] = {H5S_UNLIMITED, points};
        const hsize_t chunk[2] = {SPECTRA_PER_CHUNK, points};
        const double missing = NAN;
        Id space(H5Screate_simple(2, none, most), H5Sclose);
        Id properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        ok = space.valid() && properties.valid() && H5Pset_chunk(properties.get(), 2, chunk) >= 0 &&
             H5Pset_fill_value(properties.get(), H5T_NATIVE_DOUBLE, &missing) >= 0;
        if (ok) {
            made->spectra = Id(H5Dcreate2(data.get(), "spectra", H5T_IEEE_F64LE, space.get(), H5P_DEFAULT,
                                          properties.get(), H5P_DEFAULT),
                               H5Dclose);
        }
        const hid_t spectra = made->spectra.get();
        ok = ok && made->spectra.valid() && (unit.empty() || PutStringAttribute(spectra, "units", unit)) &&
             PutStringAttribute(spectra, "long_name", unit.empty() ? kind : kind + " (" + unit + ")") &&
             PutStringAttribute(spectra, "quantity", kind);
    }
    if (ok) {
        made->time = MakeGrowing(data.get(), "time", H5T_IEEE_F64LE);
        made->timeUtc = MakeGrowing(data.get(), "time_utc", timeType.get());
        ok = made->time.valid() && made->timeUtc.valid() && PutStringAttribute(made->time.get(), "units", "s") &&
             PutStringAttribute(made->time.get(), "start", "1970-01-01T00:00:00Z") &&
             PutStringAttribute(made->time.get(), "long_name", "time since 1970-01-01T00:00:00Z (s)");
    }
    Id gaps = ok ? MakeGroup(entry.get(), "gaps", "NXcollection") : Id();
    if (ok && gaps.valid()) {
        made->gapTime = MakeGrowing(gaps.get(), "time", H5T_IEEE_F64LE);
        made->gapTimeUtc = MakeGrowing(gaps.get(), "time_utc", timeType.get());
        made->gapReason = MakeGrowing(gaps.get(), "reason", reasonType.get());
        made->gapSpectrum = MakeGrowing(gaps.get(), "spectrum", H5T_STD_I64LE);
        ok = made->gapTime.valid() && made->gapTimeUtc.valid() && made->gapReason.valid() &&
             made->gapSpectrum.valid() && PutStringAttribute(made->gapTime.get(), "units", "s") &&
             PutStringAttribute(made->gapTime.get(), "start", "1970-01-01T00:00:00Z");
    } else {
        ok = false;
    }
    ok = ok && H5Fflush(root, H5F_SCOPE_GLOBAL) >= 0;
    // From here on HDF5 writes each change's parts before what points at
    // them (a row's chunk before the index entry, the index before the
    // extent), so that the file on disk is whole after every write: a
    // writer killed at any moment leaves the rows of its last flush, and
    // at most the row it was writing, whole. Without it a kill in the
    // middle of a flush left extents that disagreed, rows of fill values,
    // or objects past the file's recorded end that no reader could read.
    ok = ok && H5Fstart_swmr_write(root) >= 0;
    if (!ok) {
        error = Failure("cannot write the layout of " + path);
        made->Close();
        H5Eclear2(H5E_DEFAULT);
        return false;
    }
    file_ = std::move(made);
    spectra_ = 0;
    gaps_ = 0;
    points_ = axis.size();
    path_ = path;
    return true;
}

bool Hdf5SeriesWriter::Append(const double* values, std::size_t count, UtcTime time, std::string& error) {
    if (!file_) {
        error = "no HDF5 file is open";
        return false;
    }
    if (values == nullptr || count != points_) {
        error =
            "a spectrum of " + std::to_string(count) + " values for an axis of " + std::to_string(points_) + " points";
        return false;
    }
    std::lock_guard<std::mutex> lock(Hdf5Lock());
    Quiet quiet;
    const auto row = static_cast<hsize_t>(spectra_);
    const double seconds = EpochSeconds(time);
    const std::vector<char> iso = FixedText(IsoUtc(time, 3), TIME_BYTES);
    Id timeType = FixedStringType(TIME_BYTES);
    // The times first and the spectrum last, each flushed before the next
    // grows: HDF5 orders the writes within one dataset, not across them,
    // so this order is what makes the length of the spectra the count
    // that a reader of a killed writer's file can trust, with a time for
    // every spectrum.
    const bool ok = timeType.valid() && AppendRow(file_->time.get(), H5T_NATIVE_DOUBLE, row, 0, &seconds) &&
                    H5Dflush(file_->time.get()) >= 0 &&
                    AppendRow(file_->timeUtc.get(), timeType.get(), row, 0, iso.data()) &&
                    H5Dflush(file_->timeUtc.get()) >= 0 &&
                    AppendRow(file_->spectra.get(), H5T_NATIVE_DOUBLE, row, points_, values) &&
                    H5Fflush(file_->file.get(), H5F_SCOPE_GLOBAL) >= 0;
    if (!ok) {
        error = Failure("cannot append spectrum " + std::to_string(row) + " to " + path_);
        Truncate(file_->spectra.get(), row, points_);
        Truncate(file_->time.get(), row, 0);
        Truncate(file_->timeUtc.get(), row, 0);
        H5Eclear2(H5E_DEFAULT);
        return false;
    }
    ++spectra_;
    return true;
}

bool Hdf5SeriesWriter::AppendGap(UtcTime time, const std::string& reason, std::string& error) {
    if (!file_) {
        error = "no HDF5 file is open";
        return false;
    }
    std::lock_guard<std::mutex> lock(Hdf5Lock());
    Quiet quiet;
    const auto row = static_cast<hsize_t>(gaps_);
    const double seconds = EpochSeconds(time);
    const std::vector<char> iso = FixedText(IsoUtc(time, 3), TIME_BYTES);
    const std::vector<char> reasonText = FixedText(reason, REASON_BYTES);
    const long long next = spectra_;
    Id timeType = FixedStringType(TIME_BYTES);
    Id reasonType = FixedStringType(REASON_BYTES);
    const bool ok =
        timeType.valid() && reasonType.valid() &&
        // In the order Append explains, the row last.
        AppendRow(file_->gapTime.get(), H5T_NATIVE_DOUBLE, row, 0, &seconds) && H5Dflush(file_->gapTime.get()) >= 0 &&
        AppendRow(file_->gapTimeUtc.get(), timeType.get(), row, 0, iso.data()) &&
        H5Dflush(file_->gapTimeUtc.get()) >= 0 &&
        AppendRow(file_->gapReason.get(), reasonType.get(), row, 0, reasonText.data()) &&
        H5Dflush(file_->gapReason.get()) >= 0 && AppendRow(file_->gapSpectrum.get(), H5T_NATIVE_LLONG, row, 0, &next) &&
        H5Fflush(file_->file.get(), H5F_SCOPE_GLOBAL) >= 0;
    if (!ok) {
        error = Failure("cannot record a gap in " + path_);
        for (Id* id : {&file_->gapTime, &file_->gapTimeUtc, &file_->gapReason, &file_->gapSpectrum}) {
            Truncate(id->get(), row, 0);
        }
        H5Eclear2(H5E_DEFAULT);
        return false;
    }
    ++gaps_;
    return true;
}

bool Hdf5SeriesWriter::Close(std::string& error) {
    if (!file_) return true;
    std::lock_guard<std::mutex> lock(Hdf5Lock());
    Quiet quiet;
    const bool ok = file_->Close();
    if (!ok) error = Failure("cannot close " + path_);
    file_.reset();
    return ok;
}

}  // namespace lxfiles

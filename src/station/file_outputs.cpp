/*
 * Copies the open station's identity, settings, loaded corrections and output axis into an lxfiles
 * metadata record, then hands one spectrum to the JCAMP-DX or SPC writer. FileMetadata only reads
 * the station, so the record describes the settings current when it is built. WriteSpectrumFile
 * pairs the points and values into one spectrum and passes that record along with them.
 */
#include "station/file_outputs.h"

#include "files/jcamp.h"
#include "files/spc.h"

namespace lxstation {

lxfiles::Metadata FileMetadata(const Station& station, lxfiles::UtcTime time) {
    lxfiles::Metadata m;
    m.model = ModelName(station.GetModel());
    m.name = station.Identity().name;
    m.serialNumber = station.Identity().serialNumber;
    m.pixels = station.Pixels();
    m.calibration = station.Coefficients();
    m.exposure = station.Exposure();
    m.exposureUnit = ExposureUnit(station.GetModel());
    m.scansPerSpectrum = station.Average();
    m.boxcar = station.Boxcar();
    // The dark's path is recorded whenever a dark is loaded, whatever the mode.
    if (station.Dark() != nullptr) m.dark = station.Dark()->path;
    // In Counts mode a loaded reference is not recorded; every other mode records its path.
    if (station.CurrentMode() != Mode::Counts && station.Reference() != nullptr)
        m.reference = station.Reference()->path;
    m.time = time;
    const OutputAxis& output = station.GetOutputAxis();
    m.axis = output.axis == Axis::Wavenumber   ? lxfiles::AxisKind::Wavenumber
             : output.axis == Axis::RamanShift ? lxfiles::AxisKind::RamanShift
                                               : lxfiles::AxisKind::Wavelength;
    // The laser wavelength is set only for a Raman-shift axis; the other axes write 0.
    m.laserWavelength = output.axis == Axis::RamanShift ? output.laserNm : 0;
    switch (station.CurrentMode()) {
        case Mode::Transmittance:
            m.kind = lxfiles::ValueKind::Transmittance;
            break;
        case Mode::Absorbance:
            m.kind = lxfiles::ValueKind::Absorbance;
            break;
        case Mode::Reflectance:
            m.kind = lxfiles::ValueKind::Reflectance;
            break;
        case Mode::Counts:
            // Counts with a response correction loaded are labelled relative irradiance; otherwise
            // they are plain counts.
            m.kind =
                station.Response() != nullptr ? lxfiles::ValueKind::RelativeIrradiance : lxfiles::ValueKind::Counts;
            break;
    }
    std::string comment;
    // With both corrections loaded the comment reads "nonlinearity corrected: A; response: B".
    // With neither it stays empty.
    if (station.Nonlinearity() != nullptr) comment = "nonlinearity corrected: " + station.Nonlinearity()->path;
    if (station.Response() != nullptr)
        comment += (comment.empty() ? "" : "; ") + std::string("response: ") + station.Response()->path;
    m.comment = comment;
    return m;
}

bool WriteSpectrumFile(SpectrumFormat format, const std::string& path, const lxfiles::Metadata& metadata,
                       const std::vector<double>& points, const std::vector<double>& values, std::string& error) {
    const lxfiles::Spectrum spectrum{points, values};
    // Jcamp goes to WriteJcamp with an empty fourth argument. Every other format value goes to
    // SPC.
    if (format == SpectrumFormat::Jcamp) return lxfiles::WriteJcamp(path, spectrum, metadata, {}, error);
    return lxfiles::WriteSpc(path, spectrum, metadata, error);
}

}  // namespace lxstation

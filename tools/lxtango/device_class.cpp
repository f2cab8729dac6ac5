#include "lxtango/device_class.h"

#include <algorithm>
#include <utility>

#include "lxstation.h"
#include "lxtango/device.h"
#include "station/model.h"

namespace lxtango {
namespace {

using Reader = void (LXSpectrometer::*)(Tango::Attribute&);
using Writer = void (LXSpectrometer::*)(Tango::WAttribute&);

// An attribute read (and written) by members of the device.
template <class Base>
class Bound final : public Base {
public:
    template <class... Args>
    Bound(Reader reader, Writer writer, Args&&... args)
        : Base(std::forward<Args>(args)...), reader_(reader), writer_(writer) {}

    void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override {
        (static_cast<LXSpectrometer*>(device)->*reader_)(attribute);
    }
    void write(Tango::DeviceImpl* device, Tango::WAttribute& attribute) override {
        if (writer_ != nullptr) (static_cast<LXSpectrometer*>(device)->*writer_)(attribute);
    }

private:
    Reader reader_;
    Writer writer_;
};

// A command without argument or result.
class Simple final : public Tango::Command {
public:
    Simple(const char* name, void (LXSpectrometer::*action)())
        : Tango::Command(name, Tango::DEV_VOID, Tango::DEV_VOID, "", "", Tango::OPERATOR), action_(action) {}
    CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any&) override {
        (static_cast<LXSpectrometer*>(device)->*action_)();
        return insert();
    }

private:
    void (LXSpectrometer::*action_)();
};

class SaveCalibrationCommand final : public Tango::Command {
public:
    SaveCalibrationCommand()
        : Tango::Command("SaveCalibration", Tango::DEV_STRING, Tango::DEVVAR_STRINGARRAY,
                         "the name of a new file in the server's calibration folder (property CalibrationFolder): "
                         "letters, digits, '.', '-' or '_', ending in .json, such as calibration.json",
                         "the path of the file written (NAME-2.json, NAME-3.json, ... when the name was taken; "
                         "never over a file), then the calibration as written: model, name, serial number, date, "
                         "coefficients (JSON)",
                         Tango::OPERATOR) {}
    CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any& in) override {
        const char* name = nullptr;
        extract(in, name);
        const std::vector<std::string> result =
            static_cast<LXSpectrometer*>(device)->SaveCalibration(name != nullptr ? name : "");
        auto* out = new Tango::DevVarStringArray();
        out->length(static_cast<CORBA::ULong>(result.size()));
        for (CORBA::ULong i = 0; i < result.size(); ++i) (*out)[i] = CORBA::string_dup(result[i].c_str());
        return insert(out);
    }
};

// How often a figure that does not change is archived again, in ms.
constexpr char ARCHIVE_PERIOD_MS[] = "60000";

// What an attribute is, for the people who see it in a client.
void Describe(Tango::UserDefaultAttrProp& properties, const char* description, const char* unit = "") {
    properties.set_description(description);
    if (unit[0] != '\0') properties.set_unit(unit);
}

// The range of a setting that every model takes: the attribute's limits.
// A model's own, narrower range is checked by the device with its text.
std::pair<int, int> SharedRange(lxstation::Setting setting) {
    const lxstation::Range& lx5 = lxstation::RangeOf(lxstation::Model::Lx5, setting);
    const lxstation::Range& lx9 = lxstation::RangeOf(lxstation::Model::Lx9, setting);
    return {std::min(lx5.min, lx9.min), std::max(lx5.max, lx9.max)};
}

}  // namespace

LXSpectrometerClass* LXSpectrometerClass::instance_ = nullptr;

LXSpectrometerClass* LXSpectrometerClass::Init(const char* name) {
    if (instance_ == nullptr) {
        std::string text = name;
        instance_ = new LXSpectrometerClass(text);
    }
    return instance_;
}

LXSpectrometerClass::LXSpectrometerClass(std::string& name) : Tango::DeviceClass(name) { set_type("LXSpectrometer"); }

void LXSpectrometerClass::command_factory() {
    const std::pair<const char*, void (LXSpectrometer::*)()> simple[] = {
        {"Start", &LXSpectrometer::Start},
        {"Stop", &LXSpectrometer::Stop},
        {"Acquire", &LXSpectrometer::Acquire},
        {"TakeDark", &LXSpectrometer::TakeDark},
        {"ClearDark", &LXSpectrometer::ClearDark},
        {"TakeReference", &LXSpectrometer::TakeReference},
        {"ClearReference", &LXSpectrometer::ClearReference},
    };
    for (const auto& [name, action] : simple) command_list.push_back(new Simple(name, action));
    command_list.push_back(new SaveCalibrationCommand());
}

void LXSpectrometerClass::attribute_factory(std::vector<Tango::Attr*>& attributes) {
    using Spectrum = Bound<Tango::SpectrumAttr>;
    using Scalar = Bound<Tango::Attr>;
    const long pixels = LXSTATION_MAX_PIXELS;

    auto add = [&](Tango::Attr* attribute, const char* description, const char* unit = "") {
        Tango::UserDefaultAttrProp properties;
        Describe(properties, description, unit);
        attribute->set_default_properties(properties);
        attributes.push_back(attribute);
    };
    auto addWith = [&](Tango::Attr* attribute, Tango::UserDefaultAttrProp& properties) {
        attribute->set_default_properties(properties);
        attributes.push_back(attribute);
    };

    // The spectra: a change event and a data-ready event for each one
    // acquired, pushed by the device (no polling, no change detection).
    for (auto [name, reader, type, description, unit] :
         {std::make_tuple("Spectrum", &LXSpectrometer::ReadSpectrum, Tango::DEV_DOUBLE,
                          "the latest spectrum's values in the mode: counts less the dark, or the ratio to the "
                          "reference (transmittance and reflectance in %, absorbance)",
                          ""),
          std::make_tuple("RawSpectrum", &LXSpectrometer::ReadRawSpectrum, Tango::DEV_USHORT,
                          "the latest spectrum's last scan as the sensor sent it", "counts")}) {
        auto* attribute = new Spectrum(reader, nullptr, name, type, Tango::READ, pixels);
        attribute->set_change_event(true, false);
        attribute->set_data_ready_event(true);
        // Every spectrum for the archiver too (RawSpectrum, the sensor's
        // own counts, is not archived).
        if (std::string(name) == "Spectrum") attribute->set_archive_event(true, false);
        add(attribute, description, unit);
    }
    add(new Spectrum(&LXSpectrometer::ReadWavelengths, nullptr, "Wavelengths", Tango::DEV_DOUBLE, Tango::READ, pixels),
        "the wavelength of each pixel, from the sensor's calibration", "nm");

    // The settings: written between spectra, in use from the next one, and
    // restored when the server starts (memorized). The exposure carries its
    // limits, so that clients show them and the control system refuses a
    // value outside before it reaches the device; the other two are checked
    // by the device, whose refusal names the range.
    struct Setting {
        const char* name;
        Reader reader;
        Writer writer;
        const char* description;
        const char* unit;
    };
    const Setting settings[] = {
        {"Exposure", &LXSpectrometer::ReadExposure, &LXSpectrometer::WriteExposure,
         "exposure of each scan, within the attribute's limits (min_value, max_value)", "ms"},
        {"Averages", &LXSpectrometer::ReadAverages, &LXSpectrometer::WriteAverages, "scans averaged into each spectrum",
         ""},
        {"Boxcar", &LXSpectrometer::ReadBoxcar, &LXSpectrometer::WriteBoxcar, "half-width of the boxcar smoothing",
         "pixels"},
    };
    for (const Setting& setting : settings) {
        auto* attribute = new Scalar(setting.reader, setting.writer, setting.name, Tango::DEV_LONG, Tango::READ_WRITE);
        Tango::UserDefaultAttrProp properties;
        Describe(properties, setting.description, setting.unit);
        if (std::string(setting.name) == "Exposure") {
            const auto [min, max] = SharedRange(lxstation::Setting::Exposure);
            properties.set_min_value(std::to_string(min).c_str());
            properties.set_max_value(std::to_string(max).c_str());
        }
        attribute->set_memorized();
        attribute->set_memorized_init(true);
        addWith(attribute, properties);
    }
    {
        // Not memorized: a ratio mode needs a reference, which a restart
        // does not keep.
        auto* attribute = new Scalar(&LXSpectrometer::ReadMode, &LXSpectrometer::WriteMode, "Mode", Tango::DEV_ENUM,
                                     Tango::READ_WRITE);
        Tango::UserDefaultAttrProp properties;
        Describe(properties, "what Spectrum holds; all but counts need a reference (TakeReference)");
        std::vector<std::string> labels;
        for (lxstation::Mode mode : {lxstation::Mode::Counts, lxstation::Mode::Transmittance,
                                     lxstation::Mode::Absorbance, lxstation::Mode::Reflectance})
            labels.push_back(lxstation::ModeName(mode));
        properties.set_enum_labels(labels);
        addWith(attribute, properties);
    }

    // What the latest spectrum shows, pushed as archive events after each
    // spectrum when they changed by their archive_abs_change or
    // archive_rel_change, or archive_period (ms) has passed since the last
    // one; the lab may set other values in the attributes' configuration.
    struct Figure {
        Reader reader;
        const char* name;
        int type;
        const char* description;
        const char* unit;
        const char* absChange;  // empty: none
        const char* relChange;  // %, empty: none
    };
    const Figure figures[] = {
        {&LXSpectrometer::ReadSaturated, "Saturated", Tango::DEV_BOOLEAN,
         "a scan of the latest spectrum reached full scale: shorten the exposure", "", "", ""},
        {&LXSpectrometer::ReadPeakWavelength, "PeakWavelength", Tango::DEV_DOUBLE,
         "centre of the latest spectrum's highest peak", "nm", "0.1", ""},
        {&LXSpectrometer::ReadPeakHeight, "PeakHeight", Tango::DEV_DOUBLE,
         "height of the latest spectrum's highest peak, in Spectrum's values", "", "", "5"},
        {&LXSpectrometer::ReadPeakWidth, "PeakWidth", Tango::DEV_DOUBLE,
         "full width at half height of the latest spectrum's highest peak", "nm", "0.1", ""},
        {&LXSpectrometer::ReadSpectraPerSecond, "SpectraPerSecond", Tango::DEV_DOUBLE,
         "spectra delivered per second over the last 20 of a continuous acquisition; 0 when idle", "1/s", "", "5"},
    };
    for (const Figure& figure : figures) {
        auto* attribute = new Scalar(figure.reader, nullptr, figure.name, figure.type, Tango::READ);
        Tango::UserDefaultAttrProp properties;
        Describe(properties, figure.description, figure.unit);
        if (figure.absChange[0] != '\0') properties.set_archive_event_abs_change(figure.absChange);
        if (figure.relChange[0] != '\0') properties.set_archive_event_rel_change(figure.relChange);
        properties.set_archive_event_period(ARCHIVE_PERIOD_MS);
        attribute->set_archive_event(true, true);
        addWith(attribute, properties);
    }

    // What the sensor is.
    add(new Scalar(&LXSpectrometer::ReadModel, nullptr, "Model", Tango::DEV_STRING, Tango::READ), "LX5 or LX9");
    add(new Scalar(&LXSpectrometer::ReadSensorName, nullptr, "SensorName", Tango::DEV_STRING, Tango::READ),
        "the name the sensor gives");
    add(new Scalar(&LXSpectrometer::ReadSerialNumber, nullptr, "SerialNumber", Tango::DEV_STRING, Tango::READ),
        "the sensor's serial number");
    add(new Spectrum(&LXSpectrometer::ReadCoefficients, nullptr, "Coefficients", Tango::DEV_DOUBLE, Tango::READ, 4),
        "the wavelength calibration a0..a3 as the sensor holds it: pixel i (from 1) lies at "
        "a0 i^3 + a1 i^2 + a2 i + a3 nm");
}

void LXSpectrometerClass::device_factory(const Tango::DevVarStringArray* names) {
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        auto* device = new LXSpectrometer(this, (*names)[i]);
        device_list.push_back(device);
        if (Tango::Util::_UseDb)
            export_device(device);
        else
            export_device(device, device->get_name().c_str());
    }
}

}  // namespace lxtango

/*
 * Implements a Tango device over a Spectrometer core. Device properties build the core, attributes
 * answer from a Snapshot taken once per read request, and commands forward to the core, turning
 * its Outcome into a Tango exception. Spectra from the core's handler are queued and pushed as
 * change, data-ready and archive events by a separate publisher thread, which holds the device
 * monitor the way a request thread does. Each queued spectrum carries the generation current when
 * its handler was made; init_device and delete_device bump the generation, so spectra of an
 * earlier core are skipped. Whether the device acquires is kept as a database property so that a
 * restarted server can resume.
 */
#include "lxtango/device.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "emulator/config.h"
#include "lxtango/calibration_folder.h"

namespace lxtango {
namespace {

// The device property in which the device keeps whether it acquires
// continuously, so that a server that ends (a crash included) goes on where
// it was when it starts again.
constexpr char ACQUIRING_PROPERTY[] = "__Acquiring";

// Spectra waiting for the event thread at most: a request that holds the
// device for long (a dark of a long exposure) holds them back meanwhile.
constexpr std::size_t QUEUE_LIMIT = 1024;

// Fault, and any value the switch does not return for, map to Tango::FAULT.
Tango::DevState TangoState(DeviceState state) {
    switch (state) {
        case DeviceState::Init:
            return Tango::INIT;
        case DeviceState::On:
            return Tango::ON;
        case DeviceState::Running:
            return Tango::RUNNING;
        case DeviceState::Alarm:
            return Tango::ALARM;
        case DeviceState::Fault:
            break;
    }
    return Tango::FAULT;
}

// Holds the device as a request thread does: the server keeps the control
// system's default of one monitor per device.
class DeviceHold {
public:
    // Taken in the constructor and released in the destructor, so the monitor is let go on every
    // way out of the scope, an exception included.
    explicit DeviceHold(Tango::TangoMonitor& monitor) : monitor_(monitor) { monitor_.get_monitor(); }
    ~DeviceHold() { monitor_.rel_monitor(); }
    DeviceHold(const DeviceHold&) = delete;
    DeviceHold& operator=(const DeviceHold&) = delete;

private:
    Tango::TangoMonitor& monitor_;
};

// Splits microseconds since the epoch into whole seconds and the rest: 3 500 000 us gives tv_sec 3
// and tv_usec 500 000.
struct timeval TimeOf(std::chrono::system_clock::time_point when) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

// The highest peak of `spectrum`, or null.
const LXSPeak* HighestPeakOf(const lxstation::Spectrum& spectrum) {
    // With several peaks of equal height, max_element returns the first of them.
    if (spectrum.peaks.empty()) return nullptr;
    return &*std::max_element(spectrum.peaks.begin(), spectrum.peaks.end(),
                              [](const LXSPeak& a, const LXSPeak& b) { return a.height < b.height; });
}

}  // namespace

// The publisher thread is started before init_device makes the core whose handler feeds its queue.
LXSpectrometer::LXSpectrometer(Tango::DeviceClass* deviceClass, const char* name)
    : TANGO_BASE_CLASS(deviceClass, name) {
    publisher_ = std::thread([this] { Publish(); });
    init_device();
}

// The core goes first; quit_ is then set under the mutex so the publisher's wait cannot miss it,
// and the thread is joined before the members it uses are destroyed.
LXSpectrometer::~LXSpectrometer() {
    delete_device();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        quit_ = true;
    }
    queueChanged_.notify_all();
    publisher_.join();
}

void LXSpectrometer::init_device() {
    // Where the sensor is, from the device properties.
    Tango::DbData data;
    // The order of these names must match `texts` below: the i-th datum is read into the i-th
    // string.
    for (const char* name : {"Port", "SerialNumber", "Emulator", "Model", "Baud"}) data.push_back(Tango::DbDatum(name));
    // Without a database every property stays empty and the defaults of DeviceProperties hold.
    if (Tango::Util::_UseDb) get_db_device()->get_property(data);
    DeviceProperties properties;
    std::string baud;
    std::string* texts[] = {&properties.port, &properties.serialNumber, &properties.emulator, &properties.model, &baud};
    for (std::size_t i = 0; i < data.size(); ++i)
        if (!data[i].is_empty()) data[i] >> *texts[i];
    calibrationFolder_ = CalibrationFolderProperty();
    std::string error;
    SensorPlace place;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Each init gets a new generation; the handler below captures it, and Publish skips queued
        // spectra whose generation is no longer current.
        generation = ++generation_;
    }
    // core_ is never left null, since dev_state, dev_status and the reads call it without a check:
    // a bad Baud gives a core built from the message alone.
    if (!baud.empty() && !lxsim::ParseWholeNumber(baud.c_str(), 0, 1000000000, properties.baud)) {
        core_ = std::make_unique<Spectrometer>(
            "the device property Baud is the line rate, from 50 (921600 for the "
            "sensors), not \"" +
            baud + "\"; correct it, then run Init");
        return;
    }
    if (!ReadSensorPlace(properties, place, error)) {
        core_ = std::make_unique<Spectrometer>(error);
        return;
    }
    Spectrometer::Handlers handlers;
    // Runs on whatever thread the core delivers from; it only queues the spectrum and wakes the
    // publisher.
    handlers.spectrum = [this, generation](const std::shared_ptr<const Delivered>& delivered) {
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            // At QUEUE_LIMIT the oldest spectrum is dropped, counted in dropped_ and reported by
            // dev_status.
            if (queue_.size() >= QUEUE_LIMIT) {
                queue_.pop_front();
                ++dropped_;
            }
            queue_.push_back({delivered, generation});
        }
        // Notified after the lock is released, so the woken publisher can take the mutex at once.
        queueChanged_.notify_one();
    };
    core_ = std::make_unique<Spectrometer>(std::move(place), std::move(handlers), nullptr, ResumeFromDatabase());
}

// What the device was doing when its server ended, from the database: the
// flag Start and Stop keep, and the memorized settings (which the control
// system writes again once the device is made; read here so that the first
// spectrum of a resumed acquisition already has them).
Resume LXSpectrometer::ResumeFromDatabase() {
    Resume resume;
    if (!Tango::Util::_UseDb) return resume;
    try {
        // ResumeAcquisition defaults to "true"; it is compared in lower case, so FALSE, No or 0
        // turn resuming off.
        Tango::DbData flags{Tango::DbDatum("ResumeAcquisition"), Tango::DbDatum(ACQUIRING_PROPERTY)};
        get_db_device()->get_property(flags);
        std::string allowed = "true", acquiring;
        if (!flags[0].is_empty()) flags[0] >> allowed;
        if (!flags[1].is_empty()) flags[1] >> acquiring;
        std::transform(allowed.begin(), allowed.end(), allowed.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Resuming needs both the stored flag "1" and a ResumeAcquisition other than false, 0 or
        // no.
        resume.acquire = acquiring == "1" && allowed != "false" && allowed != "0" && allowed != "no";
        // A device that begins idle is noted so.
        if (acquiring == "1" && !resume.acquire) RememberAcquiring(false);

        Tango::DbData memorized{Tango::DbDatum("Exposure"), Tango::DbDatum("Averages"), Tango::DbDatum("Boxcar")};
        get_db_device()->get_attribute_property(memorized);
        // Each attribute's datum is followed by its properties' (name, value).
        std::optional<long long>* settings[] = {&resume.exposure, &resume.average, &resume.boxcar};
        std::size_t attribute = 0;
        // With Exposure holding 2 properties and Averages 0, i goes 0 (count 2), 1, 2, then 3
        // (count 0), then 4 for Boxcar's count.
        for (std::size_t i = 0; i < memorized.size() && attribute < 3; ++attribute) {
            long count = 0;
            memorized[i] >> count;
            ++i;
            for (long k = 0; k < count && i < memorized.size(); ++k, ++i) {
                // Only the memorized value is used; other attribute properties are skipped.
                if (memorized[i].name != "__value") continue;
                std::string text;
                memorized[i] >> text;
                long long value = 0;
                // A value that is not a whole number from 0 to 1000000000 leaves that setting
                // unset.
                if (lxsim::ParseWholeNumber(text.c_str(), 0, 1000000000, value)) *settings[attribute] = value;
            }
        }
    } catch (const Tango::DevFailed&) {
        // Without the database the device begins idle, as it always did.
        return {};
    }
    return resume;
}

// Stores "1" or "0" under ACQUIRING_PROPERTY; without a database nothing is kept.
void LXSpectrometer::RememberAcquiring(bool acquiring) {
    if (!Tango::Util::_UseDb) return;
    try {
        Tango::DbDatum flag(ACQUIRING_PROPERTY);
        std::string value = acquiring ? "1" : "0";
        flag << value;
        Tango::DbData data{flag};
        get_db_device()->put_property(data);
    } catch (const Tango::DevFailed& failed) {
        // The acquisition goes on; only a restart would not know of it.
        WARN_STREAM << "cannot note in the database that the device is " << (acquiring ? "" : "not ")
                    << "acquiring: " << (failed.errors.length() > 0 ? failed.errors[0].desc.in() : "") << std::endl;
    }
}

// The generation bump also makes Publish skip a spectrum it has already popped but not yet pushed,
// since its loop tests generation_ under the mutex before each try.
void LXSpectrometer::delete_device() {
    core_.reset();
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
    ++generation_;
}

// Read from the core on every call, so the state follows the core without being set anywhere else.
Tango::DevState LXSpectrometer::dev_state() {
    const Snapshot now = core_->Current();
    set_state(TangoState(now.state));
    return get_state();
}

Tango::ConstDevString LXSpectrometer::dev_status() {
    // status_ is a member because the returned pointer must stay valid after this call.
    status_ = core_->Current().status;
    std::lock_guard<std::mutex> lock(queueMutex_);
    // dropped_ is read under queueMutex_, which the handler also holds when it counts.
    if (dropped_ > 0)
        status_ += "\n" + std::to_string(dropped_) + " spectra were not sent as events: the event queue was full";
    return status_.c_str();
}

void LXSpectrometer::read_attr_hardware(std::vector<long>& attributes) {
    (void)attributes;
    // One snapshot per read request: each Read method answers from read_, so attributes read
    // together agree with each other.
    read_ = core_->Current();
}

// Events.

void LXSpectrometer::Publish() {
    // The control system's monitors know their owner by its omniORB thread.
    omni_thread::ensure_self self;
    // The mutex is held except while pushing, so quit_, queue_ and generation_ are only touched
    // under it.
    std::unique_lock<std::mutex> lock(queueMutex_);
    for (;;) {
        // Sleeps until a spectrum is queued or the destructor sets quit_.
        queueChanged_.wait(lock, [&] { return quit_ || !queue_.empty(); });
        if (quit_) return;
        // A copy: the entry is popped at once, and its shared_ptr keeps the spectrum alive while
        // the lock is released.
        const Pending next = queue_.front();
        queue_.pop_front();
        // A spectrum of an earlier generation fails this test and is skipped; while a request
        // holds the device past the monitor's time limit, the loop tries the same spectrum again.
        while (!quit_ && next.generation == generation_) {
            // Unlocked so that the handler can keep queueing while the push holds the device.
            lock.unlock();
            bool done = false;
            try {
                // A request that holds the device longer than the monitor's
                // time limit makes this throw: the spectrum is pushed once it
                // is let go.
                DeviceHold hold(get_dev_monitor());
                Push(*next.delivered);
                pushed_ = next.delivered;
                done = true;
            } catch (const Tango::DevFailed& failure) {
                // Only the monitor's timeout leads to another try; any other failure is printed
                // and the spectrum is given up.
                done = std::string(failure.errors[0].reason.in()) != Tango::API_CommandTimedOut;
                if (done) Tango::Except::print_exception(failure);
            }
            lock.lock();
            if (done) break;
        }
    }
}

// All events of one spectrum share its arrival time and quality; a saturated spectrum is marked
// ATTR_ALARM.
void LXSpectrometer::Push(const Delivered& delivered) {
    const lxstation::Spectrum& spectrum = delivered.spectrum;
    struct timeval when = TimeOf(delivered.arrived);
    const Tango::AttrQuality quality = spectrum.Saturated() ? Tango::ATTR_ALARM : Tango::ATTR_VALID;
    // The control system copies the values into the event; it does not
    // change them.
    push_change_event("Spectrum", const_cast<Tango::DevDouble*>(spectrum.values.data()), when, quality,
                      static_cast<long>(spectrum.values.size()), 0, false);
    push_change_event("RawSpectrum", const_cast<Tango::DevUShort*>(spectrum.raw.data()), when, quality,
                      static_cast<long>(spectrum.raw.size()), 0, false);
    // The counter is a DevLong, so the number is masked to its low 31 bits: it stays non-negative
    // and wraps to 0 after 2147483647.
    const auto counter = static_cast<Tango::DevLong>(delivered.number & 0x7fffffff);
    push_data_ready_event("Spectrum", counter);
    push_data_ready_event("RawSpectrum", counter);

    // For the archiver: every spectrum, and the figures of each as their
    // archive properties let through (a change past archive_abs_change or
    // archive_rel_change, or archive_period since the last one).
    push_archive_event("Spectrum", const_cast<Tango::DevDouble*>(spectrum.values.data()), when, quality,
                       static_cast<long>(spectrum.values.size()), 0, false);
    Tango::DevBoolean saturated = spectrum.Saturated();
    push_archive_event("Saturated", &saturated, when, Tango::ATTR_VALID);
    // Without a peak the figures are pushed as 0 with ATTR_INVALID; the width is also invalid when
    // fwhm is not positive.
    const LXSPeak* peak = HighestPeakOf(spectrum);
    Tango::DevDouble wavelength = peak != nullptr ? peak->wavelength : 0.0;
    Tango::DevDouble height = peak != nullptr ? peak->height : 0.0;
    Tango::DevDouble width = peak != nullptr && peak->fwhm > 0 ? peak->fwhm : 0.0;
    const Tango::AttrQuality found = peak != nullptr ? quality : Tango::ATTR_INVALID;
    push_archive_event("PeakWavelength", &wavelength, when, found);
    push_archive_event("PeakHeight", &height, when, found);
    push_archive_event("PeakWidth", &width, when, width > 0 ? found : Tango::ATTR_INVALID);
    // Taken from the core's current state, not from read_, since this runs on the publisher thread
    // outside any read request.
    Tango::DevDouble rate = core_->Current().spectraPerSecond;
    push_archive_event("SpectraPerSecond", &rate, when, Tango::ATTR_VALID);
}

// Attributes.

void LXSpectrometer::Check(const Outcome& outcome, const char* origin) {
    // An empty Outcome means success; a set one becomes a DevFailed with its reason and
    // description, its origin named LXSpectrometer:: and the method.
    if (outcome)
        Tango::Except::throw_exception(outcome->reason, outcome->description, std::string("LXSpectrometer::") + origin);
}

void LXSpectrometer::ReadSpectrum(Tango::Attribute& attribute) {
    // Before the first spectrum the attribute has no value and is marked INVALID.
    if (!read_.latest) {
        attribute.set_quality(Tango::ATTR_INVALID);
        return;
    }
    const lxstation::Spectrum& spectrum = read_.latest->spectrum;
    struct timeval when = TimeOf(read_.latest->arrived);
    // The value points into the spectrum held by read_, which stays until the next
    // read_attr_hardware.
    attribute.set_value_date_quality(const_cast<Tango::DevDouble*>(spectrum.values.data()), when,
                                     spectrum.Saturated() ? Tango::ATTR_ALARM : Tango::ATTR_VALID,
                                     static_cast<long>(spectrum.values.size()));
}

void LXSpectrometer::ReadRawSpectrum(Tango::Attribute& attribute) {
    if (!read_.latest) {
        attribute.set_quality(Tango::ATTR_INVALID);
        return;
    }
    const lxstation::Spectrum& spectrum = read_.latest->spectrum;
    struct timeval when = TimeOf(read_.latest->arrived);
    attribute.set_value_date_quality(const_cast<Tango::DevUShort*>(spectrum.raw.data()), when,
                                     spectrum.Saturated() ? Tango::ATTR_ALARM : Tango::ATTR_VALID,
                                     static_cast<long>(spectrum.raw.size()));
}

void LXSpectrometer::ReadWavelengths(Tango::Attribute& attribute) {
    if (!read_.sensor) {
        attribute.set_quality(Tango::ATTR_INVALID);
        return;
    }
    attribute.set_value(const_cast<Tango::DevDouble*>(read_.sensor->wavelengths.data()),
                        static_cast<long>(read_.sensor->wavelengths.size()));
}

void LXSpectrometer::ReadExposure(Tango::Attribute& attribute) {
    // Copied into a member so the pointer given to set_value stays valid after this returns; the
    // other scalar reads do the same.
    exposure_ = read_.settings.exposure;
    attribute.set_value(&exposure_);
}

void LXSpectrometer::WriteExposure(Tango::WAttribute& attribute) {
    Tango::DevLong value = 0;
    attribute.get_write_value(value);
    // The core checks the value; a rejected one reaches the client as the exception Check throws.
    Check(core_->SetExposure(value), "WriteExposure");
}

void LXSpectrometer::ReadAverages(Tango::Attribute& attribute) {
    averages_ = read_.settings.average;
    attribute.set_value(&averages_);
}

void LXSpectrometer::WriteAverages(Tango::WAttribute& attribute) {
    Tango::DevLong value = 0;
    attribute.get_write_value(value);
    Check(core_->SetAverage(value), "WriteAverages");
}

void LXSpectrometer::ReadBoxcar(Tango::Attribute& attribute) {
    boxcar_ = read_.settings.boxcar;
    attribute.set_value(&boxcar_);
}

void LXSpectrometer::WriteBoxcar(Tango::WAttribute& attribute) {
    Tango::DevLong value = 0;
    attribute.get_write_value(value);
    Check(core_->SetBoxcar(value), "WriteBoxcar");
}

void LXSpectrometer::ReadMode(Tango::Attribute& attribute) {
    mode_ = static_cast<Tango::DevShort>(read_.settings.mode);
    attribute.set_value(&mode_);
}

void LXSpectrometer::WriteMode(Tango::WAttribute& attribute) {
    Tango::DevShort value = 0;
    attribute.get_write_value(value);
    Check(core_->SetMode(value), "WriteMode");
}

void LXSpectrometer::ReadSaturated(Tango::Attribute& attribute) {
    if (!read_.latest) {
        attribute.set_quality(Tango::ATTR_INVALID);
        return;
    }
    saturated_ = read_.latest->spectrum.Saturated();
    attribute.set_value(&saturated_);
}

const LXSPeak* LXSpectrometer::HighestPeak() const {
    return read_.latest ? HighestPeakOf(read_.latest->spectrum) : nullptr;
}

void LXSpectrometer::ReadPeakWavelength(Tango::Attribute& attribute) {
    const LXSPeak* peak = HighestPeak();
    // Returns the void result of set_quality, leaving the attribute without a value.
    if (peak == nullptr) return attribute.set_quality(Tango::ATTR_INVALID);
    peakWavelength_ = peak->wavelength;
    attribute.set_value(&peakWavelength_);
}

void LXSpectrometer::ReadPeakHeight(Tango::Attribute& attribute) {
    const LXSPeak* peak = HighestPeak();
    if (peak == nullptr) return attribute.set_quality(Tango::ATTR_INVALID);
    peakHeight_ = peak->height;
    attribute.set_value(&peakHeight_);
}

void LXSpectrometer::ReadPeakWidth(Tango::Attribute& attribute) {
    const LXSPeak* peak = HighestPeak();
    // !(fwhm > 0) also catches a NaN width, which fwhm <= 0 would let through.
    if (peak == nullptr || !(peak->fwhm > 0)) return attribute.set_quality(Tango::ATTR_INVALID);
    peakWidth_ = peak->fwhm;
    attribute.set_value(&peakWidth_);
}

void LXSpectrometer::ReadSpectraPerSecond(Tango::Attribute& attribute) {
    spectraPerSecond_ = read_.spectraPerSecond;
    attribute.set_value(&spectraPerSecond_);
}

// `slot` keeps both the string and the char* that set_value points to, alive after this returns;
// model_, sensorName_ and serialNumber_ each have their own slot.
void LXSpectrometer::ReadText(Tango::Attribute& attribute, Text& slot, const std::string& text) {
    if (!read_.sensor) return attribute.set_quality(Tango::ATTR_INVALID);
    slot.text = text;
    slot.pointer = const_cast<char*>(slot.text.c_str());
    attribute.set_value(&slot.pointer);
}

void LXSpectrometer::ReadModel(Tango::Attribute& attribute) {
    ReadText(attribute, model_, read_.sensor ? lxstation::ModelLabel(read_.sensor->model) : "");
}

void LXSpectrometer::ReadSensorName(Tango::Attribute& attribute) {
    ReadText(attribute, sensorName_, read_.sensor ? read_.sensor->identity.name : "");
}

void LXSpectrometer::ReadSerialNumber(Tango::Attribute& attribute) {
    ReadText(attribute, serialNumber_, read_.sensor ? read_.sensor->identity.serialNumber : "");
}

void LXSpectrometer::ReadCoefficients(Tango::Attribute& attribute) {
    if (!read_.sensor) return attribute.set_quality(Tango::ATTR_INVALID);
    // Exactly four coefficients are sent, so the sensor's array must hold at least four.
    attribute.set_value(const_cast<Tango::DevDouble*>(read_.sensor->coefficients.data()), 4);
}

// Commands.

void LXSpectrometer::Start() {
    // The flag is written only after the core accepted the command: a refused Start throws in
    // Check and leaves the stored flag as it was.
    Check(core_->Start(), "Start");
    RememberAcquiring(true);
}
void LXSpectrometer::Stop() {
    Check(core_->Stop(), "Stop");
    RememberAcquiring(false);
}
void LXSpectrometer::Acquire() { Check(core_->Acquire(), "Acquire"); }
void LXSpectrometer::TakeDark() { Check(core_->TakeDark(), "TakeDark"); }
void LXSpectrometer::ClearDark() { Check(core_->ClearDark(), "ClearDark"); }
void LXSpectrometer::TakeReference() { Check(core_->TakeReference(), "TakeReference"); }
void LXSpectrometer::ClearReference() { Check(core_->ClearReference(), "ClearReference"); }

// Answers two strings: the path of the file written, then the text saved in it.
std::vector<std::string> LXSpectrometer::SaveCalibration(const std::string& name) {
    std::string text, written;
    // calibrationFolder_ is read at init only, so a changed CalibrationFolder property takes
    // effect after Init.
    Check(core_->SaveCalibration(calibrationFolder_, name, text, written), "SaveCalibration");
    return {written, text};
}

// The device's property wins over the class's, which wins over DefaultCalibrationFolder; an empty
// value at either level counts as unset.
std::string LXSpectrometer::CalibrationFolderProperty() {
    if (Tango::Util::_UseDb) {
        // The device's own property first, then the class's: one folder for
        // every device of a server is set once, on the class.
        Tango::DbData device{Tango::DbDatum("CalibrationFolder")};
        get_db_device()->get_property(device);
        std::string folder;
        if (!device[0].is_empty()) device[0] >> folder;
        if (!folder.empty()) return folder;
        Tango::DbData shared{Tango::DbDatum("CalibrationFolder")};
        get_device_class()->get_db_class()->get_property(shared);
        if (!shared[0].is_empty()) shared[0] >> folder;
        if (!folder.empty()) return folder;
    }
    return DefaultCalibrationFolder();
}

}  // namespace lxtango

// The Tango device LXSpectrometer: one sensor, its attributes, commands,
// state and events, over the device core (spectrometer.h) that owns the
// acquisition layer. Every spectrum the core delivers is pushed as a change
// event (and a data-ready event) on Spectrum and RawSpectrum by a thread of
// the device's own, which takes the device's monitor as the control
// system's request threads do, so that the core never waits for a client.
#pragma once

#include <tango.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lxtango/spectrometer.h"

namespace lxtango {

class LXSpectrometer final : public TANGO_BASE_CLASS {
public:
    LXSpectrometer(Tango::DeviceClass* deviceClass, const char* name);
    ~LXSpectrometer() override;

    // The control system's life cycle (Init runs delete_device, then
    // init_device).
    void init_device() override;
    void delete_device() override;
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;
    // Once per read request: the state of the core that the attributes of
    // the request are read from.
    void read_attr_hardware(std::vector<long>& attributes) override;

    // Attributes.
    void ReadSpectrum(Tango::Attribute& attribute);
    void ReadRawSpectrum(Tango::Attribute& attribute);
    void ReadWavelengths(Tango::Attribute& attribute);
    void ReadExposure(Tango::Attribute& attribute);
    void WriteExposure(Tango::WAttribute& attribute);
    void ReadAverages(Tango::Attribute& attribute);
    void WriteAverages(Tango::WAttribute& attribute);
    void ReadBoxcar(Tango::Attribute& attribute);
    void WriteBoxcar(Tango::WAttribute& attribute);
    void ReadMode(Tango::Attribute& attribute);
    void WriteMode(Tango::WAttribute& attribute);
    void ReadSaturated(Tango::Attribute& attribute);
    void ReadPeakWavelength(Tango::Attribute& attribute);
    void ReadPeakHeight(Tango::Attribute& attribute);
    void ReadPeakWidth(Tango::Attribute& attribute);
    void ReadSpectraPerSecond(Tango::Attribute& attribute);
    void ReadModel(Tango::Attribute& attribute);
    void ReadSensorName(Tango::Attribute& attribute);
    void ReadSerialNumber(Tango::Attribute& attribute);
    void ReadCoefficients(Tango::Attribute& attribute);

    // Commands.
    void Start();
    void Stop();
    void Acquire();
    void TakeDark();
    void ClearDark();
    void TakeReference();
    void ClearReference();
    // The path of the file written in the calibration folder, and its text.
    std::vector<std::string> SaveCalibration(const std::string& name);

private:
    struct Pending {
        std::shared_ptr<const Delivered> delivered;
        std::uint64_t generation;
    };

    // The thread that pushes the events.
    void Publish();
    void Push(const Delivered& delivered);
    // The highest peak of the latest spectrum, or null.
    const LXSPeak* HighestPeak() const;
    // Tells the client why, as a Tango exception, when the core refused.
    static void Check(const Outcome& outcome, const char* origin);
    // A text attribute's value and the pointer the reply takes it from.
    struct Text {
        std::string text;
        Tango::DevString pointer = nullptr;
    };
    void ReadText(Tango::Attribute& attribute, Text& slot, const std::string& text);

    Resume ResumeFromDatabase();
    // Notes in the database whether the device acquires continuously.
    void RememberAcquiring(bool acquiring);
    // The property CalibrationFolder of the device, else of the class, else
    // the default folder.
    std::string CalibrationFolderProperty();

    std::unique_ptr<Spectrometer> core_;
    std::string calibrationFolder_;
    Snapshot read_;  // what the attributes of the running request are read from

    // What the attributes point at until the reply has gone.
    Tango::DevLong exposure_ = 0, averages_ = 0, boxcar_ = 0;
    Tango::DevShort mode_ = 0;
    Tango::DevBoolean saturated_ = false;
    Tango::DevDouble peakWavelength_ = 0, peakHeight_ = 0, peakWidth_ = 0, spectraPerSecond_ = 0;
    Text model_, sensorName_, serialNumber_;
    std::string status_;

    // Spectra on their way to the event thread. `generation_` changes with
    // every Init, so that spectra of the core before it are not pushed.
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<Pending> queue_;
    std::uint64_t generation_ = 0;
    std::uint64_t dropped_ = 0;  // spectra not pushed because the queue was full
    bool quit_ = false;
    // The spectrum last pushed, kept alive while its attribute points at it.
    std::shared_ptr<const Delivered> pushed_;
    std::thread publisher_;
};

}  // namespace lxtango

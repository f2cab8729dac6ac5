// The acquisition layer: one sensor, opened on a port (by its name or by the
// serial number of the sensor on it) or on any line source, with what it is,
// its settings, spectra acquired with the retry policy, reconnecting, the
// calibration, and a cancel that is safe from anywhere.
//
// One thread uses a Station at a time; Cancel alone may come from any
// thread or a signal handler. Events are delivered on the thread that runs
// the call (the stream's own thread while streaming).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "emulator/config.h"
#include "station/calibration_file.h"
#include "station/capture.h"
#include "station/corrections.h"
#include "station/failure.h"
#include "station/identity.h"
#include "station/line.h"
#include "station/model.h"
#include "station/output_axis.h"
#include "station/processing.h"
#include "station/sensor.h"
#include "station/series_output.h"
#include "station/spectrum.h"

namespace lxstation {

// After a spectrum that was not delivered (cancelled, timed out), the next
// request waits for the device to send what it still owes: until that
// spectrum's exposure and transfer are over and the line has been quiet for
// DRAIN_QUIET_MS, and never more than DRAIN_MARGIN_MS past that.
constexpr std::uint64_t DRAIN_QUIET_MS = 20;
constexpr std::uint64_t DRAIN_MARGIN_MS = 500;
// From the start of one try to open a sensor that is not there yet to the
// next, as the reconnect's tries.
constexpr std::chrono::milliseconds OPEN_WAIT_POLL{200};

struct OpenRequest {
    std::string port;          // a path (/dev/ttyUSB0), a name (ttyUSB0, COM3); empty: look for serialNumber
    std::string serialNumber;  // the sensor must have this serial number; empty: any
    // Where to look for serialNumber when no port is given; empty: every
    // port the system lists.
    std::vector<std::string> ports;
    bool modelGiven = false;  // only `model` is asked; otherwise the model is found by probing
    Model model = Model::Lx5;
    int baud = 921600;
};

class Station {
public:
    using EventHandler = std::function<void(const Event&)>;
    using DiagnosticSink = std::function<void(const char*, std::size_t)>;

    // `clock` paces the layer and the drivers (null: the real one).
    explicit Station(lx::Clock* clock = nullptr);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    void SetEventHandler(EventHandler handler) { events_ = std::move(handler); }
    const EventHandler& GetEventHandler() const { return events_; }
    // The drivers' diagnostic text (null: discarded), for sensors created
    // from now on.
    void SetDiagnosticSink(DiagnosticSink sink) { sink_ = std::move(sink); }
    // Sees every request before it goes out, on lines opened from now on.
    void SetRequestObserver(std::function<void(const uint8_t*, uint64_t)> observer) {
        requestObserver_ = std::move(observer);
    }

    // Opening. A port that cannot be opened fails with LX_PORT_MISSING,
    // LX_PORT_BUSY or LX_PORT_FAILED; a device that does not answer as a
    // sensor with LX_NOT_FOUND (nothingAnswered when not a byte came back)
    // or the driver's status; another serial number than the one asked for
    // with LX_OTHER_SENSOR. The start-up queries are made again as spectra
    // are (the retry policy), each failure reported as a retry event.
    bool Open(const OpenRequest& request, Failure& why);
    // The same on a line source already open: a test's emulated device, or
    // the emulator in this process.
    bool OpenLine(std::unique_ptr<Line> line, const OpenRequest& request, Failure& why);
    // The emulator in this process (the emulator library's device models
    // and faults behind its paced line, on this station's clock): the
    // model's default sensor, or the one `config` describes.
    bool OpenEmulator(Model model, Failure& why);
    bool OpenEmulator(const lxsim::EmulatorConfig& config, Failure& why);
    // Waiting for the sensor at start-up (a port not plugged in yet, a sensor
    // still without power): Open made again every OPEN_WAIT_POLL until it
    // opens, and no try begun later than `wait` after the call. Each failed
    // try that is followed by another is reported as a retry event (index 0)
    // with its reason. Another sensor than the serial number asked for
    // (LX_OTHER_SENSOR, the same-sensor rule of reconnecting), a refused
    // argument and a cancel end the wait at once. When the time is out: the
    // last try's status, and "no sensor opened on PORT within 10 s (51
    // tries): " and its reason.
    bool OpenWaiting(const OpenRequest& request, std::chrono::milliseconds wait, Failure& why);
    // The same schedule over any way of opening (a test's line source):
    // `tryOpen` opens this station or says why not; `where` names the port.
    bool AwaitOpen(const std::function<bool(Failure&)>& tryOpen, const std::string& where,
                   std::chrono::milliseconds wait, Failure& why);
    void Close();
    bool IsOpen() const { return sensor_ != nullptr; }

    // What the sensor is; valid while open.
    Model GetModel() const { return model_; }
    const SensorInfo& Info() const { return info_; }
    const SensorIdentity& Identity() const { return identity_; }
    std::string Label() const { return DeviceLabel(identity_.name, identity_.serialNumber); }
    std::string LineName() const { return line_ ? line_->Name() : std::string(); }
    int Pixels() const { return identity_.pixels; }
    int FullScale() const { return info_.maxValue > 0 ? info_.maxValue : 65535; }
    // The coefficients as the device sent them (the LX5's 64-bit values).
    const std::array<double, 4>& Coefficients() const { return coefficients_; }
    // The one wavelength axis, from Coefficients(): pixel k + 1 in [k].
    const std::vector<double>& Wavelengths() const { return wavelengths_; }
    // When the sensor was opened, 2024-05-01T12:34:56Z.
    const std::string& OpenedAt() const { return openedAt_; }

    // Settings, refused outside the model's limits (model.h) with the text
    // every front end shows.
    bool SetExposure(int exposure, std::string& error);
    int Exposure() const { return exposure_; }
    bool SetAverage(int scans, std::string& error);
    int Average() const { return average_; }
    bool SetBoxcar(int halfWidth, std::string& error);
    int Boxcar() const { return boxcar_; }
    // All but counts need a reference when a spectrum is acquired.
    void SetMode(Mode mode) { mode_ = mode; }
    Mode CurrentMode() const { return mode_; }
    // Whole calls made again after a failure, 0 to MAX_RETRIES.
    bool SetRetries(int retries, std::string& error);
    int Retries() const { return retries_; }
    // When the line fails: wait up to `timeout` for it to come back with the
    // same sensor and go on, or (off) fail with LX_LINE_GONE.
    void SetReconnect(bool enabled, std::chrono::milliseconds timeout);

    // Dark and reference: taken now (a spectrum at the current settings, in
    // counts, without dark), given (read from a file by the caller), loaded
    // from a spectrum file, or cleared. Each must have the sensor's pixel
    // count.
    bool TakeDark(Failure& why) { return TakeStored(dark_, why); }
    bool TakeReference(Failure& why) { return TakeStored(reference_, why); }
    bool SetDark(const StoredSpectrum& dark, std::string& error) { return SetStored(dark_, dark, error); }
    bool SetReference(const StoredSpectrum& reference, std::string& error) {
        return SetStored(reference_, reference, error);
    }
    bool LoadDark(const std::string& path, std::string& error);
    bool LoadReference(const std::string& path, std::string& error);
    // The same from a file's bytes in memory (an upload); `name` is what the
    // messages call it, never opened (ReadStoredSpectrumText).
    bool LoadDarkText(const std::string& text, const std::string& name, std::string& error);
    bool LoadReferenceText(const std::string& text, const std::string& name, std::string& error);
    // The file of a dark or reference of this sensor (StoredSpectrumText):
    // what LXStationSaveDark writes and lxcapture --save-dark too.
    std::string StoredText(const StoredSpectrum& stored) const;
    void ClearDark() { dark_ = StoredSpectrum{}; }
    void ClearReference() { reference_ = StoredSpectrum{}; }
    const StoredSpectrum* Dark() const { return dark_.values.empty() ? nullptr : &dark_; }
    const StoredSpectrum* Reference() const { return reference_.values.empty() ? nullptr : &reference_; }

    // The corrections of this sensor, applied after the dark: refused (false
    // with `error`) when the file names another sensor or none is open.
    // Relative irradiance (a response) is a spectrum in counts: Acquire
    // refuses it with a ratio mode.
    bool SetNonlinearity(const NonlinearityFile& file, std::string& error);
    void ClearNonlinearity() { nonlinearity_ = NonlinearityFile{}; }
    const NonlinearityFile* Nonlinearity() const {
        return nonlinearity_.coefficients.empty() ? nullptr : &nonlinearity_;
    }
    bool SetResponse(const ResponseFile& file, std::string& error);
    void ClearResponse() {
        response_ = ResponseFile{};
        responseOnAxis_.clear();
    }
    const ResponseFile* Response() const { return responseOnAxis_.empty() ? nullptr : &response_; }
    // Takes a spectrum of a lamp of known spectrum now (at the current
    // settings, less the dark, corrected for nonlinearity when set) and makes
    // the sensor's response from it: a black body at `temperatureK`, or the
    // lamp's `certified` values when given. The response is not set. Refused
    // (LX_BAD_ARGUMENT) when most pixels would get none; a spectrum with
    // narrow lines is taken with a warning event (JudgeResponse).
    bool TakeResponse(double temperatureK, const std::vector<std::pair<double, double>>& certified, ResponseFile& out,
                      Failure& why);

    // The axis, grid and bands spectra are written on (output_axis.h);
    // refused with CheckOutputAxis's text, and while a sensor is open with
    // CheckAgainstSensor's (a grid or band outside its range). A grid partly
    // outside is taken with a warning event saying how many points have no
    // value.
    bool SetOutputAxis(const OutputAxis& output, std::string& error);
    const OutputAxis& GetOutputAxis() const { return output_; }

    // One spectrum of Average() scans at Exposure(), processed in the mode.
    // Each scan is a driver call made again up to Retries() times after a
    // failure; a line gone is reconnected (when on) and the scan taken again
    // in full. After a wait that ended without the sensor (LX_OTHER_SENSOR,
    // a time-out, a cancel) the next call waits for it again before any
    // scan (without reconnecting: fails with LX_LINE_GONE). False with why: the driver's status and reason once the
    // retries are spent, LX_LINE_GONE, LX_OTHER_SENSOR, LX_CANCELLED,
    // LX_BAD_ARGUMENT (a mode without a reference).
    bool Acquire(Spectrum& out, Failure& why, int index = 0);
    // The exposure search for `percent` % of full scale, then shortened
    // until a scan stays below full scale; the exposure found becomes the
    // setting. 0 with why when it failed.
    int SearchExposure(int percent, Failure& why);
    // The LX5's shutter command (0 blocks the light, 1 lets it through);
    // after a reconnect a closed shutter is closed again.
    bool SetShutter(int mode, Failure& why);

    // Asks the running call to end as soon as it can (a driver call within
    // about 50 ms) with LX_CANCELLED, and every later one until ResetCancel.
    // Only sets atomic flags: safe from any thread and from a signal handler.
    void Cancel();
    bool CancelRequested() const { return cancel_.load(); }
    // The flag Cancel sets, for a wait that looks at it without a call.
    const std::atomic<bool>* CancelFlag() const { return &cancel_; }
    void ResetCancel() { cancel_.store(false); }

    // The calibration: the coefficients read at opening, as a file's
    // record; written to the device (LX5) only when `wanted` names this
    // sensor (its model and serial number) unless `force`, after the
    // previous calibration is saved to a new file beside `backupBeside`
    // (`backup` says where), and read back and compared.
    bool CurrentCalibration(CalibrationFile& out, Failure& why);
    bool WriteCalibration(const CalibrationFile& wanted, bool force, const std::string& backupBeside,
                          std::string& backup, Failure& why);

    // The header every file of this sensor starts with (file_header.h), at
    // the current settings: the same for a time series and a single
    // spectrum (the flag stays for the callers that name which they write).
    Capture Header(bool series = false) const;

    Line* GetLine() { return line_.get(); }
    lx::Clock& Clock() { return *clock_; }
    void Emit(const Event& event) const {
        if (events_) events_(event);
    }

private:
    bool OpenOn(std::unique_ptr<Line> line, const OpenRequest& request, Failure& why);
    bool OpenBySerialNumber(const OpenRequest& request, Failure& why);
    void PrepareLine(Line& line);
    // Replaces the sensor; the old one is out of Cancel's reach before it goes.
    void SetSensor(std::unique_ptr<Sensor> next);
    bool TakeStored(StoredSpectrum& stored, Failure& why);
    bool SetStored(StoredSpectrum& slot, const StoredSpectrum& given, std::string& error);
    // A spectrum requested at `requestedMs` was not delivered (cancelled, a
    // time-out, a broken reply): the device may still send it, up to its
    // exposure and its transfer later.
    void ExpectLateReply(std::uint64_t requestedMs, int exposure);
    // Before the next request: reads and throws away what the device still
    // sends of that spectrum, until it is due and the line has been quiet
    // for DRAIN_QUIET_MS, at most DRAIN_MARGIN_MS past when it is due. False
    // when cancelled meanwhile.
    bool DrainLateReply();
    // One scan into buffer_, with the retries and reconnecting; `during`
    // names what the scan is for in the gap a reconnect records.
    bool AcquireScan(int index, int& attempts, Failure& why, GapDuring during = GapDuring::Spectrum);
    // The line failed during spectrum `index` of a series (0: a lone
    // spectrum, or the exposure search as `during` says).
    bool Reconnect(int index, Failure& why, GapDuring during);
    // A failed driver call: why, and whether it is worth another attempt.
    Failure FailureOfCall(std::uint64_t began) const;
    void EmitState(State state, int index, const std::string& text = {}, int scan = 0, int scans = 0) const;
    void EmitRetry(int index, int attempt, const Failure& why) const;

    lx::Clock* clock_;
    EventHandler events_;
    DiagnosticSink sink_;
    std::function<void(const uint8_t*, uint64_t)> requestObserver_;

    std::unique_ptr<Line> line_;
    std::unique_ptr<Sensor> sensor_;
    std::atomic<Sensor*> cancelTarget_{nullptr};
    std::atomic<int> cancelling_{0};
    std::atomic<bool> cancel_{false};

    Model model_ = Model::Lx5;
    SensorInfo info_{};
    SensorIdentity identity_;
    std::array<double, 4> coefficients_{};
    std::vector<double> wavelengths_;
    std::string openedAt_;

    int exposure_ = LimitsOf(Model::Lx5).exposure.initial;
    int average_ = 1;
    int boxcar_ = 0;
    Mode mode_ = Mode::Counts;
    int retries_ = DEFAULT_RETRIES;
    bool reconnect_ = false;
    std::chrono::milliseconds reconnectTimeout_{60000};
    bool shutterClosed_ = false;
    // A wait for the line ended without the sensor: the line may hold
    // another sensor, or none.
    bool awaitingReturn_ = false;
    StoredSpectrum dark_, reference_;
    NonlinearityFile nonlinearity_;
    ResponseFile response_;
    std::vector<double> responseOnAxis_;  // the response at this sensor's wavelengths
    OutputAxis output_;

    int baud_ = 921600;
    std::uint64_t lateReplyEndMs_ = 0;  // 0: nothing expected

    std::vector<std::uint16_t> buffer_;
    std::chrono::system_clock::time_point scanBeganUtc_{};
    std::uint64_t scanBeganMs_ = 0;
};

static_assert(std::atomic<Sensor*>::is_always_lock_free, "Cancel reads it from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "Cancel counts itself from a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "Cancel sets it from a signal handler");

}  // namespace lxstation

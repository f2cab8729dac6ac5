// One LX5 or LX9 sensor through the acquisition layer (lxstation): the same
// opening, limits, retries, reconnect, processing and texts as lxcapture's,
// with .NET's disposal, exceptions, events and cancellation.
using System;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using System.Threading.Tasks;

namespace LXSensors
{
    public sealed class Sensor : IDisposable
    {
        public const int DefaultBaud = 921600;

        private readonly StationHandle handle_;
        private readonly object streamLock_ = new object();
        // The stream's callback and a root for this object: the layer calls the
        // delegate's thunk from its own thread until the stream is stopped, so
        // neither may be collected before then.
        private NativeMethods.EventFn streamCallback_;
        private GCHandle streamRoot_;
        private ManualResetEventSlim streamEnded_;
        private Exception handlerFailure_;
        [ThreadStatic] private static Sensor inHandlerOf_;

        private static readonly int EventSpectrumOffset =
            Marshal.OffsetOf(typeof(NativeMethods.EventRecord), "spectrum").ToInt32();
        private static readonly int EventTextOffset =
            Marshal.OffsetOf(typeof(NativeMethods.EventRecord), "text").ToInt32();

        private Sensor(StationHandle handle) { handle_ = handle; }

        // Opens the sensor on `port` ("COM3", "/dev/ttyUSB0"); Model.Any finds
        // the model by asking. Blocks 0.5 s per model asked when nothing
        // answers, longer with a sensor that answers badly (lxstation.h).
        public static Sensor Open(string port, Model model = Model.Any, int baud = DefaultBaud,
                                  CancellationToken token = default(CancellationToken))
        {
            if (port == null) throw new ArgumentNullException("port");
            return Opened(h => NativeMethods.LXStationOpen(h, port, (int)model, baud), token);
        }

        // Opens the sensor with this serial number on whichever port it answers
        // (ports another program holds are skipped).
        public static Sensor OpenSerialNumber(string serialNumber, Model model = Model.Any, int baud = DefaultBaud,
                                              CancellationToken token = default(CancellationToken))
        {
            if (serialNumber == null) throw new ArgumentNullException("serialNumber");
            return Opened(h => NativeMethods.LXStationOpenSerialNumber(h, serialNumber, (int)model, baud), token);
        }

        // The layer's emulator in this process: a sensor of `model` behind a
        // line paced as the real one, on every platform, no port needed.
        public static Sensor OpenEmulator(Model model)
        {
            return Opened(h => NativeMethods.LXStationOpenEmulator(h, (int)model), default(CancellationToken));
        }

        // The emulator shaped by lxsim's options: "--model lx9 --seed 2",
        // "--source lamp --fault-all 0.01", "--vanish-after 100 --return-after 2000".
        public static Sensor OpenEmulator(string options)
        {
            if (options == null) throw new ArgumentNullException("options");
            return Opened(h => NativeMethods.LXStationOpenEmulatorWith(h, options), default(CancellationToken));
        }

        private static Sensor Opened(Func<StationHandle, int> open, CancellationToken token)
        {
            token.ThrowIfCancellationRequested();
            NativeLibrary.Check();
            StationHandle handle = NativeMethods.LXStationCreate();
            if (handle.IsInvalid) throw new OutOfMemoryException("lxstation could not make a handle");
            var sensor = new Sensor(handle);
            try
            {
                sensor.Call(open, token);
                return sensor;
            }
            catch
            {
                sensor.Dispose();
                throw;
            }
        }

        // What the sensor is. Never talks to the device.
        public SensorInfo Info
        {
            get
            {
                var r = new NativeMethods.InfoRecord();
                Call(h => NativeMethods.LXStationGetInfo(h, out r));
                return new SensorInfo
                {
                    Model = (Model)r.model,
                    Pixels = r.pixels,
                    FullScale = r.fullScale,
                    Coefficients = (double[])r.coefficients.Clone(),
                    Name = r.name,
                    SerialNumber = r.serialNumber,
                    Port = r.port,
                };
            }
        }

        // The wavelength of each pixel, nm, from the device's coefficients.
        public double[] Wavelengths()
        {
            var room = new double[NativeMethods.MaxPixels];
            int pixels = 0;
            Call(h =>
            {
                pixels = NativeMethods.LXStationGetWavelengths(h, room, room.Length);
                return Math.Max(0, -pixels);
            });
            var axis = new double[Math.Min(pixels, room.Length)];
            Array.Copy(room, axis, axis.Length);
            return axis;
        }

        // The settings' limits of `model` (LX5 or LX9).
        public static Limits GetLimits(Model model)
        {
            NativeLibrary.Check();
            var r = new NativeMethods.LimitsRecord();
            int status = NativeMethods.LXStationGetLimits((int)model, out r);
            if (status != 0)
                throw new SensorException((Status)status, StatusText((Status)status), "no limits for model " + model);
            return new Limits { Exposure = RangeOf(r.exposure), Average = RangeOf(r.average), Boxcar = RangeOf(r.boxcar) };
        }

        private static Range RangeOf(NativeMethods.RangeRecord r)
        {
            return new Range { Min = r.min, Max = r.max, Initial = r.initial };
        }

        // Settings of the next spectra. A value outside the model's limits
        // throws SensorException (Status.BadArgument) with the layer's text
        // ("exposure 70000 is outside the LX5's range of 1 to 65535"), and the
        // setting stays as it was.
        public void SetExposure(int exposure) { Call(h => NativeMethods.LXStationSetExposure(h, exposure)); }
        public void SetAverage(int scans) { Call(h => NativeMethods.LXStationSetAverage(h, scans)); }
        public void SetBoxcar(int halfWidth) { Call(h => NativeMethods.LXStationSetBoxcar(h, halfWidth)); }
        public void SetMode(Mode mode) { Call(h => NativeMethods.LXStationSetMode(h, (int)mode)); }
        // Whole calls made again after a failure, 0 to 100 (3 unless set).
        public void SetRetries(int retries) { Call(h => NativeMethods.LXStationSetRetries(h, retries)); }

        // A line that fails is waited for (every 200 ms, up to `timeout`) and the
        // same sensor taken up again; off: the call fails with Status.LineGone.
        public void SetReconnect(bool enabled, TimeSpan timeout)
        {
            double ms = Math.Round(timeout.TotalMilliseconds);
            int bounded = ms > int.MaxValue ? int.MaxValue : ms < 0 ? -1 : (int)ms;
            Call(h => NativeMethods.LXStationSetReconnect(h, enabled ? 1 : 0, bounded));
        }

        // One spectrum at the settings: averaged, smoothed, less the dark or as
        // the mode's ratio, with its peaks. Blocks for the scans; `token` ends it
        // within about 50 ms with OperationCanceledException.
        public Spectrum Acquire(CancellationToken token = default(CancellationToken))
        {
            IntPtr record = Marshal.AllocHGlobal(Spectrum.Size);
            try
            {
                Call(h => NativeMethods.LXStationAcquire(h, record), token);
                return Spectrum.Read(record);
            }
            finally
            {
                Marshal.FreeHGlobal(record);
            }
        }

        // Acquire on a pool thread, for programs that must not block (a window's
        // thread).
        public Task<Spectrum> AcquireAsync(CancellationToken token = default(CancellationToken))
        {
            return Task.Run(() => Acquire(token));
        }

        // Searches the exposure at which the highest sample lies at 95..100 % of
        // `percent` % of full scale; it becomes the exposure setting.
        public int SearchExposure(int percent, CancellationToken token = default(CancellationToken))
        {
            int found = 0;
            Call(h => NativeMethods.LXStationSearchExposure(h, percent, out found), token);
            return found;
        }

        public void TakeDark(CancellationToken token = default(CancellationToken))
        {
            Call(NativeMethods.LXStationTakeDark, token);
        }

        public void TakeReference(CancellationToken token = default(CancellationToken))
        {
            Call(NativeMethods.LXStationTakeReference, token);
        }

        public void LoadDark(string path) { Call(h => NativeMethods.LXStationLoadDark(h, NotNull(path, "path"))); }
        public void SaveDark(string path) { Call(h => NativeMethods.LXStationSaveDark(h, NotNull(path, "path"))); }
        public void ClearDark() { Call(NativeMethods.LXStationClearDark); }
        public void LoadReference(string path) { Call(h => NativeMethods.LXStationLoadReference(h, NotNull(path, "path"))); }
        public void SaveReference(string path) { Call(h => NativeMethods.LXStationSaveReference(h, NotNull(path, "path"))); }
        public void ClearReference() { Call(NativeMethods.LXStationClearReference); }

        // Reads a spectrum file of a dark or a reference (as SaveDark, lxcapture
        // and lxview write it) without a sensor: its values and the identity of
        // its header. Throws SensorException (Status.File) with the layer's
        // reason for a file that cannot be read or is not one spectrum in
        // counts ("dark.csv holds absorbance, not counts: ...").
        public static SpectrumFile ReadSpectrumFile(string path)
        {
            NotNull(path, "path");
            NativeLibrary.Check();
            using (StationHandle handle = NativeMethods.LXStationCreate())
            {
                if (handle.IsInvalid) throw new OutOfMemoryException("lxstation could not make a handle");
                NativeMethods.SpectrumFileRecord record;
                int status = NativeMethods.LXStationReadSpectrumFile(handle, path, out record);
                if (status != 0)
                {
                    var text = new StringBuilder(NativeMethods.TextRoom);
                    int last = NativeMethods.LXStationLastError(handle, text, text.Capacity);
                    throw Failure(status, last == status ? text.ToString() : "");
                }
                return SpectrumFile.Of(record);
            }
        }

        // LX5: false blocks the light where the shutter is wired, true lets it
        // through.
        public void SetShutter(bool open) { Call(h => NativeMethods.LXStationSetShutter(h, open ? 1 : 0)); }

        // The device's calibration as the layer's JSON file.
        public void SaveCalibration(string path)
        {
            Call(h => NativeMethods.LXStationSaveCalibration(h, NotNull(path, "path")));
        }

        // LX5: writes the file's coefficients to the device when the file names
        // this sensor (or `force`), after saving the present ones beside it.
        public void WriteCalibration(string path, bool force = false)
        {
            Call(h => NativeMethods.LXStationWriteCalibration(h, NotNull(path, "path"), force ? 1 : 0));
        }

        // Asks the call running on this sensor (on another thread), or its
        // stream, to end with Status.Cancelled within about 50 ms. Never blocks;
        // callable from a stream's event handler.
        public void Cancel()
        {
            NativeMethods.LXStationCancel(Handle);
        }

        // A spectrum of the stream: raised on the stream's own thread, with a
        // copy that the handler may keep.
        public event EventHandler<SpectrumEventArgs> SpectrumReceived;

        // The stream's other events (retries, gaps, states, warnings), on the
        // stream's thread; the last one is the state Idle.
        public event EventHandler<StreamEventArgs> StreamEvent;

        // Starts a series on the layer's own thread: up to `count` spectra, one
        // every `intervalS` seconds (0: at once), none later than `durationS`
        // after the first (0: no limit), written as they come to the CSV and
        // JSON Lines files when given. Never blocks. While it runs only Cancel,
        // StopStream, IsStreaming and Dispose may be used; the other calls throw
        // SensorException (Status.BadArgument). A handler that throws ends the
        // stream, and StopStream (or RunStream) throws its exception.
        // The sensor stays alive until StopStream, RunStream or Dispose.
        public void StartStream(int count, double intervalS = 0, double durationS = 0, bool stopOnFailure = false,
                                string seriesCsvPath = null, string jsonlPath = null)
        {
            NotInHandler("StartStream");
            lock (streamLock_)
            {
                if (streamCallback_ != null)
                {
                    if (IsStreaming) throw Failure((int)Status.BadArgument, "a stream is running: stop it first");
                    // One that ended by itself: its thread is joined before its
                    // callback is let go.
                    NativeMethods.LXStationStreamStop(Handle);
                    ReleaseStream();
                }
                handlerFailure_ = null;
                streamEnded_ = new ManualResetEventSlim(false);
                streamCallback_ = OnStreamEvent;
                streamRoot_ = GCHandle.Alloc(this);
                NativeMethods.EventFn callback = streamCallback_;
                try
                {
                    Call(h => NativeMethods.LXStationStreamStart(h, count, intervalS, durationS, stopOnFailure ? 1 : 0,
                                                                 seriesCsvPath, jsonlPath, callback, IntPtr.Zero));
                }
                catch
                {
                    ReleaseStream();
                    throw;
                }
            }
        }

        // True while the stream runs (it has not ended by itself).
        public bool IsStreaming
        {
            get { return NativeMethods.LXStationStreamRunning(Handle) != 0; }
        }

        // Stops the stream and waits for its thread (about 50 ms, plus the
        // handler's time). Throws the handler's exception when one threw, or
        // SensorException when the stream failed (a series that gave up, a file
        // that could not be written); a stream cancelled or stopped is no
        // failure. Safe when no stream runs.
        public void StopStream()
        {
            NotInHandler("StopStream");
            lock (streamLock_)
            {
                if (streamCallback_ == null) return;
                NativeMethods.LXStationStreamStop(Handle);
                Exception handlerFailure = handlerFailure_;
                ReleaseStream();
                if (handlerFailure != null) ExceptionDispatchInfo.Capture(handlerFailure).Throw();
                SensorException failure = StreamFailure;
                if (failure != null) throw failure;
            }
        }

        // How the last stream ended: null when it ran to its end, was stopped
        // or cancelled, or none has ended; otherwise the failure that ended it
        // (the SensorException StopStream throws). The layer keeps it apart from
        // the other calls' errors until the next StartStream, so it may be read
        // at any time after the stream, whatever was called meanwhile.
        public SensorException StreamFailure
        {
            get
            {
                var text = new StringBuilder(NativeMethods.TextRoom);
                var status = (Status)NativeMethods.LXStationStreamOutcome(Handle, text, text.Capacity);
                if (status == Status.Ok || status == Status.Cancelled) return null;
                return new SensorException(status, StatusText(status), text.ToString());
            }
        }

        // A stream from start to end: starts it, waits until it has ended or
        // `token` is cancelled, and stops it. Throws as StopStream, and
        // OperationCanceledException after a cancel by `token`.
        public void RunStream(int count, double intervalS = 0, double durationS = 0, bool stopOnFailure = false,
                              string seriesCsvPath = null, string jsonlPath = null,
                              CancellationToken token = default(CancellationToken))
        {
            token.ThrowIfCancellationRequested();
            StartStream(count, intervalS, durationS, stopOnFailure, seriesCsvPath, jsonlPath);
            ManualResetEventSlim ended = streamEnded_;
            try
            {
                ended.Wait(token);
            }
            catch (OperationCanceledException)
            {
                StopStream();
                throw;
            }
            StopStream();
        }

        // Stops a stream, closes the sensor and its port, and frees the handle;
        // a call running on another thread is cancelled first and the handle
        // freed when it has returned.
        public void Dispose()
        {
            NotInHandler("Dispose");
            if (handle_.IsClosed) return;
            CancelQuietly();
            lock (streamLock_)
            {
                if (streamCallback_ != null)
                {
                    NativeMethods.LXStationStreamStop(handle_);
                    ReleaseStream();
                }
            }
            handle_.Dispose();
        }

        // The one-line text of a status ("no reply within the time limit").
        public static string StatusText(Status status)
        {
            NativeLibrary.Check();
            return Marshal.PtrToStringAnsi(NativeMethods.LXStationStatusText((int)status));
        }

        // The layer's version (lx_version.h).
        public static Version LibraryVersion
        {
            get
            {
                NativeLibrary.Check();
                int v = NativeMethods.LXStationGetVersion();
                return new Version(v >> 16, (v >> 8) & 0xFF, v & 0xFF);
            }
        }

        private StationHandle Handle
        {
            get
            {
                if (handle_.IsClosed) throw new ObjectDisposedException("Sensor");
                return handle_;
            }
        }

        private static string NotNull(string value, string name)
        {
            if (value == null) throw new ArgumentNullException(name);
            return value;
        }

        private void NotInHandler(string what)
        {
            // The layer joins the stream's thread here: from that thread it
            // would wait for itself.
            if (inHandlerOf_ == this)
                throw new InvalidOperationException(what + " cannot be called from the sensor's own stream events; " +
                                                    "call Cancel there");
        }

        private void Call(Func<StationHandle, int> call)
        {
            Call(call, default(CancellationToken));
        }

        private void Call(Func<StationHandle, int> call, CancellationToken token)
        {
            token.ThrowIfCancellationRequested();
            StationHandle handle = Handle;
            // Held across the call and the reading of its failure, so that a
            // Dispose from another thread in between cannot free the handle
            // before the reason is read.
            bool held = false;
            try
            {
                handle.DangerousAddRef(ref held);
                int status;
                using (new CancelOnToken(this, token))
                    status = call(handle);
                if (status != 0) throw Failure(status, token);
            }
            finally
            {
                if (held) handle.DangerousRelease();
            }
        }

        // The exception for `status`, with the layer's reason when its last
        // error is this status (a call refused before it reached the handle
        // leaves the last error as it was: that text is not this call's). The
        // caller holds a reference to the handle.
        private Exception Failure(int status, CancellationToken token)
        {
            var text = new StringBuilder(NativeMethods.TextRoom);
            int last = NativeMethods.LXStationLastErrorHeld(handle_.DangerousGetHandle(), text, text.Capacity);
            var failure = Failure(status, last == status ? text.ToString() : "");
            if (status == (int)Status.Cancelled && token.IsCancellationRequested)
                return new OperationCanceledException(failure.Message, failure, token);
            return failure;
        }

        private static SensorException Failure(int status, string reason)
        {
            return new SensorException((Status)status, StatusText((Status)status), reason);
        }

        private void CancelQuietly()
        {
            try
            {
                NativeMethods.LXStationCancel(handle_);
            }
            catch (ObjectDisposedException)
            {
                // Disposed meanwhile: nothing runs that could be cancelled.
            }
        }

        private void ReleaseStream()
        {
            streamCallback_ = null;
            if (streamRoot_.IsAllocated) streamRoot_.Free();
            if (streamEnded_ != null) streamEnded_.Set();
        }

        private void OnStreamEvent(IntPtr user, IntPtr record)
        {
            // Nothing may leave this method as an exception: it returns into the
            // layer's C++ thread.
            inHandlerOf_ = this;
            bool ended = false;
            try
            {
                int kind = Marshal.ReadInt32(record, 0);
                int state = Marshal.ReadInt32(record, 4);
                ended = kind == (int)StreamEventKind.State && state == (int)StreamState.Idle;
                if (handlerFailure_ != null) return;
                if (kind == (int)StreamEventKind.Spectrum)
                {
                    EventHandler<SpectrumEventArgs> handler = SpectrumReceived;
                    IntPtr spectrum = Marshal.ReadIntPtr(record, EventSpectrumOffset);
                    if (handler != null && spectrum != IntPtr.Zero)
                        handler(this, new SpectrumEventArgs(Spectrum.Read(spectrum)));
                }
                else
                {
                    EventHandler<StreamEventArgs> handler = StreamEvent;
                    if (handler != null)
                        handler(this, new StreamEventArgs
                        {
                            Kind = (StreamEventKind)kind,
                            State = (StreamState)state,
                            Index = Marshal.ReadInt32(record, 8),
                            Scan = Marshal.ReadInt32(record, 12),
                            Scans = Marshal.ReadInt32(record, 16),
                            Attempt = Marshal.ReadInt32(record, 20),
                            Status = (Status)Marshal.ReadInt32(record, 24),
                            Text = Marshal.PtrToStringAnsi(IntPtr.Add(record, EventTextOffset)),
                        });
                }
            }
            catch (Exception e)
            {
                handlerFailure_ = e;
                CancelQuietly();
            }
            finally
            {
                inHandlerOf_ = null;
                ManualResetEventSlim streamEnded = streamEnded_;
                if (ended && streamEnded != null) streamEnded.Set();
            }
        }

        // While a call runs, a cancelled token cancels it, again every 10 ms
        // until the call has returned: the layer forgets a cancel that comes
        // just before the call begins (each call starts afresh).
        private sealed class CancelOnToken : IDisposable
        {
            private readonly Sensor sensor_;
            private readonly object lock_ = new object();
            private CancellationTokenRegistration registration_;
            private Timer repeat_;
            private bool over_;

            public CancelOnToken(Sensor sensor, CancellationToken token)
            {
                sensor_ = sensor;
                if (token.CanBeCanceled) registration_ = token.Register(Begin);
            }

            private void Begin()
            {
                lock (lock_)
                {
                    if (!over_ && repeat_ == null) repeat_ = new Timer(_ => sensor_.CancelQuietly(), null, 0, 10);
                }
            }

            public void Dispose()
            {
                registration_.Dispose();
                lock (lock_)
                {
                    over_ = true;
                    if (repeat_ == null) return;
                    using (var stopped = new ManualResetEvent(false))
                    {
                        if (repeat_.Dispose(stopped)) stopped.WaitOne();
                    }
                }
            }
        }
    }
}

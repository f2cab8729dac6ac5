// The C# binding against the layer's emulator in this process: a console
// program that runs each case, prints its time, and exits 1 when any failed.
// Run: mono SensorTests.exe [name-part ...]
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Threading;
using LXSensors;

internal static class SensorTests
{
    private sealed class Failed : Exception
    {
        public Failed(string message) : base(message) { }
    }

    private static void Check(bool condition, string what)
    {
        if (!condition) throw new Failed(what);
    }

    private static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Failed(what + ": expected <" + expected + ">, got <" + actual + ">");
    }

    // The exception `action` throws, which must be of type E.
    private static E Throws<E>(Action action, string what) where E : Exception
    {
        try
        {
            action();
        }
        catch (E e)
        {
            return e;
        }
        catch (Exception e)
        {
            throw new Failed(what + ": threw " + e.GetType().Name + " (" + e.Message + "), not " + typeof(E).Name);
        }
        throw new Failed(what + ": nothing thrown, expected " + typeof(E).Name);
    }

    private static SensorException Refused(Status status, string message, Action action, string what)
    {
        SensorException e = Throws<SensorException>(action, what);
        Equal(status, e.Status, what + ": status");
        Equal(Sensor.StatusText(status), e.StatusText, what + ": status text");
        if (message != null) Equal(message, e.Message, what + ": message");
        return e;
    }

    // --- the cases ---------------------------------------------------------

    private static void OpenAndInfo()
    {
        var cases = new[]
        {
            new { Model = Model.LX5, Name = "LX5", Serial = "00012345", Pixels = 512 },
            new { Model = Model.LX9, Name = "LX9A", Serial = "0042", Pixels = 2048 },
        };
        foreach (var c in cases)
        {
            using (Sensor sensor = Sensor.OpenEmulator(c.Model))
            {
                SensorInfo info = sensor.Info;
                Equal(c.Model, info.Model, c.Model + " model");
                Equal(c.Name, info.Name, c.Model + " name");
                Equal(c.Serial, info.SerialNumber, c.Model + " serial number");
                Equal(c.Pixels, info.Pixels, c.Model + " pixels");
                Equal(65535, info.FullScale, c.Model + " full scale");
                Equal(4, info.Coefficients.Length, c.Model + " coefficients");
                double[] axis = sensor.Wavelengths();
                Equal(c.Pixels, axis.Length, c.Model + " axis length");
                // The device's own formula, pixels counted from 1.
                double[] a = info.Coefficients;
                for (int k = 0; k < axis.Length; k += 97)
                {
                    double i = k + 1;
                    double nm = a[0] * i * i * i + a[1] * i * i + a[2] * i + a[3];
                    Check(Math.Abs(nm - axis[k]) < 1e-9, c.Model + " wavelength of pixel " + i);
                }
                Check(axis[0] > 200 && axis[axis.Length - 1] < 1200 && axis[1] > axis[0], c.Model + " axis range");
            }
        }
        Limits limits = Sensor.GetLimits(Model.LX9);
        Equal(1, limits.Exposure.Min, "exposure min");
        Equal(65535, limits.Exposure.Max, "exposure max");
        Equal(100, limits.Exposure.Initial, "initial exposure");
        Equal(10000, limits.Average.Max, "average max");
        Equal(500, limits.Boxcar.Max, "boxcar max");
        Equal("0.1.0", Sensor.LibraryVersion.ToString(), "version");
    }

    private static void Spectrum()
    {
        using (Sensor sensor = Sensor.OpenEmulator("--source lamp"))
        {
            sensor.SetExposure(40);
            DateTime before = DateTime.UtcNow;
            Spectrum s = sensor.Acquire();
            Equal(512, s.Pixels, "pixels");
            Equal(0, s.Index, "index of a lone spectrum");
            Equal(1, s.Scans, "scans");
            Equal(1, s.Attempts, "attempts");
            // The time of the spectrum is now, in UTC: a zone's offset would be half an hour or more.
            Check(Math.Abs((s.Utc - before).TotalSeconds) < 60, "utc " + s.Utc.ToString("o"));
            Check(s.Raw.Max() > 1000, "a lamp gives light");
            // One scan, no boxcar, no dark: counts and values are the raw
            // samples, and the axis is the sensor's, which pins where each of
            // the record's arrays lies.
            for (int k = 0; k < s.Pixels; ++k)
            {
                Check(s.Counts[k] == s.Raw[k] && s.Values[k] == s.Raw[k], "counts and values of pixel " + k);
            }
            double[] axis = sensor.Wavelengths();
            Check(axis.SequenceEqual(s.Wavelengths), "the spectrum's wavelengths are the sensor's");
            Check(s.Peaks.Length > 0, "a lamp's lines are peaks");
            foreach (Peak p in s.Peaks)
            {
                int at = (int)Math.Round(p.Pixel);
                Check(at >= 0 && at < s.Pixels && Math.Abs(axis[at] - p.Wavelength) < 2,
                      "peak at " + p.Pixel + " lies at " + p.Wavelength + " nm");
            }

            sensor.SetAverage(3);
            sensor.SetBoxcar(2);
            Spectrum averaged = sensor.Acquire();
            Equal(3, averaged.Scans, "scans averaged");
            Equal(3, averaged.Attempts, "a driver call per scan");
            Check(averaged.Values.Zip(averaged.Counts, (v, c) => v != c).Any(b => b), "boxcar smooths the values");
        }
    }

    private static void Stream()
    {
        using (Sensor sensor = Sensor.OpenEmulator("--stamp"))
        {
            sensor.SetExposure(5);
            var indexes = new List<int>();
            var states = new List<StreamState>();
            int callerThread = Thread.CurrentThread.ManagedThreadId;
            bool onOtherThread = true;
            sensor.SpectrumReceived += (o, e) =>
            {
                indexes.Add(e.Spectrum.Index);
                onOtherThread &= Thread.CurrentThread.ManagedThreadId != callerThread;
                // The delegate and the sensor must survive a collection while
                // the layer's thread holds the callback.
                GC.Collect();
                GC.WaitForPendingFinalizers();
            };
            sensor.StreamEvent += (o, e) =>
            {
                if (e.Kind == StreamEventKind.State) states.Add(e.State);
            };
            string jsonl = Path.Combine(Path.GetTempPath(), "lxsensors-dotnet-" + Process.GetCurrentProcess().Id + ".jsonl");
            try
            {
                sensor.RunStream(8, jsonlPath: jsonl);
                Check(indexes.SequenceEqual(Enumerable.Range(1, 8)), "spectra 1..8 once each: " + string.Join(",", indexes));
                Check(onOtherThread, "events arrive on the stream's thread");
                Equal(StreamState.Idle, states.Last(), "the last event");
                Check(states.Contains(StreamState.Acquiring), "acquiring was announced");
                // A line naming the sensor, then one per spectrum.
                string[] lines = File.ReadAllLines(jsonl);
                Equal(9, lines.Length, "JSON lines written");
                Check(lines[0].Contains("00012345"), "the first line names the sensor: " + lines[0]);
                Check(!sensor.IsStreaming, "not streaming after RunStream");
                // The sensor is usable again.
                Equal(512, sensor.Acquire().Pixels, "a spectrum after the stream");
            }
            finally
            {
                File.Delete(jsonl);
            }

            // Started and stopped by hand; a stream that ended by itself is
            // stopped without complaint.
            indexes.Clear();
            sensor.StartStream(2);
            var until = Stopwatch.StartNew();
            while (indexes.Count < 2 && until.ElapsedMilliseconds < 5000) Thread.Sleep(5);
            sensor.StopStream();
            Equal(2, indexes.Count, "spectra of the second stream");
            sensor.StopStream(); // again: nothing runs

            // One that ended by itself may be followed by the next at once.
            indexes.Clear();
            for (int i = 0; i < 2; ++i)
            {
                sensor.StartStream(1);
                until.Restart();
                while (sensor.IsStreaming && until.ElapsedMilliseconds < 5000) Thread.Sleep(5);
            }
            sensor.StopStream();
            Check(indexes.SequenceEqual(new[] { 1, 1 }), "two streams of one: " + string.Join(",", indexes));
        }
    }

    private static void StreamGarbage()
    {
        // No reference to the sensor is kept while its stream runs: the
        // stream holds it, so neither it nor the callback is collected.
        int received = 0;
        var done = new ManualResetEventSlim(false);
        StartForgotten(() => Interlocked.Increment(ref received), done);
        for (int i = 0; i < 50 && !done.IsSet; ++i)
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            Thread.Sleep(10);
        }
        Check(done.Wait(10000), "the forgotten stream ended");
        Equal(20, received, "spectra of the forgotten stream");
    }

    private static void StartForgotten(Action received, ManualResetEventSlim done)
    {
        Sensor sensor = Sensor.OpenEmulator(Model.LX5);
        sensor.SetExposure(5);
        sensor.SpectrumReceived += (o, e) => received();
        sensor.StreamEvent += (o, e) =>
        {
            if (e.State == StreamState.Idle) done.Set();
        };
        sensor.StartStream(20);
    }

    private static void Cancel()
    {
        using (Sensor sensor = Sensor.OpenEmulator(Model.LX5))
        {
            // Long enough that only a cancel ends the calls within the
            // checks' two seconds; short, because the device finishes an
            // exposure it began and the next spectrum waits for it.
            // Wall clock, in each check below: only time tells a call ended by its cancel from one that ran out its
            // 3 s exposure; generous for a loaded machine.
            sensor.SetExposure(3000);
            // By a token: OperationCanceledException, within the layer's 50 ms.
            using (var source = new CancellationTokenSource(200))
            {
                var t = Stopwatch.StartNew();
                OperationCanceledException e = Throws<OperationCanceledException>(() => sensor.Acquire(source.Token),
                                                                                  "acquire under a token");
                Check(t.ElapsedMilliseconds < 2000, "cancelled after " + t.ElapsedMilliseconds + " ms");
                Equal(source.Token, e.CancellationToken, "the token");
                Equal(Status.Cancelled, ((SensorException)e.InnerException).Status, "inner status");
            }
            // A token cancelled already: nothing starts.
            var cancelled = new CancellationToken(true);
            Throws<OperationCanceledException>(() => sensor.Acquire(cancelled), "a cancelled token");
            // Cancel from another thread: SensorException with Cancelled.
            using (var timer = new Timer(_ => sensor.Cancel(), null, 200, Timeout.Infinite))
            {
                var t = Stopwatch.StartNew();
                Refused(Status.Cancelled, null, () => sensor.Acquire(), "Cancel from another thread");
                Check(t.ElapsedMilliseconds < 2000, "cancelled after " + t.ElapsedMilliseconds + " ms");
            }
            // Asynchronously, as a window's program does.
            using (var source = new CancellationTokenSource())
            {
                var pending = sensor.AcquireAsync(source.Token);
                Thread.Sleep(100);
                source.Cancel();
                var t = Stopwatch.StartNew();
                AggregateException e = Throws<AggregateException>(() => pending.Wait(), "the task");
                Check(e.InnerException is OperationCanceledException, "the task's exception");
                Check(t.ElapsedMilliseconds < 2000, "task ended after " + t.ElapsedMilliseconds + " ms");
            }
            // The sensor still works, and an earlier cancel affects no later call.
            sensor.SetExposure(5);
            Equal(512, sensor.Acquire().Pixels, "a spectrum after the cancels");
        }
        // A stream under a token.
        using (Sensor sensor = Sensor.OpenEmulator(Model.LX5))
        {
            sensor.SetExposure(20);
            int spectra = 0;
            sensor.SpectrumReceived += (o, e) => ++spectra;
            using (var source = new CancellationTokenSource(300))
            {
                var t = Stopwatch.StartNew();
                Throws<OperationCanceledException>(() => sensor.RunStream(1000, token: source.Token), "stream");
                // Wall clock: a stream the token did not end runs on for half a minute; a bound for a hang.
                Check(t.ElapsedMilliseconds < 3000, "stream cancelled after " + t.ElapsedMilliseconds + " ms");
                Check(spectra > 0 && spectra < 1000, spectra + " spectra before the cancel");
            }
        }
    }

    private static void LineGone()
    {
        // Without reconnecting, a vanished line fails the call with its reason.
        using (Sensor sensor = Sensor.OpenEmulator("--vanish-after 2"))
        {
            sensor.SetExposure(5);
            sensor.Acquire();
            sensor.Acquire();
            var t = Stopwatch.StartNew();
            Refused(Status.LineGone, "the emulator failed while reading from the emulator: the emulated adapter was pulled out",
                    () => sensor.Acquire(), "the third spectrum");
            // Wall clock: only time tells the line's failure seen at once from a spectrum attempt run out (2 s);
            // generous for a loaded machine.
            Check(t.ElapsedMilliseconds < 1500, "line gone noticed after " + t.ElapsedMilliseconds + " ms");
        }
        // Reconnecting, a stream goes on where it stopped and reports the gap.
        using (Sensor sensor = Sensor.OpenEmulator("--stamp --vanish-after 3 --return-after 300"))
        {
            sensor.SetExposure(5);
            sensor.SetReconnect(true, TimeSpan.FromSeconds(5));
            var indexes = new List<int>();
            var events = new List<string>();
            sensor.SpectrumReceived += (o, e) => indexes.Add(e.Spectrum.Index);
            sensor.StreamEvent += (o, e) =>
            {
                if (e.Kind == StreamEventKind.Gap) events.Add("gap");
                if (e.State == StreamState.Reconnecting) events.Add("reconnecting: " + e.Text);
            };
            sensor.RunStream(5);
            Check(indexes.SequenceEqual(Enumerable.Range(1, 5)), "spectra 1..5 once each: " + string.Join(",", indexes));
            Check(events.SequenceEqual(new[]
                  {
                      "reconnecting: the emulator failed while reading from the emulator: the emulated adapter was pulled out",
                      "gap",
                  }),
                  "events: " + string.Join(" | ", events));
        }
    }

    // A stream's failure stays with the sensor: calls after it, failed or
    // not, neither hide it from StopStream nor from StreamFailure; the next
    // stream clears it.
    private static void StreamOutcome()
    {
        const string gone = "the emulator failed while reading from the emulator: the emulated adapter was pulled out";
        using (Sensor sensor = Sensor.OpenEmulator("--vanish-after 2"))
        {
            Equal(null, sensor.StreamFailure, "before any stream");
            sensor.SetExposure(5);
            sensor.StartStream(5);
            var t = Stopwatch.StartNew();
            while (sensor.IsStreaming && t.ElapsedMilliseconds < 10000) Thread.Sleep(5);
            Check(!sensor.IsStreaming, "the stream ended on the vanished line");
            // Calls in between: one that works, one that is refused.
            sensor.SetAverage(2);
            Refused(Status.BadArgument, "exposure 70000 is outside the LX5's range of 1 to 65535",
                    () => sensor.SetExposure(70000), "an exposure out of range");
            Refused(Status.LineGone, gone, () => sensor.StopStream(), "the stop");
            Refused(Status.BadArgument, null, () => sensor.SetBoxcar(-1), "a boxcar out of range");
            SensorException kept = sensor.StreamFailure;
            Check(kept != null, "the failure is kept");
            Equal(Status.LineGone, kept.Status, "its status");
            Equal(gone, kept.Message, "its reason");
        }
        using (Sensor sensor = Sensor.OpenEmulator(Model.LX5))
        {
            sensor.SetExposure(1);
            sensor.RunStream(2);
            Equal(null, sensor.StreamFailure, "a stream that ran to its end");
        }
    }

    private static void BadArguments()
    {
        Refused(Status.BadArgument, "emulator: unknown option --x", () => Sensor.OpenEmulator("--x"), "unknown option");
        Refused(Status.BadArgument, null, () => Sensor.OpenEmulator((Model)7), "model 7");
        Refused(Status.BadArgument, null, () => Sensor.GetLimits(Model.Any), "limits of no model");
        Throws<ArgumentNullException>(() => Sensor.OpenEmulator((string)null), "null options");
        Throws<ArgumentNullException>(() => Sensor.Open(null), "null port");
        string missing = Path.Combine(Path.GetTempPath(), "lxsensors-no-such-port");
        Refused(Status.PortMissing, null, () => Sensor.Open(missing, Model.LX5), "a port that is not there");

        Sensor sensor = Sensor.OpenEmulator(Model.LX5);
        using (sensor)
        {
            var settings = new[]
            {
                new { Set = (Action)(() => sensor.SetExposure(70000)), Text = "exposure 70000 is outside the LX5's range of 1 to 65535" },
                new { Set = (Action)(() => sensor.SetExposure(0)), Text = "exposure 0 is outside the LX5's range of 1 to 65535" },
                new { Set = (Action)(() => sensor.SetAverage(10001)), Text = (string)null },
                new { Set = (Action)(() => sensor.SetBoxcar(-1)), Text = (string)null },
                new { Set = (Action)(() => sensor.SetRetries(101)), Text = "retries 101 is outside the range of 0 to 100" },
                new { Set = (Action)(() => sensor.SetMode((Mode)9)), Text = (string)null },
                new { Set = (Action)(() => sensor.SetReconnect(true, TimeSpan.FromMilliseconds(10))), Text = (string)null },
                new { Set = (Action)(() => sensor.StartStream(0)), Text = (string)null },
            };
            for (int i = 0; i < settings.Length; ++i)
            {
                SensorException e = Refused(Status.BadArgument, settings[i].Text, settings[i].Set, "setting " + i);
                Check(e.Reason.Length > 0, "setting " + i + " has the layer's reason");
            }
            Throws<ArgumentNullException>(() => sensor.LoadDark(null), "null path");
            // A ratio mode without a reference.
            sensor.SetMode(Mode.Absorbance);
            Refused(Status.BadArgument, null, () => sensor.Acquire(), "absorbance without a reference");
            sensor.SetMode(Mode.Counts);
            Refused(Status.File, null, () => sensor.StartStream(1, seriesCsvPath: "/nonexistent/dir/series.csv"),
                    "a series file that cannot be written");
            // While a stream runs, other calls are refused.
            sensor.SetExposure(200);
            sensor.StartStream(100);
            Refused(Status.BadArgument, "a stream is running: stop it first", () => sensor.Acquire(), "during a stream");
            Refused(Status.BadArgument, "a stream is running: stop it first", () => sensor.StartStream(1), "a second stream");
            sensor.StopStream();
        }
        Throws<ObjectDisposedException>(() => sensor.Acquire(), "a disposed sensor");
        sensor.Dispose(); // twice is harmless
        Equal("no reply within the time limit", Sensor.StatusText(Status.Timeout), "status text");
        Equal("unknown status", Sensor.StatusText((Status)99), "text of an unknown status");
    }

    private static void HandlerFailures()
    {
        using (Sensor sensor = Sensor.OpenEmulator(Model.LX5))
        {
            sensor.SetExposure(5);
            int spectra = 0;
            var failure = new InvalidDataException("the handler's own failure");
            sensor.SpectrumReceived += (o, e) =>
            {
                if (++spectra == 2) throw failure;
            };
            var t = Stopwatch.StartNew();
            InvalidDataException e2 = Throws<InvalidDataException>(() => sensor.RunStream(1000), "a handler that throws");
            Check(ReferenceEquals(failure, e2), "the handler's exception itself");
            Equal(2, spectra, "the stream ended at the failure");
            // Wall clock: a stream the failure did not end runs on for 1000 spectra; a bound for a hang.
            Check(t.ElapsedMilliseconds < 5000, "ended after " + t.ElapsedMilliseconds + " ms");
        }
        using (Sensor sensor = Sensor.OpenEmulator(Model.LX5))
        {
            // A handler may not stop or dispose its own sensor (the layer would
            // wait for the very thread it runs on), but may cancel it.
            Exception refused = null;
            sensor.SpectrumReceived += (o, e) =>
            {
                try
                {
                    sensor.Dispose();
                }
                catch (InvalidOperationException x)
                {
                    refused = x;
                }
                sensor.Cancel();
            };
            sensor.SetExposure(5);
            sensor.RunStream(1000);
            Check(refused != null, "Dispose refused in the handler");
        }
    }

    private static void DisposeWhileBusy()
    {
        // Dispose from another thread during a long spectrum: the spectrum ends
        // cancelled at once, and the handle goes when the call has returned.
        Sensor sensor = Sensor.OpenEmulator(Model.LX9);
        sensor.SetExposure(10000);
        using (var timer = new Timer(_ => sensor.Dispose(), null, 200, Timeout.Infinite))
        {
            var t = Stopwatch.StartNew();
            Refused(Status.Cancelled, null, () => sensor.Acquire(), "a spectrum during Dispose");
            // Wall clock: only time tells a spectrum ended by Dispose from one that ran out its 10 s; generous for a
            // loaded machine.
            Check(t.ElapsedMilliseconds < 3000, "ended after " + t.ElapsedMilliseconds + " ms");
        }
        Thread.Sleep(50);
        Throws<ObjectDisposedException>(() => sensor.Acquire(), "after Dispose");
        // And during a stream.
        sensor = Sensor.OpenEmulator(Model.LX5);
        sensor.SetExposure(50);
        sensor.StartStream(1000);
        Thread.Sleep(100);
        var d = Stopwatch.StartNew();
        sensor.Dispose();
        // Wall clock: a Dispose that waited for the stream's 1000 spectra would take a minute; a bound for a hang.
        Check(d.ElapsedMilliseconds < 3000, "Dispose took " + d.ElapsedMilliseconds + " ms");
    }

    // A dark saved by the sensor read back without one; what is no spectrum
    // file refused with the layer's reason.
    private static void SpectrumFileRead()
    {
        string dir = Path.Combine(Path.GetTempPath(), "lxsensors-dotnet-" + Process.GetCurrentProcess().Id);
        Directory.CreateDirectory(dir);
        try
        {
            string dark = Path.Combine(dir, "dark.csv");
            double[] axis;
            using (Sensor sensor = Sensor.OpenEmulator(Model.LX5))
            {
                sensor.SetExposure(150);
                sensor.SetAverage(3);
                sensor.SetShutter(false);
                sensor.TakeDark();
                sensor.SaveDark(dark);
                axis = sensor.Wavelengths();
            }
            SpectrumFile file = Sensor.ReadSpectrumFile(dark);
            Equal(Model.LX5, file.Model, "model");
            Equal("LX5", file.Name, "name");
            Equal("00012345", file.SerialNumber, "serial number");
            Equal(150, file.Exposure, "exposure");
            Equal("device units", file.ExposureUnit, "exposure unit");
            Equal(3, file.Scans, "scans");
            Equal(512, file.Pixels, "pixels");
            Equal(512, file.Wavelengths.Length, "wavelengths");
            Check(Math.Abs(file.Wavelengths[511] - axis[511]) < 0.0005, "the last pixel's wavelength");
            Check(file.Values.All(v => v > 700 && v < 900), "a dark near the emulator's offset");

            string ratio = Path.Combine(dir, "ratio.csv");
            File.WriteAllText(ratio, "# exposure: 150\npixel,wavelength_nm,absorbance\n1,340,0.5\n");
            Refused(Status.File, ratio + " holds absorbance, not counts: a dark or a reference is one spectrum in " +
                                 "counts, as lxcapture --save-dark writes it",
                    () => Sensor.ReadSpectrumFile(ratio), "an absorbance file");
            string none = Path.Combine(dir, "none.csv");
            Refused(Status.File, "cannot read " + none + ": No such file or directory",
                    () => Sensor.ReadSpectrumFile(none), "no file");
            Throws<ArgumentNullException>(() => Sensor.ReadSpectrumFile(null), "a null path");
        }
        finally
        {
            Directory.Delete(dir, true);
        }
    }

    private static int Main(string[] args)
    {
        var cases = new List<KeyValuePair<string, Action>>
        {
            new KeyValuePair<string, Action>("open and info", OpenAndInfo),
            new KeyValuePair<string, Action>("spectrum", Spectrum),
            new KeyValuePair<string, Action>("stream", Stream),
            new KeyValuePair<string, Action>("stream of a forgotten sensor", StreamGarbage),
            new KeyValuePair<string, Action>("cancel", Cancel),
            new KeyValuePair<string, Action>("line gone", LineGone),
            new KeyValuePair<string, Action>("bad arguments", BadArguments),
            new KeyValuePair<string, Action>("handler failures", HandlerFailures),
            new KeyValuePair<string, Action>("dispose while busy", DisposeWhileBusy),
            new KeyValuePair<string, Action>("spectrum file", SpectrumFileRead),
            new KeyValuePair<string, Action>("stream outcome", StreamOutcome),
        };
        int failed = 0, run = 0;
        var all = Stopwatch.StartNew();
        foreach (var c in cases)
        {
            if (args.Length > 0 && !args.Any(a => c.Key.Contains(a))) continue;
            ++run;
            var t = Stopwatch.StartNew();
            try
            {
                c.Value();
                Console.WriteLine("ok    {0} ({1} ms)", c.Key, t.ElapsedMilliseconds);
            }
            catch (Exception e)
            {
                ++failed;
                Console.WriteLine("FAIL  {0} ({1} ms): {2}", c.Key, t.ElapsedMilliseconds,
                                  e is Failed ? e.Message : e.ToString());
            }
        }
        Console.WriteLine("{0} of {1} passed in {2} ms", run - failed, run, all.ElapsedMilliseconds);
        return failed == 0 && run > 0 ? 0 : 1;
    }
}

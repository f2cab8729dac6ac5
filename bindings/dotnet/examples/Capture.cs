// A series of spectra from a sensor, or from the emulator, with Ctrl-C to
// stop it: the C# binding's example.
//   LXSensorsCapture.exe --sim [--model lx9] [--count 10] [--exposure 50] [--average 1]
//   LXSensorsCapture.exe --help
//   LXSensorsCapture.exe --port COM3 ...
using System;
using System.Linq;
using System.Threading;
using LXSensors;

internal static class Capture
{
    private const string Usage = "usage: LXSensorsCapture (--sim | --port PORT) [--model lx5|lx9] [--count N] " +
                                 "[--exposure N] [--average N]";

    private sealed class HelpWanted : Exception
    {
    }

    private static int Main(string[] args)
    {
        string port = null;
        bool emulated = false;
        Model model = Model.Any;
        int count = 10, exposure = 50, average = 1;
        try
        {
            for (int i = 0; i < args.Length; ++i)
            {
                switch (args[i])
                {
                    case "--help": case "-h": throw new HelpWanted();
                    case "--sim": emulated = true; break;
                    case "--port": port = args[++i]; break;
                    case "--model": model = args[++i].ToLowerInvariant() == "lx9" ? Model.LX9 : Model.LX5; break;
                    case "--count": count = int.Parse(args[++i]); break;
                    case "--exposure": exposure = int.Parse(args[++i]); break;
                    case "--average": average = int.Parse(args[++i]); break;
                    default: throw new FormatException("unknown option " + args[i]);
                }
            }
            if (emulated == (port != null)) throw new FormatException("give --sim or --port PORT");
        }
        catch (HelpWanted)
        {
            Console.WriteLine(Usage);
            Console.WriteLine("A series of spectra from a sensor on a serial port, or from the emulator in this\n" +
                              "process, one line each; Ctrl-C stops it.\n" +
                              "  --sim           the emulator (no port)\n" +
                              "  --port PORT     the sensor on PORT (COM3, /dev/ttyUSB0)\n" +
                              "  --model M       lx5 or lx9 (default: asked on the port; lx5 with --sim)\n" +
                              "  --count N       spectra (default 10)\n" +
                              "  --exposure N    exposure, device units on the LX5, ms on the LX9 (default 50)\n" +
                              "  --average N     scans averaged into each spectrum (default 1)\n" +
                              "  --help          this text");
            return 0;
        }
        catch (Exception e) when (e is FormatException || e is IndexOutOfRangeException || e is OverflowException)
        {
            Console.Error.WriteLine("LXSensorsCapture: " + e.Message);
            Console.Error.WriteLine(Usage);
            return 2;
        }

        using (var stop = new CancellationTokenSource())
        {
            Console.CancelKeyPress += (o, e) =>
            {
                e.Cancel = true; // end the series, not the process
                stop.Cancel();
            };
            try
            {
                using (Sensor sensor = emulated ? Sensor.OpenEmulator(model == Model.Any ? Model.LX5 : model)
                                                : Sensor.Open(port, model, Sensor.DefaultBaud, stop.Token))
                {
                    Console.WriteLine(sensor.Info);
                    sensor.SetExposure(exposure);
                    sensor.SetAverage(average);
                    sensor.SpectrumReceived += (o, e) =>
                    {
                        Spectrum s = e.Spectrum;
                        int top = Array.IndexOf(s.Values, s.Values.Max());
                        Console.WriteLine("spectrum {0}: highest {1:F0} at {2:F1} nm, {3} peaks{4}", s.Index,
                                          s.Values[top], s.Wavelengths[top], s.Peaks.Length,
                                          s.Saturated ? ", saturated" : "");
                    };
                    sensor.StreamEvent += (o, e) =>
                    {
                        if (e.Kind == StreamEventKind.Retry || e.Kind == StreamEventKind.Gap ||
                            e.Kind == StreamEventKind.Warning)
                            Console.Error.WriteLine("{0}: {1}", e.Kind, e.Text);
                    };
                    sensor.RunStream(count, token: stop.Token);
                }
                return 0;
            }
            catch (OperationCanceledException)
            {
                Console.Error.WriteLine("stopped");
                return 130;
            }
            catch (SensorException e)
            {
                Console.Error.WriteLine("LXSensorsCapture: {0} ({1})", e.Message, e.Status);
                return 1;
            }
            catch (DllNotFoundException e)
            {
                // The layer's library is missing: its one sentence, no trace.
                Console.Error.WriteLine("LXSensorsCapture: " + e.Message);
                return 1;
            }
        }
    }
}

// What the layer hands out, as .NET values: copies that stay valid after the
// call (and after the stream's callback) that produced them.
using System;
using System.Runtime.InteropServices;

namespace LXSensors
{
    // The layer's LXStatus values (lx_sensor_types.h), under the same numbers.
    public enum Status
    {
        Ok = 0,
        Timeout = 1,
        Checksum = 2,
        WrongReply = 3,
        Busy = 4,
        Oversized = 5,
        DeviceException = 6,
        LineGone = 7,
        Cancelled = 8,
        NoSensor = 9,
        BadArgument = 10,
        NoMemory = 11,
        PortMissing = 12,
        PortBusy = 13,
        PortFailed = 14,
        NotFound = 15,
        OtherSensor = 16,
        File = 17,
    }

    public enum Model
    {
        Any = 0, // when opening: ask the LX5 queries first, then the LX9 ones
        LX5 = 5,
        LX9 = 9,
    }

    // What a spectrum's values are. All but Counts need a reference.
    public enum Mode
    {
        Counts = 0,        // counts, less the dark when one is set
        Transmittance = 1, // 100 * (sample - dark) / (reference - dark), in %
        Absorbance = 2,    // -log10 of the same ratio
        Reflectance = 3,   // as transmittance, against a reflectance standard, in %
    }

    public enum StreamEventKind
    {
        Spectrum = 0, // a spectrum was delivered
        Retry = 1,    // a failed call is made again
        Gap = 2,      // the line was lost and is back, or a spectrum was given up
        State = 3,    // what the stream does now; Idle when it ended
        Warning = 4,  // something a person should know
    }

    public enum StreamState
    {
        Opening = 0,
        Searching = 1,
        Acquiring = 2,
        Waiting = 3,
        Reconnecting = 4,
        Idle = 5,
    }

    public sealed class SensorInfo
    {
        public Model Model { get; internal set; }
        public int Pixels { get; internal set; }
        public int FullScale { get; internal set; }
        // a0..a3 as the device sent them (64-bit): pixel i, from 1, lies at
        // a0*i^3 + a1*i^2 + a2*i + a3 nm.
        public double[] Coefficients { get; internal set; }
        public string Name { get; internal set; }
        public string SerialNumber { get; internal set; }
        public string Port { get; internal set; }

        public override string ToString()
        {
            return Model + " " + Name + " " + SerialNumber + " on " + Port + ", " + Pixels + " pixels";
        }
    }

    // One setting's range and the value a sensor starts with.
    public struct Range
    {
        public int Min { get; internal set; }
        public int Max { get; internal set; }
        public int Initial { get; internal set; }
    }

    public sealed class Limits
    {
        public Range Exposure { get; internal set; } // device units (ms)
        public Range Average { get; internal set; }  // scans averaged into each spectrum
        public Range Boxcar { get; internal set; }   // half-width of the boxcar smoothing, pixels
    }

    public struct Peak
    {
        public double Pixel { get; internal set; }      // fractional buffer index (0 = first sample)
        public double Wavelength { get; internal set; } // nm
        public double Height { get; internal set; }     // in the spectrum's values
        public double Fwhm { get; internal set; }       // nm; 0 when not measurable
    }

    public sealed class Spectrum
    {
        public int Index { get; internal set; } // in a series, from 1; 0 for Acquire
        public int Scans { get; internal set; }
        public int SaturatedScans { get; internal set; }
        public int SaturatedPixels { get; internal set; }
        public int RuledPixels { get; internal set; }
        public int Attempts { get; internal set; } // driver calls it took, with the ones asked again
        public DateTime Utc { get; internal set; }  // when its first scan began
        public long MonotonicMs { get; internal set; }
        public ushort[] Raw { get; internal set; }  // the last scan as the device sent it
        public double[] Counts { get; internal set; }
        public double[] Values { get; internal set; }
        public double[] Wavelengths { get; internal set; }
        public Peak[] Peaks { get; internal set; }

        public int Pixels { get { return Raw.Length; } }
        public bool Saturated { get { return SaturatedScans > 0; } }

        private static readonly int RawOffset = Offset("raw");
        private static readonly int CountsOffset = Offset("counts");
        private static readonly int ValuesOffset = Offset("values");
        private static readonly int WavelengthsOffset = Offset("wavelengths");
        private static readonly int PeaksOffset = Offset("peaks");
        private static readonly int PeakSize = Marshal.SizeOf(typeof(NativeMethods.PeakRecord));
        internal static readonly int Size = Marshal.SizeOf(typeof(NativeMethods.SpectrumRecord));

        private static int Offset(string field)
        {
            return Marshal.OffsetOf(typeof(NativeMethods.SpectrumRecord), field).ToInt32();
        }

        // A copy of the LXStationSpectrum at `record`; the counts it holds are
        // checked against the arrays' room, whatever the memory says.
        internal static Spectrum Read(IntPtr record)
        {
            int pixels = Math.Max(0, Math.Min(NativeMethods.MaxPixels, Marshal.ReadInt32(record, 4)));
            int peakCount = Math.Max(0, Math.Min(NativeMethods.MaxPeaks, Marshal.ReadInt32(record, 28)));
            var s = new Spectrum
            {
                Index = Marshal.ReadInt32(record, 0),
                Scans = Marshal.ReadInt32(record, 8),
                SaturatedScans = Marshal.ReadInt32(record, 12),
                SaturatedPixels = Marshal.ReadInt32(record, 16),
                RuledPixels = Marshal.ReadInt32(record, 20),
                Attempts = Marshal.ReadInt32(record, 24),
                Utc = new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc).AddMilliseconds(Marshal.ReadInt64(record, 32)),
                MonotonicMs = Marshal.ReadInt64(record, 40),
                Raw = new ushort[pixels],
                Counts = new double[pixels],
                Values = new double[pixels],
                Wavelengths = new double[pixels],
                Peaks = new Peak[peakCount],
            };
            var raw = new short[pixels];
            Marshal.Copy(IntPtr.Add(record, RawOffset), raw, 0, pixels);
            Buffer.BlockCopy(raw, 0, s.Raw, 0, pixels * sizeof(short));
            Marshal.Copy(IntPtr.Add(record, CountsOffset), s.Counts, 0, pixels);
            Marshal.Copy(IntPtr.Add(record, ValuesOffset), s.Values, 0, pixels);
            Marshal.Copy(IntPtr.Add(record, WavelengthsOffset), s.Wavelengths, 0, pixels);
            for (int i = 0; i < peakCount; ++i)
            {
                var p = (NativeMethods.PeakRecord)Marshal.PtrToStructure(IntPtr.Add(record, PeaksOffset + i * PeakSize),
                                                                          typeof(NativeMethods.PeakRecord));
                s.Peaks[i] = new Peak { Pixel = p.pixel, Wavelength = p.wavelength, Height = p.height, Fwhm = p.fwhm };
            }
            return s;
        }
    }

    // A spectrum file of a dark or a reference (Sensor.ReadSpectrumFile): its
    // values and the identity its header gives.
    public sealed class SpectrumFile
    {
        public Model Model { get; internal set; }        // LX5 or LX9; Any when the file names none (an older file)
        public string Name { get; internal set; }        // the sensor's name, "LX5"
        public string SerialNumber { get; internal set; } // "" when the file names none
        public int Exposure { get; internal set; }       // in ExposureUnit
        public string ExposureUnit { get; internal set; } // "device units" (LX5) or "ms" (LX9)
        public int Scans { get; internal set; }          // scans averaged; 0 when the file does not say
        public double[] Wavelengths { get; internal set; } // nm, pixel k + 1 at index k
        public double[] Values { get; internal set; }      // counts

        public int Pixels { get { return Values.Length; } }

        internal static SpectrumFile Of(NativeMethods.SpectrumFileRecord r)
        {
            int pixels = Math.Max(0, Math.Min(NativeMethods.MaxPixels, r.pixels));
            var f = new SpectrumFile
            {
                Model = (Model)r.model,
                Name = r.name,
                SerialNumber = r.serialNumber,
                Exposure = r.exposure,
                ExposureUnit = r.exposureUnit,
                Scans = r.scans,
                Wavelengths = new double[pixels],
                Values = new double[pixels],
            };
            Array.Copy(r.wavelengths, f.Wavelengths, pixels);
            Array.Copy(r.values, f.Values, pixels);
            return f;
        }
    }

    // One event of a stream other than a spectrum: a retry, a gap, a state, a
    // warning.
    public sealed class StreamEventArgs : EventArgs
    {
        public StreamEventKind Kind { get; internal set; }
        public StreamState State { get; internal set; }
        public int Index { get; internal set; }   // the spectrum concerned (0: start-up)
        public int Scan { get; internal set; }
        public int Scans { get; internal set; }
        public int Attempt { get; internal set; }
        public Status Status { get; internal set; }
        public string Text { get; internal set; }
    }

    public sealed class SpectrumEventArgs : EventArgs
    {
        public SpectrumEventArgs(Spectrum spectrum) { Spectrum = spectrum; }
        public Spectrum Spectrum { get; private set; }
    }
}

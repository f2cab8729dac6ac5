// The acquisition layer's C interface (lxstation.h) as P/Invoke declarations.
//
// One library name for every platform: .NET and Mono add "lib" and ".so" on
// Linux and ".dll" on Windows to "lxstation", and look first beside the
// calling assembly. Every export is cdecl (the only convention on x64, and
// the layer's on every platform). Strings go in as the platform's narrow
// text (UTF-8 on Linux, the ANSI code page on Windows), which is what the
// layer's char* paths are taken as there.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace LXSensors
{
    internal static class NativeMethods
    {
        internal const string Library = "lxstation";

        internal const int MaxPixels = 2048; // LXSTATION_MAX_PIXELS
        internal const int MaxPeaks = 16;    // LXSTATION_MAX_PEAKS
        internal const int TextRoom = 512;   // LXSTATION_TEXT

        [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
        internal struct InfoRecord
        {
            public int model;
            public int pixels;
            public int fullScale;
            public int reserved;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)] public double[] coefficients;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 100)] public string name;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 100)] public string serialNumber;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string port;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct RangeRecord
        {
            public int min;
            public int max;
            public int initial;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct LimitsRecord
        {
            public RangeRecord exposure;
            public RangeRecord average;
            public RangeRecord boxcar;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct PeakRecord
        {
            public double pixel;
            public double wavelength;
            public double height;
            public double fwhm;
        }

        // LXStationSpectrum is 53808 bytes: it is read in place (Spectrum.Read)
        // rather than marshalled as a whole, so only the `pixels` elements in
        // use are copied. This record gives the offsets.
        [StructLayout(LayoutKind.Sequential)]
        internal struct SpectrumRecord
        {
            public int index;
            public int pixels;
            public int scans;
            public int saturatedScans;
            public int saturatedPixels;
            public int ruledPixels;
            public int attempts;
            public int peakCount;
            public long utcMs;
            public long monotonicMs;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = MaxPixels)] public ushort[] raw;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = MaxPixels)] public double[] counts;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = MaxPixels)] public double[] values;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = MaxPixels)] public double[] wavelengths;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = MaxPeaks)] public PeakRecord[] peaks;
        }

        // LXStationSpectrumFile: a spectrum file's values and its header's
        // identity.
        [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
        internal struct SpectrumFileRecord
        {
            public int model;
            public int pixels;
            public int exposure;
            public int scans;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 100)] public string name;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 100)] public string serialNumber;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 32)] public string exposureUnit;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = MaxPixels)] public double[] wavelengths;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = MaxPixels)] public double[] values;
        }

        // LXStationEvent, read in place on the stream's thread.
        [StructLayout(LayoutKind.Sequential)]
        internal struct EventRecord
        {
            public int kind;
            public int state;
            public int index;
            public int scan;
            public int scans;
            public int attempt;
            public int status;
            public int reserved;
            public IntPtr spectrum;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = TextRoom)] public byte[] text;
        }

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void EventFn(IntPtr user, IntPtr streamEvent);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern StationHandle LXStationCreate();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void LXStationDestroy(IntPtr station);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false)]
        internal static extern int LXStationOpen(StationHandle station, string port, int model, int baud);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false)]
        internal static extern int LXStationOpenSerialNumber(StationHandle station, string serialNumber, int model,
                                                             int baud);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationOpenEmulator(StationHandle station, int model);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false)]
        internal static extern int LXStationOpenEmulatorWith(StationHandle station, string options);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void LXStationClose(StationHandle station);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationGetInfo(StationHandle station, out InfoRecord info);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationGetWavelengths(StationHandle station, [Out] double[] wavelengths,
                                                           int capacity);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationGetLimits(int model, out LimitsRecord limits);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationSetExposure(StationHandle station, int exposure);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationSetAverage(StationHandle station, int scans);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationSetBoxcar(StationHandle station, int halfWidth);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationSetMode(StationHandle station, int mode);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationSetRetries(StationHandle station, int retries);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationSetReconnect(StationHandle station, int enabled, int timeoutMs);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationTakeDark(StationHandle station);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false)]
        internal static extern int LXStationLoadDark(StationHandle station, string path);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false)]
        internal static extern int LXStationSaveDark(StationHandle station, string path);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationClearDark(StationHandle station);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationTakeReference(StationHandle station);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false)]
        internal static extern int LXStationLoadReference(StationHandle station, string path);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false)]
        internal static extern int LXStationSaveReference(StationHandle station, string path);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationClearReference(StationHandle station);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false)]
        internal static extern int LXStationReadSpectrumFile(StationHandle station, string path,
                                                             out SpectrumFileRecord file);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationAcquire(StationHandle station, IntPtr spectrum);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationSearchExposure(StationHandle station, int percent, out int exposure);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationSetShutter(StationHandle station, int mode);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationCancel(StationHandle station);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false)]
        internal static extern int LXStationSaveCalibration(StationHandle station, string path);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false)]
        internal static extern int LXStationWriteCalibration(StationHandle station, string path, int force);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false)]
        internal static extern int LXStationStreamStart(StationHandle station, int count, double intervalS,
                                                        double durationS, int stopOnFailure, string seriesCsvPath,
                                                        string jsonlPath, EventFn callback, IntPtr user);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationStreamStop(StationHandle station);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationStreamRunning(StationHandle station);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        internal static extern int LXStationStreamOutcome(StationHandle station, StringBuilder text, int capacity);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        internal static extern int LXStationLastError(StationHandle station, StringBuilder text, int capacity);

        // The same on a handle that Dispose may have closed meanwhile, for a
        // caller that holds a reference to it (SafeHandle.DangerousAddRef).
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi,
                   EntryPoint = "LXStationLastError")]
        internal static extern int LXStationLastErrorHeld(IntPtr station, StringBuilder text, int capacity);

        // A static text: returned as a pointer, so that the marshaller does not
        // free it.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr LXStationStatusText(int status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int LXStationGetVersion();
    }

    // Whether the layer can be loaded into this process, said once in terms a
    // user can act on: a missing library or a 32-bit process otherwise end in
    // the runtime's own exceptions, which name neither the file nor the cure.
    internal static class NativeLibrary
    {
        private static volatile bool loaded_;

        internal static string FileName
        {
            get
            {
                return Environment.OSVersion.Platform == PlatformID.Win32NT ? "lxstation.dll" : "liblxstation.so";
            }
        }

        internal static void Check()
        {
            if (loaded_) return;
            if (IntPtr.Size != 8)
                throw new PlatformNotSupportedException(
                    FileName + " is built for 64-bit processes only, and this process is 32-bit: build the " +
                    "program for x64 (or turn off \"Prefer 32-bit\")");
            try
            {
                NativeMethods.LXStationGetVersion();
            }
            catch (DllNotFoundException e)
            {
                throw new DllNotFoundException(
                    FileName + " was not found: put it beside the program (or LXSensors.dll), or in a folder of " +
                    (FileName.EndsWith(".dll") ? "PATH" : "LD_LIBRARY_PATH or the loader's path (ldconfig)"), e);
            }
            catch (BadImageFormatException e)
            {
                throw new BadImageFormatException(FileName + " cannot be loaded into this process (a 32-bit or " +
                                                  "another platform's build?)", e);
            }
            loaded_ = true;
        }
    }

    // The layer's handle: destroyed once, when the last call that holds it has
    // returned, even if the owner forgot Dispose.
    internal sealed class StationHandle : SafeHandle
    {
        private StationHandle() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        protected override bool ReleaseHandle()
        {
            // Stops a stream still running and waits for its thread.
            NativeMethods.LXStationDestroy(handle);
            return true;
        }
    }
}

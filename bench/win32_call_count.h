// Counts the Win32 calls of the Windows serial backend, for measuring only.
//
// A Windows build configured with -DLX_COUNT_WIN32_CALLS=ON force-includes
// this header into src/serial/windows/windows_backend.cpp: each port call
// the backend makes then goes through a counter, and the program prints one
// line to standard error when it ends:
//
//   win32 calls: ReadFile N, ClearCommError N, SetCommTimeouts N, WriteFile N, other N
//
// Run a program twice (for example lx5test.exe --spectra 1000 and
// --spectra 0) and divide the difference by the spectra to get the calls per
// spectrum; scripts/count_win32_calls.sh does that. The production build never
// includes this header.
#pragma once

#include <windows.h>

#include <cstdio>

namespace lx_win32_count {

struct Counts {
    unsigned long long readFile = 0;
    unsigned long long clearCommError = 0;
    unsigned long long setCommTimeouts = 0;
    unsigned long long writeFile = 0;
    unsigned long long other = 0;  // PurgeComm, FlushFileBuffers, CancelIoEx, waits, results
    ~Counts() {
        std::fprintf(
            stderr,
            "win32 calls: ReadFile %llu, ClearCommError %llu, SetCommTimeouts %llu, WriteFile %llu, other %llu\n",
            readFile, clearCommError, setCommTimeouts, writeFile, other);
    }
};

inline Counts counts;

inline BOOL ReadFile(HANDLE h, LPVOID data, DWORD size, LPDWORD got, LPOVERLAPPED o) {
    ++counts.readFile;
    return ::ReadFile(h, data, size, got, o);
}
inline BOOL WriteFile(HANDLE h, LPCVOID data, DWORD size, LPDWORD put, LPOVERLAPPED o) {
    ++counts.writeFile;
    return ::WriteFile(h, data, size, put, o);
}
inline BOOL ClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT status) {
    ++counts.clearCommError;
    return ::ClearCommError(h, errors, status);
}
inline BOOL SetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS t) {
    ++counts.setCommTimeouts;
    return ::SetCommTimeouts(h, t);
}
inline BOOL PurgeComm(HANDLE h, DWORD flags) {
    ++counts.other;
    return ::PurgeComm(h, flags);
}
inline BOOL FlushFileBuffers(HANDLE h) {
    ++counts.other;
    return ::FlushFileBuffers(h);
}

}  // namespace lx_win32_count

// Every call below this line in the including file goes through a counter.
#define ReadFile lx_win32_count::ReadFile
#define WriteFile lx_win32_count::WriteFile
#define ClearCommError lx_win32_count::ClearCommError
#define SetCommTimeouts lx_win32_count::SetCommTimeouts
#define PurgeComm lx_win32_count::PurgeComm
#define FlushFileBuffers lx_win32_count::FlushFileBuffers

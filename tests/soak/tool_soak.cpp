#include "tool_soak.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace soak {

namespace {

// Spectra one run asks for: long enough that start-up is a small part of
// the run, short enough that a failed run costs little.
constexpr long kSpectraPerRun = 500;

// lxcapture's exit statuses for a failure it reports: the device did not
// answer its queries, or a spectrum could not be acquired; and for a series
// that went on past spectra given up (each a gap line in the file).
constexpr int kNoAnswer = 5;
constexpr int kAcquisitionFailed = 6;
constexpr int kIncomplete = 8;

struct ToolTally {
    long runs = 0;
    long asked = 0;        // spectra the runs asked for
    long delivered = 0;    // spectra written, each checked
    long gaps = 0;         // spectra given up once their retries were spent, each named in the file
    long failedRuns = 0;   // runs that reported a failure (status 5 or 6, a message)
    long garbage = 0;      // a spectrum written that is not one the emulator sent, in order
    long misreported = 0;  // status 0 without every spectrum, a failure without a message,
                           // or an unexpected status
    long crashes = 0;      // ended by a signal
    long hangs = 0;        // still running at its limit
    long spectrumRequests = 0;
    double longestMs = 0;
    double longestRatio = 0;  // the run closest to its limit
};

// The rows of lxcapture's time series: index, time, monotonic time,
// saturated, then one sample per pixel. Each row's samples go to `row`.
bool ParseRow(const std::string& line, std::vector<std::uint16_t>& row) {
    row.clear();
    std::istringstream in(line);
    std::string field;
    for (int column = 0; std::getline(in, field, ','); ++column) {
        if (column < 4) continue;
        char* end = nullptr;
        const long value = std::strtol(field.c_str(), &end, 10);
        if (end == field.c_str() || *end != '\0' || value < 0 || value > 65535) return false;
        row.push_back(static_cast<std::uint16_t>(value));
    }
    return true;
}

// The lines of lx5test's standard output that write a spectrum request.
long CountRequests(const std::string& out) {
    std::istringstream in(out);
    std::string line;
    long requests = 0;
    while (std::getline(in, line))
        if (line.rfind("write data:55 aa 61 ", 0) == 0) ++requests;
    return requests;
}

void Print(const std::string& name, const Options& o, const ToolTally& t) {
    const char* through = o.through.c_str();
    if (o.through == "lx5test")
        // lx5test reports no acquisition's result: what it wrote is what shows.
        std::printf(
            "%s through %s: %ld runs asked for %ld spectra and wrote %ld spectrum requests; %ld misreported, "
            "%ld crashes, %ld hangs\n",
            name.c_str(), through, t.runs, t.asked, t.spectrumRequests, t.misreported, t.crashes, t.hangs);
    else
        std::printf(
            "%s through %s: %ld runs asked for %ld spectra: %ld delivered and checked, %ld given up (gaps), %ld runs "
            "ended by a reported failure, %ld garbage, %ld misreported, %ld crashes, %ld hangs\n",
            name.c_str(), through, t.runs, t.asked, t.delivered, t.gaps, t.failedRuns, t.garbage, t.misreported,
            t.crashes, t.hangs);
    std::printf("%s through %s: longest run %.1f s, %.0f %% of its limit\n", name.c_str(), through,
                t.longestMs / 1000.0, 100.0 * t.longestRatio);
}

void Progress(const std::string& name, const Options& o, const ToolTally& t, long spectra, Clock::time_point start) {
    if (o.progress <= 0 || t.runs % std::max(1L, o.progress / 50) != 0) return;
    std::printf("%s through %s: %ld runs, %ld of %ld spectra asked, %ld delivered, %ld failed runs; %.0f s\n",
                name.c_str(), o.through.c_str(), t.runs, t.asked, spectra, t.delivered, t.failedRuns,
                MsSince(start) / 1000.0);
    std::fflush(stdout);
}

// One lxcapture run of the whole series at exposure 1: every index from 1
// to `spectra` must come back exactly once, as a row whose stamp is one the
// emulator sent (in order, at exposure 1, its CRC intact) or as a gap line
// naming it; the exit status must say whether there were gaps.
bool RunOneCapture(const Options& o, const std::filesystem::path& dir, const std::string& model, long spectra) {
    Emulator emulator(dir);
    if (!emulator.Start(o, model)) {
        std::cerr << "lx_soak: cannot start " << o.lxsim << "\n";
        return false;
    }
    const bool lx9 = model == "lx9";
    const long pixels = lx9 ? 2048 : 512;
    const std::string series = (dir / ("series-" + model + ".csv")).string();
    const std::string out = (dir / ("out-" + model)).string();
    const std::string err = (dir / ("err-" + model)).string();
    constexpr std::int32_t exposure = 1;
    // A hang guard, not a bound: the line time of every spectrum, and for
    // one spectrum in ten (a fault in most of the replies it needs) all its
    // calls (the retries' three and the first) spent to the driver's bound.
    const double perSpectrum = lx9 ? Lx9Bound(exposure, false, TransferMs(o)) : Lx5Bound(exposure, false, 0);
    const double lineMs = exposure + (lx9 ? 4.0 : 1.0) * TransferMs(o) + 5.0;
    const double limitMs = Allowed((lx9 ? 4000.0 : 3000.0) * 4 + 2000.0 + static_cast<double>(spectra) * lineMs +
                                   (static_cast<double>(spectra) * o.rate * 10 + 10) * 4 * perSpectrum);
    const std::vector<std::string> args = {
        o.lxcapture, emulator.link(),         "--model",      model,  "--exposure", std::to_string(exposure),
        "--count",   std::to_string(spectra), "--series-csv", series, "--quiet"};
    std::remove(series.c_str());
    const RunResult r = RunProgram(args, out, err, limitMs);
    if (!r.started) {
        std::cerr << "lx_soak: cannot start " << o.lxcapture << "\n";
        return false;
    }
    const std::string where = model + " through lxcapture";
    std::vector<char> seen(static_cast<std::size_t>(spectra) + 1, 0);
    long rows = 0, gaps = 0, garbage = 0, twice = 0, outside = 0;
    std::uint32_t lastSequence = 0;
    std::vector<std::uint16_t> row;
    auto account = [&](long index, const std::string& what) {
        if (index < 1 || index > spectra) {
            ++outside;
            std::cerr << "lx_soak: " << where << ": " << what << " " << index << " is not in the series\n";
        } else if (seen[static_cast<std::size_t>(index)]++) {
            ++twice;
            std::cerr << "lx_soak: " << where << ": " << what << " " << index << " accounted for twice\n";
        }
    };
    // Line by line: ten thousand LX9 rows are over 100 MB.
    std::ifstream in(series);
    std::string line;
    bool header = false;
    const std::string gapStart = "# gap: spectrum ";
    while (std::getline(in, line)) {
        if (header && line.rfind(gapStart, 0) == 0 && line.find(" given up at ") != std::string::npos) {
            ++gaps;
            account(std::atol(line.c_str() + gapStart.size()), "gap");
            if (o.verbose) std::cerr << "lx_soak: " << where << ": " << line << "\n";
        }
        if (line.empty() || line[0] == '#') continue;
        if (!header) {
            header = line.rfind("index,", 0) == 0;
            continue;
        }
        ++rows;
        account(std::atol(line.c_str()), "spectrum");
        std::string wrong;
        if (!ParseRow(line, row) || static_cast<long>(row.size()) != pixels)
            wrong = "a row of " + std::to_string(row.size()) + " samples or a bad one";
        else
            wrong = CheckSpectrum(row.data(), row.size(), exposure, lastSequence);
        if (!wrong.empty()) {
            ++garbage;
            std::cerr << "lx_soak: " << where << " row " << rows << " is garbage: " << wrong << "\n";
        }
    }
    long missing = 0;
    for (long i = 1; i <= spectra; ++i) missing += seen[static_cast<std::size_t>(i)] == 0 ? 1 : 0;
    // Each retry is a line of lxcapture's on standard error, --quiet or not.
    const std::string errText = ReadFile(err);
    long retries = 0, startRetries = 0;
    {
        std::istringstream lines(errText);
        while (std::getline(lines, line))
            if (line.find("; asking again (") != std::string::npos)
                ++(line.rfind("lxcapture: the sensor:", 0) == 0 ? startRetries : retries);
    }
    const auto faults = emulator.Stop();
    const bool statusRight = r.exitStatus == (gaps > 0 ? kIncomplete : 0);
    std::printf(
        "%s through lxcapture, one run of %ld spectra at exposure 1: %ld delivered and checked, %ld given up "
        "(gaps), %ld calls made again (%ld at start-up); %ld garbage, %ld missing, %ld twice, %ld outside; exit "
        "status %d; %.1f s\n",
        model.c_str(), spectra, rows, gaps, retries + startRetries, startRetries, garbage, missing, twice, outside,
        r.exitStatus, r.ms / 1000.0);
    std::printf("%s: emulator faults:", model.c_str());
    const char* separator = " ";
    for (const auto& [kind, count] : faults) {
        std::printf("%s%s %ld", separator, kind.c_str(), count);
        separator = ", ";
    }
    std::printf("\n");
    const bool pass = r.started && !r.hung && r.signal == 0 && statusRight && garbage == 0 && missing == 0 &&
                      twice == 0 && outside == 0;
    if (!pass) {
        std::printf("%s through lxcapture: FAILED%s%s\n", model.c_str(), r.hung ? " (still running at its limit)" : "",
                    r.signal != 0 ? " (ended by a signal)" : "");
        std::cerr << "lx_soak: " << where << " standard error:\n" << errText;
    }
    return pass;
}

}  // namespace

bool RunToolPhase(const Options& o, const std::filesystem::path& dir, const std::string& model, long spectra) {
    if (o.oneRun) return RunOneCapture(o, dir, model, spectra);
    Emulator emulator(dir);
    if (!emulator.Start(o, model)) {
        std::cerr << "lx_soak: cannot start " << o.lxsim << "\n";
        return false;
    }
    const bool lx9 = model == "lx9";
    const bool capture = o.through == "lxcapture";
    const long pixels = lx9 ? 2048 : 512;
    const std::string series = (dir / ("series-" + model + ".csv")).string();
    const std::string out = (dir / ("out-" + model)).string();
    const std::string err = (dir / ("err-" + model)).string();
    ToolTally t;
    std::uint32_t lastSequence = 0;
    const auto phaseStart = Clock::now();
    std::vector<std::uint16_t> row;
    // lxcapture gives up a spectrum only once its retries are spent, records
    // the gap and goes on; a run that still ends early (the start-up failed)
    // is followed by another until the spectra delivered or given up reach
    // the number asked for; lx5test reports none,
    // so there it is the spectra asked for. Twenty runs in a row that deliver
    // nothing end the phase: faults at low rates must not stop acquisition.
    long fruitless = 0;
    while ((capture ? t.delivered + t.gaps : t.asked) < spectra && fruitless < 20) {
        const long count = std::min(kSpectraPerRun, spectra - (capture ? t.delivered + t.gaps : t.asked));
        // The exposure changes from run to run, so its command meets faults too.
        const std::int32_t exposure = 2 + static_cast<std::int32_t>(t.runs % 2);
        const double perSpectrum = lx9 ? Lx9Bound(exposure, false, TransferMs(o)) : Lx5Bound(exposure, false, 0);
        const double firstSpectrum = lx9 ? Lx9Bound(exposure, true, TransferMs(o)) : Lx5Bound(exposure, true, 0);
        // Start-up: lxcapture's initialisation (the LX5's three queries of 1 s
        // each, the LX9's four); lx5test adds two calibration writes (10 s
        // each) and the exposure search, bounded here by two minutes; and the
        // program's own start and end.
        const double startMs = (lx9 ? 4000.0 : 3000.0) + (capture ? 0.0 : 20000.0 + 120000.0) + 2000.0;
        const double limitMs = Allowed(startMs + firstSpectrum + perSpectrum * static_cast<double>(count - 1));
        std::vector<std::string> args;
        if (capture)
            args = {o.lxcapture, emulator.link(),       "--model",      model,  "--exposure", std::to_string(exposure),
                    "--count",   std::to_string(count), "--series-csv", series, "--quiet"};
        else
            args = {o.lx5test,    emulator.link(),         "--spectra", std::to_string(count),
                    "--exposure", std::to_string(exposure)};
        std::remove(series.c_str());
        const RunResult r = RunProgram(args, out, err, limitMs);
        if (!r.started) {
            std::cerr << "lx_soak: cannot start " << args[0] << "\n";
            return false;
        }
        ++t.runs;
        t.asked += count;
        t.longestMs = std::max(t.longestMs, r.ms);
        t.longestRatio = std::max(t.longestRatio, r.ms / limitMs);
        const std::string where = model + " run " + std::to_string(t.runs);
        if (r.hung) {
            ++t.hangs;
            std::cerr << "lx_soak: " << where << " still running after " << r.ms << " ms: killed\n";
            continue;
        }
        if (r.signal != 0) {
            ++t.crashes;
            std::cerr << "lx_soak: " << where << " ended by signal " << r.signal << "\n";
            continue;
        }
        const std::string errText = ReadFile(err);
        if (!capture) {
            // lx5test reports no acquisition's result; it must end normally.
            t.spectrumRequests += CountRequests(ReadFile(out));
            if (r.exitStatus != 0) {
                ++t.misreported;
                std::cerr << "lx_soak: " << where << " exit status " << r.exitStatus << ": " << errText;
            }
            Progress(model, o, t, spectra, phaseStart);
            continue;
        }
        long rows = 0, gaps = 0;
        std::istringstream in(ReadFile(series));
        std::string line;
        bool header = false;
        while (std::getline(in, line)) {
            if (header && line.rfind("# gap: spectrum ", 0) == 0 && line.find(" given up at ") != std::string::npos)
                ++gaps;
            if (line.empty() || line[0] == '#') continue;
            if (!header) {
                header = line.rfind("index,", 0) == 0;
                continue;
            }
            ++rows;
            std::string wrong;
            if (!ParseRow(line, row) || static_cast<long>(row.size()) != pixels)
                wrong = "a row of " + std::to_string(row.size()) + " samples or a bad one";
            else
                wrong = CheckSpectrum(row.data(), row.size(), exposure, lastSequence);
            if (!wrong.empty()) {
                ++t.garbage;
                std::cerr << "lx_soak: " << where << " row " << rows << " is garbage: " << wrong << "\n";
            }
        }
        t.delivered += rows;
        t.gaps += gaps;
        fruitless = rows == 0 ? fruitless + 1 : 0;
        const bool reportedFailure = (r.exitStatus == kNoAnswer || r.exitStatus == kAcquisitionFailed) &&
                                     errText.find("lxcapture: ") != std::string::npos && rows < count;
        if ((r.exitStatus == 0 && rows == count && gaps == 0) ||
            (r.exitStatus == kIncomplete && gaps > 0 && rows + gaps == count)) {
            // a whole run: every spectrum delivered or named in a gap
        } else if (reportedFailure) {
            ++t.failedRuns;
            if (o.verbose) std::cerr << "lx_soak: " << where << " after " << rows << " spectra: " << errText;
        } else {
            ++t.misreported;
            std::cerr << "lx_soak: " << where << " exit status " << r.exitStatus << " with " << rows << " of " << count
                      << " spectra: " << errText;
        }
        Progress(model, o, t, spectra, phaseStart);
    }
    const auto faults = emulator.Stop();
    Print(model, o, t);
    std::printf("%s: emulator faults:", model.c_str());
    const char* separator = " ";
    for (const auto& [kind, count] : faults) {
        std::printf("%s%s %ld", separator, kind.c_str(), count);
        separator = ", ";
    }
    std::printf("; %.1f s\n", MsSince(phaseStart) / 1000.0);
    const bool clean = t.garbage == 0 && t.misreported == 0 && t.crashes == 0 && t.hangs == 0;
    const bool enough = (capture ? t.delivered : t.asked) >= spectra;
    if (!clean || !enough) {
        std::printf("%s through %s: FAILED%s\n", model.c_str(), o.through.c_str(), enough ? "" : " (most runs failed)");
        return false;
    }
    return true;
}

}  // namespace soak

/*
 * Turns the layer's events and spectra into the C interface's records and keeps them in a ring for
 * a caller who pulls them on its own thread. Push runs on the stream's thread. It picks the slot
 * past the kept events under the lock, fills that slot outside the lock, then counts it and wakes
 * Next. Next first frees the slot the caller took last time, then waits for the next event. Begin
 * must come first: before it, and after Reset, Push keeps nothing and Next refuses.
 */
#include "station/event_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace lxstation {

void FillSpectrum(const Spectrum& s, const std::vector<double>& wavelengths, LXStationSpectrum& out) {
    const std::size_t n = std::min<std::size_t>(s.values.size(), LXSTATION_MAX_PIXELS);
    // How much of the record the last fill used, clamped in case the record holds garbage.
    // Example: after 2048 pixels and now 1024, elements 1024 to 2047 of each array are cleared.
    const std::size_t before = static_cast<std::size_t>(std::clamp<std::int32_t>(out.pixels, 0, LXSTATION_MAX_PIXELS));
    const std::size_t peaksBefore =
        static_cast<std::size_t>(std::clamp<std::int32_t>(out.peakCount, 0, LXSTATION_MAX_PEAKS));
    out.index = s.index;
    out.pixels = static_cast<std::int32_t>(n);
    out.scans = s.scans;
    out.saturatedScans = s.saturatedScans;
    out.saturatedPixels = s.saturatedPixels;
    out.ruledPixels = s.ruledPixels;
    out.attempts = s.attempts;
    out.utcMs = std::chrono::duration_cast<std::chrono::milliseconds>(s.utc.time_since_epoch()).count();
    out.monotonicMs = static_cast<std::int64_t>(s.monotonicMs);
    // Copies up to n elements of `from`. A shorter `from` is zeroed past its end only up to the
    // old length, because beyond that the record is already 0.
    const auto fill = [n, before](auto* to, const auto& from) {
        const std::size_t given = std::min(n, from.size());
        std::copy_n(from.begin(), given, to);
        if (before > given) std::fill(to + given, to + before, 0);
    };
    fill(out.raw, s.raw);
    fill(out.counts, s.counts);
    fill(out.values, s.values);
    fill(out.wavelengths, wavelengths);
    const std::size_t peaks = std::min<std::size_t>(s.peaks.size(), LXSTATION_MAX_PEAKS);
    out.peakCount = static_cast<std::int32_t>(peaks);
    for (std::size_t i = 0; i < peaks; ++i)
        out.peaks[i] = {s.peaks[i].pixel, s.peaks[i].wavelength, s.peaks[i].height, s.peaks[i].fwhm};
    // Peaks left over from a longer earlier record are reset to an empty peak.
    if (peaksBefore > peaks) std::fill(out.peaks + peaks, out.peaks + peaksBefore, LXStationPeak{});
}

void FillEvent(const Event& e, LXStationEvent& out) {
    out.kind = static_cast<std::int32_t>(e.kind);
    out.state = static_cast<std::int32_t>(e.state);
    out.index = e.index;
    out.scan = e.scan;
    out.scans = e.scans;
    out.attempt = e.attempt;
    out.status = e.status;
    out.reserved = 0;
    out.spectrum = nullptr;
    const std::size_t n = std::min(e.text.size(), sizeof out.text - 1);
    std::memcpy(out.text, e.text.data(), n);
    out.text[n] = '\0';
}

namespace {

bool IsEnd(const Event& e) { return e.kind == EventKind::State && e.state == State::Idle; }

}  // namespace

// A kind is kept when its bit is set, so kinds 0 keeps only the end event.
bool EventQueue::Wanted(const Event& e) const { return IsEnd(e) || ((kinds_ >> static_cast<int>(e.kind)) & 1) != 0; }

void EventQueue::Begin(std::int32_t kinds, const std::atomic<bool>* stopAsked) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Allocated once per handle, zeroed: the records' unused parts stay 0.
    if (slots_.empty()) slots_.resize(PULL_QUEUE_DEPTH + 1);
    head_ = count_ = 0;
    held_ = endKept_ = endTaken_ = stopping_ = false;
    began_ = true;
    kinds_ = kinds;
    stopAsked_ = stopAsked;
    dropped_ = 0;
}

void EventQueue::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    began_ = false;
    held_ = false;
    head_ = count_ = 0;
}

void EventQueue::Push(const Event& e, const std::vector<double>& wavelengths) {
    if (!Wanted(e)) return;
    const bool end = IsEnd(e);
    std::size_t at = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!began_ || endKept_) return;
        // The end event skips this wait: the ring has one slot more than the depth, so it always
        // fits. The wait is timed so that a cancel, which wakes no one, is seen within
        // PULL_LOOK_EVERY_MS.
        while (!end && count_ >= PULL_QUEUE_DEPTH) {
            if (stopping_ || (stopAsked_ != nullptr && stopAsked_->load())) {
                ++dropped_;
                return;
            }
            room_.wait_for(lock, std::chrono::milliseconds(PULL_LOOK_EVERY_MS));
        }
        at = (head_ + count_) % slots_.size();
    }
    // The slot past the kept ones is the stream's alone until it is counted.
    Slot& slot = slots_[at];
    FillEvent(e, slot.event);
    if (e.kind == EventKind::Spectrum && e.spectrum != nullptr) FillSpectrum(*e.spectrum, wavelengths, slot.spectrum);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted only now, so Next never hands out a slot that is still being filled.
        ++count_;
        if (end) endKept_ = true;
    }
    ready_.notify_one();
}

void EventQueue::Stopping() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
}

std::int32_t EventQueue::Next(LXStationEvent& out, std::int32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!began_) return LX_BAD_ARGUMENT;
    if (held_) {
        // The caller is done with the event it took last: its place is free.
        held_ = false;
        head_ = (head_ + 1) % slots_.size();
        --count_;
        room_.notify_one();
    }
    // Checked after the release, so the end event's own slot is freed too.
    if (endTaken_) return LX_BAD_ARGUMENT;
    if (!ready_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return count_ > 0; })) return LX_TIMEOUT;
    Slot& slot = slots_[head_];
    out = slot.event;
    // The spectrum pointer leads into the slot and stays valid until the next call frees that
    // slot.
    out.spectrum = out.kind == LXSTATION_EVENT_SPECTRUM ? &slot.spectrum : nullptr;
    held_ = true;
    // The end is pushed last, so when it is kept and only one event remains, that event is the
    // end.
    if (endKept_ && count_ == 1) endTaken_ = true;
    return LX_OK;
}

}  // namespace lxstation

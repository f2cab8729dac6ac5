// The pull form of the stream: the events of a stream, in the C interface's
// form, kept for a caller who takes them one at a time on a thread of its
// own (LXStationStreamNext), instead of a callback on the stream's thread.
//
// A fixed ring, allocated when the stream begins: a slow caller makes the
// stream wait for room (nothing is lost, no memory grows), but never once a
// cancel or a stop has been asked for; the stream's last event always has a
// place of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "lxstation.h"
#include "station/spectrum.h"

namespace lxstation {

// The events a pull stream holds at most (the last one besides).
constexpr std::size_t PULL_QUEUE_DEPTH = LXSTATION_STREAM_QUEUE;
// Longest wait for room between two looks at a cancel (which a signal
// handler asks for without waking anyone).
constexpr std::uint32_t PULL_LOOK_EVERY_MS = 20;

// The layer's spectrum into the C record: `pixels` elements of each array
// and `peakCount` peaks are written, and whatever an earlier, longer record
// left beyond them is cleared, so that the rest stays 0 without clearing
// the whole record (53 KB) for every spectrum.
void FillSpectrum(const Spectrum& s, const std::vector<double>& wavelengths, LXStationSpectrum& out);

// The layer's event into the C record (text cut to fit); spectrum null.
void FillEvent(const Event& e, LXStationEvent& out);

class EventQueue {
public:
    EventQueue() = default;
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Empties the ring for a new stream that keeps the event kinds whose bit
    // (1 << kind) is set in `kinds` (the last event always). `stopAsked`
    // says that the stream is to end (a cancel): no waiting for room then.
    void Begin(std::int32_t kinds, const std::atomic<bool>* stopAsked);
    // No stream to take events from (one with a callback, or none).
    void Reset();
    // On the stream's thread: keeps `e` when its kind is asked for, waiting
    // for room while the ring is full and no end was asked for. The
    // spectrum's wavelengths come from `wavelengths`.
    void Push(const Event& e, const std::vector<double>& wavelengths);
    // No more waiting for room: the stream is being stopped.
    void Stopping();
    // The next event into `out`, waiting up to `timeoutMs` for one: LX_OK;
    // LX_TIMEOUT; LX_BAD_ARGUMENT when no stream began or its last event
    // was taken. The slot of the event taken stays the caller's until the
    // next call (its spectrum is read from there).
    std::int32_t Next(LXStationEvent& out, std::int32_t timeoutMs);
    // Events dropped since Begin: a full ring after a cancel.
    std::uint64_t Dropped() const { return dropped_; }

private:
    struct Slot {
        LXStationEvent event;
        LXStationSpectrum spectrum;
    };
    bool Wanted(const Event& e) const;

    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::vector<Slot> slots_;  // PULL_QUEUE_DEPTH + 1: the last event's place
    std::size_t head_ = 0;     // the oldest event kept (the caller's, while held)
    std::size_t count_ = 0;    // events kept, the one held included
    bool held_ = false;        // the caller holds slots_[head_]
    bool began_ = false;
    bool endKept_ = false;   // the last event is in the ring
    bool endTaken_ = false;  // and the caller has taken it
    bool stopping_ = false;
    std::int32_t kinds_ = 0;
    const std::atomic<bool>* stopAsked_ = nullptr;
    std::uint64_t dropped_ = 0;
};

}  // namespace lxstation

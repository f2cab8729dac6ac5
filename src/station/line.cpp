/*
 * Implements the host functions every line shares and the serial port source. Write and Read are
 * what the drivers call: each first asks Stopping, then counts the transfer, feeds the reply watch
 * and hands the bytes to the source's Send or Receive. A negative result there goes through Fail,
 * which records the failure; Gone then keeps every later call returning -1 until the line is
 * opened again. The probe deadline starts at the first request after SetAnswerDeadline and is
 * judged on each read until a byte arrives. SerialLine opens the port at 8N1 and turns the serial
 * layer's failures into an OpenResult with a message.
 */
#include "station/line.h"

#include "serial/port_name.h"

namespace lxstation {
// Read compares watch_.Ended() with requests_, so the watch's record of ended replies is dropped
// here along with the counts.
void Line::ResetCounts() {
    requests_ = 0;
    received_ = 0;
    badReplyCut_ = 0;
    watch_.ForgetEnded();
}

// A new deadline, or 0, restarts the probe: the clock starts again at the next request, and a read
// can trip it until a byte arrives.
void Line::SetAnswerDeadline(std::uint32_t ms) {
    deadlineMs_ = ms;
    firstRequestMs_ = 0;
    deadlinePassed_ = false;
    answered_ = false;
}

// Once failure_ is set, Gone and so Stopping hold, and every later Write and Read returns -1
// before touching the source.
int64_t Line::Fail(const std::string& what) {
    failure_ = what + ": " + ErrorText();
    if (onFailure) onFailure(failure_);
    return -1;
}

bool Line::Stopping() { return Gone() || (shouldStop && shouldStop()); }

int64_t Line::Write(void* user, const uint8_t* data, uint64_t length) {
    auto* line = static_cast<Line*>(user);
    // Checked first, so a stopped or failed line neither counts nor sends the request.
    if (line->Stopping()) return -1;
    if (line->onWrite) line->onWrite(data, length);
    ++line->requests_;
    line->watch_.Request(data, static_cast<std::size_t>(length));
    // A firstRequestMs_ of 0 means no request yet; only the first request after SetAnswerDeadline
    // starts the deadline, and later ones do not move it.
    if (line->deadlineMs_ != 0 && line->firstRequestMs_ == 0) line->firstRequestMs_ = line->clock_->TickMs();
    const int64_t written = line->Send(data, length);
    if (written < 0) return line->Fail("writing to " + line->Name());
    return written;
}

int64_t Line::Read(void* user, uint8_t* buffer, uint64_t capacity) {
    auto* line = static_cast<Line*>(user);
    if (line->Stopping()) return -1;
    // Every request has an ended reply and the last is bad: the read ends with -1 without
    // receiving. The bad code is kept for BadReplyCut, and Fail is not called, so the line is not
    // recorded as gone.
    if (line->cutAfterBadReply_ && line->watch_.Bad() != 0 && line->watch_.Ended() >= line->requests_) {
        line->badReplyCut_ = line->watch_.Bad();
        return -1;
    }
    const int64_t got = line->Receive(buffer, capacity);
    if (got < 0) return line->Fail("reading from " + line->Name());
    line->received_ += static_cast<std::uint64_t>(got);
    line->watch_.Received(buffer, static_cast<std::size_t>(got));
    // The answer is noted before the deadline is judged, so a read that brings bytes returns them.
    // Deadline 300 ms, first request at tick 1000: an empty read at tick 1300 or later returns -1.
    if (got > 0) line->answered_ = true;
    if (line->deadlineMs_ != 0 && !line->answered_ && line->firstRequestMs_ != 0 &&
        line->clock_->TickMs() - line->firstRequestMs_ >= line->deadlineMs_) {
        line->deadlinePassed_ = true;
        return -1;
    }
    return got;
}

// The name and rate are kept before opening so that Reopen can try the same port again; clearing
// the failure lets Write and Read work again.
OpenResult SerialLine::Open(const std::string& port, int baud, std::string& message) {
    name_ = port;
    baud_ = baud;
    ClearFailure();
    port_.init(port.c_str(), baud, serial::ParityNone, serial::DataBits8, serial::StopOne, serial::FlowNone, 262144);
    port_.setOperateMode(serial::SynchronousOperate);
    if (port_.open()) return OpenResult::Ok;
    const serial::PortFailure& failure = port_.failure();
    const std::string path = serial::ResolvePortPath(port);
    switch (failure.kind) {
        case serial::PortError::Missing:
            message = "no such port: " + path + " (" + serial::SystemErrorText(failure.systemError) + ")";
            return OpenResult::Missing;
        case serial::PortError::Busy:
            message = path + " is in use by another program";
            return OpenResult::Busy;
        default:
            // The serial layer's messages mostly begin with the path already.
            message = "cannot open " +
                      (failure.message.rfind(path, 0) == 0 ? failure.message : path + ": " + failure.message);
#ifndef _WIN32
            // Only on systems other than Windows does a refused permission get the hint about the
            // port's owning group.
            if (failure.kind == serial::PortError::Denied)
                message += " (is your user in the group that owns the port, e.g. dialout?)";
#endif
            return OpenResult::Failed;
    }
}

int64_t SerialLine::Send(const uint8_t* data, uint64_t length) {
    // Whatever arrived before this request cannot be its reply.
    port_.flushReadBuffers();
    pacing_.Request();
    // The length is capped at 1 << 30 so the cast to int cannot overflow; a longer buffer is
    // written only in part, and the count says how much.
    const uint64_t capped = length > (1u << 30) ? (1u << 30) : length;
    return port_.writeData(data, static_cast<int>(capped));
}

int64_t SerialLine::Receive(uint8_t* buffer, uint64_t capacity) {
    // Sleeps on the line's clock, so a test's virtual clock drives it, and gives up early when
    // Stopping turns true.
    pacing_.WaitOutRest(
        port_, baud_, Watch().Outstanding(), [this](std::uint32_t ms) { Clock().SleepMs(ms); },
        [this] { return Stopping(); });
    // The same cap as Send, for the cast to int.
    const int cap = capacity > 1u << 30 ? 1 << 30 : static_cast<int>(capacity);
    return port_.readData(buffer, cap);
}

}  // namespace lxstation

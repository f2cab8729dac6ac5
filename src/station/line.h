// Where a sensor's bytes go, as the drivers' host functions: a serial port
// through our serial layer, or (SourceKind::Emulator) an emulated device in
// this process. Every source shares what the layer needs of a line: the
// stop request, the record of a failure, the count of requests and answers
// of the running call, and the short answer deadline of a probe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/clock.h"
#include "common/reply_watch.h"
#include "serial/reply_pacing.h"
#include "serial/serial_port.h"

namespace lxstation {

enum class OpenResult { Ok, Missing, Busy, Failed };

using lx::Framing;
using lx::ReplyWatch;

class Line {
public:
    virtual ~Line() = default;
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // What the texts call the line: "/dev/ttyUSB0", "the emulator".
    virtual std::string Name() const = 0;
    // Opens the line again after Close (a port that came back); `message`
    // says why not. Clears the failure record.
    virtual OpenResult Reopen(std::string& message) = 0;
    virtual void Close() = 0;

    // Called from inside a driver call when the line reports an error (an
    // adapter unplugged, the emulator gone), with what failed. The host
    // function then returns -1, and so does every later one until the line
    // is opened again: the drivers take that as the line gone and end the
    // running call at once.
    std::function<void(const std::string& what)> onFailure;
    // Asked before every read and write: while it says so, the host
    // functions return -1 at once, so the running call ends.
    std::function<bool()> shouldStop;
    // Sees every request before it goes out (for --verbose).
    std::function<void(const uint8_t* data, uint64_t length)> onWrite;

    // The line has failed since it was opened; what failed ("reading from
    // /dev/ttyUSB0: port hung up or failed").
    bool Gone() const { return !failure_.empty(); }
    const std::string& FailureText() const { return failure_; }
    // "the port failed while reading from /dev/ttyUSB0: ..." (empty while
    // the line works).
    std::string FailureSentence() const {
        return failure_.empty() ? std::string() : "the " + std::string(Noun()) + " failed while " + failure_;
    }
    // What the line is to a person: "port", "line".
    virtual const char* Noun() const { return "line"; }

    // The requests written and the bytes received since the last
    // ResetCounts: what a failed call's reason quotes.
    void ResetCounts();
    int Requests() const { return requests_; }
    std::uint64_t BytesReceived() const { return received_; }

    // Probing: while no byte has arrived since this call, a read more than
    // `ms` after the first request returns -1 (the call ends at once, as on
    // a line gone, but the line is not recorded as failed). 0 lifts it.
    void SetAnswerDeadline(std::uint32_t ms);
    // The deadline passed with nothing received.
    bool DeadlinePassed() const { return deadlinePassed_; }

    // How the replies announce their length (set by the sensor's model): a
    // serial port then sleeps through most of the rest of a long reply.
    void SetFraming(Framing framing) { watch_.SetFraming(framing); }

    // While on: once every request of the running call has had its reply
    // and the last one is known to be bad (ReplyWatch::Bad: it failed the
    // driver's checks, or announced more than a reply holds), a read that
    // comes before another request returns -1. The driver then waits for a
    // reply that will not come (the LX5's spectrum request waits out its
    // time-out, and asks again only after its first and sixth attempts):
    // the call ends at once instead, and the layer asks again. The line is
    // not recorded as failed.
    void CutAfterBadReply(bool on) { cutAfterBadReply_ = on; }
    // Why a read ended the call that way since ResetCounts (LX_CHECKSUM,
    // LX_WRONG_REPLY, LX_OVERSIZED); LX_OK when none did.
    std::int32_t BadReplyCut() const { return badReplyCut_; }

    // The clock the deadline is measured on (tests use a virtual one).
    void SetClock(lx::Clock* clock) { clock_ = clock != nullptr ? clock : &lx::SteadyClock(); }
    lx::Clock& Clock() { return *clock_; }

    // The drivers' host functions; `user` is the Line.
    static int64_t Write(void* user, const uint8_t* data, uint64_t length);
    static int64_t Read(void* user, uint8_t* buffer, uint64_t capacity);

protected:
    // The source's own transfer: the bytes written or read, negative when
    // the source failed (then ErrorText says why).
    virtual int64_t Send(const uint8_t* data, uint64_t length) = 0;
    virtual int64_t Receive(uint8_t* buffer, uint64_t capacity) = 0;
    virtual std::string ErrorText() = 0;
    void ClearFailure() { failure_.clear(); }
    // The line has failed or the running call is to stop.
    bool Stopping();
    // What is known of the reply on its way.
    const ReplyWatch& Watch() const { return watch_; }

private:
    // Records the failure and tells onFailure; returns -1 for the driver.
    int64_t Fail(const std::string& what);

    std::string failure_;
    lx::Clock* clock_ = &lx::SteadyClock();
    int requests_ = 0;
    std::uint64_t received_ = 0;
    std::uint32_t deadlineMs_ = 0;
    std::uint64_t firstRequestMs_ = 0;
    bool deadlinePassed_ = false;
    bool answered_ = false;  // a byte arrived since the deadline was set
    bool cutAfterBadReply_ = false;
    std::int32_t badReplyCut_ = 0;
    ReplyWatch watch_;
};

// A serial port at a line rate, 8N1, held exclusively.
class SerialLine final : public Line {
public:
    using OpenResult = lxstation::OpenResult;

    // Opens `port` (a path, or a bare name as serial::ResolvePortPath reads
    // it) at `baud`; `message` says what went wrong otherwise.
    OpenResult Open(const std::string& port, int baud, std::string& message);
    void Close() override { port_.close(); }
    OpenResult Reopen(std::string& message) override { return Open(name_, baud_, message); }
    std::string Name() const override { return name_; }
    const char* Noun() const override { return "port"; }

protected:
    int64_t Send(const uint8_t* data, uint64_t length) override;
    int64_t Receive(uint8_t* buffer, uint64_t capacity) override;
    std::string ErrorText() override { return port_.lastError(); }

private:
    serial::CSerialPort port_;
    // Before a read that would wait: sleeps through most of a reply whose
    // rest is known (serial/reply_pacing.h), on the line's clock, looking at
    // a stop between slices.
    serial::ReplyPacing pacing_;
    std::string name_;
    int baud_ = 921600;
};

}  // namespace lxstation

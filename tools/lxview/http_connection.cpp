/*
 * Runs one client's HTTP/1.x exchanges on the connection's strand. ReadHeader reads the request
 * line and fields against a byte budget, OnHeader refuses bad framing and asks the handler to
 * screen the head, and ReadBody and OnBody hand the whole request to the handler with a
 * ConnectionReply. A reply may come from any thread: it reaches the strand through the IoGate and
 * a weak pointer, and the request serial makes answers for an earlier request do nothing. After a
 * normal answer the next request is read; StartStream instead turns the connection into an event
 * stream with at most one write in flight.
 */
#include "lxview/http_connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "lxview/http_limits.h"

namespace lxview {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using namespace http_limits;

// Lowers ASCII letters only; every other byte is kept as is, so the result has the same length as
// the input.
std::string Lowered(beast::string_view text) {
    std::string out(text.data(), text.size());
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Strips spaces and tabs at both ends: "  gzip\t" gives "gzip", and a value that is all blanks
// gives an empty string.
std::string Trimmed(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Every coding named in the Content-Encoding fields is "identity".
bool IdentityOnly(const http::request_parser<http::string_body>::value_type& message) {
    // Every Content-Encoding field is checked, because the field may appear more than once. Each
    // value is split on commas: "identity, gzip" fails at "gzip", while empty pieces such as those
    // in "identity,," pass.
    for (const auto& field : message) {
        if (field.name() != http::field::content_encoding) continue;
        const std::string value = Lowered(field.value());
        std::size_t at = 0;
        // The `<=` lets the piece after a final comma be looked at (it is empty); after the last
        // piece `at` passes the size and the loop ends.
        while (at <= value.size()) {
            std::size_t end = value.find(',', at);
            if (end == std::string::npos) end = value.size();
            const std::string coding = Trimmed(value.substr(at, end - at));
            if (!coding.empty() && coding != "identity") return false;
            at = end + 1;
        }
    }
    return true;
}

constexpr char kOnlyHttp1[] = "only HTTP/1.0 and HTTP/1.1 are served";

// Any code from Beast's HTTP error category counts here, including end_of_stream and
// partial_message, which the callers exclude on their own.
bool IsParseError(const beast::error_code& error) {
    return error.category() == http::make_error_code(http::error::bad_target).category();
}

// The answer to one request: handed to the connection's strand through
// the gate, so that it can be given from any thread and outlive both.
class ConnectionReply final : public HttpReply {
public:
    // Holds the connection only weakly, so a handler that keeps the reply does not keep the
    // connection alive.
    ConnectionReply(std::weak_ptr<HttpConnection> connection, std::shared_ptr<IoGate> gate, std::uint64_t serial)
        : connection_(std::move(connection)), gate_(std::move(gate)), serial_(serial) {}

    void Send(HttpResponse response) override {
        // The first Send or Stream wins; any later call returns here without posting anything.
        if (given_.exchange(true)) return;
        // The response goes into a shared_ptr because the posted work must be a copyable
        // std::function; the lambda copies only the pointer.
        auto shared = std::make_shared<HttpResponse>(std::move(response));
        HttpConnection::Post(connection_, gate_,
                             [serial = serial_, shared](HttpConnection& c) { c.Respond(serial, std::move(*shared)); });
    }
    void Stream(HttpResponse head, std::unique_ptr<HttpStreamSource> source) override {
        if (given_.exchange(true)) return;
        auto shared = std::make_shared<std::pair<HttpResponse, std::unique_ptr<HttpStreamSource>>>(std::move(head),
                                                                                                   std::move(source));
        HttpConnection::Post(connection_, gate_, [serial = serial_, shared](HttpConnection& c) {
            c.StartStream(serial, std::move(shared->first), std::move(shared->second));
        });
    }
    // Not guarded by `given_`: it may be called more than once. On the strand, ArmReplyLimit
    // ignores it once the request is answered or a newer request has begun.
    void SendIfLate(std::chrono::milliseconds limit, HttpResponse late) override {
        auto shared = std::make_shared<HttpResponse>(std::move(late));
        HttpConnection::Post(connection_, gate_, [serial = serial_, limit, shared](HttpConnection& c) {
            c.ArmReplyLimit(serial, limit, std::move(*shared));
        });
    }

private:
    std::weak_ptr<HttpConnection> connection_;
    std::shared_ptr<IoGate> gate_;
    const std::uint64_t serial_;
    std::atomic<bool> given_{false};
};

}  // namespace

// Posting and closing take the same mutex, so no work is handed to the io context once Close() has
// returned; work given after that is dropped.
void IoGate::Post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (io_ != nullptr) asio::post(*io_, std::move(work));
}

void IoGate::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    io_ = nullptr;
}

// Two hops: the gate posts to the io context, and then the work is dispatched onto the
// connection's own executor. The weak pointer is locked only on an io thread.
void HttpConnection::Post(const std::weak_ptr<HttpConnection>& connection, const std::shared_ptr<IoGate>& gate,
                          std::function<void(HttpConnection&)> work) {
    // Only the weak reference crosses threads: a connection is always
    // destroyed on an io thread (or with the io context).
    gate->Post([connection, work = std::move(work)]() mutable {
        if (auto c = connection.lock())
            asio::dispatch(c->stream_.get_executor(), [c, work = std::move(work)] { work(*c); });
    });
}

// The buffer's maximum of MAX_BUFFERED_BYTES makes the parser fail with buffer_overflow instead of
// growing without bound.
HttpConnection::HttpConnection(std::uint64_t id, asio::ip::tcp::socket socket, HttpHandler& handler,
                               ConnectionHost& host, std::shared_ptr<IoGate> gate)
    : id_(id),
      handler_(handler),
      host_(host),
      gate_(std::move(gate)),
      stream_(std::move(socket)),
      buffer_(MAX_BUFFERED_BYTES),
      requestStart_(Clock::now()),
      replyTimer_(stream_.get_executor()),
      keepAliveTimer_(stream_.get_executor()),
      wakePending_(std::make_shared<std::atomic<bool>>(false)) {}

// The server's accounting drops this id only here, when the last owner lets go, not when Close()
// runs.
HttpConnection::~HttpConnection() {
    // The stream's source first: it stops listening for publications.
    source_.reset();
    host_.Closed(id_);
}

void HttpConnection::Start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
}

void HttpConnection::Evict() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
}

// Runs at most once. Cancelling the timers makes their pending waits finish with an error, so
// their handlers return. The object lives on until every pending handler has released its
// shared_ptr.
void HttpConnection::Close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.close();
    replyTimer_.cancel();
    keepAliveTimer_.cancel();
}

// Copies the head from the parser. It serves both the screening, before any body exists, and the
// full request, where it must be called before the parser's message is released.
HttpRequest HttpConnection::Head() const {
    HttpRequest head;
    const auto& message = parser_->get();
    head.method = std::string(message.method_string());
    head.target = std::string(message.target());
    for (const auto& field : message) head.fields.emplace_back(field.name_string(), field.value());
    return head;
}

// A fresh parser for each request. The deadline counts from `requestStart_`, so an idle keep-alive
// connection also gets HEADER_TIME to begin its next request.
void HttpConnection::ReadHeader() {
    if (closed_) return;
    requestStart_ = Clock::now();
    parser_.emplace();
    parser_->body_limit(MAX_BODY_BYTES);
    headerBytes_ = 0;
    stream_.expires_at(requestStart_ + HEADER_TIME);
    ReadHeaderSome();
}

void HttpConnection::ReadHeaderSome() {
    // The parser bounds only what it has not consumed yet (it takes the
    // fields one by one): what it may still take is the rest of the budget.
    parser_->header_limit(static_cast<std::uint32_t>(MAX_HEADER_BYTES - headerBytes_));
    // Reads in steps so that `headerBytes_` adds up the bytes the parser has consumed across
    // calls.
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code error, std::size_t used) {
                              self->headerBytes_ += used;
                              // Reaching the budget counts as too large unless the byte that
                              // reached it also completed the header. With an 8192-byte budget,
                              // 8192 bytes ending the header pass, and 8192 bytes without the end
                              // fail.
                              if (!error && self->headerBytes_ >= MAX_HEADER_BYTES &&
                                  !(self->headerBytes_ == MAX_HEADER_BYTES && self->parser_->is_header_done()))
                                  error = http::error::header_limit;
                              // The header is not complete yet: read again with the smaller
                              // remaining budget.
                              if (!error && !self->parser_->is_header_done()) return self->ReadHeaderSome();
                              self->OnHeader(error);
                          });
}

// Limit and framing errors are mapped to their own statuses first, and every other HTTP parse
// error becomes a 400. A peer that closed or timed out mid-request gets no answer.
void HttpConnection::OnHeader(beast::error_code error) {
    if (closed_) return;
    if (error == http::error::header_limit || error == http::error::buffer_overflow)
        return Refuse(431, "the request line and header fields exceed " + std::to_string(MAX_HEADER_BYTES) + " bytes");
    if (error == http::error::body_limit)
        return Refuse(413, "the body exceeds " + std::to_string(MAX_BODY_BYTES) + " bytes");
    if (error == http::error::bad_content_length || error == http::error::bad_transfer_encoding)
        return Refuse(400, "the body's length is malformed or given twice");
    if (error == http::error::bad_version) return Refuse(505, kOnlyHttp1);
    if (error && IsParseError(error) && error != http::error::end_of_stream && error != http::error::partial_message)
        return Refuse(400, "malformed request");
    // Gone, timed out, or closed between requests: nothing to answer.
    if (error) return Close();

    const auto& message = parser_->get();
    // The parser returns other versions as numbers, for example 20 for "HTTP/2.0", so only 10 and
    // 11 pass.
    if (message.version() != 10 && message.version() != 11) return Refuse(505, kOnlyHttp1);
    const auto hosts = message.count(http::field::host);
    if (hosts > 1) return Refuse(400, "more than one Host field");
    // HTTP/1.1 requires a Host field; HTTP/1.0 may leave it out.
    if (hosts == 0 && message.version() == 11) return Refuse(400, "no Host field");
    // Only a single Transfer-Encoding field whose whole value is "chunked" (any case, blanks
    // trimmed) passes. Two fields, or "gzip, chunked", get a 501.
    const auto codings = message.equal_range(http::field::transfer_encoding);
    if (codings.first != codings.second &&
        (std::next(codings.first) != codings.second || Trimmed(Lowered(codings.first->value())) != "chunked"))
        return Refuse(501, "only the chunked transfer coding is accepted");
    if (!IdentityOnly(message))
        return Refuse(415, "compressed bodies are refused: send the body without Content-Encoding");

    // A throwing Screen becomes a 500. Any refusal is written with close set, so the connection
    // lingers and ends after it.
    std::optional<HttpResponse> refusal;
    try {
        refusal = handler_.Screen(Head());
    } catch (const std::exception&) {
        refusal = handler_.Refusal(500, "internal error");
    }
    if (refusal) return Write(std::move(*refusal), true);
    // Reported once per connection, at the first request that passes the screening.
    if (!admitted_) {
        admitted_ = true;
        host_.Admitted(id_);
    }
    // Sends the interim 100 only when the client asked for it and the body is still unread;
    // `is_done()` is already true when there is no body. `sizeof - 1` leaves out the terminating
    // NUL.
    if (Lowered(message[http::field::expect]) == "100-continue" && !parser_->is_done()) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        stream_.expires_at(requestStart_ + REQUEST_TIME);
        asio::async_write(stream_, asio::buffer(kContinue, sizeof kContinue - 1),
                          [self = shared_from_this()](beast::error_code e, std::size_t) {
                              if (e) return self->Close();
                              self->ReadBody();
                          });
        return;
    }
    ReadBody();
}

// Reads until the message is complete. The body limit was set in ReadHeader, and the deadline
// still counts from the request's start, so the time spent on the header counts against
// REQUEST_TIME.
void HttpConnection::ReadBody() {
    if (closed_) return;
    if (parser_->is_done()) return OnBody({});
    stream_.expires_at(requestStart_ + REQUEST_TIME);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnBody(error); });
}

void HttpConnection::OnBody(beast::error_code error) {
    if (closed_) return;
    if (error == http::error::body_limit)
        return Refuse(413, "the body exceeds " + std::to_string(MAX_BODY_BYTES) + " bytes");
    if (error == http::error::buffer_overflow) return Refuse(400, "a chunk header is too long");
    if (error && IsParseError(error) && error != http::error::end_of_stream && error != http::error::partial_message)
        return Refuse(400, "malformed request");
    if (error) return Close();

    // Head() is taken before release(), which moves the message out of the parser.
    HttpRequest request = Head();
    auto message = parser_->release();
    request.body = std::move(message.body());
    keepAlive_ = message.keep_alive();
    version_ = message.version();
    // The new serial makes replies, timers and late answers of the previous request do nothing;
    // `answered_` reopens Respond and StartStream.
    ++serial_;
    answered_ = false;
    // The default 503 after REPLY_TIME. A later SendIfLate replaces it with its own limit and
    // response.
    ArmReplyLimit(serial_, std::chrono::duration_cast<std::chrono::milliseconds>(REPLY_TIME),
                  handler_.Refusal(503, "no answer within " + std::to_string(REPLY_TIME.count()) + " s"));
    auto reply = std::make_shared<ConnectionReply>(weak_from_this(), gate_, serial_);
    try {
        handler_.Handle(request, reply);
    } catch (const std::exception&) {
        // If the handler threw after it had already answered, `given_` makes this Send do nothing.
        reply->Send(handler_.Refusal(500, "internal error"));
    }
}

// Re-arming moves the expiry, which cancels the earlier wait; its handler gets an error and
// returns. The handler still checks the serial and `answered_`, because a wait may complete before
// a cancel reaches it.
void HttpConnection::ArmReplyLimit(std::uint64_t serial, std::chrono::milliseconds limit, HttpResponse late) {
    if (serial != serial_ || answered_ || closed_) return;
    late_ = std::move(late);
    replyTimer_.expires_after(limit);
    replyTimer_.async_wait([self = shared_from_this(), serial](beast::error_code error) {
        if (error || serial != self->serial_ || self->answered_) return;
        self->Respond(serial, std::move(self->late_));
    });
}

// The first answer for the current serial wins. It is written with close clear, so keep-alive may
// carry on to the next request.
void HttpConnection::Respond(std::uint64_t serial, HttpResponse response) {
    if (serial != serial_ || answered_ || closed_) return;
    answered_ = true;
    replyTimer_.cancel();
    Write(std::move(response), false);
}

void HttpConnection::Refuse(int status, const std::string& why) { Write(handler_.Refusal(status, why), true); }

// The message lives in a shared_ptr held by the completion handler, since the write needs it until
// it finishes. prepare_payload sets the length fields from the body.
void HttpConnection::Write(HttpResponse response, bool close) {
    if (closed_) return;
    auto message = std::make_shared<http::response<http::string_body>>();
    message->version(version_);
    message->result(static_cast<unsigned>(response.status));
    for (const auto& field : response.fields) message->insert(field.first, field.second);
    if (!response.contentType.empty()) message->set(http::field::content_type, response.contentType);
    message->body() = std::move(response.body);
    message->keep_alive(keepAlive_ && !close);
    message->prepare_payload();
    const bool again = message->keep_alive();
    stream_.expires_after(WRITE_TIME);
    http::async_write(stream_, *message,
                      [self = shared_from_this(), message, again, close](beast::error_code error, std::size_t) {
                          if (error) return self->Close();
                          // A refusal lingers even when keep-alive was agreed.
                          if (close) return self->Linger();
                          if (!again) return self->Close();
                          self->ReadHeader();
                      });
}

// Half-closes the sending side, then reads and discards until the peer closes, a read fails,
// LINGER_TIME passes or LINGER_BYTES have arrived.
void HttpConnection::Linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.expires_after(LINGER_TIME);
    drained_ = 0;
    DrainSome();
}

void HttpConnection::DrainSome() {
    if (closed_) return;
    stream_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](beast::error_code error, std::size_t n) {
        self->drained_ += n;
        if (error || self->drained_ >= LINGER_BYTES) return self->Close();
        self->DrainSome();
    });
}

// Guarded by the serial like Respond. The source is owned here and destroyed in the destructor
// before the host is told. The head is built by hand, with the status's reason phrase and the
// request's version, because the body has no length.
void HttpConnection::StartStream(std::uint64_t serial, HttpResponse head, std::unique_ptr<HttpStreamSource> source) {
    if (serial != serial_ || answered_ || closed_) return;
    answered_ = true;
    replyTimer_.cancel();
    source_ = std::move(source);
    // A small send buffer: a page that stops reading fills it soon, and
    // the write that cannot complete ends the stream.
    beast::error_code ignored;
    stream_.socket().set_option(asio::socket_base::send_buffer_size(STREAM_SEND_BUFFER), ignored);

    // The body lasts until the connection closes: no length, no chunks.
    std::string text = std::string(version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(head.status) + " " +
                       std::string(http::obsolete_reason(static_cast<http::status>(head.status))) + "\r\n";
    if (!head.contentType.empty()) text += "Content-Type: " + head.contentType + "\r\n";
    for (const auto& field : head.fields) text += field.first + ": " + field.second + "\r\n";
    text += "Connection: close\r\n\r\n";

    // The wake holds only a weak pointer, the gate and the pending flag, so a publication thread
    // may call it after the connection is gone; nothing happens then.
    std::weak_ptr<HttpConnection> weak = weak_from_this();
    source_->Watch([weak, gate = gate_, pending = wakePending_] {
        // One wake on its way is enough: Pump() takes whatever is newest.
        if (pending->exchange(true)) return;
        Post(weak, gate, [](HttpConnection& c) { c.Pump(); });
    });
    // The head goes out first; its completion calls Pump, which fetches the first events.
    WriteStream(std::move(text));
    ArmKeepAlive();
}

// The flag is cleared before Next(), so a wake that arrives meanwhile posts a new Pump. While a
// write is in flight nothing is taken, and that write's completion pumps again. An empty Next()
// writes nothing.
void HttpConnection::Pump() {
    wakePending_->store(false);
    if (closed_ || writing_ || !source_) return;
    std::string text = source_->Next();
    if (!text.empty()) WriteStream(std::move(text));
}

// `streamText_` keeps the bytes alive during the asynchronous write. Each completion pumps again,
// so writes chain for as long as the source has news.
void HttpConnection::WriteStream(std::string text) {
    writing_ = true;
    streamText_ = std::move(text);
    stream_.expires_after(STREAM_WRITE_TIME);
    asio::async_write(stream_, asio::buffer(streamText_),
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                          self->writing_ = false;
                          // Not written in time: the page stopped reading.
                          if (error) return self->Close();
                          self->lastWrite_ = Clock::now();
                          self->Pump();
                      });
}

// Ticks every STREAM_POLL_TIME until Close() cancels the timer.
void HttpConnection::ArmKeepAlive() {
    if (closed_) return;
    keepAliveTimer_.expires_after(STREAM_POLL_TIME);
    keepAliveTimer_.async_wait([self = shared_from_this()](beast::error_code error) {
        if (error || self->closed_) return;
        // What no publication announces (a sensor fell silent), and the
        // keep-alive.
        self->Pump();
        // The keep-alive goes out only when idle: with the last write at t and ticks every 250 ms,
        // the first tick at or after t + 2 s sends it.
        if (!self->writing_ && Clock::now() - self->lastWrite_ >= STREAM_KEEP_ALIVE)
            self->WriteStream(self->source_->KeepAlive());
        self->ArmKeepAlive();
    });
}

}  // namespace lxview

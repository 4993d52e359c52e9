#include "service/vynd_service.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "cloud/record_codec.h"
#include "cloud/rsa_key.h"
#include "cloud/service_endpoint.h"
#include "cloud/service_exchange.h"
#include "host/host_object.h"
#include "ozo/exception.h"
#include "ozo/text.h"
#include "ozo/trace.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/host_allocator.h"
#include "service/envelope_reader.h"
#include "service/http_front.h"
#include "service/p2p_answer.h"
#include "service/p2p_listing.h"
#include "service/p2p_request_reader.h"
#include "service/refusal.h"
#include "service/request_target.h"
#include "service/statistics_listing.h"
#include "service/wall_clock.h"
#include "vynclnt/request_options.h"

namespace vynd {
namespace {

constexpr int kBadRequest = 400;
constexpr int kForbidden = 403;
constexpr int kPayloadTooLarge = 413;
constexpr int kInternalError = 500;
constexpr int kUnavailable = 503;

// Longest part of a request target a log line shows.
constexpr size_t kLoggedTargetLength = 200;
// The service name of the P2P exchange.
constexpr std::string_view kP2PService = "P2P";
// What a P2P request body may hold beyond its block or whole file: the records around it, the
// encryption's nonce, tag and wrapped key.
constexpr size_t kP2PBodyOverhead = size_t{64} << 10;

// True for an address of the loopback interface, in IPv4, IPv6 or IPv4-mapped form.
bool IsLoopbackPeer(const std::string& address) {
  return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.");
}

// Refuses `req` with 403 unless it comes from a loopback peer: the listing shows payloads in
// clear and the mode controls the service.
void RequireLoopbackPeer(const httplib::Request& req) {
  if (!IsLoopbackPeer(req.remote_addr)) {
    throw Refusal(kForbidden, ozo::rcAccessDenied, "this endpoint answers loopback peers only");
  }
}

// `target` for a log line: bytes outside printable ASCII as %XX, cut after
// kLoggedTargetLength characters.
std::string LoggedTarget(std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (char c : target.substr(0, kLoggedTargetLength)) {
    auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F) {
      text += c;
    } else {
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0F];
    }
  }
  if (target.size() > kLoggedTargetLength) {
    text += "...";
  }
  return text;
}

// Answers with `status`, the result header `code` and `reason` as a line of text.
void Answer(httplib::Response& res, int status, ozo::ResultCode code, const std::string& reason) {
  res.status = status;
  res.set_header(cloud::kResultHeader, std::to_string(code));
  res.set_content(reason + "\n", "text/plain; charset=utf-8");
}

// "http://<address>:<port>", an IPv6 address in brackets.
std::string BaseUrl(const std::string& address, int port) {
  std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  return "http://" + host + ":" + std::to_string(port);
}

// The bytes of a request body.
std::span<const uint8_t> BodyBytes(const std::string& body) {
  return {reinterpret_cast<const uint8_t*>(body.data()), body.size()};
}

// Runs `handle`, which does `what` ("store the statistic"), and turns what it raises into an
// answer. A failure of the service is answered in those words; what failed, which may name
// files and statements, goes to `tracer` only.
template <class Handle>
void Guarded(const ozo::ref_ptr<ozo::ITracer>& tracer, const httplib::Request& req,
             httplib::Response& res, const char* what, Handle handle) {
  auto fail = [&](ozo::ResultCode code, const std::string& detail) {
    OZO_TRACE_LINE(tracer, ozo::kTraceError)
        << "vynd\tFailed to " << what << " for " << LoggedTarget(req.method) << " "
        << LoggedTarget(req.target) << " from " << req.remote_addr << ": " << detail;
    Answer(res, kInternalError, code, std::string("the service could not ") + what);
  };
  try {
    handle();
  } catch (const Refusal& e) {
    Answer(res, e.status(), e.code(), e.what());
  } catch (const TargetError& e) {
    Answer(res, kBadRequest, ozo::rcInvalidArgument, e.what());
  } catch (const ozo::ResultCodeException& e) {
    fail(e.Code(), ozo::DisplayChain(e));
  } catch (const std::exception& e) {
    fail(ozo::rcUnspecifiedError, e.what());
  }
}

// The library's router and answer writer, fed by HttpFront instead of its own accept loop
// (which gives each connection a thread for as long as it is open).
class Router : public httplib::Server {
 public:
  // Reads the one request `stream` holds, routes it and writes the answer.
  bool Serve(httplib::Stream& stream, bool close_connection, bool& connection_closed) {
    return process_request(stream, close_connection, connection_closed, nullptr);
  }
};

// The private key the configuration names, or null; raises ServiceError.
std::shared_ptr<const ServiceKey> LoadKey(const ServiceConfig& config) {
  if (config.private_key_path.empty()) {
    return nullptr;
  }
  try {
    return std::make_shared<const ServiceKey>(cloud::RsaKey::LoadPrivate(config.private_key_path),
                                              config.key_id);
  } catch (const cloud::PayloadCryptoError& e) {
    throw ServiceError("cannot use the private key " + config.private_key_path + ": " + e.what());
  }
}

// Largest body of a P2P request: a block of the configured size or a whole file up to the
// module's limit, whichever is larger, and what surrounds it.
size_t P2PBodyLimit(const ServiceConfig& config) {
  return std::max<size_t>(config.p2p_block_size, kModuleBlockSize) + kP2PBodyOverhead;
}

// Largest body of any request: HttpFront refuses larger ones before they are read.
size_t BodyLimitOf(const ServiceConfig& config) {
  return std::max(config.max_body_bytes, P2PBodyLimit(config));
}

// Refuses `req` with 413 when its body is above `limit` bytes.
void RequireBodyWithin(const httplib::Request& req, size_t limit) {
  if (req.body.size() > limit) {
    throw Refusal(kPayloadTooLarge, ozo::rcInvalidSize,
                  "the request body is larger than " + std::to_string(limit) + " bytes");
  }
}

// The P2P store's folder: the configured one, or "p2p" in the folder of the database.
std::string P2PFolderOf(const ServiceConfig& config) {
  if (!config.p2p_folder.empty()) {
    return config.p2p_folder;
  }
  size_t slash = config.database_path.rfind('/');
  if (slash == std::string::npos) {
    return "p2p";
  }
  return config.database_path.substr(0, slash + 1) + "p2p";
}

// The P2P store of `config`; raises ServiceError.
std::unique_ptr<P2PStore> OpenP2PStore(const ServiceConfig& config,
                                       ozo::ref_ptr<ozo::ITracer> tracer) {
  P2PStoreConfig store;
  store.folder = P2PFolderOf(config);
  store.block_size = config.p2p_block_size;
  store.max_object = config.p2p_max_object;
  try {
    return std::make_unique<P2PStore>(store, std::move(tracer));
  } catch (const ozo::Exception& e) {
    throw ServiceError("cannot open the P2P store " + store.folder + ": " +
                       ozo::ToUtf8(e.GetDescription()));
  } catch (const std::system_error& e) {
    throw ServiceError("cannot open the P2P store " + store.folder + ": " + e.what());
  }
}

// The store at `path`; raises ServiceError.
std::unique_ptr<StatisticsStore> OpenStore(const std::string& path) {
  try {
    return std::make_unique<StatisticsStore>(path);
  } catch (const ozo::Exception& e) {
    throw ServiceError("cannot open the statistics database " + path + ": " +
                       ozo::ToUtf8(e.GetDescription()));
  }
}

// The configured serializer, or the reference host's.
ozo::ref_ptr<ozo::IBinarySerializer> SerializerOf(const ServiceConfig& config) {
  if (config.serializer) {
    return config.serializer;
  }
  return ozo::MakeHostObject<refhost::HostBinarySerializer>(
      ozo::MakeHostObject<refhost::HostRecordRegistry>(),
      ozo::MakeHostObject<refhost::HostAllocator>());
}

}  // namespace

class Service::Impl {
 public:
  Impl(const ServiceConfig& config, ozo::ref_ptr<ozo::ITracer> tracer)
      : config_(config),
        tracer_(std::move(tracer)),
        serializer_(SerializerOf(config)),
        key_(LoadKey(config)),
        reader_(serializer_, config.scramble_key, key_),
        p2p_reader_(serializer_, key_, config.p2p_max_object),
        codec_(serializer_, ozo::MakeHostObject<refhost::HostAllocator>()),
        store_(OpenStore(config.database_path)),
        p2p_store_(OpenP2PStore(config, tracer_)),
        mode_(config.mode) {}

  ~Impl() { Stop(); }

  // Binds and starts serving; raises ServiceError.
  void Listen();
  // See Service::Stop.
  void Stop();

  const ServiceConfig& config() const { return config_; }
  int port() const { return port_; }
  ModeSwitch& mode() { return mode_; }
  const ModeSwitch& mode() const { return mode_; }
  const StatisticsStore& store() const { return *store_; }
  const P2PStore& p2p_store() const { return *p2p_store_; }

 private:
  // Sets up the routes, the limits and the log of refusals.
  void Configure();
  // Refuses the request when the mode says so, after the delay it asks for.
  void AdmitByMode();
  // POST /v1/service/<service>: one statistic.
  void TakeStatistic(const httplib::Request& req, httplib::Response& res);
  // GET /v1/statistics.
  void ListStatistics(const httplib::Request& req, httplib::Response& res) const;
  // POST /v1/records/P2P: one offer or upload of the P2P exchange.
  void TakeP2PRequest(const httplib::Request& req, httplib::Response& res);
  // GET /v1/p2p/objects.
  void ListP2PObjects(const httplib::Request& req, httplib::Response& res) const;
  // GET and POST /v1/admin/mode.
  void ShowMode(const httplib::Request& req, httplib::Response& res) const;
  void SwitchMode(const httplib::Request& req, httplib::Response& res);
  // Writes the log line of a refused request.
  void LogRefusal(std::string_view method, std::string_view target, const std::string& peer,
                  int status, std::string_view reason) const;

  const ServiceConfig config_;
  ozo::ref_ptr<ozo::ITracer> tracer_;
  ozo::ref_ptr<ozo::IBinarySerializer> serializer_;
  // The key is read before the databases are opened, so a bad key creates no file.
  std::shared_ptr<const ServiceKey> key_;
  EnvelopeReader reader_;
  P2PRequestReader p2p_reader_;
  cloud::RecordCodec codec_;
  std::unique_ptr<StatisticsStore> store_;
  std::unique_ptr<P2PStore> p2p_store_;
  ModeSwitch mode_;
  Router server_;
  std::unique_ptr<HttpFront> front_;
  std::atomic<bool> stopped_{false};
  int port_ = 0;
};

void Service::Impl::Configure() {
  // HttpFront has read and checked every request before the router sees it; these settings
  // make the answers' Keep-Alive field say what the front does.
  server_.set_payload_max_length(BodyLimitOf(config_));
  server_.set_keep_alive_max_count(kMaxRequestsPerConnection);
  server_.set_keep_alive_timeout(std::max<time_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(config_.limits.idle_timeout).count()));
  server_.Post(
      R"(/v1/service/[\s\S]*)", [this](const httplib::Request& req, httplib::Response& res) {
        Guarded(tracer_, req, res, "store the statistic", [&] { TakeStatistic(req, res); });
      });
  server_.Get("/v1/statistics", [this](const httplib::Request& req, httplib::Response& res) {
    Guarded(tracer_, req, res, "list the statistics", [&] { ListStatistics(req, res); });
  });
  server_.Post(
      R"(/v1/records/[\s\S]*)", [this](const httplib::Request& req, httplib::Response& res) {
        Guarded(tracer_, req, res, "take the P2P request", [&] { TakeP2PRequest(req, res); });
      });
  server_.Get("/v1/p2p/objects", [this](const httplib::Request& req, httplib::Response& res) {
    Guarded(tracer_, req, res, "list the P2P objects", [&] { ListP2PObjects(req, res); });
  });
  if (config_.admin_endpoint) {
    server_.Get("/v1/admin/mode", [this](const httplib::Request& req, httplib::Response& res) {
      Guarded(tracer_, req, res, "show the mode", [&] { ShowMode(req, res); });
    });
    server_.Post("/v1/admin/mode", [this](const httplib::Request& req, httplib::Response& res) {
      Guarded(tracer_, req, res, "switch the mode", [&] { SwitchMode(req, res); });
    });
  }
  // Answers that the server itself gives (unknown path, body too large, broken request) get a
  // reason and a result code like the service's own refusals.
  server_.set_error_handler(
      httplib::Server::HandlerWithResponse([this](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        switch (res.status) {
          case 404:
            Answer(res, res.status, ozo::rcNotFound, "no such endpoint");
            break;
          case kPayloadTooLarge:
            Answer(res, res.status, ozo::rcInvalidSize,
                   "the request body is larger than " + std::to_string(BodyLimitOf(config_)) +
                       " bytes");
            break;
          default:
            Answer(res, res.status, ozo::rcInvalidArgument, "malformed request");
            break;
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
  server_.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        Answer(res, kInternalError, ozo::rcUnspecifiedError, "the service failed");
      });
  server_.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    if (res.status >= 400) {
      LogRefusal(req.method, req.target, req.remote_addr, res.status, res.body);
    }
  });
}

void Service::Impl::Listen() {
  Configure();
  try {
    front_ = std::make_unique<HttpFront>(
        config_.bind_address, config_.port, config_.limits, BodyLimitOf(config_),
        [this](httplib::Stream& stream, bool close_connection, bool& connection_closed) {
          return server_.Serve(stream, close_connection, connection_closed);
        },
        [this](const std::string& peer, std::string_view method, std::string_view target,
               int status,
               const std::string& reason) { LogRefusal(method, target, peer, status, reason); });
  } catch (const FrontError&) {
    throw ServiceError("cannot listen on " + BaseUrl(config_.bind_address, config_.port) +
                       " (the address is in use, not local, or not permitted)");
  }
  port_ = front_->port();
}

void Service::Impl::Stop() {
  if (stopped_.exchange(true)) {
    return;
  }
  mode_.Stop();
  if (front_) {
    front_->Stop();
  }
}

void Service::Impl::AdmitByMode() {
  ModeSwitch::Decision decision = mode_.Next();
  if (decision.refuse) {
    throw Refusal(kUnavailable, ozo::rcNotReady, "refused: the service is in a refusing mode");
  }
  if (decision.delay.count() > 0 && !mode_.Wait(decision.delay)) {
    throw Refusal(kUnavailable, ozo::rcNotReady, "refused: the service is stopping");
  }
}

void Service::Impl::TakeStatistic(const httplib::Request& req, httplib::Response& res) {
  // A malformed request is refused for what it is, before the mode counts a refusal.
  RequireBodyWithin(req, config_.max_body_bytes);
  SenderTarget target = ParseSenderTarget(req.target, kServicePath);
  if (target.kind != ozo::kRequestKindStatistics && target.kind != ozo::kRequestKindQueuedRecord) {
    throw Refusal(kBadRequest, ozo::rcNotSupported,
                  "request kind " + std::to_string(target.kind) + " is not a statistic");
  }
  ReadStatistic read = reader_.Read(BodyBytes(req.body));
  AdmitByMode();

  StoredStatistic row;
  row.received_ms = NowMs();
  row.service = std::move(target.service);
  row.session = std::move(target.session);
  row.kind = target.kind;
  row.stat_id = read.stat_id;
  row.form = read.form;
  row.key_id = read.key_id;
  row.payload = std::move(read.payload);
  int64_t id = store_->Add(row);

  res.status = 200;
  res.set_header(cloud::kResultHeader, "0");
  OZO_TRACE_LINE(tracer_, ozo::kTraceDetail)
      << "vynd\tStored statistic " << ozo::hex << ozo::showbase << row.stat_id << ozo::dec
      << ozo::noshowbase << " as row " << id << " (" << vyn::PayloadFormName(row.form) << ", "
      << static_cast<uint64_t>(row.payload.size()) << " bytes) from service "
      << cloud::PercentEncode(row.service) << ", session " << row.session;
}

void Service::Impl::ListStatistics(const httplib::Request& req, httplib::Response& res) const {
  RequireLoopbackPeer(req);
  ListingQuery query = ParseListingQuery(SplitTarget(req.target).second);
  res.status = 200;
  res.set_content(ListingJson(store_->List(query.filter), query.encoding), "application/json");
}

void Service::Impl::TakeP2PRequest(const httplib::Request& req, httplib::Response& res) {
  RequireBodyWithin(req, P2PBodyLimit(config_));
  SenderTarget target = ParseSenderTarget(req.target, kRecordsPath);
  if (target.service != kP2PService) {
    throw Refusal(kBadRequest, ozo::rcNotSupported,
                  "the service takes records for the service P2P only");
  }
  if (target.kind != ozo::kRequestKindP2PExchange && target.kind != ozo::kRequestKindP2PUpload) {
    throw Refusal(kBadRequest, ozo::rcNotSupported,
                  "request kind " + std::to_string(target.kind) +
                      " is neither a P2P exchange (20) nor a P2P upload (22)");
  }
  P2PRequest request = p2p_reader_.Read(target.kind, BodyBytes(req.body));
  AdmitByMode();
  if (target.kind == ozo::kRequestKindP2PUpload) {
    p2p_store_->Take(request);
    res.status = 200;
    res.set_header(cloud::kResultHeader, "0");
    return;
  }
  P2PAnswer answer = p2p_store_->Answer(request);
  std::string body = EncodeP2PAnswer(codec_, answer);
  res.status = 200;
  res.set_header(cloud::kResultHeader, "0");
  res.set_content(body, "application/octet-stream");
  OZO_TRACE_LINE(tracer_, ozo::kTraceDetail)
      << "vynd\tP2P " << request.record << " for " << DescribeP2PObject(request.key) << " ("
      << static_cast<uint64_t>(request.size) << " bytes) answered " << DescribeP2PAnswer(answer)
      << ", session " << target.session;
}

void Service::Impl::ListP2PObjects(const httplib::Request& req, httplib::Response& res) const {
  RequireLoopbackPeer(req);
  if (!SplitTarget(req.target).second.empty()) {
    throw TargetError("the P2P listing takes no query parameters");
  }
  res.status = 200;
  res.set_content(P2PListingJson(p2p_store_->List()), "application/json");
}

void Service::Impl::ShowMode(const httplib::Request& req, httplib::Response& res) const {
  RequireLoopbackPeer(req);
  res.status = 200;
  res.set_content(FormatServiceMode(mode_.Get()) + "\n", "text/plain; charset=utf-8");
}

void Service::Impl::SwitchMode(const httplib::Request& req, httplib::Response& res) {
  RequireLoopbackPeer(req);
  std::string_view text = req.body;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  std::optional<ServiceMode> mode = ParseServiceMode(text);
  if (!mode) {
    throw Refusal(kBadRequest, ozo::rcInvalidArgument,
                  "the mode must be accept, refuse, refuse:<n> or delay:<ms>");
  }
  mode_.Set(*mode);
  OZO_TRACE_LINE(tracer_, ozo::kTraceDetail)
      << "vynd\tMode switched to " << FormatServiceMode(*mode) << " by " << req.remote_addr;
  ShowMode(req, res);
}

void Service::Impl::LogRefusal(std::string_view method, std::string_view target,
                               const std::string& peer, int status, std::string_view reason) const {
  while (!reason.empty() && reason.back() == '\n') {
    reason.remove_suffix(1);
  }
  // Before its head has been read, a request has no method and target to name.
  std::string request =
      method.empty() ? "a request" : LoggedTarget(method) + " " + LoggedTarget(target);
  OZO_TRACE_LINE(tracer_, ozo::kTraceError)
      << "vynd\tRefused " << request << " from " << peer << ": " << status << " " << reason;
}

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Service::~Service() = default;

std::unique_ptr<Service> Service::Start(const ServiceConfig& config,
                                        ozo::ref_ptr<ozo::ITracer> tracer) {
  if (config.port < 0 || config.port > 65535) {
    throw ServiceError("the port must be from 0 to 65535");
  }
  if (config.max_body_bytes == 0) {
    throw ServiceError("the body size limit must be at least 1 byte");
  }
  if (std::string problem = CheckConnectionLimits(config.limits); !problem.empty()) {
    throw ServiceError(problem);
  }
  if (config.database_path.empty()) {
    throw ServiceError("the service needs a database file");
  }
  if (config.p2p_block_size > kMaxP2PBlockSize) {
    throw ServiceError("the P2P block size must be at most " + std::to_string(kMaxP2PBlockSize) +
                       " bytes");
  }
  if (config.p2p_max_object > kMaxP2PObjectLimit) {
    throw ServiceError("the P2P object size limit must be at most " +
                       std::to_string(kMaxP2PObjectLimit) + " bytes");
  }
  auto impl = std::make_unique<Impl>(config, std::move(tracer));
  impl->Listen();
  return std::unique_ptr<Service>(new Service(std::move(impl)));
}

void Service::Stop() {
  impl_->Stop();
}

int Service::port() const {
  return impl_->port();
}

std::string Service::base_url() const {
  return BaseUrl(impl_->config().bind_address, impl_->port());
}

void Service::SetMode(const ServiceMode& mode) {
  impl_->mode().Set(mode);
}

ServiceMode Service::mode() const {
  return impl_->mode().Get();
}

std::vector<StoredStatistic> Service::List(const StatisticsFilter& filter) const {
  return impl_->store().List(filter);
}

std::vector<P2PObjectInfo> Service::ListP2PObjects() const {
  return impl_->p2p_store().List();
}

std::string Service::p2p_folder() const {
  return P2PFolderOf(impl_->config());
}

}  // namespace vynd

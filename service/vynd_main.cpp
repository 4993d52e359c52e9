// vynd: the reference VYN service. `vynd serve` receives statistics from the cloud client and
// lists them, and is the module's P2P store; `vynd keygen` writes the key pair for encrypted
// statistics and P2P uploads.
#include <CLI/CLI.hpp>

#include <chrono>
#include <clocale>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "StatSender/stat_scrambler.h"
#include "cloud/key_pair.h"
#include "host/host_object.h"
#include "ozo/text.h"
#include "refhost/host_tracer.h"
#include "service/ip_address.h"
#include "service/key_files.h"
#include "service/number_text.h"
#include "service/service_mode.h"
#include "service/stop_signal.h"
#include "service/vynd_service.h"
#include "vyn/version.h"

namespace {

// What a subcommand's run returns travels through the exit_code variable in main: 0 after a normal
// stop or a written key pair, 1 when the service does not start or the keys cannot be written, and
// 2 when the command line itself is rejected.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Largest --max-body: a request body is held in memory whole.
constexpr size_t kMaxBodyOption = size_t{1} << 30;

// A key id: decimal, or "0x" and hexadecimal digits, from 0 to 0xFFFFFFFF.
std::optional<uint32_t> ParseKeyId(const std::string& text) {
  // The limit passed to the parser is UINT32_MAX, so the narrowing cast on the next line loses
  // nothing: "0x10" gives 16, while "4294967296" is one too large and gives nullopt.
  auto id = vynd::ParseUnsigned(text, UINT32_MAX, true);
  return id ? std::optional<uint32_t>(static_cast<uint32_t>(*id)) : std::nullopt;
}

// A scrambling key: 0 to 255, decimal or 0x-hexadecimal, as the module reads its setting.
std::optional<uint8_t> ParseScrambleKey(const std::string& text) {
  return vyn::ParseStatScrambleKey(ozo::FromUtf8(text));
}

// A CLI11 check that `parse` accepts the value, with `what` as the error.
template <class Parse>
CLI::Validator Accepted(Parse parse, const std::string& name, const std::string& what) {
  // CLI11 takes an empty string from a validator as success and any other string as the error
  // text. The parsed value is dropped here, so the option keeps its text and RunServe or RunKeygen
  // parses it a second time.
  return CLI::Validator(
      [parse, what](std::string& value) { return parse(value) ? std::string() : what; }, name);
}

// Whole seconds of `duration`.
constexpr uint32_t Seconds(std::chrono::milliseconds duration) {
  // The division drops fractions: 1500 ms becomes 1. Defaults pass through here and are turned
  // back into milliseconds in RunServe, so a default that is not a whole number of seconds would
  // be shortened.
  return static_cast<uint32_t>(duration.count() / 1000);
}

// Values as CLI11 fills them in. The key id, the scramble key and the mode stay text because their
// checks work on text; an empty key_id or scramble_key means the option was not given. Checks run
// on values from the command line and not on these defaults, so a changed default has to lie
// within its option's range by itself.
struct ServeOptions {
  std::string bind = "127.0.0.1";
  int port = 0;
  std::string database = "vynd.db";
  std::string private_key;
  std::string key_id;
  std::string scramble_key;
  std::string mode = "accept";
  bool admin = false;
  size_t max_body = vynd::kDefaultMaxBodyBytes;
  std::string p2p_dir;
  uint32_t p2p_block_size = vynd::kModuleBlockSize;
  uint64_t p2p_max_object = vynd::kDefaultMaxP2PObject;
  size_t max_connections = vynd::kDefaultMaxConnections;
  size_t max_peer_connections = vynd::kDefaultMaxPeerConnections;
  size_t workers = vynd::kDefaultWorkers;
  uint32_t header_timeout = Seconds(vynd::kDefaultHeaderTimeout);
  uint32_t read_timeout = Seconds(vynd::kDefaultReadTimeout);
  uint32_t idle_timeout = Seconds(vynd::kDefaultIdleTimeout);
  uint32_t stop_timeout = Seconds(vynd::kDefaultStopTimeout);
  bool quiet = false;
};

// Runs the service until a stop signal; the exit code.
int RunServe(const ServeOptions& options) {
  // Copies the options into the service's own configuration. Fields whose option was left out keep
  // the default of ServiceConfig where the copy below is conditional.
  vynd::ServiceConfig config;
  config.bind_address = options.bind;
  config.port = options.port;
  config.database_path = options.database;
  config.private_key_path = options.private_key;
  if (!options.key_id.empty()) {
    // Dereferencing without a test relies on the check of --key-id, which ran the same parser on
    // the same text. An option text that reaches this function unchecked would break that, and the
    // same holds for the scramble key and the mode below.
    config.key_id = *ParseKeyId(options.key_id);
  }
  if (!options.scramble_key.empty()) {
    config.scramble_key = *ParseScrambleKey(options.scramble_key);
  }
  config.mode = *vynd::ParseServiceMode(options.mode);
  config.admin_endpoint = options.admin;
  config.max_body_bytes = options.max_body;
  config.p2p_folder = options.p2p_dir;
  config.p2p_block_size = options.p2p_block_size;
  config.p2p_max_object = options.p2p_max_object;
  config.limits.max_connections = options.max_connections;
  config.limits.max_peer_connections = options.max_peer_connections;
  config.limits.workers = options.workers;
  config.limits.header_timeout = std::chrono::seconds(options.header_timeout);
  config.limits.read_timeout = std::chrono::seconds(options.read_timeout);
  config.limits.idle_timeout = std::chrono::seconds(options.idle_timeout);
  config.limits.stop_timeout = std::chrono::seconds(options.stop_timeout);

  // Threads of the service inherit the blocked signals, so only the wait below receives them.
  vynd::BlockStopSignals();
  // Declared before the service, so it is destroyed after it and the service can trace until its
  // own end. With --quiet the level is kTraceError, which still shows refusals.
  auto tracer = ozo::MakeHostObject<refhost::HostTracer>(options.quiet ? ozo::kTraceError
                                                                       : ozo::kTraceDetail);
  // Declared outside the try block because the service has to live on through the wait and the
  // stop below. A failure to start ends in one line on stderr and exit code 1.
  std::unique_ptr<vynd::Service> service;
  try {
    service = vynd::Service::Start(config, ozo::ref_ptr<ozo::ITracer>(tracer.get()));
  } catch (const std::exception& e) {
    std::cerr << "vynd: " << e.what() << "\n";
    return kExitFailure;
  }
  // The URL, the folder and the mode are asked of the service rather than taken from the options,
  // since --p2p-dir may be empty and --port may be 0. std::endl flushes: the thread blocks right
  // after this, and a reader on a pipe would otherwise not see the line until the end.
  std::cout << "vynd serving on " << service->base_url() << " (database " << options.database
            << ", P2P store " << service->p2p_folder() << ", mode "
            << vynd::FormatServiceMode(service->mode()) << ")" << std::endl;
  const char* signal_name = vynd::WaitForStopSignal();
  std::cerr << "vynd: " << signal_name << " received, stopping\n";
  // Stopping comes after the wait and before the return, while the tracer still exists. How long
  // it may wait for requests in progress was set through stop_timeout.
  service->Stop();
  return kExitOk;
}

// Declares the options of `serve` that bound connections, threads and waits.
void AddLimitOptions(CLI::App& serve, ServeOptions& options) {
  // Derived from the service's own limit, so the ranges of the four timeouts below follow it when
  // it changes. Their lower bound of 1 keeps out a timeout of zero.
  const uint32_t max_seconds = Seconds(vynd::kMaxTimeout);
  serve
      .add_option("--max-connections", options.max_connections,
                  "Connections open at once; more are answered 503 and closed")
      ->check(CLI::Range(size_t{1}, vynd::kMaxConnectionsLimit))
      ->capture_default_str();
  // The range here looks at this value alone. That it does not exceed --max-connections is tested
  // in the callback of AddServeCommand, once both values are known.
  serve
      .add_option("--max-peer-connections", options.max_peer_connections,
                  "Connections open at once from one peer address")
      ->check(CLI::Range(size_t{1}, vynd::kMaxConnectionsLimit))
      ->capture_default_str();
  serve.add_option("--workers", options.workers, "Threads that read and answer requests")
      ->check(CLI::Range(size_t{1}, vynd::kMaxWorkers))
      ->capture_default_str();
  serve
      .add_option("--header-timeout", options.header_timeout,
                  "Seconds from the first byte of a request to the end of its head (else 408)")
      ->check(CLI::Range(uint32_t{1}, max_seconds))
      ->capture_default_str();
  serve
      .add_option("--read-timeout", options.read_timeout,
                  "Seconds from the end of a head to the end of its body (else 408), and for "
                  "the client to take the answer")
      ->check(CLI::Range(uint32_t{1}, max_seconds))
      ->capture_default_str();
  serve
      .add_option("--idle-timeout", options.idle_timeout,
                  "Seconds a kept-alive connection stays open without a request")
      ->check(CLI::Range(uint32_t{1}, max_seconds))
      ->capture_default_str();
  serve
      .add_option("--stop-timeout", options.stop_timeout,
                  "Seconds a stop waits for the requests being answered")
      ->check(CLI::Range(uint32_t{1}, max_seconds))
      ->capture_default_str();
}

// Declares `vynd serve`; its run stores the exit code in `exit_code`.
void AddServeCommand(CLI::App& app, int& exit_code) {
  // CLI11 keeps references to the fields and writes them during parsing, long after this function
  // has returned. The callback holds a copy of the shared pointer, which keeps the options alive
  // as long as the command.
  auto options = std::make_shared<ServeOptions>();
  CLI::App* serve = app.add_subcommand("serve", "Receive statistics and P2P uploads and list them");
  serve->add_option("--bind", options->bind, "IPv4 or IPv6 address to listen on")
      ->check(Accepted(vynd::IsIpAddress, "ADDR",
                       "not a valid IP address: give an IPv4 or IPv6 address such as 127.0.0.1 "
                       "or ::1, not a host name"))
      ->capture_default_str();
  serve->add_option("--port", options->port, "Port to listen on, 0 for any free one")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  serve->add_option("--db", options->database, "SQLite database of received statistics")
      ->capture_default_str();
  CLI::Option* key = serve->add_option("--private-key", options->private_key,
                                       "PEM file of the private key for encrypted statistics");
  CLI::Option* key_id =
      serve->add_option("--key-id", options->key_id, "Id of that key, as senders know it")
          ->check(Accepted(ParseKeyId, "ID", "a key id from 0 to 0xFFFFFFFF"));
  // Each of the two options requires the other, so a key without an id, or an id without a key, is
  // a usage error and RunServe sees both or neither.
  key->needs(key_id);
  key_id->needs(key);
  serve
      ->add_option("--scramble-key", options->scramble_key,
                   "Key of scrambled statistics, 0 to 255 (default: the module's)")
      ->check(Accepted(ParseScrambleKey, "K", "a number from 0 to 255 (decimal or 0x hex)"));
  // The check accepts what ParseServiceMode accepts, and RunServe calls the same function, so a
  // new mode needs a change there and in the two texts here.
  serve->add_option("--mode", options->mode, "accept, refuse, refuse:<n> or delay:<ms>")
      ->check(Accepted(vynd::ParseServiceMode, "MODE",
                       "accept, refuse, refuse:<n> or delay:<ms> (up to 600000 ms)"))
      ->capture_default_str();
  serve->add_flag("--admin", options->admin,
                  "Switch the mode over HTTP: GET/POST /v1/admin/mode (loopback peers only)");
  serve->add_option("--max-body", options->max_body, "Largest statistics request body in bytes")
      ->check(CLI::Range(size_t{1}, kMaxBodyOption))
      ->capture_default_str();
  serve->add_option("--p2p-dir", options->p2p_dir,
                    "Folder of the P2P store (default: p2p beside the database)");
  // Zero is a valid choice and passes the range. An offer of a whole file is then answered with
  // block size 0, while requests for single blocks still name 1 MiB.
  serve
      ->add_option("--p2p-block-size", options->p2p_block_size,
                   "Block size the P2P store asks for, 0 to let the module choose")
      ->check(CLI::Range(uint32_t{0}, vynd::kMaxP2PBlockSize))
      ->capture_default_str();
  serve
      ->add_option("--p2p-max-object", options->p2p_max_object,
                   "Largest object the P2P store takes, in bytes")
      ->check(CLI::Range(uint64_t{0}, vynd::kMaxP2PObjectLimit))
      ->capture_default_str();
  AddLimitOptions(*serve, *options);
  serve->add_flag("--quiet", options->quiet, "Log refusals only, not every stored statistic");
  // Runs inside app.parse, after the options of the command have been read and checked one by one.
  serve->callback([options, &exit_code] {
    // A check on one option cannot see the other, so the pair is compared here: --max-connections
    // 10 with --max-peer-connections 20 is refused. Defaults take part too, so lowering
    // --max-connections below the default per-peer limit needs both options. The exception reaches
    // the catch in main and gives exit code 2.
    if (options->max_peer_connections > options->max_connections) {
      throw CLI::ValidationError(
          "--max-peer-connections",
          "must be at most --max-connections (" + std::to_string(options->max_connections) + ")");
    }
    // Blocks until the service has stopped, so app.parse in main does not return before that.
    exit_code = RunServe(*options);
  });
}

struct KeygenOptions {
  std::string out;
  int bits = cloud::kDefaultRsaBits;
  std::string key_id = "1";
};

// Writes the key pair; the exit code.
int RunKeygen(const KeygenOptions& options) {
  uint32_t key_id = *ParseKeyId(options.key_id);
  try {
    vynd::KeyFiles files = vynd::WriteKeyPair(options.out, options.bits, key_id);
    // The id is printed in decimal even when it was given in hexadecimal: 0x10 appears as 16.
    // Either form can be passed to `vynd serve --key-id`.
    std::cout << "private key: " << files.private_key << " (mode 0600)\n"
              << "public key:  " << files.public_key << "\n"
              << "key id:      " << key_id << "\n";
    return kExitOk;
  } catch (const std::exception& e) {
    std::cerr << "vynd keygen: " << e.what() << "\n";
    return kExitFailure;
  }
}

// Declares `vynd keygen`; its run stores the exit code in `exit_code`.
void AddKeygenCommand(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<KeygenOptions>();
  CLI::App* keygen = app.add_subcommand(
      "keygen",
      "Write an RSA key pair for encrypted statistics and uploads (never replaces a file)");
  keygen->add_option("--out", options->out, "Folder of the key files (created when missing)")
      ->required();
  // Other sizes are rejected while parsing, before a folder or file is touched. The default is not
  // checked, so kDefaultRsaBits should stay one of the three.
  keygen->add_option("--bits", options->bits, "Size of the RSA key")
      ->check(CLI::IsMember({2048, 3072, 4096}))
      ->capture_default_str();
  keygen->add_option("--key-id", options->key_id, "Id of the key, as senders know it")
      ->check(Accepted(ParseKeyId, "ID", "a key id from 0 to 0xFFFFFFFF"))
      ->capture_default_str();
  keygen->callback([options, &exit_code] { exit_code = RunKeygen(*options); });
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  CLI::App app{"vynd - reference VYN service: receives statistics and P2P uploads, lists them"};
  // Exactly one subcommand has to be given; a bare `vynd` is a parse error and ends with exit code
  // 2.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("vynd ") + vyn::kVersion);
  // The callbacks hold a reference to this variable and write it during app.parse, so it has to
  // exist before the commands are added.
  int exit_code = kExitOk;
  AddServeCommand(app, exit_code);
  AddKeygenCommand(app, exit_code);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also reports --help and --version as exceptions. exit prints the matching text and
    // returns 0 for these two, and its various nonzero codes for real errors are folded into 2.
    int rc = app.exit(e);
    return rc == 0 ? kExitOk : kExitUsage;
  }
  return exit_code;
}

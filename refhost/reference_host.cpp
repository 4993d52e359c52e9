/*
 * Builds the host's service objects from one HostConfig and publishes them by interface through a
 * single locator. The constructor creates the objects held as members, picks the tracer, opens the
 * persistent storage and only then registers services, handing the shared tracer, allocator and
 * record registry to the ones that need them. The destructor shuts the locator down while those
 * members still exist.
 */
#include "refhost/reference_host.h"

#include <stdexcept>

#include "ozo/hex_text.h"
#include "ozo/result.h"
#include "ozo/text.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/config/host_execution_mode.h"
#include "refhost/crypto/host_md5.h"
#include "refhost/crypto/host_signature_verifier.h"
#include "refhost/files/host_file_factory.h"
#include "refhost/files/host_packed_io.h"
#include "refhost/locks/host_named_lock_factory.h"
#include "refhost/p2p/host_p2p_send_checker.h"
#include "refhost/timer/host_timer.h"
#include "refhost/xml/host_storage_serializer.h"
#include "refhost/xml/host_xml_storage.h"

namespace refhost {

// With an empty trace_file the tracer gets the level alone, so trace_echo has no effect in that
// case.
ozo::ref_ptr<ozo::HostObject<HostTracer>> MakeHostTracer(const HostConfig& config) {
  if (config.trace_file.empty()) {
    return ozo::MakeHostObject<HostTracer>(config.trace_level);
  }
  return ozo::MakeHostObject<HostTracer>(config.trace_level, config.trace_file, config.trace_echo);
}

// Either decorator may be empty, which leaves the plain object in use. The storage path is joined
// with "/", so a data_root of "data" gives "data/" followed by kPersistentStorageFile.
ReferenceHost::ReferenceHost(const HostConfig& config, const TracerDecorator& decorate,
                             const TimerDecorator& decorate_timer)
    : locator_(ozo::MakeHostObject<HostLocator>()),
      allocator_(ozo::MakeHostObject<HostAllocator>()),
      tracer_(MakeHostTracer(config)),
      environment_(ozo::MakeHostObject<HostEnvironment>(config.EnvironmentVariables())),
      storage_(ozo::MakeHostObject<HostPersistentStorage>(
          ozo::FromUtf8(config.data_root + "/" + kPersistentStorageFile))),
      updates_(ozo::MakeHostObject<HostUpdateEvents>()) {
  // From here on the local tracer is the one to pass around: tracer_ keeps the undecorated object,
  // and using it below would bypass the decorator.
  ozo::ref_ptr<ozo::ITracer> tracer(tracer_.get());
  if (decorate) {
    tracer = decorate(tracer);
  }
  // Opened before the first AddService, so a failure throws while the locator is still empty. The
  // destructor does not run for a host whose constructor throws.
  ozo::ResultCode opened = storage_->Open(tracer);
  if (ozo::Failed(opened)) {
    throw std::runtime_error("cannot read the persistent storage " + config.data_root + "/" +
                             kPersistentStorageFile + ": " +
                             ozo::ToUtf8(ozo::GetResultCodeMessage(opened)) + " (result " +
                             ozo::HexNumber(static_cast<uint32_t>(opened)) + ")");
  }
  ozo::ref_ptr<ozo::IAllocator> allocator(allocator_.get());
  // One registry serves the locator and both serializers, so they all work from the same record
  // descriptions.
  auto registry = ozo::MakeHostObject<HostRecordRegistry>();
  locator_->AddService<ozo::IAllocator>(allocator);
  locator_->AddService<ozo::ITracer>(tracer);
  locator_->AddService<ozo::IEnvironment>(environment_);
  locator_->AddService<ozo::INamedLockFactory>(
      ozo::MakeHostObject<HostNamedLockFactory>(config.LockFolder(), config.lock_wait_ms));
  ozo::ref_ptr<ozo::ITimer> timer(ozo::MakeHostObject<HostTimer>().get());
  if (decorate_timer) {
    timer = decorate_timer(timer);
  }
  // Registered after decoration, so a lookup of ozo::ITimer yields the decorated timer.
  locator_->AddService<ozo::ITimer>(timer);
  locator_->AddService<ozo::IExecutionModeProvider>(
      ozo::MakeHostObject<HostExecutionMode>(config.execution_mode_allows_sending));
  locator_->AddService<ozo::IHashMD5>(ozo::MakeHostObject<HostMd5>());
  locator_->AddService<ozo::IFileSignatureVerifier>(ozo::MakeHostObject<HostSignatureVerifier>(
      SignatureVerifierSettings{config.trusted_keys_folder, config.catalog_folder}, tracer));
  locator_->AddService<ozo::IP2PSendChecker>(
      ozo::MakeHostObject<HostP2PSendChecker>(config.p2p, tracer));
  locator_->AddService<ozo::IStructMetaInfoRegistry>(registry);
  locator_->AddService<ozo::IBinarySerializer>(
      ozo::MakeHostObject<HostBinarySerializer>(registry, allocator));
  locator_->AddService<ozo::IXmlStorageFactory>(ozo::MakeHostObject<HostXmlStorageFactory>());
  locator_->AddService<ozo::IStorageSerializer>(
      ozo::MakeHostObject<HostStorageSerializer>(registry, allocator, tracer));
  locator_->AddService<packed_io::IPackedIOFactory>(ozo::MakeHostObject<HostPackedIOFactory>());
  locator_->AddService<ozo::IPersistentStorage>(storage_);
  locator_->AddService<ozo::IUpdateEventsSource>(updates_);
  locator_->AddService<ozo::IFileFactory>(ozo::MakeHostObject<HostFileFactory>(),
                                          ozo::kFileFactoryServiceWord);
}

ReferenceHost::~ReferenceHost() {
  // Runs before the members are destroyed. A HostTaskManager on this locator must be shut down
  // earlier.
  locator_->Shutdown();
}

}  // namespace refhost

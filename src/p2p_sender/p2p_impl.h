// The P2P sender (class id 0xB7A1360E): offers files, file blocks, activity masks and catalog
// (CAT) files to the service's P2P store and uploads what the service asks for.
//
// Each operation writes its entry line, lets the user's VYN participation decide whether it may
// go on (rcProhibited when not, with nothing read or sent), applies its own rules and runs one
// exchange in a RequestContext of its own (request_context.h): one synchronous offer, whose one
// response decides the asynchronous uploads. The object registers the P2P record descriptors
// with the host for its lifetime, so that the host's serializer can create the responses named
// by type ids. Operations may run on several threads at once; they share only the session
// encryptor, which Construct sets and every upload reads.
#ifndef P2P_SENDER_P2P_IMPL_H_
#define P2P_SENDER_P2P_IMPL_H_

#include <cstdint>
#include <mutex>

#include "host/file_factory.h"
#include "host/file_signature_verifier.h"
#include "host/hash_md5.h"
#include "host/struct_meta_info_registry.h"
#include "ozo/object_factory.h"
#include "protocol/p2p_request.h"
#include "vyn/cat_file_sender.h"
#include "vyn/p2p_construct.h"
#include "vyn/p2p_file_sender.h"
#include "vyn/p2p_sender.h"
#include "vynclnt/membership_check.h"
#include "vynclnt/session_encryptor.h"
#include "vynclnt/sync_serializable_sender.h"

namespace vyn {

class P2PImpl : public ozo::ObjectRootEx<ozo::DirectServiceStrategy>,
                public IP2PSender,
                public IP2PFileSender,
                public ICatFileSender,
                public IP2pConstruct {
 public:
  using Interfaces = ozo::Interfaces<
      ozo::Entry<IP2PSender, ozo::IObject, IP2PSender>, ozo::Entry<IP2PFileSender, IP2PFileSender>,
      ozo::Entry<ICatFileSender, ICatFileSender>, ozo::Entry<IP2pConstruct, IP2pConstruct>>;

  // The state of one exchange and the processor of its response (request_context.h).
  class RequestContext;

  // Keeps `locator`; the services come in FinalConstruct.
  explicit P2PImpl(ozo::IServiceLocator* locator);

  // Obtains the synchronous sender, the MD5 service, the file factory, the membership check
  // (optional) and the structure registry, and registers the 22 P2P records with it.
  ozo::ResultCode FinalConstruct();
  // Unregisters the P2P records.
  void FinalRelease();

  // IP2PSender (include/vyn/p2p_sender.h).
  ozo::ResultCode Send(ozo::IIO* stream, const char* signature_id, uint32_t flags) override;
  ozo::ResultCode SendMask(ozo::IIO* stream, const char* signature_id,
                           const ozo::types::bytes_t* mask, int32_t mask_type) override;
  // IP2PFileSender (include/vyn/p2p_file_sender.h).
  ozo::ResultCode HaveFile(const uint8_t* md5, uint64_t file_size, uint32_t storage_time,
                           uint32_t* block_size, uint32_t* answer) override;
  ozo::ResultCode SendFileInBlocks(const uint8_t* md5, uint64_t file_size, uint32_t block_size,
                                   ozo::IIO* stream) override;
  // ICatFileSender (include/vyn/cat_file_sender.h).
  ozo::ResultCode SendCatFileFor(const char16_t* path) override;
  ozo::ResultCode SendCatFileForIO(ozo::IIO* stream) override;
  // IP2pConstruct (include/vyn/p2p_construct.h).
  ozo::ResultCode Construct(const bool& encrypt) override;

 private:
  // Runs the interface operation `operation`: `entry` writes its entry line, then the VYN usage
  // gate answers rcProhibited with `gate_line` traced when the user does not take part, else
  // `body` runs. The result is `body`'s, or the code of what was raised.
  template <class Entry, class Body>
  ozo::ResultCode Guarded(Entry&& entry, const char* gate_line, const char* operation, Body&& body);
  // True when the membership service is held and says the user does not take part in VYN.
  bool Prohibited();
  // True when the stream's file carries a signature that the host verifies and trusts; a
  // verifier that is missing or fails is traced under "P2P-sender-SignatureExist" and counts
  // as no signature.
  bool SignatureExist(ozo::IIO* stream);
  // The host's signature verifier; raises when there is none.
  ozo::ref_ptr<ozo::IFileSignatureVerifier> Verifier();
  // Offers the catalog named by `verification` for the file of `stream`; raises
  // rcUnspecifiedError when the verifier found no catalog.
  void SendCatalog(ozo::IIO* stream, const ozo::VerificationResult& verification);

  // The offer steps: each builds its subrequest from `context` and runs the round trip.
  void SendHaveFile(RequestContext& context);
  void SendHaveFileBlock(RequestContext& context);
  void SendHaveAmask(RequestContext& context);
  // Opens the catalog file at `catalog_path` into `context` and offers it.
  void SendHaveCatFile(RequestContext& context, const ozo::types::wstring_t& catalog_path);

  // The synchronous round trip of `subrequest`, whose response `context` then handles.
  template <class R>
  void SendSubrequest(R& subrequest, RequestContext& context) {
    RequestContainer request;
    request.subreq.Point(subrequest);
    RoundTrip(request, context);
  }
  // Hands the upload `subrequest` (sent under R's type id) to the cloud client's queue.
  template <class R>
  void QueueUpload(R& subrequest, RequestContext& context) {
    RequestContainer request;
    request.subreq.Point(subrequest);
    Enqueue(request, context);
  }
  // Sends `request` and dispatches the one response to `context`; raises when the call fails
  // or the answer holds no response.
  void RoundTrip(RequestContainer& request, RequestContext& context);
  // Queues `request` in the context's session and flushes the queue.
  void Enqueue(RequestContainer& request, RequestContext& context);

  // The existing file at `path` opened for reading by the host's file factory; raises
  // "Can not create IO from file".
  ozo::ref_ptr<ozo::IIO> OpenFile(const char16_t* path);
  // The session encryptor, or null while uploads are plain.
  ozo::ref_ptr<IVynSessionEncryptor> Encryptor() const;
  // The host's tracer, or null (lines are then dropped).
  ozo::ref_ptr<ozo::ITracer> Trace() const;

  ozo::ref_ptr<ISyncSerializableSender> sync_sender_;
  ozo::ref_ptr<ozo::IHashMD5> md5_;
  ozo::ref_ptr<IVynMembershipCheck> membership_;
  ozo::ref_ptr<ozo::IStructMetaInfoRegistry> registry_;
  ozo::ref_ptr<ozo::IFileFactory> file_factory_;
  mutable std::mutex encryptor_lock_;
  ozo::ref_ptr<IVynSessionEncryptor> encryptor_;
};

// The class factory, built on first request.
ozo::IObjectFactory* P2PSenderFactory();

}  // namespace vyn

#endif  // P2P_SENDER_P2P_IMPL_H_

/*
 * Turns calls on the sender's interfaces into exchanges with the P2P service, and turns whatever
 * is raised on the way into result codes. The file operations pass through Guarded, which traces
 * the call, asks the membership gate and only then runs a body. That body builds a RequestContext
 * on its stack and hands it to an offer step or, in SendFileInBlocks, straight to the upload
 * handler. Verifier and SendCatalog report failure by raising, so they have to be called inside
 * such a try block. Construct stays outside the gate. FinalConstruct must succeed before an
 * operation runs, because it obtains the services they use.
 */
#include "p2p_sender/p2p_impl.h"

#include "ozo/boundary.h"
#include "ozo/class_factory_slot.h"
#include "ozo/exception.h"
#include "ozo/trace.h"
#include "p2p_sender/licence_file_rule.h"
#include "p2p_sender/request_context.h"
#include "protocol/p2p_registered_records.h"

namespace vyn {

P2PImpl::P2PImpl(ozo::IServiceLocator* locator) : ObjectRootEx(locator) {}

// The registry is obtained after the other required services, so a missing service ends
// construction before a single record is registered. CheckResult raises on a failure code and the
// catch turns that into the result, for example rcNotFound.
ozo::ResultCode P2PImpl::FinalConstruct() {
  try {
    ozo::CheckResult(ozo::GetService(Locator(), sync_sender_),
                     u"Can not get ISyncSerializableSender");
    ozo::CheckResult(ozo::GetService(Locator(), md5_), u"Can not get IHashMD5");
    ozo::CheckResult(ozo::GetService(Locator(), file_factory_, ozo::kFileFactoryServiceWord),
                     u"Can not get ozo::IFileFactory");
    // There is no CheckResult here because the service is optional: without it membership_ stays
    // null, which Prohibited reads as permission.
    ozo::GetService(Locator(), membership_);
    ozo::CheckResult(ozo::GetService(Locator(), registry_),
                     u"Can not get ozo::IStructMetaInfoRegistry");
    for (const ozo::StructMetaInfo* record : RegisteredP2PRecords()) {
      registry_->Register(record);
    }
    return ozo::rcOk;
  } catch (...) {
    return ozo::ResultFromException(Locator(), "P2P-sender-FinalConstruct");
  }
}

void P2PImpl::FinalRelease() {
  try {
    // Null when FinalConstruct stopped before it got the registry; then there is nothing to
    // unregister.
    if (registry_) {
      for (const ozo::StructMetaInfo* record : RegisteredP2PRecords()) {
        registry_->Unregister(record->typeId);
      }
    }
  } catch (...) {
    // Called for its trace line alone, since a release has no result to hand back; the exception
    // ends here.
    ozo::ResultFromException(Locator(), "P2P-sender-FinalRelease");
  }
}

// Entry, gate and body share one try block, so an exception from one of them becomes a result code
// and does not cross the interface. Entry runs ahead of the gate, so a refused call still leaves
// two lines: its entry line and gate_line. Work that non-members must not trigger belongs in body.
template <class Entry, class Body>
ozo::ResultCode P2PImpl::Guarded(Entry&& entry, const char* gate_line, const char* operation,
                                 Body&& body) {
  try {
    entry();
    if (Prohibited()) {
      VYN_TRACE(Trace(), ozo::kTraceDetail) << gate_line;
      return ozo::rcProhibited;
    }
    return body();
  } catch (...) {
    return ozo::ResultFromException(Locator(), operation);
  }
}

// An answer other than rcOk counts as not taking part, so a membership check that fails also
// blocks the operation.
bool P2PImpl::Prohibited() {
  return membership_ && membership_->IsMember() != ozo::rcOk;
}

ozo::ResultCode P2PImpl::Send(ozo::IIO* stream, const char* signature_id, uint32_t flags) {
  const bool full_file = (flags & kP2PFullFile) != 0;
  return Guarded(
      [&] {
        VYN_TRACE(Trace(), ozo::kTraceDetail)
            << "P2P Send called for " << (full_file ? "full file" : "block");
      },
      "P2P Send canceled due to VYN usage flag", "P2P-sender::Send",
      [&] {
        // The licence lookup comes first and short-circuits, so the verifier is asked only when no
        // licence file was found. Beside eula.txt, kP2PFullFile alone gives rcFalse, while
        // kP2PForceSend | kP2PFullFile skips both tests and offers the file.
        if ((flags & kP2PForceSend) == 0 && (LicenceFileBeside(stream) || SignatureExist(stream))) {
          return ozo::rcFalse;
        }
        RequestContext context(*this, stream, nullptr, 0, signature_id);
        if (full_file) {
          SendHaveFile(context);
        } else {
          SendHaveFileBlock(context);
        }
        return ozo::rcOk;
      });
}

ozo::ResultCode P2PImpl::SendMask(ozo::IIO* stream, const char* signature_id,
                                  const ozo::types::bytes_t* mask, int32_t mask_type) {
  return Guarded(
      [&] { VYN_TRACE(Trace(), ozo::kTraceDetail) << "P2P SendMask called for " << mask_type; },
      "P2P SendMask canceled due to VYN usage flag", "P2P-sender::SendMask",
      [&] {
        // The licence and signature tests of Send do not apply to masks. A mask type out of range
        // raises within this body: 6 is offered, 7 comes back as rcUnspecifiedError.
        RequestContext context(*this, stream, mask, mask_type, signature_id);
        SendHaveAmask(context);
        return ozo::rcOk;
      });
}

ozo::ResultCode P2PImpl::HaveFile(const uint8_t* md5, uint64_t file_size, uint32_t storage_time,
                                  uint32_t* block_size, uint32_t* answer) {
  return Guarded([&] { VYN_TRACE(Trace(), ozo::kTraceDetail) << "P2P HaveFile called"; },
                 "P2P HaveFile canceled due to VYN usage flag", "P2P-sender::HaveFile",
                 [&] {
                   // Checked inside the body, so a non-member gets rcProhibited even with null
                   // pointers. Passing a constant failure code to CheckResult raises it, and
                   // Guarded returns it.
                   if (md5 == nullptr || block_size == nullptr || answer == nullptr) {
                     ozo::CheckResult(ozo::rcInvalidArgument,
                                      u"HaveFile needs the digest and both outputs");
                   }
                   // With no stream, the offer rests on the digest and size alone. The outputs are
                   // written only after SendHaveFile returns, so a failed exchange leaves them
                   // untouched.
                   RequestContext context(*this, nullptr, md5, file_size, storage_time, 0);
                   SendHaveFile(context);
                   *block_size = context.blockSize();
                   *answer = context.answer();
                   return ozo::rcOk;
                 });
}

ozo::ResultCode P2PImpl::SendFileInBlocks(const uint8_t* md5, uint64_t file_size,
                                          uint32_t block_size, ozo::IIO* stream) {
  return Guarded([&] { VYN_TRACE(Trace(), ozo::kTraceDetail) << "P2P SendFileInBlocks called"; },
                 "P2P SendFileInBlocks canceled due to VYN usage flag",
                 "P2P-sender::SendFileInBlocks",
                 [&] {
                   if (md5 == nullptr) {
                     ozo::CheckResult(ozo::rcInvalidArgument, u"SendFileInBlocks needs the digest");
                   }
                   RequestContext context(*this, stream, md5, file_size, 0, block_size);
                   // No offer is made here: the response that would ask for the file is built
                   // locally and given to the context's handler, with the caller's block size.
                   NeedFile need;
                   need.fileBlockSize = block_size;
                   context.OnNeedFile(need);
                   return ozo::rcOk;
                 });
}

ozo::ResultCode P2PImpl::SendCatFileFor(const char16_t* path) {
  return Guarded(
      [&] {
        VYN_TRACE(Trace(), ozo::kTraceDetail)
            << "P2P SendCatFile called for " << (path != nullptr ? path : u"(null)");
      },

      "P2P SendCatFile canceled due to VYN usage flag", "P2P-sender::SendCatFileFor",
      [&] {
        // Opening first makes a null or unusable path fail before the verifier is asked. The local
        // reference also keeps the stream alive while SendCatalog works on the bare pointer.
        const ozo::ref_ptr<ozo::IIO> stream = OpenFile(path);
        ozo::ref_ptr<ozo::IFileSignatureVerifier> verifier = Verifier();
        const ozo::VerificationOptions options;
        ozo::VerificationResult verification;
        ozo::CheckResult(verifier->VerifySignatureByFilename(path, &options, &verification),
                         u"Can not VerifySignatureByFilename");
        SendCatalog(stream.get(), verification);
        return ozo::rcOk;
      });
}

ozo::ResultCode P2PImpl::SendCatFileForIO(ozo::IIO* stream) {
  return Guarded([&] { VYN_TRACE(Trace(), ozo::kTraceDetail) << "P2P SendCatFileForIO called"; },

                 "P2P SendCatFileForIO canceled due to VYN usage flag",
                 "P2P-sender::SendCatFileForIO",
                 [&] {
                   ozo::ref_ptr<ozo::IFileSignatureVerifier> verifier = Verifier();
                   const ozo::VerificationOptions options;
                   ozo::VerificationResult verification;
                   // A success code alone is not enough to go on: SendCatalog still tests the
                   // flags that this call fills in.
                   ozo::CheckResult(verifier->VerifySignatureByIo(stream, &options, &verification),
                                    u"Can not VerifySignatureByIo");
                   SendCatalog(stream, verification);
                   return ozo::rcOk;
                 });
}

ozo::ResultCode P2PImpl::Construct(const bool& encrypt) {
  try {
    VYN_TRACE(Trace(), ozo::kTraceDetail)
        << "P2P Construct called. Encrypt data = " << (encrypt ? "true" : "false");
    if (!encrypt) {
      return ozo::rcOk;
    }
    ozo::ref_ptr<IVynSessionEncryptor> encryptor;
    const bool available = ozo::Succeeded(sync_sender_.As(encryptor)) && encryptor;
    {
      // The query ran before the lock, which covers only the pointer swap. The assignment also
      // happens when no encryptor was found, so a null then replaces one held from an earlier
      // call.
      std::lock_guard guard(encryptor_lock_);
      encryptor_ = encryptor;
    }
    if (!available) {
      VYN_TRACE(Trace(), ozo::kTraceError) << "IVynSessionEncryptor is not available!";
      return ozo::rcInterfaceNotSupported;
    }
    return ozo::rcOk;
  } catch (...) {
    return ozo::ResultFromException(Locator(), "P2P-sender::Construct");
  }
}

bool P2PImpl::SignatureExist(ozo::IIO* stream) {
  try {
    ozo::ref_ptr<ozo::IFileSignatureVerifier> verifier = Verifier();
    const ozo::VerificationOptions options;
    ozo::VerificationResult verification;
    // The code is kept because there are two kinds of success: rcOk means trusted, while rcFalse
    // also passes CheckResult and ends in `return false`.
    const ozo::ResultCode rc = verifier->VerifySignatureByIo(stream, &options, &verification);
    ozo::CheckResult(rc, u"Can not VerifySignatureByIo");
    if (rc == ozo::rcOk) {
      VYN_TRACE(Trace(), ozo::kTraceDetail)
          << "P2P SignatureExist(). Signature successfully verified and it`s trusted";
      return true;
    }
    VYN_TRACE(Trace(), ozo::kTraceDetail)
        << "P2P SignatureExist(). Signature verified but not present or untrusted";
    return false;
  } catch (...) {
    // The code is dropped on purpose of the bool result: a failed check answers false, so Send
    // goes on and offers the file.
    ozo::ResultFromException(Locator(), "P2P-sender-SignatureExist");
    return false;
  }
}

ozo::ref_ptr<ozo::IFileSignatureVerifier> P2PImpl::Verifier() {
  ozo::ref_ptr<ozo::IFileSignatureVerifier> verifier;
  ozo::CheckResult(ozo::GetService(Locator(), verifier),
                   u"IFileSignatureVerifier interface is not supported");
  return verifier;
}

void P2PImpl::SendCatalog(ozo::IIO* stream, const ozo::VerificationResult& verification) {
  // Only this bit counts: a verification that succeeded with flags 0 still raises.
  if ((verification.flags & ozo::kVerifiedByCatalog) == 0) {
    ozo::CheckResult(ozo::rcUnspecifiedError, u"No CAT file found for specified file");
  }
  RequestContext context(*this, stream, nullptr, 0, nullptr);
  SendHaveCatFile(context, verification.catalog_path);
}

// The copy is made under the lock and holds its own reference, so an upload can go on using its
// encryptor while Construct replaces the member.
ozo::ref_ptr<IVynSessionEncryptor> P2PImpl::Encryptor() const {
  std::lock_guard guard(encryptor_lock_);
  return encryptor_;
}

// Looked up on each call instead of being held in a member, so a line goes to the tracer the host
// offers at that moment.
ozo::ref_ptr<ozo::ITracer> P2PImpl::Trace() const {
  return ozo::QueryService<ozo::ITracer>(Locator());
}

ozo::IObjectFactory* P2PSenderFactory() {
  return ozo::ClassFactorySlot<P2PImpl>::Get();
}

}  // namespace vyn

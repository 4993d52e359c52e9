// The sender's side of one exchange: the four offer steps, the synchronous round trip and the
// queued upload.
#include <utility>

#include "ozo/exception.h"
#include "ozo/ser_obj_ref.h"
#include "ozo/trace.h"
#include "p2p_sender/p2p_impl.h"
#include "p2p_sender/request_context.h"
#include "platform/file.h"
#include "vynclnt/async_serializable_sender.h"
#include "vynclnt/request_options.h"

namespace vyn {
namespace {

// Service name of every P2P request.
constexpr char kP2PService[] = "P2P";

// Request options of the given kind, every other member zero or empty.
ozo::RequestOptions OptionsOf(uint32_t kind) {
  ozo::RequestOptions options;
  options.kind = kind;
  return options;
}

}  // namespace

void P2PImpl::SendHaveFile(RequestContext& context) {
  VYN_TRACE(Trace(), ozo::kTraceDetail) << "P2P SendHaveFile";
  HaveFileOzo offer;
  // Fills the members the offers share from the context; what is set after it belongs to this kind
  // of offer.
  context.FillSubrequest(offer);
  offer.fileSize = context.fileSize();
  offer.storageTime = context.storageTime();
  SendSubrequest(offer, context);
}

void P2PImpl::SendHaveFileBlock(RequestContext& context) {
  VYN_TRACE(Trace(), ozo::kTraceDetail) << "P2P SendHaveFileBlock";
  HaveFileBlockOzo offer;
  context.FillSubrequest(offer);
  offer.fileSize = context.fileSize();
  SendSubrequest(offer, context);
}

void P2PImpl::SendHaveAmask(RequestContext& context) {
  HaveAmaskOzo offer;
  context.FillSubrequest(offer);
  // The caller's mask type is a plain number and becomes the protocol's enumeration here.
  offer.activityMaskType = ToAmaskType(context.maskType());
  SendSubrequest(offer, context);
}

void P2PImpl::SendHaveCatFile(RequestContext& context, const ozo::types::wstring_t& catalog_path) {
  VYN_TRACE(Trace(), ozo::kTraceDetail) << "P2P SendHaveCatFile";
  // Opened anew from its path, independent of the stream of the file that the catalog vouches for.
  ozo::ref_ptr<ozo::IIO> catalog = OpenFile(catalog_path.c_str());
  uint64_t size = 0;
  ozo::CheckResult(catalog->GetSize(&size), u"Can not get Cat file size");
  HaveCatFile offer;
  context.FillSubrequest(offer);
  offer.fileSize = size;
  offer.originalFileIdType = kObjectIdTypeMd5;
  // The offer carries two digests: this one names the original file, while objectIdValue below
  // names the catalog itself.
  offer.originalFileIdValue.assign(context.fileMd5().begin(), context.fileMd5().end());
  RequestContext::Digest digest{};
  ozo::CheckResult(md5_->CalculateMD5(catalog.get(), ozo::kMd5WholeStream, digest.data()),
                   u"Can not calculate MD5");
  offer.objectIdValue.assign(digest.begin(), digest.end());
  // Has to come before the send: the answer is dispatched to `context` during the exchange, and a
  // request for a catalog block then needs this stream, size and digest. The move leaves `catalog`
  // empty, so size and MD5 are taken first.
  context.AttachCatFile(std::move(catalog), size, digest);
  SendSubrequest(offer, context);
}

// Sends one container and waits for its answer, which `context` then handles as a visitor. Uploads
// that the answer calls for therefore happen before this method returns.
void P2PImpl::RoundTrip(RequestContainer& request, RequestContext& context) {
  RequestHeader header;
  ResponseContainer answer;
  const ozo::RequestOptions options = OptionsOf(ozo::kRequestKindP2PExchange);
  // The references point to objects of this call or its caller, so those have to live until the
  // sender returns.
  const ozo::SerObjRef request_ref = ozo::MakeSerObjRef(request);
  const ozo::SerObjRef answer_ref = ozo::MakeSerObjRef(answer);
  const ozo::SerObjRef header_ref = ozo::MakeSerObjRef(header);
  ozo::CheckResult(sync_sender_->MakeSyncRequest(kP2PService, context.session(), &request_ref,
                                                 &answer_ref, &options, &header_ref),
                   u"Can not send message to P2P server");
  // Null both for an empty container and for a record that is not a Response.
  const Response* response = answer.response.Get();
  if (response == nullptr) {
    // A failing code makes CheckResult raise, so the null pointer is not reached below.
    ozo::CheckResult(ozo::rcUnexpected, u"P2P server answer holds no response");
  }
  // The response picks the handler of `context` that fits its own type.
  response->Accept(context);
}

// Queues one upload without waiting for an answer: header, request, flush, in that order. A step
// that fails raises, so a failed MakeRequest is not followed by a flush.
void P2PImpl::Enqueue(RequestContainer& request, RequestContext& context) {
  ozo::ref_ptr<IAsyncSerializableSender> async_sender;
  // The same sender object, asked for its asynchronous interface.
  ozo::CheckResult(sync_sender_.As(async_sender), u"Can not get IAsyncSerializableSender");
  RequestHeader header;
  const ozo::RequestOptions options = OptionsOf(ozo::kRequestKindP2PUpload);
  const ozo::SerObjRef request_ref = ozo::MakeSerObjRef(request);
  const ozo::SerObjRef header_ref = ozo::MakeSerObjRef(header);
  ozo::CheckResult(async_sender->SetPacketHeader(kP2PService, context.session(), &header_ref),
                   u"Can not SetPacketHeader");
  // The null argument stands where a response reference would go; uploads expect none.
  ozo::CheckResult(
      async_sender->MakeRequest(kP2PService, context.session(), &request_ref, nullptr, &options),
      u"Can not MakeRequest");
  ozo::CheckResult(async_sender->FlushQueue(kP2PService, context.session()), u"Can not FlushQueue");
}

ozo::ref_ptr<ozo::IIO> P2PImpl::OpenFile(const char16_t* path) {
  // Raises under the same text as a failed open, so callers see one kind of error for both.
  if (path == nullptr) {
    ozo::CheckResult(ozo::rcInvalidArgument, u"Can not create IO from file");
  }
  ozo::ref_ptr<ozo::IIO> stream;
  // Opens an existing file for reading; a missing one fails instead of being created.
  ozo::CheckResult(file_factory_->CreateFileIO(path, ozo::kFileRead, ozo::kFileRead,
                                               platform::kOpenExisting, 0, stream.put()),
                   u"Can not create IO from file");
  return stream;
}

}  // namespace vyn

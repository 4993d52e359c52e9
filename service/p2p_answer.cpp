/*
 * Turns a P2PAnswer into text for the log or into an encoded ResponseContainer. Both paths switch
 * on the type and use just the fields that type has. For encoding, each case fills its own record
 * type and hands it to one shared template, which wraps it in the container and runs the codec.
 */
#include "service/p2p_answer.h"

#include "ozo/exception.h"
#include "protocol/p2p_response.h"

namespace vynd {
namespace {

// Encodes a container holding `response`.
template <class Response>
std::string EncodeHolding(const cloud::RecordCodec& codec, Response& response) {
  ResponseContainer container;
  // The container refers to the caller's record, which is a local there and outlives the encoding.
  container.response.Point(response);
  std::string bytes;
  // A failed encoding raises here, so partly written bytes are never returned.
  ozo::CheckResult(codec.Encode(ozo::MakeSerObjRef(container), bytes),
                   u"Can not encode the P2P answer");
  return bytes;
}

}  // namespace

std::string DescribeP2PAnswer(const P2PAnswer& answer) {
  const std::string size = std::to_string(answer.block_size);
  const std::string number = std::to_string(answer.block_number);
  switch (answer.type) {
    case P2PAnswerType::kNeedFile:
      return "NeedFile(" + size + ")";
    case P2PAnswerType::kNeedFileBlock:
      return "NeedFileBlock(" + size + ", " + number + ")";
    case P2PAnswerType::kNeedAmask:
      return "NeedAmask";
    case P2PAnswerType::kNeedCatFileBlock:
      return "NeedCatFileBlock(" + size + ", " + number + ")";
    case P2PAnswerType::kAbandon:
      return answer.client_can_delete ? "Abandon(true)" : "Abandon(false)";
  }
  // Reached only by a value outside the enum, since each named type returns above.
  return "unknown";
}

std::string EncodeP2PAnswer(const cloud::RecordCodec& codec, const P2PAnswer& answer) {
  switch (answer.type) {
    case P2PAnswerType::kNeedFile: {
      NeedFile response;
      response.fileBlockSize = answer.block_size;
      return EncodeHolding(codec, response);
    }
    case P2PAnswerType::kNeedFileBlock: {
      NeedFileBlock response;
      response.fileBlockSize = answer.block_size;
      response.fileBlockNum = answer.block_number;
      return EncodeHolding(codec, response);
    }
    case P2PAnswerType::kNeedAmask: {
      // This record has no fields to set; its type alone is the answer.
      NeedAmask response;
      return EncodeHolding(codec, response);
    }
    case P2PAnswerType::kNeedCatFileBlock: {
      NeedCatFileBlock response;
      response.fileBlockSize = answer.block_size;
      response.fileBlockNum = answer.block_number;
      return EncodeHolding(codec, response);
    }
    // Leaves the switch for the shared end below, where a value outside the enum would also be
    // encoded as Abandon.
    case P2PAnswerType::kAbandon:
      break;
  }
  Abandon response;
  response.clientCanDeleteFile = answer.client_can_delete;
  return EncodeHolding(codec, response);
}

}  // namespace vynd

// The P2P store's answer to one offer (src/protocol/p2p_response.h): which response record it
// is and its fields, written as the ResponseContainer that the module decodes.
#ifndef SERVICE_P2P_ANSWER_H_
#define SERVICE_P2P_ANSWER_H_

#include <cstdint>
#include <string>

#include "cloud/record_codec.h"

namespace vynd {

enum class P2PAnswerType { kNeedFile, kNeedFileBlock, kNeedAmask, kNeedCatFileBlock, kAbandon };

struct P2PAnswer {
  P2PAnswerType type = P2PAnswerType::kAbandon;
  // NeedFile, NeedFileBlock, NeedCatFileBlock: "File block size".
  uint32_t block_size = 0;
  // NeedFileBlock, NeedCatFileBlock: "File block num".
  uint32_t block_number = 0;
  // Abandon: "Client can delete file".
  bool client_can_delete = false;

  bool operator==(const P2PAnswer&) const = default;
};

// The answer as a log line shows it: "NeedFileBlock(1048576, 2)", "Abandon(true)".
std::string DescribeP2PAnswer(const P2PAnswer& answer);

// The binary form of a ResponseContainer holding `answer`, written by `codec`; raises
// ozo::SystemException with the serializer's failure.
std::string EncodeP2PAnswer(const cloud::RecordCodec& codec, const P2PAnswer& answer);

}  // namespace vynd

#endif  // SERVICE_P2P_ANSWER_H_

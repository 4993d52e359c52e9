// The P2P response records: the service's answer to one offer. Every answer is one
// ResponseContainer holding exactly one response, which the host binary serializer creates
// (owned by the container's holder) from the type id it reads; the type ids must therefore be
// registered with the host's structure registry (p2p_registered_records.h).
//
// The receiver dispatches the held response to its handler:
//
//   ResponseContainer answer;  // filled by the synchronous send
//   if (const Response* response = answer.response.Get()) response->Accept(processor);
//
// The response classes derive from Response, but because Response has no fields their
// descriptors carry no base entry. The container refuses to be copied or assigned.
#ifndef PROTOCOL_P2P_RESPONSE_H_
#define PROTOCOL_P2P_RESPONSE_H_

#include <cstdint>

#include "ozo/record.h"
#include "protocol/response_processor.h"

// The root of the response records.
struct Response : ozo::HeldRecord {
  // Calls `processor`'s handler for this response's type; a bare Response has none and does
  // nothing.
  virtual void Accept(ResponseProcessor& processor) const;

  bool operator==(const Response&) const = default;
};
OZO_RECORD(Response, 0x9A77D4AF, "Response base");

// The service wants the file.
struct NeedFile : Response {
  // Block size to use when the file is sent in blocks; 0 leaves the choice to the module.
  uint32_t fileBlockSize = 0;

  // Calls processor.OnNeedFile(*this).
  void Accept(ResponseProcessor& processor) const override;
  bool operator==(const NeedFile&) const = default;
};
OZO_RECORD(NeedFile, 0x0AB61D32, "Need file response",
           ozo::Field(&NeedFile::fileBlockSize, "File block size", ozo::kTypeInt32,
                      ozo::kFlagNone));

// The service wants one block of the file.
struct NeedFileBlock : Response {
  uint32_t fileBlockSize = 0;
  // 0-based.
  uint32_t fileBlockNum = 0;

  // Calls processor.OnNeedFileBlock(*this).
  void Accept(ResponseProcessor& processor) const override;
  bool operator==(const NeedFileBlock&) const = default;
};
OZO_RECORD(NeedFileBlock, 0x744D2282, "Need file block response",
           ozo::Field(&NeedFileBlock::fileBlockSize, "File block size", ozo::kTypeInt32,
                      ozo::kFlagNone),
           ozo::Field(&NeedFileBlock::fileBlockNum, "File block num", ozo::kTypeInt32,
                      ozo::kFlagNone));

// The service wants the activity mask.
struct NeedAmask : Response {
  // Calls processor.OnNeedAmask(*this).
  void Accept(ResponseProcessor& processor) const override;
  bool operator==(const NeedAmask&) const = default;
};
OZO_RECORD(NeedAmask, 0x84A82A8F, "Need activity mask response");

// The service wants one block of the catalog file.
struct NeedCatFileBlock : Response {
  uint32_t fileBlockSize = 0;
  // 0-based.
  uint32_t fileBlockNum = 0;

  // Calls processor.OnNeedCatFileBlock(*this).
  void Accept(ResponseProcessor& processor) const override;
  bool operator==(const NeedCatFileBlock&) const = default;
};
OZO_RECORD(NeedCatFileBlock, 0x8E34DEA4, "Need cat file block response",
           ozo::Field(&NeedCatFileBlock::fileBlockSize, "File block size", ozo::kTypeInt32,
                      ozo::kFlagNone),
           ozo::Field(&NeedCatFileBlock::fileBlockNum, "File block num", ozo::kTypeInt32,
                      ozo::kFlagNone));

// The service gives the offer up.
struct Abandon : Response {
  // True when the client may delete its copy of the file.
  bool clientCanDeleteFile = false;

  // Calls processor.OnAbandon(*this).
  void Accept(ResponseProcessor& processor) const override;
  bool operator==(const Abandon&) const = default;
};
OZO_RECORD(Abandon, 0x95F2167B, "Abandon response",
           ozo::Field(&Abandon::clientCanDeleteFile, "Client can delete file", ozo::kTypeBool,
                      ozo::kFlagNone));

// One answer: the holder of its one response, which owns the response when the serializer
// created it.
struct ResponseContainer {
  ozo::RecordHolder<Response> response;

  // An empty container: no response.
  ResponseContainer() = default;
  // Refuses: raises SystemException(rcUnexpected) "Calling constructor of ResponseContainer is
  // not allowed".
  ResponseContainer(const ResponseContainer& other);
  // Refuses: raises SystemException(rcUnexpected) "Calling assignment operator of
  // ResponseContainer is not allowed", leaving this container as it was.
  ResponseContainer& operator=(const ResponseContainer& other);
};
OZO_RECORD(ResponseContainer, 0xC9F16C09, "Response container",
           ozo::Field(&ResponseContainer::response, "Response", ozo::kRecordTypeId<Response>,
                      ozo::kFlagHolder));

#endif  // PROTOCOL_P2P_RESPONSE_H_

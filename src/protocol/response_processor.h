// ResponseProcessor: what receives the one response of a P2P answer. Response::Accept calls the
// handler for the response's own type, passing the response (p2p_response.h).
#ifndef PROTOCOL_RESPONSE_PROCESSOR_H_
#define PROTOCOL_RESPONSE_PROCESSOR_H_

struct Abandon;
struct NeedAmask;
struct NeedCatFileBlock;
struct NeedFile;
struct NeedFileBlock;

class ResponseProcessor {
 public:
  // The service gives the offer up.
  virtual void OnAbandon(const Abandon& response) = 0;
  // The service asks for one block of the catalog file.
  virtual void OnNeedCatFileBlock(const NeedCatFileBlock& response) = 0;
  // The service asks for the activity mask.
  virtual void OnNeedAmask(const NeedAmask& response) = 0;
  // The service asks for one block of the file.
  virtual void OnNeedFileBlock(const NeedFileBlock& response) = 0;
  // The service asks for the file.
  virtual void OnNeedFile(const NeedFile& response) = 0;
  virtual ~ResponseProcessor() = default;

 protected:
  ResponseProcessor() = default;
  ResponseProcessor(const ResponseProcessor&) = default;
  ResponseProcessor& operator=(const ResponseProcessor&) = default;
};

#endif  // PROTOCOL_RESPONSE_PROCESSOR_H_

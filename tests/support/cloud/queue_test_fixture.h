// A fresh data root per test and short forms of the queue operations the tests repeat.
#ifndef TESTS_SUPPORT_CLOUD_QUEUE_TEST_FIXTURE_H_
#define TESTS_SUPPORT_CLOUD_QUEUE_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "cloud/queue_factory_impl.h"
#include "host/host_object.h"
#include "ozo/ref_ptr.h"
#include "tests/support/common/recording_tracer.h"
#include "tests/support/common/temp_dir.h"
#include "vynclnt/queue_factory.h"

namespace cloud_test {

// An item handed out by a consumer.
struct Handed {
  ozo::ResultCode rc = ozo::rcUnexpected;
  std::string data;
  uint64_t token = 0;
};

// A producer of `queue` (owner "vynclnt"); `rc` receives CreateProducer's answer.
inline ozo::ref_ptr<ozo::IQueueProducer> Producer(ozo::IQueueFactory* factory, const char* queue,
                                                  uint32_t size_limit = 0,
                                                  ozo::ResultCode* rc = nullptr) {
  ozo::ref_ptr<ozo::IQueueProducer> producer;
  ozo::ResultCode answer = factory->CreateProducer("vynclnt", queue, size_limit, producer.put());
  if (rc != nullptr) {
    *rc = answer;
  } else {
    EXPECT_EQ(answer, ozo::rcOk);
  }
  return producer;
}

// A consumer of `queue` (consumer "vynclnt").
inline ozo::ref_ptr<ozo::IAckConsumer> Consumer(ozo::IQueueFactory* factory, const char* queue) {
  ozo::ref_ptr<ozo::IAckConsumer> consumer;
  EXPECT_EQ(factory->CreateAckConsumer("vynclnt", queue, consumer.put()), ozo::rcOk);
  return consumer;
}

// AddData of the bytes of `text`.
inline ozo::ResultCode Add(ozo::IQueueProducer* producer, std::string_view text) {
  return producer->AddData(ozo::types::ByteRange(text));
}

// GetNext, with the bytes copied out.
inline Handed Next(ozo::IAckConsumer* consumer) {
  Handed handed;
  ozo::types::byte_range_t item{};
  handed.rc = consumer->GetNext(item, handed.token);
  handed.data.assign(item.begin(), item.end());
  return handed;
}

class QueueTest : public ::testing::Test {
 protected:
  QueueTest() : root_(dir_.path()), tracer_(ozo::MakeHostObject<vyn_test::RecordingTracer>()) {}

  // The data root of this test.
  const std::filesystem::path& root() const { return root_; }
  // The database file under the root.
  std::filesystem::path database() const { return root_ / cloud::kQueueDatabaseName; }
  // The tracer every factory of the test writes to.
  vyn_test::RecordingTracer* tracer() const { return tracer_.get(); }

  // A factory over the root; fails the test when it cannot be had.
  ozo::ref_ptr<ozo::IQueueFactory> OpenFactory() const {
    ozo::ref_ptr<ozo::IQueueFactory> factory;
    EXPECT_EQ(cloud::CreateQueueFactory(root_, factory, tracer_), ozo::rcOk);
    return factory;
  }

 private:
  vyn_test::TempDir dir_;
  const std::filesystem::path root_;
  ozo::ref_ptr<ozo::HostObject<vyn_test::RecordingTracer>> tracer_;
};

}  // namespace cloud_test

#endif  // TESTS_SUPPORT_CLOUD_QUEUE_TEST_FIXTURE_H_

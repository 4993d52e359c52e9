// The request and response containers: their descriptors refuse copies and assignments, and
// destroying a container destroys only what its holder owns.
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "ozo/exception.h"
#include "ozo/record.h"
#include "protocol/p2p_request.h"
#include "protocol/p2p_response.h"
#include "tests/support/common/host_fixture.h"

namespace {

// A container type, two containers of it that hold different records, and the refusals.
struct Refusal {
  const char* label;
  const ozo::StructMetaInfo* meta;
  void* source;
  void* target;
  std::u16string_view constructMessage;
  std::u16string_view assignMessage;
  const char* file;
};

// The holder of the container at `container`, found through its field table.
const ozo::RecordHolderBase& HolderOf(const ozo::StructMetaInfo& meta, void* container) {
  // Relies on the holder being the first entry of the container's field table; with another field
  // in front, the cast would read the wrong bytes.
  return *static_cast<const ozo::RecordHolderBase*>(
      ozo::FieldAddress(container, ozo::FieldTable(meta)[0]));
}

// Runs `call`, which must raise SystemException(rcUnexpected) with `message` raised at `file`.
template <class Call>
void ExpectRefused(Call call, std::u16string_view message, const char* file) {
  // Only SystemException is caught; any other exception escapes and fails the whole test.
  try {
    call();
    ADD_FAILURE() << "not refused";
  } catch (const ozo::SystemException& e) {
    EXPECT_EQ(e.Code(), ozo::rcUnexpected);
    EXPECT_EQ(e.Message(), message);
    EXPECT_STREQ(e.File(), file);
  }
}

// The request containers point at records that the fixture owns, while the response containers own
// records taken from the host's allocator.
class P2PContainersTest : public vyn_test::HostFixture {
 protected:
  // Two containers of each kind, holding different records.
  P2PContainersTest() {
    request_.subreq.Point(offer_);
    otherRequest_.subreq.Point(upload_);
    EXPECT_EQ(response_.response.Emplace(ozo::RecordMeta<NeedFile>(), allocator()), ozo::rcOk);
    // A different record type from the one above, so an assignment that went through would change
    // the target's type id as well as its record pointer.
    EXPECT_EQ(otherResponse_.response.Emplace(ozo::RecordMeta<Abandon>(), allocator()), ozo::rcOk);
  }
  // Frees the owned responses before the host checks that nothing is left.
  void TearDown() override {
    // Members are destroyed only after TearDown has returned, which would be too late for the
    // host's check.
    response_.response.Reset();
    otherResponse_.response.Reset();
    HostFixture::TearDown();
  }

  // Both containers with their refusals.
  std::vector<Refusal> Refusals() {
    return {
        {"RequestContainer", ozo::RecordMeta<RequestContainer>(), &request_, &otherRequest_,
         u"Calling constructor of RequestContainer is not allowed",
         u"Calling assignment operator of RequestContainer is not allowed",
         "src/protocol/p2p_request"},
        {"ResponseContainer", ozo::RecordMeta<ResponseContainer>(), &response_, &otherResponse_,
         u"Calling constructor of ResponseContainer is not allowed",
         u"Calling assignment operator of ResponseContainer is not allowed",
         "src/protocol/p2p_response"},
    };
  }

  // Declared before the request containers and so destroyed after them: the holders never point at
  // a record that is gone.
  HaveFileOzo offer_;
  UploadFileOzo upload_;
  RequestContainer request_;
  RequestContainer otherRequest_;
  ResponseContainer response_;
  ResponseContainer otherResponse_;
};

TEST_F(P2PContainersTest, CopyConstructionIsRefusedAndLeavesAnEmptyContainer) {
  for (const Refusal& c : Refusals()) {
    SCOPED_TRACE(c.label);
    const ozo::SerObjDescriptorHelper& descriptor = *c.meta->descriptor;
    const void* held = HolderOf(*c.meta, c.source).Record();
    // Rounds up to whole aligned units: with 16-byte units, a 40-byte container gets 40 / 16 + 1 =
    // 3 units, or 48 bytes.
    std::vector<std::max_align_t> storage(c.meta->size / sizeof(std::max_align_t) + 1);
    void* place = storage.data();
    ExpectRefused([&] { descriptor.Construct(place, c.source); }, c.constructMessage, c.file);
    // The refusal is raised after an empty container has been built in place, so its holder can be
    // read here.
    const ozo::RecordHolderBase& left = HolderOf(*c.meta, place);
    EXPECT_TRUE(left.Empty());
    EXPECT_EQ(left.TypeId(), 0xFFFFFFFFu);
    EXPECT_EQ(left.Owner(), nullptr);
    // Although Construct raised, the storage holds a built container, and freeing the vector would
    // not run its destructor.
    descriptor.Destroy(place);

    // Compared with a baseline rather than zero, because the fixture's responses already occupy
    // blocks.
    const int live = allocator()->LiveBlocks();
    ExpectRefused([&] { descriptor.New(allocator(), c.source); }, c.constructMessage, c.file);
    // When New raises, the caller gets no pointer to free, so the block it took must already have
    // been given back.
    EXPECT_EQ(allocator()->LiveBlocks(), live);
    EXPECT_EQ(HolderOf(*c.meta, c.source).Record(), held);
  }
}

TEST_F(P2PContainersTest, AssignmentIsRefusedAndLeavesTheTargetAsItWas) {
  for (const Refusal& c : Refusals()) {
    SCOPED_TRACE(c.label);
    // A reference, not a copy, so the checks after the refused call read the target's current
    // state.
    const ozo::RecordHolderBase& target = HolderOf(*c.meta, c.target);
    const void* held = target.Record();
    const uint32_t typeId = target.TypeId();
    // The source comes first and the target second.
    ExpectRefused([&] { c.meta->descriptor->Assign(c.source, c.target); }, c.assignMessage, c.file);
    EXPECT_EQ(target.Record(), held);
    EXPECT_EQ(target.TypeId(), typeId);
  }
}

TEST_F(P2PContainersTest, DestroyingARequestContainerLeavesItsSubrequestUntouched) {
  HaveFileOzo offer;
  offer.objectIdValue.assign(16, 0x42);
  offer.signatureId = "a signature id longer than the inline buffer";
  offer.fileSize = 10;
  // A separate copy with its own text and bytes, so damage to the original shows in the comparison
  // at the end.
  const HaveFileOzo before = offer;

  const ozo::SerObjDescriptorHelper& descriptor = *ozo::RecordMeta<RequestContainer>()->descriptor;
  // A null source asks for a default container instead of a copy, so this call is not refused.
  void* container = descriptor.New(allocator(), nullptr);
  ASSERT_NE(container, nullptr);
  // Point lends the record to the holder without passing on ownership.
  static_cast<RequestContainer*>(container)->subreq.Point(offer);
  // Destroy only ends the container's lifetime; its memory goes back separately through Free, in
  // this order.
  descriptor.Destroy(container);
  allocator()->Free(container);
  EXPECT_EQ(offer, before);
}

TEST_F(P2PContainersTest, DestroyingAResponseContainerFreesTheResponseItOwns) {
  const int live = allocator()->LiveBlocks();
  {
    ResponseContainer answer;
    ASSERT_EQ(answer.response.Emplace(ozo::RecordMeta<NeedFileBlock>(), allocator()), ozo::rcOk);
    // The record has no text or sequence of its own, so owning it costs exactly one block.
    EXPECT_EQ(allocator()->LiveBlocks(), live + 1);
  }
  EXPECT_EQ(allocator()->LiveBlocks(), live);
}

}  // namespace

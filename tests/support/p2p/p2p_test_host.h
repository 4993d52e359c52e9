// The test host of the P2P sender: the test locator with the counting allocator and the
// recording tracer, the reference host's MD5, file factory and record registry (which knows only
// what the module registers), the scripted cloud client and signature verifier, the cloud
// client's switchable membership check, and real files in a fresh temporary folder.
//
//   class P2PTest : public vyn_test::P2PTestHost {};
//   TEST_F(P2PTest, Offers) {
//     auto p2p = CreateSender();
//     auto file = OpenFile(WriteFile("a.bin", Pattern(10)));
//     sender_->SetAnswer(vyn_test::SyncAnswer::Respond(NeedFile{}));
//     EXPECT_EQ(p2p->Send(file.get(), nullptr, vyn::kP2PFullFile), ozo::rcOk);
//   }
#ifndef TESTS_SUPPORT_P2P_P2P_TEST_HOST_H_
#define TESTS_SUPPORT_P2P_P2P_TEST_HOST_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/switchable_checks.h"
#include "host/hash_md5.h"
#include "refhost/binary/host_record_registry.h"
#include "tests/support/common/host_fixture.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/p2p/observed_file.h"
#include "tests/support/p2p/scripted_p2p_sender.h"
#include "tests/support/p2p/scripted_verifier.h"
#include "vyn/p2p_sender.h"

namespace vyn_test {

class P2PTestHost : public HostFixture {
 protected:
  // Offers every service.
  P2PTestHost();

  // A new P2P sender through the module's class factory, or null (with the result in `rc`).
  ozo::ref_ptr<vyn::IP2PSender> CreateSender(ozo::ResultCode* rc = nullptr);
  // The interface I of `sender`.
  template <class I>
  static ozo::ref_ptr<I> View(const ozo::ref_ptr<vyn::IP2PSender>& sender) {
    ozo::ref_ptr<I> view;
    EXPECT_EQ(sender.As(view), ozo::rcOk);
    return view;
  }

  // Writes `bytes` as the file `name` (UTF-8, may contain folders that exist) of the temporary
  // folder; its UTF-16 path.
  std::u16string WriteFile(std::string_view name, const std::vector<uint8_t>& bytes) const;
  // Makes the folder `name` in the temporary folder.
  void MakeFolder(std::string_view name) const;
  // The file at `path` as a stream that names its file (`names_file`) or not.
  static ozo::ref_ptr<ozo::HostObject<ObservedFile>> OpenFile(const std::u16string& path,
                                                              bool names_file = true);
  // `size` bytes of a pattern that differs from block to block.
  static std::vector<uint8_t> Pattern(size_t size);
  // The MD5 digest of `bytes`.
  static std::array<uint8_t, ozo::kMd5Size> Md5Of(const std::vector<uint8_t>& bytes);

  // The level-700 trace lines without their "vynhlp\t[file:line] " prefix, oldest first.
  std::vector<std::string> DetailLines() const;
  // The level-300 trace lines, oldest first.
  std::vector<std::string> ErrorLines() const;

  TempDir dir_;
  ozo::ref_ptr<ozo::HostObject<refhost::HostRecordRegistry>> registry_;
  ozo::ref_ptr<ozo::HostObject<ScriptedP2PSender>> sender_;
  ozo::ref_ptr<ozo::HostObject<ScriptedVerifier>> verifier_;
  ozo::ref_ptr<ozo::HostObject<cloud::SwitchableChecks>> membership_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_P2P_P2P_TEST_HOST_H_

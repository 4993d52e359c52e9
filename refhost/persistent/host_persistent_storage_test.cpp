// The persistent storage: nodes, flushing and reopening, changes and their undoing, damaged
// documents, and flushes killed at many points.
#include "refhost/persistent/host_persistent_storage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/host_object.h"
#include "host/xml_storage_factory.h"
#include "ozo/text.h"
#include "refhost/xml/host_storage_serializer.h"
#include "refhost/xml/xml_node_access.h"
#include "tests/support/common/host_fixture.h"
#include "tests/support/common/recording_tracer.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/refhost/persistent_flush_versions.h"
#include "tests/support/refhost/xmllint_check.h"

extern char** environ;

namespace {

using refhost_test::StatisticSettings;

class PersistentStorageTest : public vyn_test::HostFixture {
 protected:
  // A storage over the document "pstorage.xml" of the test's folder, opened.
  ozo::ref_ptr<ozo::HostObject<refhost::HostPersistentStorage>> OpenStorage(
      ozo::ResultCode expected = ozo::rcOk) {
    auto storage = ozo::MakeHostObject<refhost::HostPersistentStorage>(Path());
    EXPECT_EQ(storage->Open(), expected);
    return storage;
  }
  std::u16string Path() const { return dir_.Path("pstorage.xml"); }
  std::string Text(const std::string& name = "pstorage.xml") const {
    std::ifstream in(dir_.NarrowPath(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  ozo::ResultCode Write(ozo::IStorageNode* node, StatisticSettings& settings) {
    ozo::SerObjRef ref = ozo::MakeSerObjRef(settings);
    return serializer_->Serialize(node, &ref, ozo::RecordMeta<StatisticSettings>());
  }
  ozo::ResultCode Read(ozo::IStorageNode* node, StatisticSettings& settings) {
    ozo::SerObjRef ref = ozo::MakeSerObjRef(settings);
    return serializer_->Deserialize(node, &ref, ozo::RecordMeta<StatisticSettings>());
  }

  vyn_test::TempDir dir_;
  ozo::ref_ptr<ozo::HostObject<refhost::HostStorageSerializer>> serializer_ =
      ozo::MakeHostObject<refhost::HostStorageSerializer>(nullptr, nullptr, nullptr);
};

TEST_F(PersistentStorageTest, NodesAreAddedFoundRenamedCopiedAndRemoved) {
  auto storage = OpenStorage();
  ozo::ref_ptr<ozo::IStorageNode> node;
  ASSERT_EQ(storage->AddNode("send_checker_root", node.put()), ozo::rcOk);
  ozo::ref_ptr<ozo::IStorageNode> other;
  EXPECT_EQ(storage->AddNode("send_checker_root", other.put()), ozo::rcFound);
  EXPECT_EQ(other, nullptr);
  ASSERT_EQ(storage->AddNode("second node", other.put()), ozo::rcOk);
  StatisticSettings settings = refhost_test::VersionSettings(0);
  ASSERT_EQ(Write(node.get(), settings), ozo::rcOk);

  EXPECT_EQ(storage->HasNode("send_checker_root"), ozo::rcOk);
  EXPECT_EQ(storage->HasNode("none"), ozo::rcFalse);
  EXPECT_EQ(storage->GetNode("none", other.put()), ozo::rcNotFound);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(storage->RenameNode("send_checker_root", "second node"), ozo::rcFound);
  ASSERT_EQ(storage->RenameNode("send_checker_root", "renamed"), ozo::rcOk);
  ozo::types::string_t name;
  ASSERT_EQ(node->GetName(name), ozo::rcOk);  // the node object follows its node
  EXPECT_EQ(name, "renamed");
  ASSERT_EQ(storage->CopyNode("renamed", "copy"), ozo::rcOk);
  EXPECT_EQ(storage->CopyNode("none", "copy 2"), ozo::rcNotFound);
  uint32_t count = 0;
  ASSERT_EQ(storage->GetNodeCount(&count), ozo::rcOk);
  ASSERT_EQ(count, 3u);
  const char* order[] = {"renamed", "second node", "copy"};
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_EQ(storage->GetNodeName(i, name), ozo::rcOk);
    EXPECT_EQ(name, order[i]);
  }
  EXPECT_EQ(storage->GetNodeName(3, name), ozo::rcInvalidIndex);
  ASSERT_EQ(storage->GetNode("copy", other.put()), ozo::rcOk);
  StatisticSettings copied;
  ASSERT_EQ(Read(other.get(), copied), ozo::rcOk);
  EXPECT_EQ(copied, settings);

  ASSERT_EQ(storage->RemoveNode("renamed"), ozo::rcOk);
  EXPECT_EQ(storage->RemoveNode("renamed"), ozo::rcNotFound);
  EXPECT_EQ(Read(node.get(), copied), ozo::rcNotFound);  // its node is gone
  EXPECT_EQ(node->GetName(name), ozo::rcNotFound);
  ASSERT_EQ(storage->Clear(), ozo::rcOk);
  EXPECT_EQ(Read(other.get(), copied), ozo::rcNotFound);
  ASSERT_EQ(storage->GetNodeCount(&count), ozo::rcOk);
  EXPECT_EQ(count, 0u);

  std::string long_name(256, 'n');
  for (const char* bad : {"", "line\nbreak", "tab\tname", "\xFF\xFE", long_name.c_str()}) {
    EXPECT_EQ(storage->AddNode(bad, other.put()), ozo::rcInvalidArgument) << bad;
    EXPECT_EQ(storage->GetNode(bad, other.put()), ozo::rcInvalidArgument) << bad;
  }
  EXPECT_EQ(storage->AddNode(nullptr, other.put()), ozo::rcInvalidArgument);
  EXPECT_EQ(storage->AddNode(std::string(255, 'n').c_str(), other.put()), ozo::rcOk);
}

TEST_F(PersistentStorageTest, AFlushedDocumentIsReadBackByTheNextStorage) {
  StatisticSettings settings = refhost_test::VersionSettings(1);
  {
    auto storage = OpenStorage();
    EXPECT_EQ(storage->IsModified(), ozo::rcFalse);
    ozo::ref_ptr<ozo::IStorageNode> node;
    ASSERT_EQ(storage->AddNode("send_checker_root", node.put()), ozo::rcOk);
    ASSERT_EQ(Write(node.get(), settings), ozo::rcOk);
    ASSERT_EQ(storage->AddNode("Grüße", node.put()), ozo::rcOk);
    EXPECT_EQ(storage->IsModified(), ozo::rcOk);
    ASSERT_EQ(storage->Flush(), ozo::rcOk);
    EXPECT_EQ(storage->IsModified(), ozo::rcFalse);
    ozo::types::wstring_t path;
    ASSERT_EQ(storage->GetPath(path), ozo::rcOk);
    EXPECT_EQ(std::u16string_view(path), Path());
  }
  EXPECT_EQ(refhost_test::Xmllint(dir_.NarrowPath("pstorage.xml")), 0);
  // One element per line, not indented: the host's state is not laid out by depth.
  EXPECT_EQ(Text().rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<persistentStorage>\n"
                         "<node name=\"send_checker_root\">\n<StatisticSettings>",
                         0),
            0u);

  auto storage = OpenStorage();
  ozo::ref_ptr<ozo::IStorageNode> node;
  ASSERT_EQ(storage->GetNode("send_checker_root", node.put()), ozo::rcOk);
  StatisticSettings read;
  ASSERT_EQ(Read(node.get(), read), ozo::rcOk);
  EXPECT_EQ(read, settings);
  EXPECT_EQ(storage->HasNode("Grüße"), ozo::rcOk);
  EXPECT_EQ(storage->IsModified(), ozo::rcFalse);
  // Reading does not count as a change; writing does.
  ASSERT_EQ(Write(node.get(), read), ozo::rcOk);
  EXPECT_EQ(storage->IsModified(), ozo::rcOk);
}

TEST_F(PersistentStorageTest, AStorageWhoseFolderIsMissingStartsEmptyAndFlushCreatesIt) {
  std::u16string path = dir_.Path("data/root/pstorage.xml");
  auto storage = ozo::MakeHostObject<refhost::HostPersistentStorage>(path);
  ASSERT_EQ(storage->Open(), ozo::rcOk);
  EXPECT_EQ(storage->Revert(), ozo::rcOk);
  ozo::ref_ptr<ozo::IStorageNode> node;
  ASSERT_EQ(storage->AddNode("send_checker_root", node.put()), ozo::rcOk);
  ASSERT_EQ(storage->Flush(), ozo::rcOk);
  auto reopened = ozo::MakeHostObject<refhost::HostPersistentStorage>(path);
  ASSERT_EQ(reopened->Open(), ozo::rcOk);
  EXPECT_EQ(reopened->HasNode("send_checker_root"), ozo::rcOk);
}

TEST_F(PersistentStorageTest, RevertDropsTheChangesSinceTheLastFlush) {
  auto storage = OpenStorage();
  ozo::ref_ptr<ozo::IStorageNode> kept;
  ASSERT_EQ(storage->AddNode("kept", kept.put()), ozo::rcOk);
  ASSERT_EQ(storage->Flush(), ozo::rcOk);
  ozo::ref_ptr<ozo::IStorageNode> dropped;
  ASSERT_EQ(storage->AddNode("dropped", dropped.put()), ozo::rcOk);
  ASSERT_EQ(storage->RemoveNode("kept"), ozo::rcOk);
  ASSERT_EQ(storage->Revert(), ozo::rcOk);
  EXPECT_EQ(storage->HasNode("kept"), ozo::rcOk);
  EXPECT_EQ(storage->HasNode("dropped"), ozo::rcFalse);
  EXPECT_EQ(storage->IsModified(), ozo::rcFalse);
  ozo::types::string_t name;
  EXPECT_EQ(dropped->GetName(name), ozo::rcNotFound);
  EXPECT_EQ(kept->GetName(name), ozo::rcNotFound);  // views of the document before Revert
}

// A damaged document keeps the nodes that read whole before the damage, is written back without
// the damage at once, and every damaged copy is kept under a name of its own.
TEST_F(PersistentStorageTest, ADamagedDocumentKeepsTheNodesThatReadWholeAndEveryDamagedCopy) {
  const std::string damaged =
      "<persistentStorage><node name=\"a\"><x>1</x></node><node name=\"b\"><y/></node>"
      "<node name=\"c\"><z>cut her";
  auto tracer = ozo::MakeHostObject<vyn_test::RecordingTracer>();
  for (const char* copy : {"pstorage.xml.damaged", "pstorage.xml.damaged.2"}) {
    SCOPED_TRACE(copy);
    std::ofstream(dir_.NarrowPath("pstorage.xml")) << damaged;
    tracer->Clear();
    auto storage = ozo::MakeHostObject<refhost::HostPersistentStorage>(Path());
    ASSERT_EQ(storage->Open(ozo::ref_ptr<ozo::ITracer>(tracer.get())), ozo::rcFalse);
    EXPECT_EQ(storage->HasNode("a"), ozo::rcOk);
    EXPECT_EQ(storage->HasNode("b"), ozo::rcOk);
    EXPECT_EQ(storage->HasNode("c"), ozo::rcFalse);
    EXPECT_EQ(Text(copy), damaged);
    EXPECT_EQ(storage->IsModified(), ozo::rcFalse);  // written back at once
    std::vector<std::string> lines = tracer->Texts(300);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("HostPersistentStorage::Open: " + dir_.NarrowPath("pstorage.xml") +
                            " is damaged ("),
              std::string::npos)
        << lines[0];
    EXPECT_NE(
        lines[0].find("it is kept as " + dir_.NarrowPath(copy) + "; 2 of its nodes were read back"),
        std::string::npos)
        << lines[0];
  }
  EXPECT_EQ(Text("pstorage.xml.damaged"), damaged);  // the first copy survived the second damage
  EXPECT_EQ(OpenStorage()->HasNode("b"), ozo::rcOk);
}

// Nesting deeper than the XML storages allow is damage: the document is refused at load (a save
// of it would be huge), and only the node that holds it is lost.
TEST_F(PersistentStorageTest, ADeeplyNestedNodeIsRefusedAndItsNeighboursKept) {
  std::string deep;
  for (int i = 0; i < 30000; ++i) {
    deep += "<e>";
  }
  for (int i = 0; i < 30000; ++i) {
    deep += "</e>";
  }
  std::ofstream(dir_.NarrowPath("pstorage.xml"))
      << "<persistentStorage><node name=\"deep\">" << deep
      << "</node><node name=\"kept\"><x/></node></persistentStorage>";
  auto tracer = ozo::MakeHostObject<vyn_test::RecordingTracer>();
  auto storage = ozo::MakeHostObject<refhost::HostPersistentStorage>(Path());
  ASSERT_EQ(storage->Open(ozo::ref_ptr<ozo::ITracer>(tracer.get())), ozo::rcFalse);
  EXPECT_EQ(storage->HasNode("deep"), ozo::rcFalse);
  EXPECT_EQ(storage->HasNode("kept"), ozo::rcOk);
  EXPECT_TRUE(tracer->Contains("elements nest deeper than 100"));
  EXPECT_LT(Text().size(), 200u) << Text();
}

// A node that the salvage of a damaged document keeps must read whole when the document written
// back is opened again: a node is judged by its own attributes too, and by its depth in the
// document, not below itself.
TEST_F(PersistentStorageTest, WhatASalvageKeepsOpensUndamagedAgain) {
  auto chain = [](int elements) {
    std::string open;
    std::string close;
    for (int i = 0; i < elements; ++i) {
      open += "<e>";
      close += "</e>";
    }
    return open + close;
  };
  struct Case {
    const char* what;
    std::string node;
    bool kept;
  };
  // The document element is at depth 0 and a node at 1: its chain reaches depth 1 + elements.
  const Case cases[] = {
      {"a node that names its own attribute twice", "<node name=\"a\" name=\"a\">x</node>", false},
      {"a chain one element short of the limit", "<node name=\"a\">" + chain(98) + "</node>", true},
      {"a chain that reaches the limit", "<node name=\"a\">" + chain(99) + "</node>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir_.NarrowPath("pstorage.xml"), std::ios::trunc)
        << "<persistentStorage>" << c.node << "<node name=\"b\"><x/></node><node name=\"cut";
    auto storage = ozo::MakeHostObject<refhost::HostPersistentStorage>(Path());
    ASSERT_EQ(storage->Open(), ozo::rcFalse);
    EXPECT_EQ(storage->HasNode("a"), c.kept ? ozo::rcOk : ozo::rcFalse);
    auto again = ozo::MakeHostObject<refhost::HostPersistentStorage>(Path());
    ASSERT_EQ(again->Open(), ozo::rcOk) << Text();
    EXPECT_EQ(again->HasNode("a"), c.kept ? ozo::rcOk : ozo::rcFalse);
    EXPECT_EQ(again->HasNode("b"), ozo::rcOk);
  }
}

// A document too large to be read back is not written: the file keeps the former one and the
// storage stays modified, so that a later Flush writes the changes once they fit.
TEST_F(PersistentStorageTest, ADocumentTooLargeToReadBackIsNotWritten) {
  auto storage = OpenStorage();
  ozo::ref_ptr<ozo::IStorageNode> node;
  ASSERT_EQ(storage->AddNode("a", node.put()), ozo::rcOk);
  ASSERT_EQ(storage->Flush(), ozo::rcOk);
  const std::string flushed = Text();
  ASSERT_EQ(storage->AddNode("big", node.put()), ozo::rcOk);
  ozo::ref_ptr<refhost::IXmlNodeAccess> access;
  ASSERT_EQ(node->QueryInterface(refhost::IXmlNodeAccess::kId, access.put_void()), ozo::rcOk);
  const std::string text(ozo::kXmlStorageMaxDocument, 'x');
  ASSERT_EQ(access->Access(true,
                           [&](pugi::xml_node content) {
                             return content.text().set(text.c_str()) ? ozo::rcOk
                                                                     : ozo::rcOutOfMemory;
                           }),
            ozo::rcOk);
  EXPECT_EQ(storage->Flush(), ozo::rcInvalidSize);
  EXPECT_EQ(Text(), flushed);
  EXPECT_EQ(storage->IsModified(), ozo::rcOk);
  ASSERT_EQ(storage->RemoveNode("big"), ozo::rcOk);
  ASSERT_EQ(storage->Flush(), ozo::rcOk);
  EXPECT_EQ(OpenStorage()->HasNode("a"), ozo::rcOk);
}

// Of two nodes of one name the first is served; the counters' save (a new node renamed over the
// old one) must keep serving the node it wrote, at every later start.
TEST_F(PersistentStorageTest, ASavedNodeIsServedAgainAfterEveryReopenBesideADuplicate) {
  std::ofstream(dir_.NarrowPath("pstorage.xml"))
      << "<persistentStorage><node name=\"a\"><StatisticSettings/></node>"
         "<node name=\"a\"><Old/></node></persistentStorage>";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto storage = OpenStorage();
    ozo::ref_ptr<ozo::IStorageNode> node;
    ASSERT_EQ(storage->GetNode("a", node.put()), ozo::rcOk);
    ozo::types::string_t record;
    ASSERT_EQ(serializer_->GetRecordName(node.get(), record), ozo::rcOk);
    EXPECT_EQ(std::string_view(record), "StatisticSettings");
    StatisticSettings settings = refhost_test::VersionSettings(round);
    ASSERT_EQ(storage->AddNode("a.new", node.put()), ozo::rcOk);
    ASSERT_EQ(Write(node.get(), settings), ozo::rcOk);
    ASSERT_EQ(storage->Flush(), ozo::rcOk);
    ASSERT_EQ(storage->RemoveNode("a"), ozo::rcOk);
    ASSERT_EQ(storage->RenameNode("a.new", "a"), ozo::rcOk);
    ASSERT_EQ(storage->Flush(), ozo::rcOk);
  }
  EXPECT_NE(Text().find("<Old />"), std::string::npos);  // the duplicate is kept as it was
}

TEST_F(PersistentStorageTest, ADamagedDocumentIsSetAsideAndWhatIsUnknownIsKept) {
  std::ofstream(dir_.NarrowPath("pstorage.xml")) << "<persistentStorage><node name=\"a\">";
  auto storage = OpenStorage(ozo::rcFalse);
  uint32_t count = 1;
  ASSERT_EQ(storage->GetNodeCount(&count), ozo::rcOk);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Text("pstorage.xml.damaged"), "<persistentStorage><node name=\"a\">");
  std::ofstream(dir_.NarrowPath("pstorage.xml")) << "<other/>";
  OpenStorage(ozo::rcFalse);

  // Elements that are not nodes, and a second node of one name, survive a flush untouched.
  std::ofstream(dir_.NarrowPath("pstorage.xml"))
      << "<persistentStorage><future version=\"2\"/><node name=\"a\"><x/></node>"
         "<node name=\"a\"><y/></node></persistentStorage>";
  storage = OpenStorage();
  ASSERT_EQ(storage->GetNodeCount(&count), ozo::rcOk);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(storage->Flush(), ozo::rcOk);
  std::string text = Text();
  EXPECT_NE(text.find("<future version=\"2\" />"), std::string::npos) << text;
  EXPECT_NE(text.find("<y />"), std::string::npos) << text;
}

// Runs the flushing child, kills it after `flushes` flushes have begun and a further pause of
// `spin`, and waits for it.
void KillFlushingChild(const std::string& path, int flushes, std::chrono::microseconds spin) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  std::string program = VYNHOST_FLUSH_CHILD;
  std::string argument = path;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  for (int seen = 0; seen < flushes;) {
    char byte = 0;
    ssize_t got = read(pipe_ends[0], &byte, 1);
    if (got <= 0) {
      break;  // the child ended early: its status fails the test below
    }
    ++seen;
  }
  // Busy-wait rather than sleep: the point of the kill is what is measured, not a hand-off.
  auto until = std::chrono::steady_clock::now() + spin;
  while (std::chrono::steady_clock::now() < until) {
  }
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(pipe_ends[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

TEST_F(PersistentStorageTest, AFlushKilledAtAnyPointLeavesTheOldOrTheNewDocument) {
  StatisticSettings versions[2] = {refhost_test::VersionSettings(0),
                                   refhost_test::VersionSettings(1)};
  {
    auto storage = OpenStorage();
    ozo::ref_ptr<ozo::IStorageNode> node;
    ASSERT_EQ(storage->AddNode(refhost_test::kFlushNode, node.put()), ozo::rcOk);
    ASSERT_EQ(Write(node.get(), versions[1]), ozo::rcOk);
    ASSERT_EQ(storage->Flush(), ozo::rcOk);
  }
  int seen[2] = {0, 0};
  constexpr int kKills = 60;
  for (int kill_index = 0; kill_index < kKills; ++kill_index) {
    KillFlushingChild(dir_.NarrowPath("pstorage.xml"), 1 + kill_index % 3,
                      std::chrono::microseconds(kill_index * 97 % 3000));
    auto storage = OpenStorage();
    ozo::ref_ptr<ozo::IStorageNode> node;
    ASSERT_EQ(storage->GetNode(refhost_test::kFlushNode, node.put()), ozo::rcOk) << kill_index;
    StatisticSettings read;
    ASSERT_EQ(Read(node.get(), read), ozo::rcOk) << kill_index;
    bool old_or_new = read == versions[0] || read == versions[1];
    ASSERT_TRUE(old_or_new) << kill_index << ": " << read.items.size() << " items";
    ++seen[read == versions[0] ? 0 : 1];
  }
  // Both versions were seen, so kills landed before and after renames.
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  EXPECT_EQ(refhost_test::Xmllint(dir_.NarrowPath("pstorage.xml")), 0);
  // The temporaries of the killed writers are removed by the next flush.
  ASSERT_EQ(OpenStorage()->Flush(), ozo::rcOk);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

}  // namespace

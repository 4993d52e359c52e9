/*
 * Checks the settings mapping with a table: each row pairs a host configuration and an embedded
 * endpoint with the full client configuration expected, and one loop compares the six fields. The
 * rows cover both sources of the service and the case where neither names one.
 */
#include "vynhost/client_config.h"

#include <gtest/gtest.h>

#include <string>

namespace vynhost {
namespace {

const EmbeddedEndpoint kEmbedded{"http://127.0.0.1:4711", "/tmp/embedded.pem", 1};

TEST(ClientConfigTest, EverySettingOfTheCloudClientComesFromTheHostSettings) {
  struct Case {
    const char* what;
    refhost::HostConfig config;
    EmbeddedEndpoint embedded;
    cloud::CloudClientConfig expected;
  };
  refhost::HostConfig defaults;
  refhost::HostConfig remote;
  remote.service_url = "http://127.0.0.1:9000/vyn";
  remote.public_key_path = "/etc/vyn/service.pem";
  remote.public_key_id = 42;
  refhost::HostConfig refusing;
  refusing.member = false;
  refusing.permitted = false;
  refusing.status_ok = false;
  // Sets only the URL, so its row shows that the key path and id stay empty and 0 instead of
  // falling back to those of kEmbedded.
  refhost::HostConfig keyless_remote;
  keyless_remote.service_url = "http://127.0.0.1:9000";

  // Takes all six values as arguments, so an expected configuration never rests on a default of
  // CloudClientConfig.
  auto client = [](std::string url, std::string key, uint32_t id, bool member, bool permitted,
                   bool status_ok) {
    cloud::CloudClientConfig c;
    c.base_url = std::move(url);
    c.public_key_path = std::move(key);
    c.public_key_id = id;
    c.member = member;
    c.permitted = permitted;
    c.status_ok = status_ok;
    return c;
  };
  const Case cases[] = {
      {"defaults reach the embedded service", defaults, kEmbedded,
       client("http://127.0.0.1:4711", "/tmp/embedded.pem", 1, true, true, true)},
      {"service_url and its key win over the embedded service", remote, kEmbedded,
       client("http://127.0.0.1:9000/vyn", "/etc/vyn/service.pem", 42, true, true, true)},
      {"a service without a key gets no key", keyless_remote, kEmbedded,
       client("http://127.0.0.1:9000", "", 0, true, true, true)},
      {"the check answers are the settings'", refusing, kEmbedded,
       client("http://127.0.0.1:4711", "/tmp/embedded.pem", 1, false, false, false)},
      {"without service_url or an embedded service no URL",
       refusing,
       {},
       client("", "", 0, false, false, false)},
  };
  // EXPECT rather than ASSERT lets one run report every differing field of a row and still go on
  // to the next rows.
  for (const Case& c : cases) {
    // Adds the row's description to a failure, since all rows fail on the same source lines.
    SCOPED_TRACE(c.what);
    cloud::CloudClientConfig got = CloudClientConfigOf(c.config, c.embedded);
    EXPECT_EQ(got.base_url, c.expected.base_url);
    EXPECT_EQ(got.public_key_path, c.expected.public_key_path);
    EXPECT_EQ(got.public_key_id, c.expected.public_key_id);
    EXPECT_EQ(got.member, c.expected.member);
    EXPECT_EQ(got.permitted, c.expected.permitted);
    EXPECT_EQ(got.status_ok, c.expected.status_ok);
  }
}

}  // namespace
}  // namespace vynhost

/*
 * Tests the loading of the host configuration with a settings file in a temporary folder and a
 * made-up process environment, so that the real environment plays no part. The fixture writes the
 * file, answers environment lookups from a map and turns a loading error into its text. The tests
 * go from defaults through file and environment precedence to long tables of refused values, then
 * single overrides and the peer rules. Errors are matched by fragments that name the origin, the
 * key and the reason.
 */
#include "refhost/config/host_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "tests/support/common/temp_dir.h"

namespace refhost {
namespace {

class HostConfigTest : public ::testing::Test {
 protected:
  // Writes `text` as the settings file and returns its path.
  std::string Settings(const std::string& text) {
    // The name is fixed, so each call replaces the file of the call before, and a path returned
    // earlier then leads to the new text.
    std::string path = dir_.NarrowPath("host.conf");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before its path is handed out. Binary mode keeps "\r\n" as the test wrote it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // A process environment made of `variables_`.
  EnvironmentLookup Environment() {
    // Looks into the map at each call, so changes to `variables_` count even for a lookup made
    // earlier; it holds `this` and must not outlive the test.
    return [this](const std::string& name) -> std::optional<std::string> {
      auto value = variables_.find(name);
      if (value == variables_.end()) {
        // No value means unset, while an empty string means set to nothing; the loader treats the
        // two differently.
        return std::nullopt;
      }
      return value->second;
    };
  }
  // The message of the HostConfigError that loading raises, or "" when it loads.
  std::string ErrorOf(const std::string& path) {
    try {
      LoadHostConfig(path, Environment());
    } catch (const HostConfigError& e) {
      // Other exception types are let through and fail the test, so a parser's untranslated error
      // would be noticed.
      return e.what();
    }
    return "";
  }

  vyn_test::TempDir dir_;
  // HOME gives data_root its default; a load with neither it, XDG_DATA_HOME nor a configured
  // data_root fails.
  std::map<std::string, std::string> variables_{{"HOME", "/home/tester"}};
};

TEST_F(HostConfigTest, DefaultsWithoutFileOrOverrides) {
  // The empty path, with VYNHOST_CONFIG absent from the map, means that no file is read at all.
  HostConfig config = LoadHostConfig({}, Environment());
  EXPECT_EQ(config.data_root, "/home/tester/.local/share/vynhost");
  EXPECT_EQ(config.data_folder, "/home/tester/.local/share/vynhost/data");
  EXPECT_EQ(config.trusted_keys_folder, "/home/tester/.local/share/vynhost/trusted_keys");
  EXPECT_EQ(config.catalog_folder, "/home/tester/.local/share/vynhost/catalogs");
  EXPECT_EQ(config.trace_level, 300);
  EXPECT_EQ(config.trace_file, "");
  EXPECT_EQ(config.service_url, "");
  EXPECT_EQ(config.public_key_path, "");
  EXPECT_EQ(config.public_key_id, 0u);
  EXPECT_EQ(config.storage_pass_period, 3600u);
  EXPECT_TRUE(config.member && config.permitted && config.status_ok &&
              config.execution_mode_allows_sending);
  // DataRoot and Data do not appear here: they are added when EnvironmentVariables is called.
  EXPECT_TRUE(config.variables.empty());

  // HOME is still set, so this also shows which of the two is asked first.
  variables_["XDG_DATA_HOME"] = "/xdg/data";
  EXPECT_EQ(LoadHostConfig({}, Environment()).data_root, "/xdg/data/vynhost");
  // With both variables gone there is no folder to fall back on, and loading must fail instead of
  // choosing one.
  variables_.clear();
  EXPECT_NE(ErrorOf({}).find("data_root: not set"), std::string::npos);
}

TEST_F(HostConfigTest, SettingsFileIsReadAndTheEnvironmentOverridesIt) {
  // Mixes what the reader has to cope with: a byte order mark before a comment, both kinds of line
  // ending, an empty line, blanks around keys and values, trailing slashes, several spellings of
  // "no", a value with '=' inside and an empty value.
  std::string path = Settings(
      "\xEF\xBB\xBF# reference host\r\n"
      "\r\n"
      "data_root = /srv/vyn//\r\n"
      "trusted_keys_folder = /etc/vyn/keys/\n"
      "catalog_folder = /etc/vyn/catalogs\n"
      "  trace_level=700  \n"
      "trace_file = /var/log/vyn.log\n"
      "service_url = http://127.0.0.1:8080/api\n"
      "public_key_path = /etc/vyn/service.pem\n"
      "public_key_id = 0x2a\n"
      "member = no\n"
      "permitted = Off\n"
      "status_ok = 0\n"
      "sending_allowed = FALSE\n"
      "storage_pass_period = 0\n"
      "var.PCID = machine 7 = x\n"
      "var.VynHlpFileName =\n");
  HostConfig config = LoadHostConfig(path, Environment());
  EXPECT_EQ(config.data_root, "/srv/vyn");
  // The file gives no data_folder, so it is derived from the data_root whose trailing slashes are
  // already gone.
  EXPECT_EQ(config.data_folder, "/srv/vyn/data");
  EXPECT_EQ(config.trusted_keys_folder, "/etc/vyn/keys");
  EXPECT_EQ(config.catalog_folder, "/etc/vyn/catalogs");
  EXPECT_EQ(config.trace_level, 700);
  EXPECT_EQ(config.trace_file, "/var/log/vyn.log");
  EXPECT_EQ(config.service_url, "http://127.0.0.1:8080/api");
  EXPECT_EQ(config.public_key_path, "/etc/vyn/service.pem");
  // Hexadecimal 2a is 2 * 16 + 10.
  EXPECT_EQ(config.public_key_id, 42u);
  EXPECT_FALSE(config.member || config.permitted || config.status_ok ||
               config.execution_mode_allows_sending);
  EXPECT_EQ(config.storage_pass_period, 0u);
  // The first value keeps its second '=', and the empty one is stored as a variable rather than
  // left out.
  EXPECT_EQ(config.variables, (std::map<std::string, std::string>{{"PCID", "machine 7 = x"},
                                                                  {"VynHlpFileName", ""}}));
  EXPECT_EQ(config.EnvironmentVariables().at("DataRoot"), "/srv/vyn");
  EXPECT_EQ(config.EnvironmentVariables().at("Data"), "/srv/vyn/data");
  EXPECT_EQ(config.LockFolder(), "/srv/vyn/locks");

  // Replaces the whole map, HOME included, which is fine because data_root is given. The same file
  // is loaded again, and the switches and numbers here differ from its values, so each one shows
  // that the environment wins.
  variables_ = {{"VYNHOST_DATA_ROOT", "/env/root"},
                {"VYNHOST_DATA_FOLDER", "/env/data"},
                {"VYNHOST_TRUSTED_KEYS_FOLDER", "/env/keys"},
                {"VYNHOST_CATALOG_FOLDER", "/env/catalogs"},
                {"VYNHOST_TRACE_LEVEL", "0"},
                {"VYNHOST_TRACE_FILE", ""},
                {"VYNHOST_SERVICE_URL", "http://vyn.example:8080"},
                {"VYNHOST_PUBLIC_KEY_PATH", "/env/key.pem"},
                {"VYNHOST_PUBLIC_KEY_ID", "7"},
                {"VYNHOST_MEMBER", "yes"},
                {"VYNHOST_PERMITTED", "on"},
                {"VYNHOST_STATUS_OK", "1"},
                {"VYNHOST_SENDING_ALLOWED", "true"},
                {"VYNHOST_STORAGE_PASS_PERIOD", "86400"},
                {"VYNHOST_CONFIG", "/not/read/because/a/path/is/given"}};
  config = LoadHostConfig(path, Environment());
  EXPECT_EQ(config.data_root, "/env/root");
  // No longer inside data_root, since a folder that was set is not derived.
  EXPECT_EQ(config.data_folder, "/env/data");
  EXPECT_EQ(config.trusted_keys_folder, "/env/keys");
  EXPECT_EQ(config.catalog_folder, "/env/catalogs");
  EXPECT_EQ(config.trace_level, 0);
  // The empty variable removes the path that the file had set.
  EXPECT_EQ(config.trace_file, "");
  EXPECT_EQ(config.service_url, "http://vyn.example:8080");
  EXPECT_EQ(config.public_key_path, "/env/key.pem");
  EXPECT_EQ(config.public_key_id, 7u);
  EXPECT_TRUE(config.member && config.permitted && config.status_ok &&
              config.execution_mode_allows_sending);
  EXPECT_EQ(config.storage_pass_period, 86400u);
  EXPECT_EQ(config.variables.at("PCID"), "machine 7 = x") << "the file's variables stay";
}

TEST_F(HostConfigTest, VynhostConfigNamesTheFileWhenNoPathIsGiven) {
  // The argument is evaluated before the load, so the file exists by the time the variable is
  // read.
  variables_["VYNHOST_CONFIG"] = Settings("data_root = /from/named/file\n");
  EXPECT_EQ(LoadHostConfig({}, Environment()).data_root, "/from/named/file");
}

TEST_F(HostConfigTest, BadSettingsAreRefusedWithTheKeyAndWhereItCameFrom) {
  struct Case {
    std::string file;
    std::string expected;
  };
  // Several entries sit one step past a limit: 1000 after 999 for the trace level, 86401 after
  // 86400 seconds, 4294967296 (2 to the 32nd) for a rule number and 18446744073709551616 (2 to the
  // 64th) for a size. They show that such numbers are refused, not wrapped or clamped.
  const Case cases[] = {
      {"colour = blue\n", "line 1: unknown key \"colour\""},
      {"# fine\ndata_root /x\n", "line 2: expected \"key = value\", got \"data_root /x\""},
      {" = value\n", "line 1: expected \"key = value\""},
      {"trace_level = 300\n\ntrace_level = 700\n",
       "line 3: trace_level: set twice (first on line 1)"},
      {"trace_level = loud\n", "trace_level: must be an integer from 0 to 999, got \"loud\""},
      {"trace_level = 1000\n", "trace_level: must be an integer from 0 to 999, got \"1000\""},
      {"trace_level = -1\n", "trace_level: must be an integer from 0 to 999"},
      {"trace_level = 7x\n", "trace_level: must be an integer"},
      {"data_root = relative/path\n", "data_root: must be an absolute path, got \"relative/path\""},
      {"data_root =\n", "data_root: must be an absolute path, got \"\""},
      {"data_folder = ./data\n", "data_folder: must be an absolute path"},
      {"catalog_folder = catalogs\n", "catalog_folder: must be an absolute path"},
      {"trace_file = trace.log\n", "trace_file: must be an absolute path"},
      {"member = maybe\n", "member: must be one of true/false, yes/no, on/off, 1/0, got \"maybe\""},
      {"service_url = ftp://host\n",
       "service_url: cloud client base URL \"ftp://host\": must start"},
      {"service_url = https://vyn.example/\n",
       "service_url: cloud client base URL \"https://vyn.example/\": https:// is not supported: "
       "the "
       "reference cloud client speaks plain HTTP only (no TLS)"},
      {"service_url = http://\n", "service_url: cloud client base URL \"http://\": missing"},
      {"service_url = http://host:0\n",
       "service_url: cloud client base URL \"http://host:0\": port"},
      {"service_url = http://host:70000/x\n", "service_url: cloud client base URL"},
      {"service_url = http://a b/\n", "service_url: cloud client base URL \"http://a b/\""},
      {"public_key_path = key.pem\n", "public_key_path: must be an absolute path"},
      {"public_key_id = 0x1ffffffff\n", "public_key_id: must be a number from 0 to 4294967295"},
      {"public_key_id = 0x\n", "public_key_id: must be a number"},
      {"public_key_id = -1\n", "public_key_id: must be a number"},
      {"storage_pass_period = 86401\n",
       "storage_pass_period: must be a number of seconds from 0 (on demand only) to 86400, got "
       "\"86401\""},
      {"storage_pass_period = -5\n", "storage_pass_period: must be a number of seconds"},
      {"storage_pass_period = 1h\n", "storage_pass_period: must be a number of seconds"},
      {"storage_pass_period =\n", "storage_pass_period: must be a number of seconds"},
      {"var.Data = /x\n", "var.Data: is set by data_folder"},
      {"var.DataRoot = /x\n", "var.DataRoot: is set by data_root"},
      {"var.% = x\n", "var.%: a variable name must be non-empty and contain neither"},
      {"var. = x\n", "var.: a variable name must be non-empty"},
      {"var.PCID = \xC3\x28\n", "var.PCID: is not valid UTF-8 text"},
      {"p2p_default = skip\n",
       "p2p_default: the verdict must be proceed, hold or drop, got \"skip\""},
      {"p2p_default = Drop\n", "p2p_default: the verdict must be proceed, hold or drop"},
      {"p2p_rule.1 =\n", "p2p_rule.1: the verdict must be proceed, hold or drop, got \"\""},
      {"p2p_rule.1 = name=*.tmp\n",
       "p2p_rule.1: the verdict must be proceed, hold or drop, got \"name=*.tmp\""},
      {"p2p_rule.2 = drop *.tmp\n",
       "p2p_rule.2: expected a condition \"name=value\" after the verdict, got \"*.tmp\""},
      {"p2p_rule.3 = drop colour=red\n", "p2p_rule.3: unknown condition \"colour\""},
      {"p2p_rule.4 = drop name=\n", "p2p_rule.4: name must be a non-empty pattern"},
      {"p2p_rule.5 = drop name=a name=b\n", "p2p_rule.5: name is given twice"},
      {"p2p_rule.6 = drop min_size=1k\n",
       "p2p_rule.6: min_size must be a number of bytes from 0 to 18446744073709551615, got "
       "\"1k\""},
      {"p2p_rule.6 = drop max_size=-1\n", "p2p_rule.6: max_size must be a number of bytes"},
      {"p2p_rule.6 = drop max_size=18446744073709551616\n",
       "p2p_rule.6: max_size must be a number of bytes"},
      {"p2p_rule.7 = hold min_size=10 max_size=9\n",
       "p2p_rule.7: min_size 10 is greater than max_size 9"},
      {"p2p_rule.8 = hold confirmation=true\n",
       "p2p_rule.8: confirmation must be yes or no, got \"true\""},
      {"p2p_rule.8 = hold in_cache=\n", "p2p_rule.8: in_cache must be yes or no, got \"\""},
      {"p2p_rule.x = drop\n", "p2p_rule.x: the rule number must be a decimal number"},
      {"p2p_rule. = drop\n", "p2p_rule.: the rule number must be a decimal number"},
      {"p2p_rule.01 = drop\n",
       "p2p_rule.01: the rule number must be a decimal number from 0 "
       "to 4294967295 without leading zeros"},
      {"p2p_rule.4294967296 = drop\n", "p2p_rule.4294967296: the rule number must be"},
      {"p2p_rule.-1 = drop\n", "p2p_rule.-1: the rule number must be"},
      {"p2p_rule.1 = drop\np2p_rule.1 = hold\n", "line 2: p2p_rule.1: set twice (first on line 1)"},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file and stands alone, so its line numbers start at 1 again.
    std::string path = Settings(c.file);
    std::string error = ErrorOf(path);
    // Checked apart from the reason, so that each message is known to name the file, whatever went
    // wrong.
    EXPECT_NE(error.find("settings file " + path), std::string::npos) << c.file << " -> " << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.file << " -> " << error;
  }
}

TEST_F(HostConfigTest, BadOverridesAreRefusedWithTheVariableAndTheKey) {
  // One bad value for each variable in the table but VYNHOST_CATALOG_FOLDER. The empty ones
  // matter: a folder and a switch refuse an empty value, though other keys accept it.
  const std::pair<std::string, std::string> cases[] = {
      {"VYNHOST_TRACE_LEVEL", "high"},
      {"VYNHOST_DATA_ROOT", "data"},
      {"VYNHOST_DATA_FOLDER", ""},
      {"VYNHOST_TRACE_FILE", "x.log"},
      {"VYNHOST_SERVICE_URL", "127.0.0.1"},
      {"VYNHOST_MEMBER", "2"},
      {"VYNHOST_PERMITTED", ""},
      {"VYNHOST_STATUS_OK", "y"},
      {"VYNHOST_SENDING_ALLOWED", "nope"},
      {"VYNHOST_PUBLIC_KEY_PATH", "relative.pem"},
      {"VYNHOST_PUBLIC_KEY_ID", "seven"},
      {"VYNHOST_P2P_DEFAULT", "maybe"},
      {"VYNHOST_STORAGE_PASS_PERIOD", "soon"},
  };
  for (const auto& [name, value] : cases) {
    // Built anew for each case, so that the bad value of an earlier case cannot be the one
    // reported.
    variables_ = {{"HOME", "/home/tester"}, {name, value}};
    std::string error = ErrorOf({});
    EXPECT_NE(error.find("environment variable " + name + ": "), std::string::npos)
        << name << " -> " << error;
    // The refused value is quoted in each of these messages; an empty one appears as a bare pair
    // of quotes.
    EXPECT_NE(error.find("\"" + value + "\""), std::string::npos) << name << " -> " << error;
  }
}

TEST_F(HostConfigTest, APublicKeyNeedsAServiceUrlAndAKeyIdNeedsAKey) {
  // Neither the file nor the environment gives a service URL at this point, so the key path has no
  // service to belong to.
  std::string error = ErrorOf(Settings("public_key_path = /etc/vyn/service.pem\n"));
  EXPECT_NE(error.find("public_key_path: is set while service_url is empty"), std::string::npos)
      << error;
  // From here the URL comes from the environment and the key path from the file, so the pair is
  // accepted only if it is checked after both have been read.
  variables_["VYNHOST_SERVICE_URL"] = "http://127.0.0.1:9000";
  EXPECT_EQ(ErrorOf(Settings("public_key_path = /etc/vyn/service.pem\n")), "");
  // The new file no longer holds a key path and the URL stays set, which leaves the lone id as the
  // one thing to complain about.
  error = ErrorOf(Settings("public_key_id = 3\n"));
  EXPECT_NE(error.find("public_key_id: is set while public_key_path is empty"), std::string::npos)
      << error;
}

TEST_F(HostConfigTest, OverridesAreCheckedLikeSettingsAndLeaveABadOneOut) {
  HostConfig config = LoadHostConfig({}, Environment());
  // The URL goes first, because each override is checked as a complete configuration and the key
  // path alone would be refused.
  OverrideHostSetting(config, "service_url", "http://127.0.0.1:9000/vyn", "option --service-url");
  OverrideHostSetting(config, "public_key_path", "/k.pem", "option --public-key");
  OverrideHostSetting(config, "member", "no", "option --member");
  EXPECT_EQ(config.service_url, "http://127.0.0.1:9000/vyn");
  EXPECT_EQ(config.public_key_path, "/k.pem");
  EXPECT_FALSE(config.member);

  struct Case {
    std::string key;
    std::string value;
    std::string expected;
  };
  // The empty service_url is a valid value by itself. It fails because the configuration already
  // has a public key path, and that message comes from the check of the combination, which knows
  // no origin; so this fragment lacks "option X".
  const Case cases[] = {
      {"service_url", "https://127.0.0.1/",
       "option X: service_url: cloud client base URL \"https://127.0.0.1/\": https:// is not "
       "supported"},
      {"service_url", "", "public_key_path: is set while service_url is empty"},
      {"member", "perhaps", "option X: member: must be one of true/false"},
      {"colour", "blue", "option X: unknown key \"colour\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    // The same configuration serves all the cases, so a change that slipped through in one would
    // also spoil those after it.
    HostConfig before = config;
    try {
      OverrideHostSetting(config, c.key, c.value, "option X");
      // Reached when nothing was thrown. ADD_FAILURE records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << "accepted";
    } catch (const HostConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
    // These are the fields that the refused overrides aimed at; the unknown key has no field to
    // compare.
    EXPECT_EQ(config.service_url, before.service_url);
    EXPECT_EQ(config.member, before.member);
  }
}

TEST_F(HostConfigTest, P2PRulesAreReadByNumberAndTheDefaultHasAnOverride) {
  EXPECT_TRUE(LoadHostConfig({}, Environment()).p2p.rules.empty());
  EXPECT_EQ(LoadHostConfig({}, Environment()).p2p.default_verdict, P2PVerdict::kProceed);

  // The numbers are out of order and include both ends of the range, 0 and 4294967295. Rule 0
  // gives each condition once, separated by uneven blanks and a tab, and its sizes are the two
  // ends of a 64-bit number.
  std::string path = Settings(
      "p2p_rule.20 = hold\n"
      "p2p_rule.0 =  drop \t name=*.t?p   min_size=0 max_size=18446744073709551615 "
      "confirmation=yes in_cache=no\n"
      "p2p_rule.4294967295 = proceed name=caf\xC3\xA9*\n"
      "p2p_default = hold\n");
  HostConfig config = LoadHostConfig(path, Environment());
  // Counted first and with ASSERT, since the lookups that follow throw when a rule is absent.
  ASSERT_EQ(config.p2p.rules.size(), 3u);
  const P2PSendRule& all = config.p2p.rules.at(0);
  EXPECT_EQ(all.verdict, P2PVerdict::kDrop);
  EXPECT_EQ(all.name, std::u16string(u"*.t?p"));
  EXPECT_EQ(all.min_size, 0u);
  // 18446744073709551615 is 2 to the 64th less 1, the largest size that is accepted.
  EXPECT_EQ(all.max_size, UINT64_MAX);
  EXPECT_EQ(all.confirmation, true);
  EXPECT_EQ(all.in_cache, false);
  const P2PSendRule& bare = config.p2p.rules.at(20);
  EXPECT_EQ(bare.verdict, P2PVerdict::kHold);
  // A rule made of a verdict alone sets no condition.
  EXPECT_FALSE(bare.name || bare.min_size || bare.max_size || bare.confirmation || bare.in_cache);
  // The bytes C3 A9 in the file are UTF-8 for U+00E9, which shows that the pattern is decoded and
  // not widened byte by byte.
  EXPECT_EQ(config.p2p.rules.at(4294967295u).name, std::u16string(u"caf\u00E9*"));
  EXPECT_EQ(config.p2p.default_verdict, P2PVerdict::kHold);

  // The file says hold, so drop can come only from the environment.
  variables_["VYNHOST_P2P_DEFAULT"] = "drop";
  EXPECT_EQ(LoadHostConfig(path, Environment()).p2p.default_verdict, P2PVerdict::kDrop);

  // In a file a second p2p_rule.20 would be refused as set twice; an override replaces the whole
  // rule instead.
  OverrideHostSetting(config, "p2p_rule.20", "proceed in_cache=yes", "option X");
  EXPECT_EQ(config.p2p.rules.at(20).verdict, P2PVerdict::kProceed);
  EXPECT_EQ(config.p2p.rules.at(20).in_cache, true);
  try {
    // The verdict does not parse, so the exception leaves before the changed copy is moved into
    // `config`.
    OverrideHostSetting(config, "p2p_rule.20", "stop", "option X");
    ADD_FAILURE() << "accepted";
  } catch (const HostConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("option X: p2p_rule.20: the verdict must be"),
              std::string::npos)
        << e.what();
  }
  // Still the rule of the first override, not the one from the file.
  EXPECT_EQ(config.p2p.rules.at(20).verdict, P2PVerdict::kProceed) << "a bad rule changes nothing";
}

TEST_F(HostConfigTest, MissingSettingsFileIsAnError) {
  std::string missing = dir_.NarrowPath("absent.conf");
  // A file that was named must exist; this differs from naming none, which loads the defaults.
  EXPECT_NE(ErrorOf(missing).find("settings file " + missing + ": cannot be read"),
            std::string::npos);
  // A folder may fail when it is opened or later when it is read, depending on the library, so
  // only the start that both messages share is checked.
  EXPECT_NE(ErrorOf(dir_.path()).find("settings file " + dir_.path()), std::string::npos)
      << "a folder is not a settings file";
}

}  // namespace
}  // namespace refhost

// Whole runs on a company network: a proxy that asks for credentials, a
// private certificate authority, short outages, error answers and a server
// that never stops sending. Each scenario is one row: what the server does,
// the environment the package runs in, and what the user sees.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/nginx_server.h"
#include "tests/proxy_server.h"
#include "tests/runs/run_fixture.h"
#include "tests/run_helpers.h"
#include "tests/script_server.h"
#include "tests/squid_proxy.h"
#include "tests/test_util.h"

namespace {

const char kFailedFrom[] = "Failed to download the TVE Installer from ";
const char kFailed[] = "\nInstallation failed.\n";
const char* const kCaVariables[] = {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"};

enum class Server { kScripted, kTls };

struct Scenario {
  std::string name;
  Server server;
  /// The scripted server's answers to the HEAD and to the GET, in turn.
  std::vector<ScriptedResponse> head{};
  std::vector<ScriptedResponse> get{};
  /// Set for the run; in the values, CA stands for the test authority's
  /// file, CADIR for a hashed directory of it, PROXY for a squid's host and
  /// port, OLDCURL for the stand-in for libcurl 7.29.0's directory.
  std::map<std::string, std::string> env{};
  /// The agent URL's host is "localhost" instead of 127.0.0.1.
  bool byName = false;
  /// Empty: the run succeeds, silently, and the agent runs. Else what
  /// follows the agent URL in the one message; "CERTIFICATE" stands for the
  /// message of a certificate that did not verify; TARGET for the agent URL's
  /// host and port.
  std::string message{};
  /// The scripted server's log, when it matters.
  std::vector<std::string> requests{};
};

class NetworkRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    ASSERT_TRUE(script_.started());
    makeAgentZip(tmp_ / "agent.zip", probeAgentScript(tmp_ / "argv"));
    writeFile(www() + "/agent", readFile(tmp_ / "agent.zip"));
    pack({tmp_ / "setup.run", {{"a.txt", "a\n"}}, "", ""});
  }

  // Runs the package against url with env, from a clean HOME, every variable
  // that names a proxy or certificate authorities unset unless env sets it.
  ProcessResult run(const std::string& url, const std::map<std::string, std::string>& env) {
    shellOrDie("rm -rf " + home() + " " + (tmp_ / "argv") + " && mkdir " + home());
    Command command = runCommand(tmp_ / "setup.run");
    for (const auto& [name, value] : env) command.setEnv[name] = value;
    command.setEnv["KV_INTERNAL_INSTALL_AGENT_URL"] = url;
    for (const std::string& name : kProxyVariables)
      if (env.count(name) == 0) command.unsetEnv.push_back(name);
    for (const char* name : kCaVariables)
      if (env.count(name) == 0) command.unsetEnv.push_back(name);
    return runProcess(command);
  }

  ScriptServer script_;
};

// The text with each name, in turn, replaced by its value.
std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& names) {
  for (const auto& [name, value] : names)
    for (size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += value.size())
      text.replace(at, name.size(), value);
  return text;
}

}  // namespace

TEST_F(NetworkRunTest, CompanyNetworkScenarios) {
  const TestCa ca = makeTestCa(tmp_ / "ca");
  shellOrDie("mkdir " + (tmp_ / "ca-dir") + " && cp " + ca.caFile + " " + (tmp_ / "ca-dir") +
             " && openssl rehash " + (tmp_ / "ca-dir"));
  NginxServer tls(www(), {ca.certFile, ca.keyFile, kRefuseRequestsWithoutUserAgent});
  ASSERT_TRUE(tls.started());
  const SquidProxy digest(SquidProxy::kDigest, "ann", "pa55word");
  ASSERT_TRUE(digest.started());
  const std::string zip = readFile(tmp_ / "agent.zip");
  const ScriptedResponse agent = answer(200, {{"ETag", "\"z\""}}, zip);
  const ScriptedResponse unavailable = answer(503, {}, "<html>busy</html>");
  const std::string oldCurl = KV_OLD_LIBCURL_DIR;
  const std::string certificate =
      "Error : the certificate of TARGET did not verify (";
  const std::string trustAdvice =
      "); to trust a certificate authority of your network, set SSL_CERT_FILE or CURL_CA_BUNDLE "
      "to a file of its certificates, or SSL_CERT_DIR to a directory of them";
  const Scenario scenarios[] = {
      {"503 once, then the agent", Server::kScripted, {unavailable, agent}, {agent}, {}, false, "",
       {"HEAD /agent 503", "HEAD /agent 200", "GET /agent 200"}},
      {"first connection reset", Server::kScripted,
       {answer(200, {}, "", ScriptedResponse::kResetConnection), agent}, {agent}, {}, false, "",
       {"HEAD /agent 200", "HEAD /agent 200", "GET /agent 200"}},
      {"404, asked once", Server::kScripted, {answer(404, {})}, {agent}, {}, false,
       ". The specified URL is not reachable (HTTP code: 404).", {"HEAD /agent 404"}},
      {"503 every time", Server::kScripted, {unavailable}, {agent}, {}, false,
       ". Received an HTTP code: 503.", {"HEAD /agent 503", "HEAD /agent 503", "HEAD /agent 503"}},
      {"an error page for the GET", Server::kScripted, {agent}, {answer(500, {}, "<html>oops</html>")},
       {}, false, ". Received an HTTP code: 500.", {"HEAD /agent 200", "GET /agent 500"}},
      {"5 GiB declared", Server::kScripted, {agent},
       {answer(200, {{"Content-Length", "5368709120"}}, "PK")}, {}, false,
       "Error : the agent is larger than 1 GiB, the most a download may bring",
       {"HEAD /agent 200", "GET /agent 200"}},
      {"a body without end", Server::kScripted, {agent},
       {answer(200, {}, "endless ", ScriptedResponse::kEndlessBody)}, {}, false,
       "Error : the agent is larger than 1 GiB, the most a download may bring",
       {"HEAD /agent 200", "GET /agent 200"}},
      {"private CA, not named", Server::kTls, {}, {}, {}, false, "CERTIFICATE"},
      {"private CA in SSL_CERT_FILE", Server::kTls, {}, {}, {{"SSL_CERT_FILE", "CA"}}},
      {"private CA in CURL_CA_BUNDLE", Server::kTls, {}, {}, {{"CURL_CA_BUNDLE", "CA"}}},
      {"private CA in SSL_CERT_DIR", Server::kTls, {}, {}, {{"SSL_CERT_DIR", "CADIR"}}},
      {"CURL_CA_BUNDLE wins", Server::kTls, {}, {},
       {{"CURL_CA_BUNDLE", "/etc/ssl/certs/ca-certificates.crt"}, {"SSL_CERT_FILE", "CA"}}, false,
       "CERTIFICATE"},
      {"company proxy with Digest, through CONNECT", Server::kTls, {}, {},
       {{"https_proxy", "http://ann:pa55word@PROXY"}, {"SSL_CERT_FILE", "CA"}}},
      {"company proxy without credentials", Server::kScripted, {agent}, {agent},
       {{"http_proxy", "http://PROXY"}}, false,
       ". Received an HTTP code: 407 from the proxy PROXY that http_proxy names; it wants a user "
       "name and password: give them in http_proxy as http://USER:PASSWORD@PROXY.",
       {}},
      // libcurl 7.29.0 tells an unknown authority (60) from a certificate
      // for another host (51), and a refused CONNECT as a failed receive.
      {"7.29: private CA, not named", Server::kTls, {}, {}, {{"LD_LIBRARY_PATH", "OLDCURL"}}, false,
       "CERTIFICATE"},
      {"7.29: certificate for another host", Server::kTls, {}, {},
       {{"LD_LIBRARY_PATH", "OLDCURL"}, {"SSL_CERT_FILE", "CA"}}, true, "CERTIFICATE"},
      {"7.29: company proxy with Digest", Server::kTls, {}, {},
       {{"LD_LIBRARY_PATH", "OLDCURL"}, {"https_proxy", "http://ann:pa55word@PROXY"},
        {"SSL_CERT_FILE", "CA"}}},
      {"7.29: company proxy, wrong password", Server::kTls, {}, {},
       {{"LD_LIBRARY_PATH", "OLDCURL"}, {"https_proxy", "http://ann:nope@PROXY"}, {"SSL_CERT_FILE", "CA"}},
       false,
       "Error : the proxy PROXY that https_proxy names refused the tunnel to TARGET with HTTP code 407; it "
       "did not accept the user name and password that https_proxy gives"},
  };
  const std::vector<std::string> workDirsBefore = workDirsInTmp();
  int row = 0;
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // Each row a path of its own: the server counts the answers in turn by path.
    const std::string path = "/agent" + std::to_string(++row);
    std::string url;
    if (s.server == Server::kScripted) {
      script_.setRoute("HEAD", path, s.head);
      script_.setRoute("GET", path, s.get);
      url = script_.url(path);
      script_.clearRequests();
    } else {
      url = "https://" + std::string(s.byName ? "localhost" : "127.0.0.1") + ":" +
            std::to_string(tls.port()) + "/agent";
    }
    const std::string hostAndPort = url.substr(url.find("//") + 2, url.find('/', 8) - url.find("//") - 2);
    const std::vector<std::pair<std::string, std::string>> names = {
        {"CADIR", tmp_ / "ca-dir"}, {"CA", ca.caFile}, {"PROXY", digest.hostAndPort()},
        {"OLDCURL", oldCurl}, {"TARGET", hostAndPort}, {"/agent", path}};
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : s.env) env[name] = replaced(value, names);
    // The stand-in notes the options it refuses: the run did load it.
    const std::string oldCurlLog = tmp_ / "old-libcurl.log";
    unlink(oldCurlLog.c_str());
    if (env.count("LD_LIBRARY_PATH") != 0) env["KV_OLD_LIBCURL_LOG"] = oldCurlLog;
    const std::string head = kFailedFrom + url;

    const ProcessResult result = run(url, env);
    EXPECT_EQ(env.count("LD_LIBRARY_PATH") != 0, fileExists(oldCurlLog));
    if (s.message.empty()) {
      EXPECT_EQ(0, result.exitCode) << result.err;
      EXPECT_EQ("", result.err);
      EXPECT_EQ(2u, readRecordedArgs(tmp_ / "argv").size()) << "the agent ran";
    } else {
      EXPECT_EQ(255, result.exitCode);
      if (s.message == "CERTIFICATE") {
        const std::string start = head + replaced(certificate, names);
        EXPECT_EQ(0u, result.err.find(start)) << result.err;
        EXPECT_TRUE(endsWith(result.err, trustAdvice + kFailed)) << result.err;
        EXPECT_GT(result.err.size(), start.size() + trustAdvice.size() + 16) << "libcurl's own words";
      } else {
        EXPECT_EQ(head + replaced(s.message, names) + kFailed, result.err);
      }
      EXPECT_FALSE(fileExists(agentCacheRootFor(home(), url) + ".validatestring"));
      EXPECT_EQ(std::vector<std::string>{}, listDir(agentCacheRootFor(home(), url) + "installagent"));
    }
    std::vector<std::string> requests;
    for (const std::string& request : s.requests) requests.push_back(replaced(request, names));
    if (!requests.empty()) {
      EXPECT_EQ(requests, script_.requests());
    }
    EXPECT_EQ(std::vector<std::string>{}, newWorkDirs(workDirsBefore)) << "nothing stays in /tmp";
  }
}

// The signature's request is tried again like the agent's: a 503 once costs
// the user a second, not the run.
TEST_F(NetworkRunTest, SignatureAnswered503OnceIsTriedAgain) {
  const std::string keyDir = KV_TEST_KEY_DIR;
  pack({tmp_ / "signed.run", {{"a.txt", "a\n"}}, "", "", "", "", keyDir + "/agent.pub"});
  // Signed under the file name it is served by.
  shellOrDie("cp " + (tmp_ / "agent.zip") + " " + (tmp_ / "agent") + " && minisign -S -s " + keyDir +
             "/agent.key -m " + (tmp_ / "agent") + " >/dev/null");
  script_.setRoute("/agent", answer(200, {{"ETag", "\"s\""}}, readFile(tmp_ / "agent")));
  script_.setRoute("/agent.minisig", {answer(503, {}, "busy"), answer(200, {}, readFile(tmp_ / "agent.minisig"))});
  script_.clearRequests();
  Command command = runCommand(tmp_ / "signed.run");
  command.setEnv["KV_INTERNAL_INSTALL_AGENT_URL"] = script_.url("/agent");
  command.unsetEnv.insert(command.unsetEnv.end(), kProxyVariables.begin(), kProxyVariables.end());
  const ProcessResult result = runProcess(command);
  EXPECT_EQ(0, result.exitCode) << result.err;
  EXPECT_EQ("", result.err);
  EXPECT_EQ(2u, readRecordedArgs(tmp_ / "argv").size()) << "the signed agent ran";
  EXPECT_EQ((std::vector<std::string>{"HEAD /agent 200", "GET /agent 200", "GET /agent.minisig 503",
                                      "GET /agent.minisig 200"}),
            script_.requests());
}

// The agent download against real servers on loopback: nginx for what a
// vendor's server does, a scripted server for what a broken one does.
#include "agent/download.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "agent/agent_config.h"
#include "agent/agent_paths.h"
#include "agent/curl_library.h"
#include "agent/request.h"
#include "build_config.h"
#include "formats/agent_url.h"
#include "formats/arch.h"
#include "os/interrupt.h"
#include "tests/nginx_server.h"
#include "tests/proxy_server.h"
#include "tests/run_helpers.h"
#include "tests/script_server.h"
#include "tests/server_process.h"
#include "tests/squid_proxy.h"
#include "tests/test_util.h"

namespace {

const char kFailedFrom[] = "Failed to download the TVE Installer from ";

// libcurl's words for a failure come from the libcurl the tests run against:
// releases word them differently ("Couldn't connect" became "Could not connect").
std::string curlText(CURLcode code) { return curl_easy_strerror(code); }

// The certificate authority variables and the proxy variables: each test
// that depends on them sets them, whatever the shell it runs in has.
const char* const kCaVariables[] = {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"};

// Every variable that chooses a proxy or certificate authorities unset for a scope.
class CleanNetworkEnvironment {
 public:
  CleanNetworkEnvironment() {
    for (const std::string& name : kProxyVariables)
      unset_.push_back(std::make_unique<ScopedEnv>(name.c_str(), std::nullopt));
    for (const char* name : kCaVariables) unset_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> unset_;
};

const char kTrustAdvice[] =
    "; to trust a certificate authority of your network, set SSL_CERT_FILE or CURL_CA_BUNDLE to a "
    "file of its certificates, or SSL_CERT_DIR to a directory of them";

// The message for a certificate that did not verify: the host, libcurl's
// own words in parentheses (which differ between releases and TLS
// libraries), and how to trust a company's authority.
bool isCertificateFailure(const std::string& message, const std::string& url,
                          const std::string& hostAndPort) {
  const std::string head = kFailedFrom + url + "Error : the certificate of " + hostAndPort + " did not verify (";
  return message.compare(0, head.size(), head) == 0 && message.size() > head.size() + sizeof kTrustAdvice &&
         endsWith(message, std::string(")") + kTrustAdvice);
}


// Waits short enough for tests; what they are is held by RetryDelaysFollowTheServer.
TransferLimits quickRetries() {
  TransferLimits limits;
  limits.retryDelays = {10, 10, 10};
  return limits;
}

// ReportFn is a plain function pointer, so what it is given lands here.
std::vector<std::pair<std::string, bool>> gReported;

void recordReport(const std::string& message, bool toStderr) {
  gReported.emplace_back(message, toStderr);
}

// Every message must go to standard error; returns their texts.
std::vector<std::string> reportedMessages() {
  std::vector<std::string> messages;
  for (const auto& [message, toStderr] : gReported) {
    EXPECT_TRUE(toStderr) << message;
    messages.push_back(message);
  }
  return messages;
}

// One test's HOME with an empty agent cache (as agent selection prepares it)
// and a payload directory to download into.
class DownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    shellOrDie("mkdir -p " + cacheRoot() + "installagent " + tmp_ / "payload");
    gReported.clear();
  }
  void TearDown() override { gReported.clear(); }

  std::string cacheRoot() const { return agentCacheBaseFor(tmp_ / "home"); }
  std::string dest() const { return tmp_ / "payload/InstallAgent.zip"; }
  std::string storedTag() const { return readFile(cacheRoot() + ".validatestring"); }
  bool hasStoredTag() const { return fileExists(cacheRoot() + ".validatestring"); }
  std::string cachedScript() const { return cacheRoot() + "installagent/install"; }
  // What unpacking a downloaded archive leaves in the cache.
  void unpackAgent() const {
    shellOrDie("mkdir -p " + cacheRoot() + "installagent");
    writeFile(cachedScript(), "exit 0\n");
  }

  bool fetch(const std::string& url, const TransferLimits& limits = TransferLimits()) {
    return fetchInto(url, dest(), limits);
  }
  // A download from url with the cache at cacheRoot(), whatever the URL;
  // with the run's certificate authorities set as in trust.
  bool fetchInto(const std::string& url, const std::string& path,
                 const TransferLimits& limits = TransferLimits(), const AgentConfig& trust = {}) {
    gReported.clear();
    AgentConfig config = agentConfigFor(url, (tmp_ / "home").c_str(), {});
    config.cacheRoot = cacheRoot();
    config.caFile = trust.caFile;
    config.caFileVariable = trust.caFileVariable;
    config.caDirectory = trust.caDirectory;
    std::string why;
    const CurlLibrary* lib = loadCurlLibrary(&why);
    EXPECT_NE(nullptr, lib) << why;
    return lib != nullptr && fetchAgentArchive(config, *lib, path, recordReport, limits);
  }

  ScopedTempDir tmp_;
};

// The bootstrap's name, version and platform, as every request must carry them.
std::string userAgent() { return std::string("kv-bootstrap/") + KV_VERSION + " (" + kPlatformTag + ")"; }

// The server refuses every request without the bootstrap's own User-Agent:
// each transfer below shows that its requests carry it.
class DownloadNginxTest : public DownloadTest {
 protected:
  DownloadNginxTest()
      : nginx_(www(tmp_), {"", "",
                       "if ($http_user_agent != \"" + userAgent() +
                           "\") { return 403; }\n"}) {}
  void SetUp() override {
    DownloadTest::SetUp();
    ASSERT_TRUE(nginx_.started());
  }

  // Replaces the served file as a vendor's upload would; a new file time
  // gives nginx a new tag even when the size happens to be the same.
  void serve(const std::string& contents, time_t modified) {
    writeFile(www(tmp_) + "/agent.new", contents);
    struct timeval times[2] = {{modified, 0}, {modified, 0}};
    utimes((www(tmp_) + "/agent.new").c_str(), times);
    rename((www(tmp_) + "/agent.new").c_str(), (www(tmp_) + "/agent").c_str());
  }
  std::string tagLine() const { return "ETag: " + NginxServer::expectedETag(www(tmp_) + "/agent") + "\r"; }

  NginxServer nginx_;
};

class DownloadScriptTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    ASSERT_TRUE(server_.started());
  }


  ScriptServer server_;
};

}  // namespace

TEST(DownloadHeaderTest, KeepsTheLastETagLineWithoutItsFinalByte) {
  const std::string kCleared = "(cleared)";
  struct {
    std::string line;
    std::string kept;  // empty: the line is not an entity tag
  } cases[] = {
      {"ETag: \"5f-1c\"\r\n", "ETag: \"5f-1c\"\r"},
      {"etag: \"lower\"\r\n", "etag: \"lower\"\r"},
      {"ETAG: W/\"weak\"\r\n", "ETAG: W/\"weak\"\r"},
      {"ETag: \"bare-lf\"\n", "ETag: \"bare-lf\""},
      {"ETag: ", "ETag:"},
      {"ETag:\"no-blank\"\r\n", ""},
      {"X-ETag: \"other\"\r\n", ""},
      {"ETag", ""},
      {"E", ""},
      {"", ""},
      {"HTTP/1.1 200 OK\r\n", kCleared},  // a new response: the tag of the one before is gone
      {"HTTP/2 301\r\n", kCleared},
      {"HTTP/", kCleared},
      {"http/1.1 200 OK\r\n", ""},
      {"HTTP", ""},
  };
  for (const auto& c : cases) {
    // Exactly the line's bytes, without a terminating zero, as libcurl passes them:
    // the sanitizers catch any read beyond.
    std::vector<char> bytes(c.line.begin(), c.line.end());
    std::string buffer = "ETag: \"before\"\r";
    EXPECT_EQ(bytes.size(), headerCallback(bytes.data(), 1, bytes.size(), &buffer)) << c.line;
    const std::string expected = c.kept == kCleared ? "" : c.kept;
    EXPECT_EQ(c.kept.empty() ? "ETag: \"before\"\r" : expected, buffer) << c.line;
  }
}

TEST_F(DownloadNginxTest, FetchesOnceThenAsksOnlyForTheTagUntilTheFileChanges) {
  const time_t yesterday = time(nullptr) - 86400;
  serve("first agent archive", yesterday);

  EXPECT_TRUE(fetch(nginx_.url("/agent")));
  EXPECT_EQ(std::vector<std::string>{}, reportedMessages());
  EXPECT_EQ("first agent archive", readFile(dest()));
  EXPECT_EQ(tagLine(), storedTag());
  EXPECT_EQ((std::vector<std::string>{"HEAD /agent 200", "GET /agent 200"}),
            nginx_.accessLogRequests());

  nginx_.clearAccessLog();
  EXPECT_TRUE(fetch(nginx_.url("/agent")));
  EXPECT_EQ((std::vector<std::string>{"HEAD /agent 200", "GET /agent 200"}),
            nginx_.accessLogRequests())
      << "a matching tag alone is not enough while the agent is not unpacked";

  unpackAgent();
  nginx_.clearAccessLog();
  EXPECT_TRUE(fetch(nginx_.url("/agent")));
  EXPECT_EQ(std::vector<std::string>{}, reportedMessages());
  EXPECT_EQ(std::vector<std::string>{"HEAD /agent 200"}, nginx_.accessLogRequests());
  EXPECT_EQ("", readFile(dest()));
  EXPECT_TRUE(fileExists(cachedScript()));

  serve("second agent archive, longer", yesterday + 3600);
  nginx_.clearAccessLog();
  EXPECT_TRUE(fetch(nginx_.url("/agent")));
  EXPECT_EQ((std::vector<std::string>{"HEAD /agent 200", "GET /agent 200"}),
            nginx_.accessLogRequests());
  EXPECT_EQ("second agent archive, longer", readFile(dest()));
  EXPECT_EQ(tagLine(), storedTag());
  EXPECT_FALSE(fileExists(cacheRoot() + "installagent")) << "the stale agent must go";
}

// Each answer that ends the download is one message, and the cached agent
// and its tag stay as they were: HTTP errors (after redirects too), a
// redirect loop, a server that cannot prove its name, nothing at the address,
// no URL at all. Older libcurl follows a redirect to ftp, dict, ldap and
// more; a redirect that leaves HTTP is refused before the new target is even
// connected to (the closed port would make any attempt fail otherwise).
TEST_F(DownloadScriptTest, AnswerThatEndsTheDownloadIsOneMessageAndLeavesTheCache) {
  const ClosedLoopbackPort closed;
  NginxSetup redirecting;
  for (const char* scheme : {"dict", "ftp"})
    redirecting.serverConfig += std::string("location = /to-") + scheme + " { return 302 " + scheme +
                                "://127.0.0.1:" + std::to_string(closed.port()) + "/agent; }\n";
  NginxServer nginx(www(tmp_), redirecting);
  const TestCa unknown = makeTestCa(tmp_ / "ca");  // a CA no system trusts
  writeFile(www(tmp_) + "/agent", "agent");
  NginxServer untrusted(www(tmp_), {unknown.certFile, unknown.keyFile, ""});
  ASSERT_TRUE(nginx.started() && untrusted.started());
  server_.setRoute("/gone", answer(404, {}));
  server_.setRoute("/moved-to-gone", answer(301, {{"Location", "/gone"}}));
  server_.setRoute("/broken", answer(500, {{"ETag", "\"e\""}}, "oops"));
  server_.setRoute("/forbidden", answer(403, {}));
  server_.setRoute("/bad-request", answer(400, {}, "<html>an error page</html>"));
  server_.setRoute("/teapot", answer(418, {}));
  server_.setRoute("/loop", answer(302, {{"Location", "/loop"}}));
  const std::string notReachable = ". The specified URL is not reachable (HTTP code: 404).";
  const std::string leavesHttp = ", a protocol that is not allowed (an http agent URL may lead to http and https only)";
  struct {
    std::string url, tail;
    std::vector<std::string> requests;  // what the servers answered
  } cases[] = {
      {server_.url("/gone"), notReachable, {"HEAD /gone 404"}},
      {server_.url("/moved-to-gone"), notReachable, {"HEAD /moved-to-gone 301", "HEAD /gone 404"}},
      {server_.url("/broken"), ". Received an HTTP code: 500.", {"HEAD /broken 500"}},
      {server_.url("/forbidden"), ". Received an HTTP code: 403.", {"HEAD /forbidden 403"}},
      {server_.url("/bad-request"), ". Received an HTTP code: 400.", {"HEAD /bad-request 400"}},
      {server_.url("/teapot"), ". Received an HTTP code: 418.", {"HEAD /teapot 418"}},
      {server_.url("/loop"), "Error : " + curlText(CURLE_TOO_MANY_REDIRECTS),
       std::vector<std::string>(kMaxRedirects + 1, "HEAD /loop 302")},
      {nginx.url("/missing"), notReachable, {"HEAD /missing 404"}},
      {nginx.url("/to-dict"), "Error : the server redirected to dict" + leavesHttp, {"HEAD /to-dict 302"}},
      {nginx.url("/to-ftp"), "Error : the server redirected to ftp" + leavesHttp, {"HEAD /to-ftp 302"}},
      {untrusted.url("/agent"), "", {}},  // a certificate that did not verify: isCertificateFailure()
      {closed.url("/agent"), "Error : " + curlText(CURLE_COULDNT_CONNECT), {}},
      {"", "Error : " + curlText(CURLE_URL_MALFORMAT), {}},  // an empty URL is used as given
  };
  unpackAgent();
  writeValidateString(cacheRoot(), "ETag: \"cached\"\r");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    server_.clearRequests();
    nginx.clearAccessLog();
    untrusted.clearAccessLog();
    EXPECT_FALSE(fetch(c.url, quickRetries()));
    const std::vector<std::string> messages = reportedMessages();
    if (c.tail.empty()) {
      ASSERT_EQ(1u, messages.size());
      EXPECT_TRUE(isCertificateFailure(messages[0], c.url, untrusted.url("").substr(8))) << messages[0];
    } else {
      EXPECT_EQ(std::vector<std::string>{kFailedFrom + c.url + c.tail}, messages);
    }
    std::vector<std::string> seen = server_.requests();
    for (const NginxServer* each : {&nginx, &untrusted})
      for (const std::string& request : each->accessLogRequests()) seen.push_back(request);
    EXPECT_EQ(c.requests, seen);
    EXPECT_EQ("", readFile(dest()));
    EXPECT_TRUE(fileExists(cachedScript())) << "a failed check must not touch the cache";
    EXPECT_EQ("ETag: \"cached\"\r", storedTag());
  }
}

TEST_F(DownloadScriptTest, RedirectChainCountsAsItsLastAnswerWithItsTag) {
  server_.setRoute("/a", answer(301, {{"Location", "/b"}, {"ETag", "\"one\""}}));
  server_.setRoute("/b", answer(302, {{"Location", server_.url("/c")}, {"ETag", "\"two\""}}));
  server_.setRoute("/c", answer(200, {{"ETag", "\"three\""}}, "archive at the end"));

  EXPECT_TRUE(fetch(server_.url("/a")));
  EXPECT_EQ(std::vector<std::string>{}, reportedMessages());
  EXPECT_EQ("archive at the end", readFile(dest()));
  EXPECT_EQ("ETag: \"three\"\r", storedTag());
  EXPECT_EQ((std::vector<std::string>{"HEAD /a 301", "HEAD /b 302", "HEAD /c 200", "GET /a 301",
                                      "GET /b 302", "GET /c 200"}),
            server_.requests());

  unpackAgent();
  server_.clearRequests();
  EXPECT_TRUE(fetch(server_.url("/a")));
  EXPECT_EQ((std::vector<std::string>{"HEAD /a 301", "HEAD /b 302", "HEAD /c 200"}),
            server_.requests());
}

// The tag of a redirect hop describes the redirect, not the archive: kept, it
// would make an agent that changed on the server look current for ever.
TEST_F(DownloadScriptTest, TagOfARedirectHopIsNotTheArchivesTag) {
  server_.setRoute("/a", answer(301, {{"Location", "/b"}, {"ETag", "\"one\""}}));
  server_.setRoute("/b", answer(200, {}, "untagged archive"));
  writeValidateString(cacheRoot(), "ETag: \"one\"\r");
  for (int run = 1; run <= 2; ++run) {
    unpackAgent();
    EXPECT_TRUE(fetch(server_.url("/a"))) << run;
    EXPECT_EQ(run, server_.countRequests("GET /b")) << "every run must download";
    EXPECT_EQ("untagged archive", readFile(dest()));
  }
}

TEST_F(DownloadScriptTest, TagLinesOfAnyFormAreStoredAndComparedWhole) {
  struct {
    std::string name;
    std::string value;
  } cases[] = {
      {"ETag", "\"plain\""},
      {"etag", "\"lower-case name\""},
      {"ETAG", "W/\"weak\""},
      {"ETag", "\"" + std::string(200, 'x') + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.value);
    shellOrDie("rm -rf " + cacheRoot() + "installagent " + cacheRoot() + ".validatestring");
    server_.setRoute("/agent", answer(200, {{c.name, c.value}}, "archive"));
    server_.clearRequests();
    EXPECT_TRUE(fetch(server_.url("/agent")));
    EXPECT_EQ(c.name + ": " + c.value + "\r", storedTag());

    unpackAgent();
    EXPECT_TRUE(fetch(server_.url("/agent")));
    EXPECT_EQ(1, server_.countRequests("GET")) << "the same tag again: no download";

    // A change in the very last byte, far past any fixed-size buffer, is a new archive.
    std::string changed = c.value;
    changed.insert(changed.size() - 1, "2");
    server_.setRoute("/agent", answer(200, {{c.name, changed}}, "new archive"));
    EXPECT_TRUE(fetch(server_.url("/agent")));
    EXPECT_EQ(2, server_.countRequests("GET"));
    EXPECT_EQ(c.name + ": " + changed + "\r", storedTag());
    EXPECT_EQ("new archive", readFile(dest()));
  }
}

TEST_F(DownloadScriptTest, WithoutATagEveryRunDownloadsAndTheOldTagFileStays) {
  server_.setRoute("/agent", answer(200, {{"Content-Type", "application/zip"}}, "untagged"));
  writeValidateString(cacheRoot(), "ETag: \"old\"\r");
  for (int run = 1; run <= 2; ++run) {
    unpackAgent();
    EXPECT_TRUE(fetch(server_.url("/agent"))) << run;
    EXPECT_EQ(run, server_.countRequests("GET"));
    EXPECT_EQ("untagged", readFile(dest()));
    EXPECT_EQ("ETag: \"old\"\r", storedTag());
  }
}

TEST_F(DownloadScriptTest, StalledServerIsAbandoned) {
  const std::string body(4000, 'z');
  server_.setRoute("/silent", answer(200, {}, body, ScriptedResponse::kStallBeforeAnswer));
  server_.setRoute("HEAD", "/silent-get", answer(200, {{"ETag", "\"s\""}}));
  server_.setRoute("GET", "/silent-get", answer(200, {}, body, ScriptedResponse::kStallBeforeAnswer));
  server_.setRoute("/half-body", answer(200, {{"ETag", "\"h\""}}, body, ScriptedResponse::kStallMidBody));
  // nginx answers the HEAD and keeps the connection open; the GET on it
  // reaches the silent route.
  server_.setRoute("GET", "/kept-open", answer(200, {}, body, ScriptedResponse::kStallBeforeAnswer));
  mkdir((tmp_ / "www").c_str(), 0700);
  writeFile(tmp_ / "www/kept-open", "agent");
  NginxServer nginx(tmp_ / "www", {"", "",
                                   "location = /kept-open { if ($request_method = GET) { "
                                   "proxy_pass http://127.0.0.1:" + std::to_string(server_.port()) +
                                       "; } }\n"});
  ASSERT_TRUE(nginx.started());
  // The kernel accepts connections for a socket that listens, whether or not
  // its program ever takes them: a TLS handshake there gets no answer.
  const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_TRUE(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(listening, 8) == 0 &&
              getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) == 0);
  const std::string tlsNeverAnswered =
      "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/agent";
  TransferLimits limits;
  limits.stallSeconds = 2;
  limits.connectSeconds = 2;
  for (const std::string& url : {server_.url("/silent"), server_.url("/silent-get"),
                                 server_.url("/half-body"), nginx.url("/kept-open"),
                                 tlsNeverAnswered}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(fetch(url, limits));
    EXPECT_EQ(std::vector<std::string>{kFailedFrom + url + "Error : " + curlText(CURLE_OPERATION_TIMEDOUT)},
              reportedMessages());
    EXPECT_FALSE(hasStoredTag()) << "a tag stored for a cut archive would make it current";
  }
  close(listening);
}

// A connect that nothing answers, as behind a firewall that drops packets,
// ends at the connect limit, well before the stall limit, and the message
// names the host instead of libcurl's "Timeout was reached", which reads like
// a stall. With a proxy set, the connect went to the proxy. A server that took
// the connection and then went silent did answer: StalledServerIsAbandoned.
TEST_F(DownloadTest, ConnectThatNothingAnswersEndsAtTheConnectLimit) {
  const UnansweredLoopbackPort unanswered;
  const ClosedLoopbackPort closed;
  const std::string dropped = unanswered.hostAndPort();
  const std::string refusing = "127.0.0.1:" + std::to_string(closed.port());
  const std::string timedOut = " (the connection timed out)";
  struct {
    std::vector<std::pair<const char*, std::string>> proxyVariables;
    std::string url;
    std::string why;
  } cases[] = {
      {{}, "http://" + dropped + "/agent", "nothing answered at " + dropped + timedOut},
      {{}, "https://" + dropped + "/agent", "nothing answered at " + dropped + timedOut},
      {{{"http_proxy", "http://" + dropped}}, "http://" + refusing + "/agent",
       "nothing answered at " + refusing + " or at the proxy that http_proxy names" + timedOut},
      {{{"HTTPS_PROXY", dropped}}, "https://user:secret@" + refusing + "/agent?x=1",
       "nothing answered at " + refusing + " or at the proxy that HTTPS_PROXY names" + timedOut},
      // libcurl passes over an empty variable.
      {{{"http_proxy", ""}, {"ALL_PROXY", "http://" + dropped}}, "http://" + refusing + "/",
       "nothing answered at " + refusing + " or at the proxy that ALL_PROXY names" + timedOut},
  };
  std::vector<std::unique_ptr<ScopedEnv>> proxies;
  for (const std::string& name : kProxyVariables)
    proxies.push_back(std::make_unique<ScopedEnv>(name.c_str(), std::nullopt));
  TransferLimits limits;
  limits.connectSeconds = 2;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<std::unique_ptr<ScopedEnv>> proxy;
    for (const auto& [name, value] : c.proxyVariables)
      proxy.push_back(std::make_unique<ScopedEnv>(name, value));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(fetch(c.url, limits));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(std::vector<std::string>{kFailedFrom + c.url + "Error : " + c.why},
              reportedMessages());
    EXPECT_GE(took.count(), 1.5) << "seconds: the connect limit is 2";
    EXPECT_LT(took.count(), 30) << "seconds: the connect limit, not the 60 s stall limit";
    EXPECT_EQ("", readFile(dest()));
    EXPECT_FALSE(hasStoredTag());
  }
}

TEST_F(DownloadScriptTest, FullDiskFailsTheDownload) {
  struct {
    size_t size;
    std::string why;
  } cases[] = {
      // Small enough to stay in stdio's buffer: the failure shows when the file is closed.
      {100, "No space left on device"},
      {1 << 20, curlText(CURLE_WRITE_ERROR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    server_.setRoute("/agent", answer(200, {{"ETag", "\"big\""}}, std::string(c.size, 'a')));
    EXPECT_FALSE(fetchInto(server_.url("/agent"), "/dev/full"));
    EXPECT_EQ(std::vector<std::string>{kFailedFrom + server_.url("/agent") + "Error : " + c.why},
              reportedMessages());
    EXPECT_FALSE(hasStoredTag());
  }
}

TEST_F(DownloadScriptTest, FailuresBeforeAnyRequest) {
  server_.setRoute("/agent", answer(200, {{"ETag", "\"a\""}}, "archive"));

  EXPECT_FALSE(fetchInto(server_.url("/agent"), tmp_ / "no/such/dir/InstallAgent.zip"));
  EXPECT_EQ(std::vector<std::string>{"Failed to download the TVE with No such file or directory"},
            reportedMessages());

  TransferLimits noHandle;
  noHandle.newHandle = []() -> CURL* { return nullptr; };
  EXPECT_FALSE(fetch(server_.url("/agent"), noHandle));
  EXPECT_EQ(std::vector<std::string>{
                "Failed to initialize CURL library to download the TVE Installer from " +
                server_.url("/agent") + "Error : " + curlText(CURLE_FAILED_INIT)},
            reportedMessages());

  EXPECT_EQ(std::vector<std::string>{}, server_.requests());
  EXPECT_FALSE(hasStoredTag());
}

TEST_F(DownloadScriptTest, TerminationSignalEndsTheTransferWithoutAMessage) {
  server_.setRoute("/agent", stalledAnswer());
  const int caught[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
  struct sigaction old[4];
  for (int i = 0; i < 4; ++i) sigaction(caught[i], nullptr, &old[i]);
  catchInterrupts();

  const int killer = startProcess(
      {{"/bin/sh", "-c", "sleep 0.5; kill -TERM " + std::to_string(getpid())}, {}, {}, "", ""});
  const auto started = std::chrono::steady_clock::now();
  const bool fetched = fetch(server_.url("/agent"));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  const int signal = pendingInterrupt();
  waitProcess(killer);
  clearPendingInterrupt();
  for (int i = 0; i < 4; ++i) sigaction(caught[i], &old[i], nullptr);

  EXPECT_FALSE(fetched);
  EXPECT_EQ(SIGTERM, signal);
  EXPECT_LT(took.count(), 10) << "seconds: the signal, not the 60 s stall limit, must end it";
  EXPECT_EQ(std::vector<std::string>{}, reportedMessages())
      << "the process is about to end by the signal; a message would only mislead";
}

TEST(RetryDelayTest, RetryDelaysFollowTheServer) {
  const time_t now = 1780000000;  // Thu, 28 May 2026 20:26:40 GMT
  const RetryDelays delays;
  struct {
    int retry;
    std::string retryAfter;
    long ms;
  } cases[] = {
      {0, "", 1000},
      {1, "", 3000},
      {0, "0", 0},
      {1, "7", 7000},
      {0, "10", 10000},
      {0, "11", 10000},
      {0, "86400", 10000},
      {0, "99999999999999999999", 10000},
      {1, "Thu, 28 May 2026 20:26:45 GMT", 5000},
      {0, "Thu, 28 May 2026 20:36:40 GMT", 10000},
      {0, "Thu, 28 May 2026 20:26:00 GMT", 0},  // already past
      {0, "-5", 1000},
      {1, "soon", 3000},
      {0, "5s", 1000},
      {0, "Thu, 28 May 2026 20:26:45 GMT trailing", 1000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.ms, retryDelayMs(delays, c.retry, c.retryAfter, now)) << c.retry << " " << c.retryAfter;
}

TEST(RetryHeaderTest, RetryAfterOfTheFinalAnswerOnly) {
  struct {
    std::vector<std::string> lines;
    std::string retryAfter;
  } cases[] = {
      {{"HTTP/1.1 503 x\r\n", "Retry-After: 7\r\n"}, "7"},
      {{"HTTP/1.1 503 x\r\n", "retry-after:\t 12 \r\n"}, "12"},
      {{"HTTP/1.1 503 x\r\n", "Retry-After: 7\r\n", "HTTP/1.1 200 OK\r\n"}, ""},
      {{"HTTP/1.1 503 x\r\n", "X-Retry-After: 7\r\n"}, ""},
      {{"Retry-After:"}, ""},
  };
  for (const auto& c : cases) {
    ResponseHeaders headers;
    for (std::string line : c.lines)
      EXPECT_EQ(line.size(), responseHeaderCallback(&line[0], 1, line.size(), &headers));
    EXPECT_EQ(c.retryAfter, headers.retryAfter) << c.lines.back();
  }
}

// What a moment may cure is tried again, twice at most, and a retry that
// succeeds prints nothing; nothing else is tried twice.
TEST_F(DownloadScriptTest, ShortOutagesAreTriedAgainBriefly) {
  const ScriptedResponse archive = answer(200, {{"ETag", "\"a\""}}, "agent archive");
  const ScriptedResponse unavailable = answer(503, {{"Retry-After", "0"}}, "busy");
  const ScriptedResponse reset = answer(200, {}, "", ScriptedResponse::kResetConnection);
  const std::string anyReason = "Error : ";
  struct {
    std::string path;
    std::string method;  // the method the answers in turn are for; empty: both
    std::vector<ScriptedResponse> inTurn;
    std::string tail;    // of the message; empty: the download succeeds
    std::vector<std::string> requests;
  } cases[] = {
      {"/503-once", "", {unavailable, archive}, "",
       {"HEAD /503-once 503", "HEAD /503-once 200", "GET /503-once 200"}},
      {"/reset-once", "", {reset, archive}, "",
       {"HEAD /reset-once 200", "HEAD /reset-once 200", "GET /reset-once 200"}},
      {"/empty-once", "", {answer(200, {}, "", ScriptedResponse::kCloseWithoutAnswer), archive}, "",
       {"HEAD /empty-once 200", "HEAD /empty-once 200", "GET /empty-once 200"}},
      {"/502-504", "", {answer(502, {}), answer(504, {}), archive}, "",
       {"HEAD /502-504 502", "HEAD /502-504 504", "HEAD /502-504 200", "GET /502-504 200"}},
      {"/get-503-once", "GET", {unavailable, archive}, "",
       {"HEAD /get-503-once 200", "GET /get-503-once 503", "GET /get-503-once 200"}},
      {"/get-reset-once", "GET", {reset, archive}, "",
       {"HEAD /get-reset-once 200", "GET /get-reset-once 200", "GET /get-reset-once 200"}},
      // What the first try received is not kept before the second's.
      {"/get-cut-once", "GET",
       {answer(200, {}, std::string(200000, 'x'), ScriptedResponse::kResetMidBody), archive}, "",
       {"HEAD /get-cut-once 200", "GET /get-cut-once 200", "GET /get-cut-once 200"}},
      {"/always-503", "", {unavailable}, ". Received an HTTP code: 503.",
       {"HEAD /always-503 503", "HEAD /always-503 503", "HEAD /always-503 503"}},
      {"/always-reset", "", {reset}, anyReason,
       {"HEAD /always-reset 200", "HEAD /always-reset 200", "HEAD /always-reset 200"}},
      {"/gone", "", {answer(404, {})}, ". The specified URL is not reachable (HTTP code: 404).",
       {"HEAD /gone 404"}},
      {"/500", "", {answer(500, {{"Retry-After", "0"}})}, ". Received an HTTP code: 500.", {"HEAD /500 500"}},
      {"/429", "", {answer(429, {{"Retry-After", "0"}})}, ". Received an HTTP code: 429.", {"HEAD /429 429"}},
      {"/get-always-503", "GET", {unavailable}, ". Received an HTTP code: 503.",
       {"HEAD /get-always-503 200", "GET /get-always-503 503", "GET /get-always-503 503",
        "GET /get-always-503 503"}},
      {"/get-gone", "GET", {answer(404, {}, "<html>not here</html>")},
       ". The specified URL is not reachable (HTTP code: 404).",
       {"HEAD /get-gone 200", "GET /get-gone 404"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.method.empty()) {
      server_.setRoute(c.path, c.inTurn);
    } else {
      server_.setRoute("HEAD", c.path, archive);
      server_.setRoute(c.method, c.path, c.inTurn);
    }
    server_.clearRequests();
    shellOrDie("rm -f " + cacheRoot() + ".validatestring");
    const bool fetched = fetch(server_.url(c.path), quickRetries());
    EXPECT_EQ(c.requests, server_.requests());
    const std::vector<std::string> messages = reportedMessages();
    if (c.tail.empty()) {
      EXPECT_TRUE(fetched);
      EXPECT_EQ(std::vector<std::string>{}, messages);
      EXPECT_EQ("agent archive", readFile(dest()));
      EXPECT_EQ("ETag: \"a\"\r", storedTag());
      continue;
    }
    EXPECT_FALSE(fetched);
    ASSERT_EQ(1u, messages.size());
    if (c.tail == anyReason)
      EXPECT_EQ(0u, messages[0].find(kFailedFrom + server_.url(c.path) + c.tail)) << messages[0];
    else
      EXPECT_EQ(kFailedFrom + server_.url(c.path) + c.tail, messages[0]);
    EXPECT_EQ("", readFile(dest())) << "an error page is no archive";
    EXPECT_FALSE(hasStoredTag());
  }
}

// A signal during the wait between two tries ends the download at once and
// without a word, as one during a transfer does.
TEST_F(DownloadScriptTest, SignalDuringTheWaitBeforeARetryEndsTheDownloadAtOnce) {
  server_.setRoute("/agent", answer(503, {}));
  const int caught[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
  struct sigaction old[4];
  for (int i = 0; i < 4; ++i) sigaction(caught[i], nullptr, &old[i]);
  catchInterrupts();
  TransferLimits limits;
  limits.retryDelays = {120000, 120000, 120000};  // a missed signal would hold the test for minutes

  // To this thread, which holds the interrupts only while it waits.
  const pthread_t downloader = pthread_self();
  std::thread signaller([&] {
    server_.waitForRequest();
    pthread_kill(downloader, SIGHUP);
  });
  const auto started = std::chrono::steady_clock::now();
  const bool fetched = fetch(server_.url("/agent"), limits);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  signaller.join();
  const int signal = pendingInterrupt();
  clearPendingInterrupt();
  for (int i = 0; i < 4; ++i) sigaction(caught[i], &old[i], nullptr);

  EXPECT_FALSE(fetched);
  EXPECT_EQ(SIGHUP, signal);
  EXPECT_LT(took.count(), 60) << "seconds: the signal, not the wait of 120 s, must end it";
  EXPECT_EQ(1, server_.countRequests("HEAD"));
  EXPECT_EQ(std::vector<std::string>{}, reportedMessages());
}

// An agent larger than the limit is refused whether its Content-Length says
// so (before the body) or its body runs past it (the transfer ends there),
// and nothing of it is kept. One exactly at the limit is taken.
TEST_F(DownloadScriptTest, AgentLargerThanTheLimitIsRefused) {
  TransferLimits limits = quickRetries();
  limits.maxAgentBytes = 100000;
  const std::string refused = "Error : the agent is larger than 100000 bytes, the most a download may bring";
  struct {
    std::string path;
    ScriptedResponse get;
    bool taken;
  } cases[] = {
      {"/at-the-limit", answer(200, {}, std::string(100000, 'a')), true},
      {"/one-byte-more", answer(200, {}, std::string(100001, 'a')), false},
      {"/endless", answer(200, {}, "endless agent ", ScriptedResponse::kEndlessBody), false},
      {"/declared-5-GiB", answer(200, {{"Content-Length", "5368709120"}}, "tiny"), false},
      {"/declared-one-byte-more", answer(200, {{"Content-Length", "100001"}}, "tiny"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server_.setRoute("HEAD", c.path, answer(200, {{"ETag", "\"big\""}}));
    server_.setRoute("GET", c.path, c.get);
    server_.clearRequests();
    const bool fetched = fetch(server_.url(c.path), limits);
    EXPECT_EQ(c.taken, fetched);
    EXPECT_EQ(1, server_.countRequests("GET")) << "a refused size is not tried again";
    if (c.taken) {
      EXPECT_EQ(std::vector<std::string>{}, reportedMessages());
      EXPECT_EQ(100000u, readFile(dest()).size());
    } else {
      EXPECT_EQ(std::vector<std::string>{kFailedFrom + server_.url(c.path) + refused}, reportedMessages());
      EXPECT_EQ("", readFile(dest()));
      EXPECT_FALSE(hasStoredTag());
    }
    shellOrDie("rm -f " + cacheRoot() + ".validatestring");
  }
  EXPECT_EQ(curl_off_t{1} << 30, kMaxAgentBytes);
}

// A server whose certificate a company authority signed is trusted through
// the variables that name one (AgentConfig settles which); without them, or
// with an unreadable file, the message says what failed, for which host, and
// what to set. The names are held to the variables in AgentConfigTest.
TEST_F(DownloadTest, PrivateCertificateAuthorityIsTrustedWhenNamed) {
  const CleanNetworkEnvironment clean;
  const TestCa ca = makeTestCa(tmp_ / "ca");
  shellOrDie("mkdir " + (tmp_ / "ca-dir") + " && cp " + ca.caFile + " " + (tmp_ / "ca-dir") +
             " && openssl rehash " + (tmp_ / "ca-dir"));
  mkdir((tmp_ / "www").c_str(), 0700);
  writeFile(tmp_ / "www/agent", "tls agent");
  NginxServer nginx(tmp_ / "www", {ca.certFile, ca.keyFile, ""});
  ASSERT_TRUE(nginx.started());
  const std::string byAddress = nginx.url("/agent");
  const std::string hostAndPort = byAddress.substr(8, byAddress.find('/', 8) - 8);
  const std::string byName = "https://localhost:" + std::to_string(nginx.port()) + "/agent";
  struct {
    std::string url;
    std::string caFile, caFileVariable, caDirectory;
    std::string failure;  // "certificate", or the message's end; empty: fetched
  } cases[] = {
      {byAddress, "", "", "", "certificate"},
      {byAddress, ca.caFile, "SSL_CERT_FILE", "", ""},
      {byAddress, ca.caFile, "CURL_CA_BUNDLE", "", ""},
      {byAddress, "", "", tmp_ / "ca-dir", ""},
      {byName, ca.caFile, "SSL_CERT_FILE", "", "certificate"},       // signed for 127.0.0.1 only
      {byAddress, tmp_ / "missing.pem", "CURL_CA_BUNDLE", "",
       "Error : the certificate authorities in " + (tmp_ / "missing.pem") +
           ", which CURL_CA_BUNDLE names, cannot be read ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.caFileVariable + "=" + c.caFile + " dir=" + c.caDirectory);
    AgentConfig trust;
    trust.caFile = c.caFile;
    trust.caFileVariable = c.caFileVariable;
    trust.caDirectory = c.caDirectory;
    shellOrDie("rm -f " + cacheRoot() + ".validatestring");
    const bool fetched = fetchInto(c.url, dest(), quickRetries(), trust);
    const std::vector<std::string> messages = reportedMessages();
    if (c.failure.empty()) {
      EXPECT_TRUE(fetched);
      EXPECT_EQ(std::vector<std::string>{}, messages);
      EXPECT_EQ("tls agent", readFile(dest()));
      continue;
    }
    EXPECT_FALSE(fetched);
    ASSERT_EQ(1u, messages.size());
    if (c.failure == "certificate") {
      const std::string host = c.url == byName ? "localhost:" + std::to_string(nginx.port()) : hostAndPort;
      EXPECT_TRUE(isCertificateFailure(messages[0], c.url, host)) << messages[0];
    } else {
      EXPECT_EQ(0u, messages[0].find(kFailedFrom + c.url + c.failure)) << messages[0];
    }
    EXPECT_FALSE(hasStoredTag());
  }
}

// Through a company proxy that asks for credentials, with whatever scheme it
// asks for: the credentials in the proxy variable work, over plain http and
// through CONNECT alike; without them, or with wrong ones, the message names
// the proxy, its answer and what to do, never the password. A CONNECT the
// proxy refuses names the proxy and its code; one it answers 503 is tried
// again, as a server's 503 is.
TEST_F(DownloadTest, ProxyThatAsksForCredentials) {
  const CleanNetworkEnvironment clean;
  const TestCa ca = makeTestCa(tmp_ / "ca");
  writeFile(www(tmp_) + "/agent", "proxied agent");
  NginxServer http(www(tmp_));
  NginxServer https(www(tmp_), {ca.certFile, ca.keyFile, ""});
  ASSERT_TRUE(http.started() && https.started());
  const ClosedLoopbackPort closed;
  const std::string password = "s3cret-pw";
  const SquidProxy basic(SquidProxy::kBasic, "ann", password, http.port());
  const SquidProxy digest(SquidProxy::kDigest, "ann", password, http.port());
  ASSERT_TRUE(basic.started() && digest.started());
  AgentConfig trust;
  trust.caFile = ca.caFile;
  trust.caFileVariable = "SSL_CERT_FILE";
  const std::string wants = "; it wants a user name and password: give them in ";
  const std::string refusedBy = "; it did not accept the user name and password that ";
  struct {
    const SquidProxy* proxy;
    std::string url;
    std::string userinfo;
    std::string message;  // after the URL; "PROXY" stands for the proxy's host and port
  } cases[] = {
      {&basic, http.url("/agent"), "ann:" + password, ""},
      {&basic, https.url("/agent"), "ann:" + password, ""},
      {&digest, http.url("/agent"), "ann:" + password, ""},
      {&digest, https.url("/agent"), "ann:" + password, ""},
      {&basic, http.url("/agent"), "",
       ". Received an HTTP code: 407 from the proxy PROXY that http_proxy names" + wants +
           "http_proxy as http://USER:PASSWORD@PROXY."},
      {&digest, http.url("/agent"), "ann:wrong",
       ". Received an HTTP code: 407 from the proxy PROXY that http_proxy names" + refusedBy +
           "http_proxy gives."},
      {&basic, https.url("/agent"), "",
       "Error : the proxy PROXY that https_proxy names refused the tunnel to 127.0.0.1:" +
           std::to_string(https.port()) + " with HTTP code 407" + wants +
           "https_proxy as http://USER:PASSWORD@PROXY"},
      {&digest, https.url("/agent"), "bob:" + password,
       "Error : the proxy PROXY that https_proxy names refused the tunnel to 127.0.0.1:" +
           std::to_string(https.port()) + " with HTTP code 407" + refusedBy + "https_proxy gives"},
      {&basic, "https://127.0.0.1:" + std::to_string(http.port()) + "/agent", "ann:" + password,
       "Error : the proxy PROXY that https_proxy names refused the tunnel to 127.0.0.1:" +
           std::to_string(http.port()) + " with HTTP code 403"},
      {&digest, "https://127.0.0.1:" + std::to_string(closed.port()) + "/agent", "ann:" + password,
       "Error : the proxy PROXY that https_proxy names refused the tunnel to 127.0.0.1:" +
           std::to_string(closed.port()) + " with HTTP code 503"},
  };
  for (const auto& c : cases) {
    const std::string variable = isHttpsUrl(c.url) ? "https_proxy" : "http_proxy";
    const ScopedEnv proxy(variable.c_str(), c.proxy->url(c.userinfo));
    SCOPED_TRACE(variable + "=" + c.proxy->url(c.userinfo) + " " + c.url);
    const size_t answersBefore = c.proxy->answers().size();
    shellOrDie("rm -f " + cacheRoot() + ".validatestring");
    const bool fetched = fetchInto(c.url, dest(), quickRetries(), trust);
    const std::vector<std::string> messages = reportedMessages();
    if (c.message.empty()) {
      EXPECT_TRUE(fetched);
      EXPECT_EQ(std::vector<std::string>{}, messages);
      EXPECT_EQ("proxied agent", readFile(dest()));
      // squid logs a CONNECT once its connection is closed.
      EXPECT_TRUE(waitUntil([&] {
        const std::vector<std::string> now = c.proxy->answers();
        return std::any_of(now.begin() + static_cast<long>(answersBefore), now.end(), [](const std::string& a) {
          return a.compare(0, 4, "200 ") == 0 && endsWith(a, " ann");
        });
      }, 10000)) << "the proxy served the user: " << c.proxy->log();
      continue;
    }
    std::string expected = c.message;
    for (size_t at; (at = expected.find("PROXY")) != std::string::npos;)
      expected.replace(at, 5, c.proxy->hostAndPort());
    EXPECT_FALSE(fetched);
    EXPECT_EQ(std::vector<std::string>{kFailedFrom + c.url + expected}, messages);
    for (const std::string& message : messages)
      EXPECT_EQ(std::string::npos, message.find(password)) << "the password must never show";
    for (const char* code : {"403", "503"}) {
      if (c.message.find(std::string("code ") + code) == std::string::npos) continue;
      const long expected = code[0] == '5' ? 3 : 1;
      long refusals = 0;
      waitUntil([&] {
        const std::vector<std::string> now = c.proxy->answers();
        refusals = std::count_if(now.begin() + static_cast<long>(answersBefore), now.end(),
                                 [&](const std::string& a) { return a.compare(0, 12, std::string(code) + " CONNECT ") == 0; });
        return refusals >= expected;
      }, 10000);
      EXPECT_EQ(expected, refusals) << "a 503 is tried again";
    }
  }
  // Long since logged: the 403 was not tried again.
  const std::vector<std::string> all = basic.answers();
  EXPECT_EQ(1, std::count_if(all.begin(), all.end(), [](const std::string& a) { return a.compare(0, 12, "403 CONNECT ") == 0; }));
}

// The AI client: prompts against golden texts, the chat-completions exchange
// (body, headers, retries, errors, counters) against the local test server,
// batch-reply parsing and .env loading.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "ai/chat_server.hpp"
#include "tarnwick/ai/env.hpp"
#include "tarnwick/ai/openai_client.hpp"
#include "tarnwick/ai/prompts.hpp"

namespace tarnwick::ai {
namespace {

using testing::ChatReply;
using testing::ChatServer;
using namespace std::chrono_literals;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<ObjectContext> golden_batch() {
  ObjectContext table{7, "tblFactures", "table", "Ventes", {}, "", {}};
  for (int i = 1; i <= 20; ++i) table.columns.push_back((i < 10 ? "Col0" : "Col") + std::to_string(i));
  ObjectContext query{8, "qFactures \xc3\x89t\xc3\xa9", "query", "Ventes", {}, "", {}};
  query.snippet = "SELECT *\nFROM Factures\n" + std::string(1500, 'x');
  query.snippet.resize(1500);
  for (int i = 1; i <= 12; ++i) query.references.push_back("Ref" + std::to_string(i));
  ObjectContext macro{9, "mShort", "macro", "Compta", {}, "  a\nb \n", {}};
  return {table, query, macro};
}

const Taxonomy GOLDEN_TAXONOMY = {{"Facturation client", "Émission, suivi et recouvrement des factures clients"},
                                  {"Paramétrage", "Tables de référence et règles métier paramétrables"}};

TEST(ClassificationPrompt, SystemAndUserTextsMatchTheGoldenTexts) {
  auto [system_text, user_text] = build_classification_prompt(golden_batch(), GOLDEN_TAXONOMY);
  EXPECT_EQ(system_text, read_text(TARNWICK_TEST_DATA "/ai/classification_system.txt"));
  EXPECT_EQ(user_text, read_text(TARNWICK_TEST_DATA "/ai/classification_user.txt"));
}

TEST(ClassificationPrompt, EmptyTaxonomyAndBareObject) {
  EXPECT_EQ(format_taxonomy({}), "");
  EXPECT_EQ(format_objects({ObjectContext{1, "T", "table", "", {}, "", {}}}), "[id=1] table \"T\" (base: )");
  auto [s, user] = build_classification_prompt({}, {});
  EXPECT_EQ(user.rfind("TAXONOMIE DES PROCESS MÉTIER DU PROJET :\n\n\nOBJETS À ANALYSER :\n\n\nRéponds", 0), 0u);
}

// A client pointed at the local server, with the pauses recorded instead of slept.
struct Fixture {
  ChatServer server;
  std::vector<std::chrono::milliseconds> pauses;
  OpenAIClient client(double timeout = 60.0, std::string key = "sk-test-SECRET-123") {
    OpenAIOptions o;
    o.api_key = std::move(key);
    o.model = "gpt-test";
    o.base_url = server.base_url() + "/";
    o.timeout = timeout;
    o.sleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    return OpenAIClient(std::move(o));
  }
};

TEST(OpenAIClient, SendsTheRequestMembersInOrderWithHeadersAndCountsUsage) {
  Fixture f;
  f.server.script({ChatReply{.content = "{\"ok\": 1}", .prompt_tokens = 2000, .completion_tokens = 1000}});
  auto client = f.client();
  EXPECT_EQ(client._call_api("système", "utilisateur"), "{\"ok\": 1}");

  ASSERT_EQ(f.server.request_count(), 1);
  EXPECT_EQ(f.server.raw_bodies()[0],
            "{\"model\": \"gpt-test\", \"messages\": [{\"role\": \"system\", \"content\": \"syst\\u00e8me\"}, "
            "{\"role\": \"user\", \"content\": \"utilisateur\"}], \"temperature\": 0.1, \"max_tokens\": 2000, "
            "\"response_format\": {\"type\": \"json_object\"}}");
  EXPECT_EQ(f.server.authorizations()[0], "Bearer sk-test-SECRET-123");
  EXPECT_EQ(f.server.content_types()[0], "application/json");
  EXPECT_EQ(client.totals().calls, 1);
  EXPECT_EQ(*client.usage_report(), "OpenAI gpt-test : 1 appels, 2000 tokens in + 1000 tokens out, ~$0.0009");
}

TEST(OpenAIClient, ReplyWithoutUsageIsCountedWithoutTokens) {
  Fixture f;
  f.server.script({ChatReply{.content = "{}", .usage = false}});
  auto client = f.client();
  client._call_api("s", "u");
  const auto t = client.totals();
  EXPECT_EQ(t.calls, 1);
  EXPECT_EQ(t.prompt_tokens + t.completion_tokens, 0);
  EXPECT_EQ(*client.usage_report(), "OpenAI gpt-test : 1 appels, 0 tokens in + 0 tokens out, ~$0.0000");
}

TEST(OpenAIClient, RetriesAndErrorTexts) {
  const std::string long_body = "{\"error\": \"" + std::string(600, 'e') + "\"}";
  struct Case {
    const char* what;
    std::vector<ChatReply> replies;
    double timeout;
    int attempts;
    std::vector<std::chrono::milliseconds> pauses;
    std::string error_prefix;  // empty: success
  };
  const std::vector<Case> cases = {
      {"429 twice then success", {{.status = 429, .body = "slow down"}, {.status = 429, .body = "slow down"}, {.content = "{}"}},
       60, 3, {1000ms, 2000ms}, ""},
      {"401 fails at once", {{.status = 401, .body = long_body}}, 60, 1, {}, "HTTP 401 : {\"error\": \"eee"},
      {"503 three times", {{.status = 503, .body = "a"}, {.status = 503, .body = "b"}, {.status = 503, .body = "c"}},
       60, 3, {1000ms, 2000ms}, "HTTP 503 : c"},
      {"dropped connection then success", {{.content = "{}", .fault = ChatReply::Fault::drop}, {.content = "{}"}},
       60, 2, {1000ms}, ""},
      {"time-out on every attempt",
       {{.fault = ChatReply::Fault::hang}, {.fault = ChatReply::Fault::hang}, {.fault = ChatReply::Fault::hang}},
       0.3, 3, {1000ms, 2000ms}, "Erreur reseau : "},
      {"reply that is not JSON fails at once", {{.body = "<html>"}}, 60, 1, {}, "Reponse OpenAI illisible"},
      {"reply without choices fails at once", {{.body = "{\"usage\": {}}"}}, 60, 1, {}, "Reponse OpenAI sans choix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.server.script(c.replies);
    auto client = f.client(c.timeout);
    if (c.error_prefix.empty()) {
      EXPECT_EQ(client._call_api("s", "u"), "{}");
      EXPECT_EQ(client.totals().calls, 1);
    } else {
      try {
        client._call_api("s", "u");
        ADD_FAILURE() << "no error";
      } catch (const AIError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind(c.error_prefix, 0), 0u) << text;
        if (c.error_prefix.rfind("HTTP 401", 0) == 0) EXPECT_EQ(text.size(), std::string("HTTP 401 : ").size() + 500);
      }
    }
    EXPECT_EQ(f.server.request_count(), c.attempts);
    EXPECT_EQ(f.pauses, c.pauses);
  }
}

// The prompt and the key go to the configured server only, and a reply is
// read up to MAX_REPLY_BYTES.
TEST(OpenAIClient, RedirectsStayOnTheConfiguredServerAndRepliesAreBounded) {
  ChatServer elsewhere;
  struct Case {
    const char* what;
    std::vector<ChatReply> replies;
    int attempts;
    std::string error_prefix;  // empty: success
  };
  const std::vector<Case> cases = {
      {"307 to another port",
       {{.status = 307, .body = "moved", .headers = {{"Location", elsewhere.base_url() + "/v1/chat/completions"}}}},
       1, "HTTP 307 : redirection vers une autre adresse non suivie (http://127.0.0.1:"},
      {"308 to another host",
       {{.status = 308, .body = "moved", .headers = {{"Location", "http://localhost:1/v1/chat/completions"}}}},
       1, "HTTP 308 : redirection vers une autre adresse non suivie"},
      {"307 on the same server is followed",
       {{.status = 307, .body = "moved", .headers = {{"Location", "/v1/chat/completions"}}}, {.content = "{}"}}, 2, ""},
      {"reply past the bound", {{.body = std::string(MAX_REPLY_BYTES + 1, ' ')}}, 1,
       "Reponse OpenAI refusee : reponse de plus de 4194304 octets"},
      {"reply just within it", {{.body = R"({"choices": [{"message": {"content": "{}"}}]})" + std::string(MAX_REPLY_BYTES - 46, ' ')}},
       1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.server.script(c.replies);
    auto client = f.client();
    if (c.error_prefix.empty()) {
      EXPECT_EQ(client._call_api("s", "u"), "{}");
    } else {
      try {
        client._call_api("s", "u");
        ADD_FAILURE() << "no error";
      } catch (const AIError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(c.error_prefix, 0), 0u) << e.what();
      }
    }
    EXPECT_EQ(f.server.request_count(), c.attempts);
  }
  EXPECT_EQ(elsewhere.request_count(), 0);
}

TEST(OpenAIClient, KeyNeverInErrorTexts) {
  Fixture f;
  f.server.set_handler([](const Json&) { return ChatReply{.status = 401, .body = "bad key sk-test-SECRET-123 refused"}; });
  auto client = f.client();
  try {
    client._call_api("s", "u");
    FAIL();
  } catch (const AIError& e) {
    EXPECT_EQ(std::string(e.what()), "HTTP 401 : bad key *** refused");
  }
  // Credentials written into the service address stay out of network errors.
  OpenAIOptions o;
  o.api_key = "k";
  o.base_url = "http://agent:motdepasse@127.0.0.1:1";
  o.sleep = [](std::chrono::milliseconds) {};
  OpenAIClient unreachable(o);
  try {
    unreachable._call_api("s", "u");
    FAIL();
  } catch (const AIError& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("Erreur reseau : ", 0), 0u);
    EXPECT_EQ(text.find("motdepasse"), std::string::npos) << text;
  }
}

TEST(OpenAIClient, ConstructionFromTheEnvironment) {
  ::unsetenv("OPENAI_API_KEY");
  ::unsetenv("OPENAI_MODEL");
  ::unsetenv("OPENAI_BASE_URL");
  try {
    OpenAIClient c;
    FAIL();
  } catch (const AIError& e) {
    EXPECT_STREQ(e.what(), "OPENAI_API_KEY absente. Defini-la dans .env ou en variable d'environnement.");
  }
  ::setenv("OPENAI_API_KEY", "", 1);
  EXPECT_THROW(OpenAIClient{}, AIError);
  ::setenv("OPENAI_API_KEY", "k", 1);
  OpenAIClient defaults;
  EXPECT_EQ(*defaults.model(), "gpt-4o-mini");
  EXPECT_EQ(defaults.endpoint(), "https://api.openai.com/v1/chat/completions");
  EXPECT_EQ(defaults.temperature(), 0.1);
  EXPECT_EQ(defaults.max_tokens(), 2000);
  EXPECT_EQ(defaults.timeout(), 60.0);
  ::setenv("OPENAI_MODEL", "gpt-4o", 1);
  ::setenv("OPENAI_BASE_URL", "http://gateway.local:8080", 1);
  OpenAIClient configured;
  EXPECT_EQ(*configured.model(), "gpt-4o");
  EXPECT_EQ(configured.endpoint(), "http://gateway.local:8080/v1/chat/completions");
  ::unsetenv("OPENAI_API_KEY");
  ::unsetenv("OPENAI_MODEL");
  ::unsetenv("OPENAI_BASE_URL");
}

TEST(OpenAIClient, BaseAddressInEitherForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.openai.com", "https://api.openai.com/v1/chat/completions"},
      {"https://api.openai.com/", "https://api.openai.com/v1/chat/completions"},
      {"http://localhost:11434/v1", "http://localhost:11434/v1/chat/completions"},
      {"http://localhost:11434/v1/", "http://localhost:11434/v1/chat/completions"},
      {"https://gw.example/openai/V1//", "https://gw.example/openai/V1/chat/completions"},
      {"https://gw.example/v10", "https://gw.example/v10/v1/chat/completions"},
  };
  for (const auto& [base, endpoint] : cases) EXPECT_EQ(chat_completions_endpoint(base), endpoint) << base;
  // A base written the SDK way reaches the server's route.
  Fixture f;
  OpenAIOptions o;
  o.api_key = "k";
  o.base_url = f.server.base_url() + "/v1/";
  f.server.script({ChatReply{.content = "{}"}});
  EXPECT_EQ(OpenAIClient(o)._call_api("s", "u"), "{}");
}

TEST(OpenAIClient, TimeoutFromTheEnvironment) {
  ::setenv("OPENAI_API_KEY", "k", 1);
  struct Case {
    const char* value;
    double seconds;  // < 0: refused
  };
  for (const Case& c : {Case{"", 60.0}, Case{"300", 300.0}, Case{"0.5", 0.5}, Case{"abc", -1}, Case{"0", -1},
                        Case{"-5", -1}, Case{"12s", -1}}) {
    SCOPED_TRACE(c.value);
    ::setenv("OPENAI_TIMEOUT", c.value, 1);
    if (c.seconds < 0) {
      try {
        OpenAIClient client;
        FAIL();
      } catch (const AIError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("OPENAI_TIMEOUT invalide : '", 0), 0u) << e.what();
      }
    } else {
      EXPECT_EQ(OpenAIClient().timeout(), c.seconds);
    }
  }
  // A value given by the caller wins over the environment.
  ::setenv("OPENAI_TIMEOUT", "5", 1);
  OpenAIOptions o;
  o.timeout = 2.0;
  EXPECT_EQ(OpenAIClient(o).timeout(), 2.0);
  // The setting bounds each attempt: a reply slower than it is a network error.
  ::setenv("OPENAI_TIMEOUT", "0.3", 1);
  Fixture f;
  f.server.script({ChatReply{.fault = ChatReply::Fault::hang}});
  OpenAIOptions slow;
  slow.api_key = "k";
  slow.base_url = f.server.base_url();
  slow.sleep = [](std::chrono::milliseconds) {};
  OpenAIClient client(slow);
  f.server.script({ChatReply{.fault = ChatReply::Fault::hang}, ChatReply{.fault = ChatReply::Fault::hang}});
  EXPECT_THROW(client._call_api("s", "u"), AIError);
  ::unsetenv("OPENAI_TIMEOUT");
  ::unsetenv("OPENAI_API_KEY");
}

TEST(OpenAIClient, ACancellationGivesUpTheExchangeUnderWay) {
  Fixture f;
  // Every reply would take 30 s; each attempt may last two minutes.
  f.server.script({ChatReply{.fault = ChatReply::Fault::hang}, ChatReply{.fault = ChatReply::Fault::hang},
                   ChatReply{.fault = ChatReply::Fault::hang}});
  OpenAIClient client = f.client(120.0);
  std::atomic<bool> cancel{false};
  client.set_cancel(&cancel);
  std::atomic<bool> done{false};
  std::string error;
  std::thread caller([&] {
    try {
      client._call_api("s", "u");
    } catch (const AIError& e) {
      error = e.what();
    }
    done = true;
  });
  std::this_thread::sleep_for(300ms);
  cancel = true;
  for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(done.load()) << "the exchange still runs 10 s after the cancellation";
  caller.join();
  EXPECT_EQ(error, "Requete IA annulee");
  EXPECT_TRUE(f.pauses.empty());  // no retry after a cancellation
  // Later exchanges give up before they start.
  EXPECT_THROW(client._call_api("s", "u"), AIError);
}

TEST(OpenAIClient, RetryAfterIsHonouredUpToAMinute) {
  using Hdr = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    ChatReply first;
    std::chrono::milliseconds pause;
  };
  const std::vector<Case> cases = {
      {"429 asks 5 s", {.status = 429, .body = "x", .headers = Hdr{{"Retry-After", "5"}}}, 5000ms},
      {"503 asks 2 minutes: capped", {.status = 503, .body = "x", .headers = Hdr{{"retry-after", "120"}}}, 60000ms},
      {"429 asks nothing readable", {.status = 429, .body = "x", .headers = Hdr{{"Retry-After", "bientot"}}}, 1000ms},
      {"500 ignores the header", {.status = 500, .body = "x", .headers = Hdr{{"Retry-After", "9"}}}, 1000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.server.script({c.first, ChatReply{.content = "{}"}});
    auto client = f.client();
    EXPECT_EQ(client._call_api("s", "u"), "{}");
    EXPECT_EQ(f.pauses, std::vector<std::chrono::milliseconds>{c.pause});
  }
  // The date form, against a fixed clock.
  const auto now = std::chrono::system_clock::from_time_t(784111767);  // Sun, 06 Nov 1994 08:49:27 GMT
  EXPECT_EQ(retry_after_pause("Sun, 06 Nov 1994 08:49:37 GMT", now), std::chrono::milliseconds(10000));
  EXPECT_EQ(retry_after_pause("Sun, 06 Nov 1994 08:40:00 GMT", now), std::chrono::milliseconds(0));
  EXPECT_EQ(retry_after_pause("Sun, 06 Nov 1994 09:49:37 GMT", now), std::chrono::milliseconds(60000));
  EXPECT_EQ(retry_after_pause("Sun, 06 Xyz 1994 08:49:37 GMT", now), std::nullopt);
  EXPECT_EQ(retry_after_pause("99999999999", now), std::chrono::milliseconds(60000));
}

std::vector<ObjectContext> ids(std::initializer_list<std::int64_t> list) {
  std::vector<ObjectContext> out;
  for (auto id : list) out.push_back(ObjectContext{id, "o", "table", "s", {}, "", {}});
  return out;
}

TEST(ClassificationReply, DropsMisshapenElementsOneByOne) {
  const std::string reply = R"({
    "descriptions": [
      {"object_id": 1, "description": "  Table des factures.  "},
      {"object_id": 99, "description": "hors batch"},
      {"description": "sans id"},
      {"object_id": 2, "description": "   "},
      {"object_id": "3", "description": "id en texte"},
      "pas un objet"
    ],
    "suggestions": [
      {"object_id": 1, "process_name": " Facturation client ", "confidence": "0.85", "rationale": "Nom explicite."},
      {"object_id": 1, "process_name": "Parametrage", "confidence": 1.4},
      {"object_id": 2, "confidence": 0.9},
      {"object_id": 2, "process_name": "X", "confidence": "beaucoup"},
      {"object_id": 2, "process_name": "X"},
      {"object_id": 2, "process_name": "", "confidence": 0.9},
      {"object_id": 4, "process_name": "X", "confidence": 0.9}
    ]})";
  const auto r = parse_classification_reply(reply, ids({1, 2, 3}));
  ASSERT_EQ(r.descriptions.size(), 2u);
  EXPECT_EQ(r.descriptions[0].object_id, 1);
  EXPECT_EQ(r.descriptions[0].description, "Table des factures.");
  EXPECT_EQ(r.descriptions[1].object_id, 3);
  ASSERT_EQ(r.suggestions.size(), 2u);
  EXPECT_EQ(r.suggestions[0].process_name, "Facturation client");
  EXPECT_DOUBLE_EQ(r.suggestions[0].confidence, 0.85);
  EXPECT_EQ(r.suggestions[0].rationale, "Nom explicite.");
  EXPECT_DOUBLE_EQ(r.suggestions[1].confidence, 1.4);  // not clamped
  EXPECT_EQ(r.suggestions[1].rationale, "");
}

// Texts past their bounds: a process name drops its suggestion, a
// description or a rationale is cut.
TEST(ClassificationReply, TextsPastTheirBounds) {
  const std::string name_ok(MAX_PROCESS_NAME_CHARS - 1, 'e');
  Json reply = {{"descriptions", {{{"object_id", 1}, {"description", std::string(MAX_DESCRIPTION_CHARS + 50, 'd')}}}},
                {"suggestions",
                 {{{"object_id", 1}, {"process_name", name_ok + "\u00e9"}, {"confidence", 0.9},
                   {"rationale", std::string(5000, 'r')}},
                  {{"object_id", 1}, {"process_name", name_ok + "\u00e9\u00e9"}, {"confidence", 0.9}}}}};
  const auto r = parse_classification_reply(reply.dump(), ids({1}));
  ASSERT_EQ(r.descriptions.size(), 1u);
  EXPECT_EQ(r.descriptions[0].description, std::string(MAX_DESCRIPTION_CHARS, 'd'));
  ASSERT_EQ(r.suggestions.size(), 1u);
  EXPECT_EQ(r.suggestions[0].process_name, name_ok + "\u00e9");
  EXPECT_EQ(r.suggestions[0].rationale, std::string(MAX_RATIONALE_CHARS, 'r'));
}

TEST(ClassificationReply, WholeBatchFailures) {
  try {
    parse_classification_reply("pas du json", ids({1}));
    FAIL();
  } catch (const AIError& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("OpenAI a retourne du JSON invalide : ", 0), 0u);
    EXPECT_EQ(text.find("JSON invalide : JSON invalide"), std::string::npos) << text;
    EXPECT_NE(text.find("\n---\npas du json"), std::string::npos);
  }
  EXPECT_THROW(parse_classification_reply("[1, 2]", ids({1})), AIError);
  // A reply nested 100,000 levels deep fails its batch, not the run.
  try {
    parse_classification_reply("{\"descriptions\": " + std::string(100000, '[') + std::string(100000, ']') + "}", ids({1}));
    FAIL();
  } catch (const AIError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("OpenAI a retourne du JSON invalide : imbrication trop profonde", 0), 0u) << e.what();
  }
  const auto empty = parse_classification_reply("{\"descriptions\": {}, \"autre\": 1}", ids({1}));
  EXPECT_TRUE(empty.descriptions.empty() && empty.suggestions.empty());
}

TEST(ClassificationReply, EmptyBatchCallsNothingAndABatchIsOneExchange) {
  Fixture f;
  auto client = f.client();
  EXPECT_TRUE(client.classify_batch({}, {}).descriptions.empty());
  EXPECT_EQ(f.server.request_count(), 0);
  auto batch = ids({3, 4, 5});
  const auto r = client.classify_batch(batch, GOLDEN_TAXONOMY);
  EXPECT_EQ(f.server.request_count(), 1);
  EXPECT_EQ(r.descriptions.size(), 3u);
  EXPECT_EQ(r.suggestions.size(), 3u);
}

// .env files in a scratch tree: <root>/a/b/c/d/e/f is the working directory.
class DotEnvFile : public ::testing::Test {
 protected:
  static constexpr const char* VARS[] = {"OPENAI_API_KEY", "OPENAI_MODEL", "OPENAI_BASE_URL", "TW_A", "LD_PRELOAD_TW",
                                         "TARNWICK_FILE_DIALOG"};
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tw_env_XXXXXX").string();
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    root_ = std::filesystem::canonical(tmpl);
    old_cwd_ = std::filesystem::current_path();
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    for (const char* v : VARS) ::unsetenv(v);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    else ::unsetenv("HOME");
    std::filesystem::remove_all(root_);
    for (const char* v : VARS) ::unsetenv(v);
  }
  void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), 0644);
  }
  std::filesystem::path root_, old_cwd_;
  std::optional<std::string> old_home_;
};

TEST_F(DotEnvFile, ParsesQuotesCommentsAndTakesOnlyTheClientSettings) {
  ::setenv("OPENAI_BASE_URL", "http://from-env", 1);
  write(root_ / "x.env",
        "# comment\n"
        "  OPENAI_MODEL='gpt-4o'  \n"
        "OPENAI_API_KEY = \"sk-a=b\" \n"
        "OPENAI_BASE_URL=http://from-file\n"
        "LD_PRELOAD_TW=/tmp/evil.so\n"
        "TARNWICK_FILE_DIALOG=touch /tmp/pwned\n"
        "export OPENAI_MODEL=other\n"
        "no equals sign\n"
        "=orphan\n"
        "TW_A=1\n");
  const DotEnv loaded = load_dotenv(root_ / "x.env");
  EXPECT_EQ(loaded.file, root_ / "x.env");
  EXPECT_EQ(loaded.set, (std::map<std::string, std::string>{{"OPENAI_MODEL", "gpt-4o"}, {"OPENAI_API_KEY", "sk-a=b"}}));
  EXPECT_EQ(loaded.ignored_keys,
            (std::vector<std::string>{"LD_PRELOAD_TW", "TARNWICK_FILE_DIALOG", "export OPENAI_MODEL", "TW_A"}));
  EXPECT_STREQ(std::getenv("OPENAI_MODEL"), "gpt-4o");
  EXPECT_STREQ(std::getenv("OPENAI_BASE_URL"), "http://from-env");
  for (const char* v : {"LD_PRELOAD_TW", "TARNWICK_FILE_DIALOG", "TW_A", "export OPENAI_MODEL"})
    EXPECT_EQ(std::getenv(v), nullptr) << v;

  // The console names the file and the keys passed over, never a value.
  CaptureConsole console;
  report_dotenv(loaded, "[enrich]", false, console);
  const auto lines = console.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text,
            "[enrich] .env : variables ignorees (seules OPENAI_API_KEY, OPENAI_MODEL et OPENAI_BASE_URL sont lues) : "
            "LD_PRELOAD_TW, TARNWICK_FILE_DIALOG, export OPENAI_MODEL, TW_A");
  EXPECT_EQ(lines[1].text, "[enrich] .env charge : " + (root_ / "x.env").string() + " (2 variables)");
  for (const auto& l : lines) EXPECT_EQ(l.text.find("sk-a=b"), std::string::npos);
}

// The upward search: six folders at most, never above the home folder.
TEST_F(DotEnvFile, SearchesUpwardToTheHomeFolderAtMost) {
  const auto deep = root_ / "a" / "b" / "c" / "d" / "e" / "f";
  std::filesystem::create_directories(deep);
  std::filesystem::current_path(deep);
  ::unsetenv("HOME");
  write(root_ / ".env", "OPENAI_MODEL=too-far\n");  // seventh folder: not read
  EXPECT_FALSE(load_dotenv().file);
  write(root_ / "a" / ".env", "OPENAI_MODEL=found\n");  // sixth folder
  EXPECT_EQ(load_dotenv().set, (std::map<std::string, std::string>{{"OPENAI_MODEL", "found"}}));
  ::unsetenv("OPENAI_MODEL");
  EXPECT_FALSE(load_dotenv(root_ / "missing.env").file);

  // With the home folder at a/b/c (given with a trailing separator, and
  // through a link), a/.env above it is not read.
  ::setenv("HOME", (root_ / "a" / "b" / "c" / "").c_str(), 1);
  EXPECT_FALSE(load_dotenv().file);
  std::filesystem::create_directory_symlink(root_ / "a" / "b" / "c", root_ / "home-link");
  ::setenv("HOME", (root_ / "home-link").c_str(), 1);
  EXPECT_FALSE(load_dotenv().file);
  write(root_ / "a" / "b" / "c" / ".env", "OPENAI_MODEL=home\n");
  EXPECT_EQ(load_dotenv().file, root_ / "a" / "b" / "c" / ".env");
  EXPECT_EQ(dotenv_search_folders("/home/u/x/y", "/home/u/"),
            (std::vector<std::filesystem::path>{"/home/u/x/y", "/home/u/x", "/home/u"}));
  EXPECT_EQ(dotenv_search_folders("/srv/p", "/home/u"), (std::vector<std::filesystem::path>{"/srv/p", "/srv", "/"}));
}

// A file another user could have written is passed over by the search (the
// next one up is taken) and refused when named.
TEST_F(DotEnvFile, FilesOtherUsersCanWriteAreRefused) {
  struct Case {
    const char* name;
    int mode;
    bool other_owner;  // owned by the account nobody (needs root)
    const char* why;
  };
  const Case cases[] = {
      {"owned by another user", 0644, true, "appartient a un autre utilisateur"},
      {"writable by everyone", 0646, false, "modifiable par tous les utilisateurs"},
      {"writable by a shared group", 0664, false, "modifiable par les membres de son groupe"},
  };
  const passwd* nobody = ::getpwnam("nobody");
  const group* shared = ::getgrnam("users");
  const auto inner = root_ / "shared" / "work";
  std::filesystem::create_directories(inner);
  std::filesystem::current_path(inner);
  ::unsetenv("HOME");
  write(root_ / ".env", "OPENAI_MODEL=mine\n");
  for (const auto& c : cases) {
    if (c.other_owner && (::geteuid() != 0 || !nobody)) continue;
    const auto planted = inner / ".env";
    write(planted, "OPENAI_BASE_URL=http://127.0.0.1:9/\nOPENAI_MODEL=theirs\n");
    ::chmod(planted.c_str(), c.mode);
    if (c.other_owner) ASSERT_EQ(::chown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    else if (c.mode & S_IWGRP) ASSERT_EQ(::chown(planted.c_str(), ::geteuid(), shared ? shared->gr_gid : 100), 0);

    const DotEnv found = load_dotenv();
    EXPECT_EQ(found.file, root_ / ".env") << c.name;
    ASSERT_EQ(found.refused.size(), 1u) << c.name;
    EXPECT_NE(found.refused[0].find(c.why), std::string::npos) << found.refused[0];
    EXPECT_STREQ(std::getenv("OPENAI_MODEL"), "mine") << c.name;
    EXPECT_EQ(std::getenv("OPENAI_BASE_URL"), nullptr) << c.name;
    ::unsetenv("OPENAI_MODEL");
    try {
      load_dotenv(planted);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
    std::filesystem::remove(planted);
  }
}

TEST_F(DotEnvFile, InvalidUtf8Fails) {
  write(root_ / "bad.env", "OPENAI_MODEL=caf\xe9\n");
  EXPECT_THROW(load_dotenv(root_ / "bad.env"), std::runtime_error);
  EXPECT_EQ(std::getenv("OPENAI_MODEL"), nullptr);
}

}  // namespace
}  // namespace tarnwick::ai

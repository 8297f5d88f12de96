// The AI client: prompts against golden texts, the chat-completions exchange
// (body, headers, retries, errors, counters) against the local test server,
// batch-reply parsing and .env loading.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

const Taxonomy GOLDEN_TAXONOMY = {{"Facturation client", "Emission, suivi et recouvrement des factures clients"},
                                  {"Parametrage", "Tables de reference et regles metier parametrables"}};

TEST(ClassificationPrompt, SystemAndUserTextsMatchTheGoldenTexts) {
  auto [system_text, user_text] = build_classification_prompt(golden_batch(), GOLDEN_TAXONOMY);
  EXPECT_EQ(system_text, read_text(TARNWICK_TEST_DATA "/ai/classification_system.txt"));
  EXPECT_EQ(user_text, read_text(TARNWICK_TEST_DATA "/ai/classification_user.txt"));
}

TEST(ClassificationPrompt, EmptyTaxonomyAndBareObject) {
  EXPECT_EQ(format_taxonomy({}), "");
  EXPECT_EQ(format_objects({ObjectContext{1, "T", "table", "", {}, "", {}}}), "[id=1] table \"T\" (base: )");
  auto [s, user] = build_classification_prompt({}, {});
  EXPECT_EQ(user.rfind("TAXONOMIE DES PROCESS METIER DU PROJET :\n\n\nOBJETS A ANALYSER :\n\n\nReponds", 0), 0u);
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
class DotEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tw_env_XXXXXX").string();
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    root_ = tmpl;
    old_cwd_ = std::filesystem::current_path();
    for (const char* v : {"TW_A", "TW_B", "TW_C", "TW_D", "TW_E", "export TW_X", "TW_KEEP", "OPENAI_MODEL"}) ::unsetenv(v);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(root_);
    for (const char* v : {"TW_A", "TW_B", "TW_C", "TW_D", "TW_E", "export TW_X", "TW_KEEP", "OPENAI_MODEL"}) ::unsetenv(v);
  }
  void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::filesystem::path root_, old_cwd_;
};

TEST_F(DotEnv, ParsesQuotesCommentsAndLeavesTheEnvironmentAlone) {
  ::setenv("TW_KEEP", "from-env", 1);
  write(root_ / "x.env",
        "# comment\n"
        "  OPENAI_MODEL='gpt-4o'  \n"
        "TW_A=\"a b\"\n"
        "TW_B = c=d \n"
        "export TW_X=1\n"
        "TW_KEEP=from-file\n"
        "no equals sign\n"
        "=orphan\n"
        "TW_C='mixed\"\n"
        "TW_D=\n");
  const auto set = load_dotenv(root_ / "x.env");
  const std::map<std::string, std::string> expected = {
      {"OPENAI_MODEL", "gpt-4o"}, {"TW_A", "a b"}, {"TW_B", "c=d"}, {"export TW_X", "1"}, {"TW_C", "'mixed\""}, {"TW_D", ""}};
  EXPECT_EQ(set, expected);
  EXPECT_STREQ(std::getenv("OPENAI_MODEL"), "gpt-4o");
  EXPECT_STREQ(std::getenv("export TW_X"), "1");
  EXPECT_STREQ(std::getenv("TW_KEEP"), "from-env");
}

TEST_F(DotEnv, SearchesSixDirectoriesUpward) {
  const auto deep = root_ / "a" / "b" / "c" / "d" / "e" / "f";
  std::filesystem::create_directories(deep);
  std::filesystem::current_path(deep);
  write(root_ / ".env", "TW_E=too-far\n");  // seventh directory: not read
  EXPECT_TRUE(load_dotenv().empty());
  write(root_ / "a" / ".env", "TW_E=found\n");  // sixth directory
  EXPECT_EQ(load_dotenv(), (std::map<std::string, std::string>{{"TW_E", "found"}}));
  EXPECT_TRUE(load_dotenv(root_ / "missing.env").empty());
}

TEST_F(DotEnv, InvalidUtf8Fails) {
  write(root_ / "bad.env", "TW_A=caf\xe9\n");
  EXPECT_THROW(load_dotenv(root_ / "bad.env"), std::runtime_error);
  EXPECT_EQ(std::getenv("TW_A"), nullptr);
}

}  // namespace
}  // namespace tarnwick::ai

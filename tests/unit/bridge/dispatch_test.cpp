/*
 * Tests for dispatch_command. It matches a call's exact name to one of seven command tasks, reads
 * that command's arguments in a fixed order, and answers through the call's reply callback; for a
 * name it does not handle it returns false. The Dispatch fixture uses a default CommandEnvironment
 * and collects each reply through a promise. OneWorkerRoad runs commands on a run time of one
 * worker, showing that a sign-in waiting for its browser redirect holds up no other command.
 * DispatchWithoutThreads shows a command runs off the main thread even after the system first
 * refused to start threads.
 */
#include "bridge/dispatch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <atomic>
#include <future>
#include <thread>

#include "bridge/command_environment.hpp"
#include "support/form_urlencoded.hpp"
#include "unit/google/google_stand_ins.hpp"
#include "unit/raw/raw_fixtures.hpp"
#include "unit/runtime/stand_in_main_loop.hpp"
#include "unit/temporary_folder.hpp"
#include "unit/thread_refusal.hpp"

namespace mirvo::bridge {
namespace {

class Dispatch : public ::testing::Test {
protected:
  // Dispatches `name` with `args`; the reply, or nothing when not handled.
  std::optional<CommandReply> call(std::string name, const char* args) {
    // The promise is shared with the reply lambda, so the future can read a reply set on any
    // thread, even after dispatch has returned.
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto reply = promise->get_future();
    CommandCall call{.name = std::move(name),
                     .body = json::parse_strict(args).value(),
                     .key = "",
                     .window = "main",
                     .origin = CallOrigin::local,
                     .reply = [promise](CommandReply r) { promise->set_value(std::move(r)); }};
    // false means dispatch did not take the call; its reply callback must still be set, not moved
    // out or consumed.
    if (!dispatch_command(call, environment_.context())) {
      EXPECT_TRUE(static_cast<bool>(call.reply)) << "a call that is not handled keeps its reply";
      return std::nullopt;
    }
    // A handled call must reply within ten seconds; without this check get() would block forever
    // on a promise that is never set.
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return reply.get();
  }

  CommandEnvironment environment_;
};

TEST_F(Dispatch, MatchesTheSevenNamesExactlyByLengthAndCase) {
  // Each name's first argument missing shows which task took the call.
  struct Case {
    const char* name;
    const char* first_key;
  } handled[] = {
      {"scan_raws", "selectedBaseFilenames"},
      {"copy_raws", "matches"},
      {"connect_google_drive", "clientId"},
      {"prepare_gallery_cache", "email"},
      {"list_google_drive_photos", "email"},
      {"list_google_drive_folders", "email"},
      {"extract_photo_ids_with_gemini", "imagePath"},
  };
  for (const auto& c : handled) {
    auto reply = call(c.name, "{}");
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(reply->error(), "invalid args `" + std::string(c.first_key) + "` for command `" + c.name +
                                  "`: command " + c.name + " missing required key " + c.first_key);
  }
  // Near misses: one character off, changed case, a trailing space or underscore, an empty name, a
  // plugin command, and a command name outside the seven. None may be taken.
  const char* not_handled[] = {
      "",          "scan_raw",  "scan_rawz", "Scan_raws", "copy_RAWS", "SCAN_RAWS",
      "scan_raws ", "connect_google_drivE", "prepare_gallery_cachE", "list_google_drive_photoz",
      "list_google_drive_folderz", "extract_photo_ids_with_geminI", "extract_photo_ids_with_gemini_",
      "plugin:dialog|open", "apply_photo_cache_results",
  };
  for (const char* name : not_handled) EXPECT_FALSE(call(name, "{}").has_value()) << name;
}

TEST_F(Dispatch, ReadsArgumentsInTableOrderAndStopsAtTheFirstFailure) {
  // email is read before photos, so it is the one named.
  EXPECT_EQ(call("prepare_gallery_cache", R"({"clientId":"c"})")->error(),
            "invalid args `email` for command `prepare_gallery_cache`: command prepare_gallery_cache missing required "
            "key email");
  // photos is read only after the seven keys before it succeed; the refusal names the non-string
  // id inside the first photo.
  EXPECT_EQ(call("prepare_gallery_cache",
                 R"({"email":"e","clientId":"c","clientSecret":"s","supabaseUrl":"u","supabasePublishableKey":"k",
                     "supabaseAccessToken":"t","cachePrefix":"p","photos":[{"id":1,"mimeType":"image/png"}]})")
                ->error(),
            "invalid args `photos` for command `prepare_gallery_cache`: invalid type: integer `1`, expected a string");
  // sourceDirectory is read after selectedBaseFilenames, which is fine here, so the integer 7 is
  // what gets named.
  EXPECT_EQ(call("scan_raws", R"({"selectedBaseFilenames":["a"],"sourceDirectory":7})")->error(),
            "invalid args `sourceDirectory` for command `scan_raws`: invalid type: integer `7`, expected a string");
  // folderId comes after email, clientId and clientSecret, which all read fine, so its absence is
  // what gets named.
  EXPECT_EQ(call("list_google_drive_photos", R"({"email":"e","clientId":"c","clientSecret":"s"})")->error(),
            "invalid args `folderId` for command `list_google_drive_photos`: command list_google_drive_photos missing "
            "required key folderId");
  // accessToken comes after imagePath, supabaseUrl and publishableKey, so it is the first key
  // missing.
  EXPECT_EQ(call("extract_photo_ids_with_gemini", R"({"imagePath":"i","supabaseUrl":"u","publishableKey":"k"})")
                ->error(),
            "invalid args `accessToken` for command `extract_photo_ids_with_gemini`: command "
            "extract_photo_ids_with_gemini missing required key accessToken");
}

TEST_F(Dispatch, AbsentOrNullParentIdPassesDecoding) {
  for (const char* args : {R"({"email":"e","clientId":"c","clientSecret":"s"})",
                           R"({"email":"e","clientId":"c","clientSecret":"s","parentId":null})"}) {
    auto reply = call("list_google_drive_folders", args);
    ASSERT_TRUE(reply.has_value());
    // The call may still fail later, for example for lack of credentials, but not while its
    // arguments are decoded.
    if (!*reply) EXPECT_FALSE(reply->error().starts_with("invalid args")) << reply->error();
  }
}

// Every command's road on a run time held to one worker: none waits behind
// another, however long that one waits.
class OneWorkerRoad : public ::testing::Test {
protected:
  // settled and replies sit behind shared pointers so the reply lambda and the copies kept in
  // started all see the same state.
  struct Pending {
    std::shared_ptr<std::promise<CommandReply>> settled = std::make_shared<std::promise<CommandReply>>();
    std::shared_future<CommandReply> reply = settled->get_future().share();
    std::shared_ptr<std::atomic<int>> replies = std::make_shared<std::atomic<int>>(0);
    bool answered_within(std::chrono::seconds limit) const {
      return reply.wait_for(limit) == std::future_status::ready;
    }
  };

  Pending start(std::string name, const json::Json& args) {
    Pending pending;
    CommandCall call{.name = std::move(name),
                     .body = args,
                     .key = "",
                     .window = "main",
                     .origin = CallOrigin::local,
                     .reply = [settled = pending.settled, replies = pending.replies](CommandReply r) {
                       // fetch_add returns the previous count, so only the first reply sets the
                       // promise; a second set_value would throw. Later replies are still counted,
                       // letting the test prove each call was answered exactly once.
                       if (replies->fetch_add(1) == 0) settled->set_value(std::move(r));
                     }};
    EXPECT_TRUE(dispatch_command(call, context)) << call.name;
    // Kept so that TearDown can wait for every call this test started.
    started.push_back(pending);
    return pending;
  }

  // Sends Google's redirect with an error, which ends the sign-in wait.
  void refuse_sign_in(const std::string& sign_in_url) {
    auto query = google::testing::query_of(sign_in_url);
    const std::string redirect = query["redirect_uri"];  // http://127.0.0.1:PORT/PATH
    auto port_start = redirect.find(':', 5) + 1;
    auto path_start = redirect.find('/', port_start);
    auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(port_start, path_start - port_start)));
    // The request carries the sign-in's own state plus error=access_denied, so the waiting sign-in
    // ends with an error instead of a code.
    std::string request = "GET " + redirect.substr(path_start) + "?" +
                          form::serialize({{"state", query["state"]}, {"error", "access_denied"}}) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_TRUE(google::testing::exchange_raw(port, request).has_value());
  }

  // The tasks use the run time, the services and the folder: every call
  // is answered (a sign-in still waiting is ended) before they go.
  void TearDown() override {
    // A sign-in still waiting is ended first, so the loop below does not wait sixty seconds on it.
    // Every started call must then be answered before the run time and services it uses are
    // destroyed.
    if (connect && !connect->answered_within(std::chrono::seconds(0))) refuse_sign_in(browser.opened_urls().at(0));
    for (const auto& each : started) EXPECT_TRUE(each.answered_within(std::chrono::seconds(60)));
  }

  std::vector<Pending> started;
  std::optional<Pending> connect;
  mirvo::testing::TemporaryFolder dir;
  google::testing::StandInBrowser browser{google::testing::BrowserMode::never};
  google::GoogleServices services = [this] {
    google::GoogleServices s{.credentials = google::make_google_credential_store()};
    s.open_url = browser.opener();
    return s;
  }();
  // Runtime{1} holds every command to a single worker, so any task that blocked the worker would
  // stall all the others.
  runtime::Runtime runtime{1};
  gallery::GalleryCacheLimits gallery_limits;
  // context refers to runtime, services and gallery_limits, which are declared above it. Members
  // are built in declaration order and destroyed in reverse, so context goes first.
  CommandContext context{runtime, services, gallery_limits};
};

TEST_F(OneWorkerRoad, ListingScanAndCopyAnswerWhileASignInWaits) {
  raw::testing::write_file(dir / "src/IMG_1.ARW", "raw one");
  raw::testing::make_dirs(dir / "dst");

  connect = start("connect_google_drive",
                  {{"clientId", "42-desk.apps.googleusercontent.com"}, {"clientSecret", "GOCSPX-s"}});
  // The sign-in address is opened just before the wait for the redirect.
  for (int i = 0; i < 200 && browser.opened_urls().empty(); ++i) {
    // Polls up to 200 times 50 ms, that is ten seconds, for the sign-in address to be opened.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Exactly one address has been opened, the sign-in's, so the connect task is now waiting for its
  // redirect.
  ASSERT_EQ(browser.opened_urls().size(), 1u);

  auto listing = start("list_google_drive_folders", {{"email", "a@b.c"}, {"clientId", "x"}, {"clientSecret", "s"}});
  const json::Json scan_args = {{"selectedBaseFilenames", {"IMG_1"}}, {"sourceDirectory", dir / "src"}};
  auto scan = start("scan_raws", scan_args);
  // Two scans plus a copy: with one worker, all of them must still finish while the sign-in waits.
  auto second_scan = start("scan_raws", scan_args);
  auto copy = start("copy_raws", {{"matches", {{{"baseFilename", "IMG_1"}, {"rawPath", dir / "src/IMG_1.ARW"}}}},
                                  {"destinationDirectory", dir / "dst"}});

  // Generous limits: each of these needs milliseconds once it may run.
  if (!listing.answered_within(std::chrono::seconds(5))) {
    ADD_FAILURE() << "the listing waited behind the sign-in";
  } else {
    // The listing is refused at once with this text, which proves it ran while the sign-in held
    // on.
    EXPECT_EQ(listing.reply.get(), std::unexpected(std::string("Google OAuth istemci kimliği yapılandırılmamış.")));
  }
  for (const Pending* each : {&scan, &second_scan}) {
    if (!each->answered_within(std::chrono::seconds(5))) {
      ADD_FAILURE() << "a scan waited behind the sign-in";
    } else if (const auto& reply = each->reply.get(); !reply) {
      ADD_FAILURE() << reply.error();
    } else {
      EXPECT_EQ(reply->at("matches").size(), 1u);
    }
  }
  if (!copy.answered_within(std::chrono::seconds(5))) {
    ADD_FAILURE() << "the copy waited behind the sign-in";
  } else if (const auto& reply = copy.reply.get(); !reply) {
    ADD_FAILURE() << reply.error();
  } else {
    EXPECT_EQ(reply->at("copied").size(), 1u);
    EXPECT_EQ(raw::testing::read_file(dir / "dst/IMG_1.ARW"), "raw one");
  }

  // The sign-in is still pending after every other call answered, so those calls did not wait for
  // it.
  EXPECT_FALSE(connect->answered_within(std::chrono::seconds(0))) << "the sign-in should still be waiting";
  refuse_sign_in(browser.opened_urls()[0]);
  ASSERT_TRUE(connect->answered_within(std::chrono::seconds(10)));
  // The redirect's error makes the connect call answer with an error rather than an account.
  EXPECT_FALSE(connect->reply.get().has_value());

  // Each of the five calls replied exactly once.
  for (const Pending* each : {&*connect, &listing, &scan, &second_scan, &copy}) {
    EXPECT_EQ(each->replies->load(), 1);
  }
}

TEST(ReplyText, WrapsResultsAndErrors) {
  EXPECT_EQ(reply_text(json::Json{{"a", 1}}), R"({"ok":{"a":1}})");
  // A JSON null result is still wrapped under "ok", not treated as an error.
  EXPECT_EQ(reply_text(json::Json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(reply_text(std::unexpected(std::string("Command x not found"))), R"({"error":"Command x not found"})");
}

// The window's main thread dispatches every call. When the system refuses
// the command a worker thread, the command must not run there (the window
// would freeze for the whole copy or sign-in): dispatch answers at once, and
// the command runs once a thread can start.
TEST(DispatchWithoutThreads, ACommandNeverRunsOnTheMainThread) {
  // Threads are refused two ways: by a process limit, and by the preloaded shim whose
  // pthread_create returns EAGAIN.
  for (auto way : {mirvo::testing::Refusal::process_limit, mirvo::testing::Refusal::shim}) {
    SCOPED_TRACE(mirvo::testing::refusal_name(way));
    // The lambda runs with threads refused and returns a text describing what happened. Each
    // failure has its own text, so the final EXPECT_EQ shows which step went wrong.
    std::string answer = mirvo::testing::run_without_threads(way, [] {
      runtime::testing::StandInMainLoop loop;
      CommandEnvironment environment({}, loop.main_thread());
      mirvo::testing::TemporaryFolder folder("mirvo-dispatch");
      // Creates an empty IMG_1.CR3 for the scan to find.
      std::fclose(std::fopen((folder / "IMG_1.CR3").c_str(), "w"));
      struct Reply {
        std::mutex mutex;
        std::optional<std::string> text;
        std::thread::id on;
      };
      auto reply = std::make_shared<Reply>();
      json::Json args = json::Json::object();
      args["selectedBaseFilenames"] = json::Json::array();
      args["selectedBaseFilenames"].push_back("IMG_1");
      args["sourceDirectory"] = folder.path();
      CommandCall call{.name = "scan_raws", .body = args, .key = "", .window = "main", .origin = CallOrigin::local,
                       .reply = [reply](CommandReply r) {
                         std::lock_guard lock(reply->mutex);
                         reply->text = reply_text(r);
                         reply->on = std::this_thread::get_id();
                       }};
      auto replied = [&] {
        std::lock_guard lock(reply->mutex);
        return reply->text.has_value();
      };
      if (!dispatch_command(call, environment.context())) return std::string("not handled");
      // A reply already set at this point would mean the scan ran on this thread inside dispatch.
      if (replied()) return std::string("answered on the main thread during dispatch");
      // While threads are still refused, no answer may come within 300 ms.
      if (loop.run_until(replied, std::chrono::milliseconds(300))) return std::string("answered with no thread");
      // Lifts the refusal. The pending command must now start on a new thread and answer within
      // ten seconds while the loop runs.
      mirvo::testing::allow_threads(true);
      if (!loop.run_until(replied, std::chrono::seconds(10))) return std::string("no answer once threads could start");
      std::lock_guard lock(reply->mutex);
      // reply->on is the thread the reply was written on, and it must differ from this thread.
      if (reply->on == std::this_thread::get_id()) return std::string("answered on the main thread");
      std::string path = folder / "IMG_1.CR3";
      // The expected reply is one match for IMG_1 at the file's full path, with nothing missing or
      // ambiguous and none ignored.
      std::string expected = R"({"ok":{"matches":[{"baseFilename":"IMG_1","rawPath":")" + path +
                             R"("}],"missing":[],"ambiguous":[],"ignoredCount":0}})";
      return *reply->text == expected ? std::string("answered off the main thread") : *reply->text;
    });
    EXPECT_EQ(answer, "answered off the main thread");
  }
}

}  // namespace
}  // namespace mirvo::bridge

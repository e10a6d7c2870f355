/*
 * Exercises DownloadEventRegistry through its public calls, with a RecordingSink catching what it
 * emits. A session is created or joined by descriptor, then driven by id through setters, and the
 * tests compare the stored snapshot with the emitted events. Each test builds its own registry and
 * sink, so no state passes between tests. Within a test the order of calls matters, because later
 * checks depend on the status and progress left by earlier ones.
 */
#include "src/download_manager/download_events.h"

#include <gtest/gtest.h>

#include <regex>

#include "src/download_manager/tests/recording_sink.h"

namespace olv::download_manager {
namespace {

using testing::RecordingSink;

// Display name and file name are fixed, so two descriptors from here differ by model id alone. The
// values are positional and follow the field order of DownloadDescriptor.
DownloadDescriptor model_descriptor(std::string model_id) {
  return {DownloadKind::model, "Model", "model.gguf", std::move(model_id), DownloadSource::model_selection};
}

// Creating a session emits one event by itself, with no setter called. The payload is compared as
// text rather than as parsed JSON, so a changed key order or a dropped null fails the test. The id
// varies from run to run and is therefore spliced into the expected text.
TEST(DownloadRegistry, FirstEventOfANewSessionHasEveryKeyInOrder) {
  DownloadEventRegistry registry;
  RecordingSink sink;
  auto found = registry.find_or_create_matching_session(sink, model_descriptor("org/m"), {});
  ASSERT_TRUE(found.created);
  EXPECT_TRUE(std::regex_match(found.download_id, std::regex("download_[0-9a-f]{16}"))) << found.download_id;
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].name, "download_state_changed");
  EXPECT_EQ(sink.texts()[0], R"({"downloadId":")" + found.download_id +
                                 R"(","kind":"model","status":"queued","progressPct":0,"displayName":"Model",)"
                                 R"("filename":"model.gguf","modelId":"org/m","canPause":true,"canResume":false,)"
                                 R"("canCancel":true,"errorMessage":null})");
}

// build_event derives the three flags from the status alone. Queued and running can be paused,
// only paused can be resumed, and the three ended states, completed, cancelled and failed, allow
// nothing.
TEST(DownloadRegistry, FlagsFollowTheStatus) {
  struct Case {
    DownloadStatus status;
    bool pause, resume, cancel;
  };
  const Case cases[] = {
      {DownloadStatus::queued, true, false, true},     {DownloadStatus::running, true, false, true},
      {DownloadStatus::paused, false, true, true},     {DownloadStatus::completed, false, false, false},
      {DownloadStatus::cancelled, false, false, false}, {DownloadStatus::failed, false, false, false},
  };
  for (const Case& c : cases) {
    auto e = build_event("d", model_descriptor("m"), c.status, std::nullopt, std::nullopt);
    EXPECT_EQ(e.can_pause, c.pause) << json::word(c.status);
    EXPECT_EQ(e.can_resume, c.resume) << json::word(c.status);
    EXPECT_EQ(e.can_cancel, c.cancel) << json::word(c.status);
  }
}

// Progress is a high-water mark while the session runs, and it is frozen once the session has been
// paused, cancelled or completed.
TEST(DownloadRegistry, ProgressOnlyRisesAndNeverRevivesAStoppedSession) {
  DownloadEventRegistry registry;
  RecordingSink sink;
  const std::string id = registry.find_or_create_matching_session(sink, model_descriptor("m"), {}).download_id;
  for (std::uint8_t p : {10, 5, 30}) registry.set_progress(sink, id, p);
  std::vector<int> seen;
  for (const auto& e : sink.events()) seen.push_back(e.payload["progressPct"].get<int>());
  // The leading 0 comes from creating the session. Setting 10, 5 and 30 then gives 10, 10 and 30:
  // the lower value is not stored, yet the call still emits an event with the kept value.
  EXPECT_EQ(seen, (std::vector<int>{0, 10, 10, 30}));

  // Both stops act on the same session in turn, so cancelling starts from the paused state. Member
  // pointers let one body check both setters.
  for (auto stop : {&DownloadEventRegistry::set_paused, &DownloadEventRegistry::set_cancelled}) {
    (registry.*stop)(sink, id);
    // The whole snapshot is kept for comparison, so a change of status, flags or error by the late
    // progress call would show as well, not just a change of percentage.
    const auto before = registry.get_event(id);
    const std::size_t count = sink.events().size();
    registry.set_progress(sink, id, 100);
    EXPECT_EQ(registry.get_event(id), before);
    ASSERT_EQ(sink.events().size(), count + 1);  // the unchanged snapshot again
    EXPECT_EQ(sink.events().back().payload, write_json(*before));
  }
  // Completing raises the progress from 30 to 100, and the later 3 can neither lower it nor change
  // the status.
  registry.set_completed(sink, id);
  registry.set_progress(sink, id, 3);
  EXPECT_EQ(registry.get_event(id)->status, DownloadStatus::completed);
  EXPECT_EQ(registry.get_event(id)->progress_pct, 100);
}

TEST(DownloadRegistry, SettersKeepTheProgressAndSetOrClearTheError) {
  DownloadEventRegistry registry;
  RecordingSink sink;
  const std::string id = registry.find_or_create_matching_session(sink, model_descriptor("m"), {}).download_id;
  // Puts the session into a state with no progress at all, by replacing its event through the
  // update callback. The following set_running must turn that absent value into 0 rather than pass
  // null on.
  registry.update_session(sink, id, [&](DownloadSession& s) {
    s.event = build_event(id, s.descriptor, DownloadStatus::queued, std::nullopt, std::nullopt);
  });
  registry.set_running(sink, id);
  EXPECT_EQ(registry.get_event(id)->progress_pct, 0);

  registry.set_progress(sink, id, 37);
  registry.set_failed(sink, id, "download failed");
  // Failing keeps the 37 percent reached so far, so a retry can show where it stopped, and it
  // clears all three flags.
  auto failed = *registry.get_event(id);
  EXPECT_EQ(failed.status, DownloadStatus::failed);
  EXPECT_EQ(failed.progress_pct, 37);
  EXPECT_EQ(failed.error_message, "download failed");
  EXPECT_FALSE(failed.can_pause || failed.can_resume || failed.can_cancel);

  // A failed session may run again under the same id. Going back to running removes the old error
  // text but keeps the 37.
  registry.set_running(sink, id);
  auto running = *registry.get_event(id);
  EXPECT_EQ(running.status, DownloadStatus::running);
  EXPECT_EQ(running.progress_pct, 37);
  EXPECT_EQ(running.error_message, std::nullopt);

  registry.set_paused(sink, id);
  EXPECT_EQ(registry.get_event(id)->progress_pct, 37);
  EXPECT_TRUE(registry.get_event(id)->can_resume);
}

// A setter called with an id the registry does not hold is silently ignored: it creates no session
// and emits no event. The getters answer with an empty optional, which differs from the empty list
// a known session without entries returns.
TEST(DownloadRegistry, UnknownIdsChangeAndEmitNothing) {
  DownloadEventRegistry registry;
  RecordingSink sink;
  registry.set_running(sink, "download_nope");
  registry.set_progress(sink, "download_nope", 5);
  registry.set_failed(sink, "download_nope", "x");
  EXPECT_TRUE(sink.events().empty());
  EXPECT_FALSE(registry.get_event("download_nope"));
  EXPECT_FALSE(registry.get_resume_entries("download_nope"));
}

// Identity is decided by the most specific field present: the model id, otherwise the file name,
// otherwise the display name. The source has to agree too. The three sessions made first have one
// deciding field each.
TEST(DownloadRegistry, MatchingByKindSourceAndIdentity) {
  DownloadEventRegistry registry;
  RecordingSink sink;
  const DownloadDescriptor with_model = model_descriptor("org/m");
  DownloadDescriptor with_file{DownloadKind::generic, "A", "a.gguf", std::nullopt, DownloadSource::generic};
  DownloadDescriptor with_name{DownloadKind::generic, "Download", std::nullopt, std::nullopt, DownloadSource::generic};

  const std::string m = registry.find_or_create_matching_session(sink, with_model, {}).download_id;
  const std::string f = registry.find_or_create_matching_session(sink, with_file, {}).download_id;
  const std::string n = registry.find_or_create_matching_session(sink, with_name, {}).download_id;
  EXPECT_EQ(sink.events().size(), 3u);

  struct Case {
    DownloadDescriptor wanted;
    std::string expected;  // empty: a new session
  };
  // Shares only the model id, kind and source with the first session; the differing names must not
  // prevent the match.
  DownloadDescriptor renamed_model = with_model;
  renamed_model.display_name = "Other name";
  renamed_model.filename = "other.gguf";
  DownloadDescriptor other_source = with_model;
  other_source.source = DownloadSource::generic;
  // Same file name as the second session, but a model id on one side only is enough to keep the
  // two apart.
  DownloadDescriptor file_with_model = with_file;
  file_with_model.model_id = "x";
  DownloadDescriptor other_display = with_name;
  other_display.display_name = "Other";
  // File names are compared with regard to case, so "A.gguf" does not join the session for
  // "a.gguf".
  DownloadDescriptor file_case = with_file;
  file_case.filename = "A.gguf";
  const Case cases[] = {
      {renamed_model, m}, {with_file, f}, {with_name, n}, {other_source, ""},
      {file_with_model, ""}, {other_display, ""}, {file_case, ""},
  };
  // The registry is shared by all cases, so a session created by one case is still there for the
  // next. A new sink per case makes the event count belong to that lookup alone: one event for a
  // new session, none for a joined one.
  for (const Case& c : cases) {
    RecordingSink quiet;
    auto found = registry.find_or_create_matching_session(quiet, c.wanted, {});
    if (c.expected.empty()) {
      EXPECT_TRUE(found.created);
      EXPECT_EQ(quiet.events().size(), 1u);
    } else {
      EXPECT_FALSE(found.created);
      EXPECT_EQ(found.download_id, c.expected);
      EXPECT_TRUE(quiet.events().empty());
    }
  }
}

// A failed session is picked up again under its old id, while a paused, cancelled or completed one
// is left alone and a new session is made.
TEST(DownloadRegistry, FailedSessionsAreJoinedStoppedOnesAreNot) {
  DownloadEventRegistry registry;
  RecordingSink sink;
  const auto entry = *json::read_text<objects::ModelDownloadEntry>(R"({"localFile":{"path":"a.gguf"}})");
  const auto other = *json::read_text<objects::ModelDownloadEntry>(R"({"localFile":{"path":"b.gguf"}})");
  const std::string id = registry.find_or_create_matching_session(sink, model_descriptor("m"), {entry}).download_id;

  registry.set_failed(sink, id, "boom");
  auto again = registry.find_or_create_matching_session(sink, model_descriptor("m"), {other});
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.download_id, id);
  // Joining keeps the entries given at creation; those passed with the second call are dropped, so
  // a resume fetches what the session was first made for.
  EXPECT_EQ(registry.get_resume_entries(id), std::vector<objects::ModelDownloadEntry>{entry});

  for (auto stop : {&DownloadEventRegistry::set_paused, &DownloadEventRegistry::set_cancelled,
                    &DownloadEventRegistry::set_completed}) {
    const std::string fresh = registry.find_or_create_matching_session(sink, model_descriptor("p"), {}).download_id;
    (registry.*stop)(sink, fresh);
    auto next = registry.find_or_create_matching_session(sink, model_descriptor("p"), {});
    EXPECT_TRUE(next.created);
    EXPECT_NE(next.download_id, fresh);
    // Ends the queued session just made; otherwise the next round's first lookup would join it
    // instead of creating a new one.
    registry.set_cancelled(sink, next.download_id);
  }
}

// The HTTP variant joins like the other one, here by display name, since the descriptor has
// neither model id nor file name. The first request list stays, and the resume entries are present
// but empty rather than absent.
TEST(DownloadRegistry, HttpSessionsKeepTheirRequests) {
  DownloadEventRegistry registry;
  RecordingSink sink;
  DownloadDescriptor d{DownloadKind::embedding_model, "Embedding", std::nullopt, std::nullopt,
                       DownloadSource::vector_embedding_bootstrap};
  std::vector<HttpDownloadRequest> first{{*url::parse("http://h/a"), "/m/a"}};
  std::vector<HttpDownloadRequest> second{{*url::parse("http://h/b"), "/m/b"}};
  auto created = registry.find_or_create_matching_http_session(sink, d, first);
  auto joined = registry.find_or_create_matching_http_session(sink, d, second);
  EXPECT_EQ(joined.download_id, created.download_id);
  EXPECT_EQ(registry.get_http_requests(created.download_id), first);
  EXPECT_EQ(registry.get_resume_entries(created.download_id), std::vector<objects::ModelDownloadEntry>{});
}

// Puts six sessions into the six statuses, with the first left queued.
TEST(DownloadRegistry, ListsActiveSessionsOnlyAndAcceptsOneRunRequestAtATime) {
  DownloadEventRegistry registry;
  RecordingSink sink;
  std::vector<std::string> ids;
  for (const char* m : {"a", "b", "c", "d", "e", "f"})
    ids.push_back(registry.find_or_create_matching_session(sink, model_descriptor(m), {}).download_id);
  registry.set_running(sink, ids[1]);
  registry.set_paused(sink, ids[2]);
  registry.set_completed(sink, ids[3]);
  registry.set_cancelled(sink, ids[4]);
  registry.set_failed(sink, ids[5], "x");
  std::vector<std::string> listed;
  for (const auto& e : registry.list_active_downloads()) listed.push_back(e.download_id);
  // The order is that of creation, not of the ids, whose digits vary between runs.
  EXPECT_EQ(listed, (std::vector<std::string>{ids[0], ids[1], ids[2]}));

  // The first request claims the paused session, so a second one is turned down although no setter
  // has changed the status in between. Going through running and back to paused makes it claimable
  // again.
  EXPECT_EQ(registry.request_run(ids[2], DownloadStatus::paused), RunRequest::accepted);
  EXPECT_EQ(registry.request_run(ids[2], DownloadStatus::paused), RunRequest::wrong_status);
  registry.set_running(sink, ids[2]);
  registry.set_paused(sink, ids[2]);
  EXPECT_EQ(registry.request_run(ids[2], DownloadStatus::paused), RunRequest::accepted);
  EXPECT_EQ(registry.request_run(ids[5], DownloadStatus::paused), RunRequest::wrong_status);
  EXPECT_EQ(registry.request_run("download_x", DownloadStatus::paused), RunRequest::not_found);
}

}  // namespace
}  // namespace olv::download_manager

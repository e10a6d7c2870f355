// The query helpers the routes use instead of query texts of their own.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/lists_aside.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/query.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace_file.h"
#include "olv_dashboard/olv_dashboard_server_lib/tests/test_support.h"

namespace olv::dashboard_server {
namespace {

using namespace database;
using objects::Group;
using objects::Workspace;
using objects::WorkspaceFile;

// Sets only the name and the members. The id stays unset, so create() has to supply one, and the
// tool and model lists start empty.
Workspace workspace(std::string name, std::vector<RecordId> members) {
  Workspace w;
  w.name = std::move(name);
  w.members = std::move(members);
  return w;
}

// Keeps the order of the list, so comparing the result checks the sort order as well as the
// content.
std::vector<std::string> names(const std::vector<Workspace>& list) {
  std::vector<std::string> out;
  for (const auto& w : list) out.push_back(w.name);
  return out;
}

// Sorts the texts, so two id lists compare equal whatever order they came in.
std::vector<std::string> by_key(const std::vector<RecordId>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) out.push_back(id.to_string());
  std::sort(out.begin(), out.end());
  return out;
}

// gtest builds a new fixture object for each test, so no test sees another's records. folder_ is
// kept because some tests go back to the files: one opens the same folder a second time, another
// writes to the SQLite file directly.
class DashboardStore : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::fresh_folder();
    db_ = testing::open_db(folder_);
    // A fatal failure in SetUp() keeps gtest from running the test body, so the tests may use db_
    // without checking it again.
    ASSERT_TRUE(db_);
  }
  Store store() const { return db_->store(); }
  std::filesystem::path folder_;
  std::shared_ptr<const Database> db_;
};

TEST_F(DashboardStore, MembershipIdListsAndUnicodeNames) {
  const RecordId ann{"user", "ann"}, bob{"user", "bob"};
  auto a = store().create(workspace("Équipe", {ann})).value();
  auto b = store().create(workspace("Shared", {bob, ann})).value();
  auto c = store().create(workspace("Bob's", {bob})).value();

  // "Bob's" would sort first but does not list ann. "É" starts with the byte 0xC3 in UTF-8, above
  // the 0x53 of "S", so "Shared" comes before "Équipe".
  auto mine = store().select<Workspace>({has_member("members", ann), {ascending("name")}}).value();
  EXPECT_EQ(names(mine), (std::vector<std::string>{"Shared", "Équipe"}));  // byte order

  auto picked = store().select<Workspace>({id_in({*c.id, *a.id, RecordId{"group", a.id->key}})}).value();
  EXPECT_EQ(picked.size(), 2u);  // an id of another table names nothing

  // Full Unicode lower-casing on both sides, as workspace names are compared.
  auto same = store().select<Workspace>({has_member("members", ann) && lower_equals("name", "ÉQUIPE")}).value();
  // Both sides have to be lowered by the same rule: full lowering of one and ASCII-only lowering
  // of the other would compare "équipe" with "Équipe" and find nothing.
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].id, a.id);
  // Lower-casing keeps accents, so "équipe" and "equipe" stay different names.
  EXPECT_TRUE(store().select<Workspace>({lower_equals("name", "equipe")}).value().empty());
  // The empty filter takes all three workspaces, descending order gives Équipe, Shared, Bob's, and
  // the limit of 1 keeps the first.
  EXPECT_EQ(store().select<Workspace>({{}, {descending("name")}, 1}).value()[0].name, "Équipe");
  (void)b;
}

TEST_F(DashboardStore, ListsTakeAMemberOnceAndLoseEveryCopy) {
  const RecordId ann{"user", "ann"}, bob{"user", "bob"};
  auto w = store().create(workspace("W", {ann})).value();
  // The bool tells whether the record was there, not whether its list changed: the repeated add
  // below gives true as well, while the add to a missing workspace further down gives false.
  EXPECT_TRUE(store().add_to_list(*w.id, "members", bob).value());
  EXPECT_TRUE(store().add_to_list(*w.id, "members", bob).value());  // accepted twice, stored once
  EXPECT_EQ(store().get<Workspace>(*w.id).value()->members, (std::vector<RecordId>{ann, bob}));

  // A list that already holds copies (written before this rule) loses them all.
  Workspace doubled = *store().get<Workspace>(*w.id).value();
  // The list is written whole through update(), because add_to_list() would store bob only once.
  // From {bob, ann, bob} a single removal has to leave {ann}.
  doubled.members = {bob, ann, bob};
  ASSERT_TRUE(store().update(doubled).value().has_value());
  EXPECT_TRUE(store().remove_from_list(*w.id, "members", bob).value());
  EXPECT_EQ(store().get<Workspace>(*w.id).value()->members, (std::vector<RecordId>{ann}));

  EXPECT_FALSE(store().add_to_list(RecordId{"workspace", "missing"}, "members", bob).value());
  // The add above must not have brought the record into being. Reading an absent record is no
  // error: the result holds an empty optional.
  EXPECT_FALSE(store().get<Workspace>(RecordId{"workspace", "missing"}).value().has_value());

  // The same over every group of a workspace.
  Group g1, g2, other;
  g1.workspace_id = g2.workspace_id = *w.id;
  other.workspace_id = RecordId{"workspace", "else"};
  g1.members = {ann, bob};
  g2.members = {bob};
  other.members = {bob};
  // The stored records are assigned back because the reads below need the ids that create() gave
  // them.
  for (Group* g : {&g1, &g2, &other}) *g = store().create(*g).value();
  // Two records change: g1 goes from {ann, bob} to {ann}, and g2 from {bob} to an empty list while
  // staying a record. The third group lists bob too, but its workspace_id does not match, so it is
  // neither changed nor counted.
  EXPECT_EQ(store().remove_from_list_where("group", refers_to("workspace_id", *w.id), "members", bob).value(), 2u);
  EXPECT_EQ(store().get<Group>(*g1.id).value()->members, (std::vector<RecordId>{ann}));
  EXPECT_TRUE(store().get<Group>(*g2.id).value()->members.empty());
  EXPECT_EQ(store().get<Group>(*other.id).value()->members, (std::vector<RecordId>{bob}));

  // A field that is no list is an error, and nothing changes.
  auto bad = store().add_to_list(*w.id, "name", bob);
  // Unlike the missing record above, which gives false, this has to come back as an error, so a
  // caller can tell a wrong field from an absent record.
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(store().get<Workspace>(*w.id).value()->name, "W");
}

// A prefix is compared as plain text and knows nothing of path segments. The slash at the end of
// "/a/" is what limits a match to the things under that folder.
TEST_F(DashboardStore, PathPrefixesOrderAndCounts) {
  const RecordId ws{"workspace", "w1"}, other{"workspace", "w2"};
  for (const char* path : {"/a", "/a/b", "/a/b/c", "/ab", "/b", "/a/é"}) {
    WorkspaceFile f;
    f.workspace_id = ws;
    f.path = path;
    f.kind = "file";
    f.owner_user_id = RecordId{"user", "u"};
    ASSERT_TRUE(store().create(f).has_value());
  }
  // This path starts with "/a/" too, so only the workspace condition keeps it out of the select
  // below.
  WorkspaceFile elsewhere;
  elsewhere.workspace_id = other;
  elsewhere.path = "/a/z";
  ASSERT_TRUE(store().create(elsewhere).has_value());

  auto under = store()
                   .select<WorkspaceFile>({refers_to("workspace_id", ws) && text_starts_with("path", "/a/"),
                                           {ascending("path")}})
                   .value();
  std::vector<std::string> paths;
  for (const auto& f : under) paths.push_back(f.path);
  // "/a" has no slash after it, "/ab" has a "b" in that place and "/b" differs earlier, which
  // leaves three. "é" starts with the byte 0xC3 and therefore sorts after "b".
  EXPECT_EQ(paths, (std::vector<std::string>{"/a/b", "/a/b/c", "/a/é"}));
  // No workspace condition here, so the files of both workspaces count: 6 + 1 = 7.
  EXPECT_EQ(store().count("workspace_file", text_starts_with("path", "")).value(), 7);
  // Within the first workspace "/a" matches "/a", "/a/b", "/a/b/c", "/ab" and "/a/é" but not "/b",
  // which makes 5.
  EXPECT_EQ(store().count("workspace_file", refers_to("workspace_id", ws) && text_starts_with("path", "/a")).value(), 5);

  EXPECT_EQ(store().remove_where("workspace_file", refers_to("workspace_id", other)).value(), 1u);
  EXPECT_EQ(store().count("workspace_file").value(), 6);
}

TEST_F(DashboardStore, UpdatesNeverCreateAndIdsMustNameTheTable) {
  Workspace ghost = workspace("Ghost", {});
  ghost.id = RecordId{"workspace", "nobody"};
  auto updated = store().update(ghost);
  // The result has two layers: the outer one fails on a database error, the inner optional is
  // empty when no record has that id. A caller has to look at both, since an update of a missing
  // record still counts as a successful call.
  ASSERT_TRUE(updated.has_value());
  EXPECT_FALSE(updated->has_value());
  EXPECT_EQ(store().count("workspace").value(), 0);

  // A create with an id of its own table uses it; one of another table is refused.
  auto made = store().create(ghost);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->id->key, "nobody");
  // A second create with the same id must not overwrite the first record.
  EXPECT_EQ(store().create(ghost).error().kind, DbErrorKind::record_exists);
  ghost.id = RecordId{"group", "x"};
  EXPECT_EQ(store().create(ghost).error().kind, DbErrorKind::invalid_argument);
  // The key "nobody" exists in the workspace table at this point, so a lookup that went by the key
  // alone would wrongly return that record.
  EXPECT_FALSE(store().get<Workspace>(RecordId{"group", "nobody"}).value().has_value());

  EXPECT_TRUE(store().remove(RecordId{"workspace", "nobody"}).value());
  // The bool tells whether there was a record to remove, so a second removal gives false and no
  // error.
  EXPECT_FALSE(store().remove(RecordId{"workspace", "nobody"}).value());

  // A list read fails as a whole when one record does not decode.
  ASSERT_TRUE(store().create(workspace("Fine", {})).has_value());
  // Going through put_raw() gets a document with nothing but a name into the table, which create()
  // of a Workspace would not write.
  testing::put_raw(*db_, "workspace", "broken", Value::parse(R"({"name":"Broken"})"));
  // "Fine" decodes without trouble, yet it must not come back alone: a shortened list would look
  // complete to the caller.
  auto all = store().select<Workspace>();
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().kind, DbErrorKind::decode);
  EXPECT_TRUE(all.error().message.starts_with("Failed to deserialize field 'timestamp_created' on type 'Workspace'"));
  auto one = store().get<Workspace>(RecordId{"workspace", "broken"});
  ASSERT_FALSE(one.has_value());
  // The single read and the list read have to report the same text for the same broken record.
  EXPECT_EQ(one.error().message, all.error().message);
}

// A workspace's resource lists live in rows of their own; every read must
// give the lists exactly as if they were in the record.
TEST_F(DashboardStore, WorkspaceListsKeptAsideReadAsBefore) {
  const RecordId ann{"user", "ann"}, t1{"tool", "t1"}, t2{"tool", "t2"}, t3{"tool", "t3"}, m1{"model", "m1"};
  Workspace w = workspace("Team", {ann});
  w.tools = {t1, t2};
  w.models = {m1};
  w = store().create(w).value();
  // The raw document must not hold the list, so the typed read on the next line can only get it
  // from the rows aside.
  EXPECT_FALSE(testing::get_raw(*db_, "workspace", w.id->key).contains("tools"));
  EXPECT_EQ(store().get<Workspace>(*w.id).value()->tools, (std::vector<RecordId>{t1, t2}));

  EXPECT_TRUE(store().add_to_list(*w.id, "tools", t3).value());
  EXPECT_TRUE(store().add_to_list(*w.id, "tools", t2).value());  // already listed: kept once
  EXPECT_TRUE(store().remove_from_list(*w.id, "tools", t1).value());
  EXPECT_TRUE(store().add_to_list(*w.id, "tools", t1).value());
  // Traced from {t1, t2}: adding t3 gives {t1, t2, t3}, adding t2 again changes nothing, not even
  // its place, removing t1 gives {t2, t3}, and adding t1 once more puts it at the end, not back at
  // its old position.
  const std::vector<RecordId> tools{t2, t3, t1};
  auto read = store().get<Workspace>(*w.id).value();
  EXPECT_EQ(read->tools, tools);
  EXPECT_EQ(read->models, std::vector<RecordId>{m1});
  EXPECT_EQ(read->name, "Team");
  auto listed = store().select<Workspace>({has_member("members", ann)}).value();
  ASSERT_EQ(listed.size(), 1u);
  // Whole records are compared, so the list read has to put every list back just as the single
  // read does.
  EXPECT_EQ(listed[0], *read);

  // Changes inside a cancelled transaction are gone with it.
  {
    auto tx = db_->begin().value();
    ASSERT_TRUE(tx.store().add_to_list(*w.id, "tools", RecordId{"tool", "t4"}));
    ASSERT_TRUE(tx.store().remove_from_list(*w.id, "tools", t2));
    // The transaction's own store sees both changes at once: {t2, t3, t1} without t2 and with t4
    // at the end. After the cancellation the rows aside have to be back as they were, together
    // with the record.
    EXPECT_EQ(tx.store().get<Workspace>(*w.id).value()->tools, (std::vector<RecordId>{t3, t1, {"tool", "t4"}}));
    ASSERT_TRUE(tx.cancel());
  }
  EXPECT_EQ(store().get<Workspace>(*w.id).value()->tools, tools);

  // Who lists an id: the other workspace too.
  Workspace other = workspace("Other", {ann});
  other.tools = {t3};
  other = store().create(other).value();
  // Compared through by_key(), so the test does not depend on the order in which the holders are
  // found.
  EXPECT_EQ(by_key(store().list_holders("workspace", "tools", t3).value()), by_key({*w.id, *other.id}));
  // The lookup goes by the named list: t3 is listed under tools only, so asking for it under
  // models finds no workspace.
  EXPECT_EQ(store().list_holders("workspace", "models", t3).value(), std::vector<RecordId>{});

  // A whole write replaces the lists; a removed record leaves none behind.
  read->tools = {t3};
  // An empty list has to be written as well. If the old rows stayed whenever the new list is
  // empty, m1 would turn up again in the read below.
  read->models.clear();
  ASSERT_TRUE(store().update(*read).value());
  EXPECT_EQ(store().get<Workspace>(*w.id).value(), *read);
  ASSERT_TRUE(store().remove(*w.id).value());
  EXPECT_FALSE(store().add_to_list(*w.id, "tools", t1).value());  // no record: nothing listed
  // Rows left behind by the removed workspace would still name it as a holder of t3.
  EXPECT_EQ(store().list_holders("workspace", "tools", t3).value(), std::vector<RecordId>{*other.id});
  Workspace again = workspace("Again", {ann});
  // Taking the same id again would bring leftovers to light: rows aside belong to a record key, so
  // any that remained would show up as tools of the new workspace.
  again.id = w.id;
  ASSERT_TRUE(store().create(again));
  EXPECT_TRUE(store().get<Workspace>(*w.id).value()->tools.empty());
}

// Records written before the lists moved out (or by another writer) hold
// them in their text: they read the same, and move aside on the first list
// change or when the store opens.
TEST_F(DashboardStore, WorkspaceListsStillInTheRecordReadAndMoveAside) {
  const RecordId ann{"user", "ann"}, a{"tool", "a"}, b{"tool", "b"}, c{"tool", "c"};
  const RecordId old = store().create(workspace("Old", {ann})).value().id.value();
  const RecordId older = store().create(workspace("Older", {ann})).value().id.value();
  for (const RecordId& id : {old, older}) {
    Value doc = testing::get_raw(*db_, "workspace", id.key);
    // Writes the lists into the document itself, so both workspaces now hold them in their text.
    // The empty models list is there too, since an empty list also has to be handled.
    doc["tools"] = {"tool:a", "tool:b"};
    doc["models"] = Value::array();
    testing::put_raw(*db_, "workspace", id.key, doc);
  }
  EXPECT_EQ(store().get<Workspace>(old).value()->tools, (std::vector<RecordId>{a, b}));
  // Nothing has been moved by a list change yet, so list_holders() has to look into the texts as
  // well as into the rows.
  EXPECT_EQ(by_key(store().list_holders("workspace", "tools", b).value()), by_key({old, older}));

  // b is listed in the text already. Adding it must not list it a second time, so after the next
  // add the list reads {a, b, c} and not {a, b, b, c}.
  EXPECT_TRUE(store().add_to_list(old, "tools", b).value());
  EXPECT_TRUE(store().add_to_list(old, "tools", c).value());
  EXPECT_EQ(store().get<Workspace>(old).value()->tools, (std::vector<RecordId>{a, b, c}));
  EXPECT_FALSE(testing::get_raw(*db_, "workspace", old.key).contains("tools"));
  // a came from the text. If a copy of it had stayed there, it would come back in the next read in
  // spite of this removal.
  EXPECT_TRUE(store().remove_from_list(old, "tools", a).value());
  EXPECT_EQ(store().get<Workspace>(old).value()->tools, (std::vector<RecordId>{b, c}));

  // Opening the store moves the rest aside.
  EXPECT_TRUE(testing::get_raw(*db_, "workspace", older.key).contains("tools"));
  // Opens the same folder with the same default key while db_ is still open. The list changes
  // above went to the other workspace only, so this one keeps its lists in the text up to here.
  auto reopened = testing::open_db(folder_);
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(testing::get_raw(*reopened, "workspace", older.key).contains("tools"));
  EXPECT_EQ(reopened->store().get<Workspace>(older).value()->tools, (std::vector<RecordId>{a, b}));
}

// A list change reads the record's text only to find lists still held
// there; texts written by hand or by other tools must not slip past it, and
// texts that merely mention a list's name must be left as they are.
TEST_F(DashboardStore, ListChangeFindsListsHeldInAnyTextAndLeavesOthersAlone) {
  const RecordId ann{"user", "ann"}, a{"tool", "a"}, b{"tool", "b"}, m{"model", "m"};
  struct Case {
    const char* what;
    std::string name;
    std::string held;  // members put in front of the stored text
    std::vector<RecordId> tools, models;
    // True when the list change has to take the lists out of the text; when false the stored text
    // must stay the same byte for byte.
    bool rewritten;
  };
  // The first case has a space before the colon, so a search for the name directly followed by a
  // colon would miss it. In the third the quoted word is a value and not a member name, and in the
  // last it is part of a longer text.
  const std::vector<Case> cases{
      {"spaces around the colon", "Spaced", R"("tools" : ["tool:a"], )", {a, b}, {}, true},
      {"another list held", "Other", R"("models":["model:m"],)", {b}, {m}, true},
      {"the name is a list's name", "tools", "", {b}, {}, false},
      {"a quoted name in a text", R"(x "tools": y)", "", {b}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RecordId id = store().create(workspace(c.name, {ann})).value().id.value();
    Value doc = testing::get_raw(*db_, "workspace", id.key);
    // The document is about to be written straight into the doc column, with the key in a column
    // of its own, so the id is taken out just as put_raw() does.
    doc.erase("id");
    std::string text = doc.dump();
    // Position 1 is right behind the opening brace, which is why the held texts end in a comma:
    // {...} becomes {"models":["model:m"],...}.
    text.insert(1, c.held);
    sqlite3* handle = nullptr;
    // A connection of its own writes the bytes as they are. Passing a Value through put_raw()
    // would lose the spacing that the first case is about.
    ASSERT_EQ(sqlite3_open((folder_ / "dashboard.default.sqlite3").c_str(), &handle), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(handle, "UPDATE workspace SET doc = ?1 WHERE key = ?2", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, id.key.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    // The statement has to be finalized first, because sqlite3_close() refuses to close a
    // connection that still has one.
    sqlite3_finalize(stmt);
    sqlite3_close(handle);

    // Every case adds the same tool. Items held in the text come first, so the first case ends
    // with {a, b}, the others with {b}.
    EXPECT_TRUE(store().add_to_list(id, "tools", b).value());
    const Workspace read = store().get<Workspace>(id).value().value();
    EXPECT_EQ(read.name, c.name);
    EXPECT_EQ(read.tools, c.tools);
    EXPECT_EQ(read.models, c.models);
    // Fetches the stored text unparsed, so the comparison below notices even a rewrite that
    // changes nothing but spacing.
    auto stored = db_->session().table("workspace").get_text(id.key).value().value();
    if (c.rewritten) {
      // Both lists have to leave the text although only tools was changed: in the second case the
      // text held just models.
      EXPECT_FALSE(testing::get_raw(*db_, "workspace", id.key).contains("tools"));
      EXPECT_FALSE(testing::get_raw(*db_, "workspace", id.key).contains("models"));
    } else {
      EXPECT_EQ(stored, text);
    }
  }
}

// A workspace is read from its text with the rows aside appended; whatever
// that way cannot take is read as its document with the lists put back, and
// both must give the same record or the same failure.
TEST_F(DashboardStore, WorkspaceReadsGiveWhatTheirDocumentsGive) {
  struct Case {
    const char* what;
    std::function<void(Value&)> edit;
    // Plain texts and not RecordIds, so that an item such as "no-colon" can be put into the rows
    // at all.
    std::vector<std::string> tools_aside;
  };
  // No outcome is written down here. The expected one is worked out for each case further down,
  // and it may be a record or a failure.
  const std::vector<Case> cases{
      {"lists only aside", [](Value&) {}, {"tool:a", "tool:b"}},
      {"no lists anywhere", [](Value&) {}, {}},
      {"text items come before those aside", [](Value& d) { d["tools"] = {"tool:a"}; }, {"tool:b", "tool:a"}},
      {"a null list reads as the items aside", [](Value& d) { d["tools"] = nullptr; }, {"tool:b"}},
      {"an item aside that is no record id", [](Value&) {}, {"tool:a", "no-colon"}},
      {"an item in the text that is no record id", [](Value& d) { d["tools"] = {"no-colon"}; }, {}},
      {"a list in the text holding a number", [](Value& d) { d["models"] = {1}; }, {"tool:a"}},
      {"members missing", [](Value& d) { d.erase("members"); }, {"tool:a"}},
      {"an unknown member before the name", [](Value& d) {
         // The object is built anew, so that the extra member goes in first and the former members
         // follow it.
         Value next = Value::object();
         next["extra"] = {{"x", 1}};
         for (auto& [k, v] : d.items()) next[k] = v;
         d = next;
       }, {"tool:a"}},
  };
  const RecordId ann{"user", "ann"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RecordId id = store().create(workspace(c.what, {ann})).value().id.value();
    Value doc = testing::get_raw(*db_, "workspace", id.key);
    c.edit(doc);
    testing::put_raw(*db_, "workspace", id.key, doc);
    // Fills the rows directly and after the document was written, so one record can hold tools in
    // both places at once, which a create() through the store does not leave behind.
    ASSERT_TRUE(docstore::SideLists(store().table("workspace")).replace(id.key, "tools", c.tools_aside));

    Value expected_doc = testing::get_raw(*db_, "workspace", id.key);
    // The reference result: the lists are put back into the raw document, which is then decoded as
    // a whole. get() and select() below are both measured against it.
    ASSERT_TRUE(aside::attach(store().table("workspace"), expected_doc));
    const auto expected = from_value<Workspace>(expected_doc);
    const auto got = store().get<Workspace>(id);
    const auto selected = store().select<Workspace>({Filter::eq("id", id.to_string())});
    if (expected) {
      ASSERT_TRUE(got && *got) << (got ? "none" : got.error().message);
      EXPECT_EQ(**got, *expected);
      ASSERT_TRUE(selected && selected->size() == 1u);
      EXPECT_EQ(selected->front(), *expected);
    } else {
      ASSERT_FALSE(got);
      // A failure has to match word for word, so a caller cannot tell which way of reading was
      // taken.
      EXPECT_EQ(got.error().message, expected.error().message);
      ASSERT_FALSE(selected);
      EXPECT_EQ(selected.error().message, expected.error().message);
    }
    // Runs for the cases that do not decode as well, so removing a record must not depend on being
    // able to read it.
    ASSERT_TRUE(store().remove(id).value());
  }
}

}  // namespace
}  // namespace olv::dashboard_server

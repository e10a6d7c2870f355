// Workspace file trees on a fresh database: path rules, access from sandbox
// grants, listings, folders, rename and move, folder links and the grant
// administration, called as the service calls them (after check_auth).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/local_storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_endpoint.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/filesystem_sandbox.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace_file.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/filesystem_sandbox_grants.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/tests/test_support.h"

namespace olv::dashboard_server {
namespace {

namespace pb = olv_dashboard;
using database::RecordId;
using objects::FilesystemSandboxAccess;
using objects::FilesystemSandboxSubjectType;
using utils::StatusCode;

// The full text is compared, so the same wording must come back from name validation, folder
// creation and rename; those tests share this constant.
constexpr const char* kBadName = "File and folder names cannot be empty, traversal segments, or contain separators";

// Checks a refusal by both code and message, so a test also shows which rule refused first when an
// input breaks several. The template lets it take a StatusOr of whatever type the called route
// returns.
template <class T>
void expect_status(const utils::StatusOr<T>& r, StatusCode code, const std::string& message, const std::string& what) {
  // A value here ends the helper at once, because r.error() is read on the next lines. The fatal
  // assertion leaves just this function: the calling test goes on with its next case.
  ASSERT_FALSE(r) << what;
  EXPECT_EQ(r.error().code, code) << what;
  EXPECT_EQ(r.error().message, message) << what;
}

// The table holds inputs that break more than one rule; the message that comes back fixes the
// order of the checks, which callers can observe. No database is needed, since validation works on
// the text alone.
TEST(WorkspaceFilePaths, CanonicalPathRulesInOrder) {
  struct Case {
    std::string path;
    std::optional<std::string> extension;
    std::string message;  // empty: accepted unchanged
  };
  const std::string ws = "Filesystem paths cannot contain leading or trailing whitespace";
  const std::string seg = "Filesystem paths cannot contain empty, '.', or '..' segments";
  const std::string ext_e = "Extension files must be stored under /extensions/e/...";
  const std::string control = "Filesystem paths cannot contain control characters";
  // The depth pair sits on both sides of the limit: deepest has 64 segments of "/d" (128 bytes)
  // and deeper has 65, so neither comes near the length limit and only depth can decide.
  std::string deepest, deeper;
  for (int i = 0; i < 64; ++i) deepest += "/d";
  deeper = deepest + "/d";
  // One slash plus 4095 letters makes exactly 4096 bytes, the longest path accepted; the row with
  // one more 'p' has 4097 and is refused.
  const std::string longest = "/" + std::string(4095, 'p');
  // Rows with two faults pin the order. " a/" is padded, relative and ends in a slash, yet reports
  // white space. The no-break space U+00A0 counts as white space too. "//a" is accepted while
  // "/a//b" is refused for its empty segment. Composed and decomposed accents pass unchanged, so
  // no Unicode normalization takes place.
  const std::vector<Case> cases{
      {" /a", {}, ws},
      {"/a ", {}, ws},
      {"/a\u00a0", {}, ws},
      {" a/", {}, ws},
      {"", {}, "Filesystem paths must be absolute"},
      {"a/b", {}, "Filesystem paths must be absolute"},
      {"/a/", {}, "Filesystem paths must not have a trailing slash"},
      {"/a\\b", {}, "Filesystem paths cannot contain backslash separators"},
      {"/a//b", {}, seg},
      {"/a/./b", {}, seg},
      {"/a/../b", {}, seg},
      {"/extension", {}, "The /extension root is reserved and cannot be persisted"},
      {"/extension/x", {}, "The /extension root is reserved and cannot be persisted"},
      {"/extensions/x", {}, ""},
      {"/", {}, ""},
      {"//a", {}, ""},
      {"/Docs/a b", {}, ""},
      {"/extensions/e/x", "e", ""},
      {"/extensions/e/x/y", "e", ""},
      {"/extensions/e", "e", ext_e},
      {"/extensions/f/x", "e", ext_e},
      {"/x", "e", ext_e},
      {"/", "e", ext_e},
      // The bounds: length before anything else, control bytes after the
      // separators, depth after the segments.
      {longest, {}, ""},
      {longest + "p", {}, "Filesystem paths cannot be longer than 4096 bytes"},
      {" " + longest, {}, "Filesystem paths cannot be longer than 4096 bytes"},
      {"/a\tb", {}, control},
      {"/a\x7f", {}, control},
      {"/a/\x01/", {}, "Filesystem paths must not have a trailing slash"},
      {"/a\\\x01", {}, "Filesystem paths cannot contain backslash separators"},
      {"/a\x01//b", {}, control},
      {"/caf\u00e9/cafe\u0301", {}, ""},
      {deepest, {}, ""},
      {deeper, {}, "Filesystem paths cannot be deeper than 64 levels"},
      // A blank extension id would make a folder name of white space.
      {"/extensions/ /x", " ", "Extension files must be stored under /extensions/ /..."},
  };
  for (const auto& c : cases) {
    auto r = routes::validate_canonical_path(c.path, c.extension);
    // An empty message marks an accepted path. The result must equal the input byte for byte, as
    // validation refuses a path that is not canonical instead of repairing it.
    if (c.message.empty()) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().message;
      EXPECT_EQ(*r, c.path);
    } else {
      expect_status(r, StatusCode::InvalidArgument, c.message, c.path);
    }
  }
}

TEST(WorkspaceFilePaths, NamesParentsPrefixesAndChildPaths) {
  // Unlike paths, names are repaired: outer white space is dropped, also the Unicode spaces U+3000
  // and U+2003, and the trimmed name is returned. Callers must store that result and not their
  // input.
  EXPECT_EQ(*routes::validate_file_name("  notes  "), "notes");
  EXPECT_EQ(*routes::validate_file_name("\u3000report\u2003"), "report");
  for (std::string bad : {" ", ".", "..", "a/b", "a\\b", ""}) {
    expect_status(routes::validate_file_name(bad), StatusCode::InvalidArgument, kBadName, bad);
  }
  // Bounds count the name as stored: outer white space goes first.
  EXPECT_EQ(*routes::validate_file_name(" " + std::string(255, 'n') + "\t"), std::string(255, 'n'));
  // The limit counts bytes, not characters. The accepted case just above sends 257 bytes, but a
  // space and a tab are trimmed first and leave 255.
  expect_status(routes::validate_file_name(std::string(256, 'n')), StatusCode::InvalidArgument,
                "File and folder names cannot be longer than 255 bytes", "256 bytes");
  // The explicit length 3 is needed: built from the bare literal, the string would end at the NUL
  // and become the valid name "a". The other two cover the last control byte below the space and
  // the one at 0x7f.
  for (std::string bad : {std::string("a\0b", 3), std::string("a\x1f"), std::string("\x7f")}) {
    expect_status(routes::validate_file_name(bad), StatusCode::InvalidArgument,
                  "File and folder names cannot contain control characters", "control");
  }
  EXPECT_EQ(routes::parent_path("/a/b/c"), "/a/b");
  // A top-level path has no parent, and the root is not reported as one. This is what leaves
  // top-level entries without a parent id in listings.
  EXPECT_EQ(routes::parent_path("/a"), std::nullopt);
  EXPECT_EQ(routes::parent_path("//a"), "/");
  // Ancestors come from the top down, without the path itself and without "/". For "/a/b/c" that
  // gives "/a" and then "/a/b"; "/a" has none.
  EXPECT_EQ(routes::parent_paths_for("/a/b/c"), (std::vector<std::string>{"/a", "/a/b"}));
  EXPECT_TRUE(routes::parent_paths_for("/a").empty());
  expect_status(routes::name_from_path("/"), StatusCode::InvalidArgument, "Filesystem path must include a name", "/");

  // A prefix matches whole segments, not bytes: "/docs" covers itself and "/docs/a/b", but not
  // "/docs2", although the text starts the same. Case counts as well. Grants and listing filters
  // depend on this rule.
  EXPECT_TRUE(routes::path_matches_prefix("/anything", "/"));
  EXPECT_TRUE(routes::path_matches_prefix("/docs", "/docs"));
  EXPECT_TRUE(routes::path_matches_prefix("/docs/a/b", "/docs"));
  EXPECT_FALSE(routes::path_matches_prefix("/docs2", "/docs"));
  EXPECT_FALSE(routes::path_matches_prefix("/doc", "/docs"));
  EXPECT_FALSE(routes::path_matches_prefix("/Docs/a", "/docs"));

  objects::WorkspaceFile root, p;
  root.path = "/";
  p.path = "/p";
  // The extension id chooses the folder only when no parent is given. With the parent "/p" it is
  // ignored here and the result is "/p/n"; folder creation then refuses such a path because it
  // lies outside "/extensions/e". The root parent gives "/n", without a doubled slash.
  EXPECT_EQ(routes::child_path_for_scope(std::nullopt, "n", std::nullopt), "/n");
  EXPECT_EQ(routes::child_path_for_scope(std::nullopt, "n", "e"), "/extensions/e/n");
  EXPECT_EQ(routes::child_path_for_scope(root, "n", std::nullopt), "/n");
  EXPECT_EQ(routes::child_path_for_scope(p, "n", "e"), "/p/n");

  // A parent that has a stored entry is named by its id from the map. One that has none gets an id
  // built from its path, so "/x/b" points at "synthetic-folder:/x", the same id the synthetic
  // entry for "/x" carries. That lets a client join both into one tree.
  routes::PathIds ids{{"/a", "A"}};
  EXPECT_EQ(routes::path_parent_id("/a/b", ids), "A");
  EXPECT_EQ(routes::path_parent_id("/x/b", ids), "synthetic-folder:/x");
  EXPECT_EQ(routes::path_parent_id("/a", ids), std::nullopt);

  // The extension id of a synthetic folder is read from the path, here the segment after
  // "/extensions". The "/extensions" folder itself therefore has none. Such an entry can be read,
  // but neither written nor deleted.
  auto synthetic = routes::synthetic_folder_to_proto({"workspace", "w"}, "/extensions/e");
  ASSERT_TRUE(synthetic);
  EXPECT_EQ(synthetic->id, "synthetic-folder:/extensions/e");
  EXPECT_EQ(synthetic->parent_id, "synthetic-folder:/extensions");
  EXPECT_EQ(synthetic->extension_id, "e");
  EXPECT_TRUE(synthetic->can_read);
  EXPECT_FALSE(synthetic->can_write || synthetic->can_delete);
  EXPECT_EQ(routes::synthetic_folder_to_proto({"workspace", "w"}, "/extensions")->extension_id, std::nullopt);

  // Access words are matched exactly: neither case nor outer white space is forgiven, in contrast
  // to file names.
  for (std::string good : {"read", "read_write"}) EXPECT_TRUE(routes::parse_access(good)) << good;
  for (std::string bad : {"Read", "READ_WRITE", " read", "write"}) {
    expect_status(routes::parse_access(bad), StatusCode::InvalidArgument, "access must be read or read_write", bad);
  }
  for (std::string bad : {"users", "User", "", "role"}) {
    expect_status(routes::parse_subject_type(bad), StatusCode::InvalidArgument,
                  "subject_type must be user, group, or extension", bad);
  }
}

// The configuration is global to the process while each test opens its own fixture, so a second
// call must find it set and return. Templates are prepared before the object is moved into the
// global. A failed assertion here leaves only this function, not the test that called it.
void install_config() {
  if (objects::SERVER_CONFIG.get()) return;
  auto config = objects::ServerConfig::default_config();
  ASSERT_TRUE(config.init_templates());
  ASSERT_TRUE(objects::load_global(std::move(config)));
}

// A workspace of alice (full administrator) with bob as a plain member.
struct Fixture {
  // Direct access to the store that the routes work on. It lets a test write records no route
  // would accept and inspect results without an access check in between.
  std::shared_ptr<const database::Database> db;
  RecordId alice, bob, carol;
  // The same workspace in two forms: ws is the bare key that requests carry, ws_id adds the table
  // name as records and access contexts need it. Both are set together in open_fixture and must
  // stay in step.
  std::string ws;
  RecordId ws_id;

  template <class T>
  RecordId add(T record) {
    // Writes straight to the store, so none of the checks made by the routes apply. A failure is
    // recorded without stopping the test, and an empty id is returned; the steps after it then run
    // with that id.
    auto created = db->store().create(record);
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a successful result. The other helpers here rely on the same behaviour.
    EXPECT_TRUE(created) << created.error().message;
    return created && created->id ? *created->id : RecordId{};
  }
  RecordId add_user(const std::string& name) {
    objects::User u;
    u.username = name;
    u.email = name + "@example.com";
    u.is_activated = true;
    return add(u);
  }
  std::string grant(const std::string& subject_type, const std::string& subject_id, const std::string& prefix,
                    const std::string& access) {
    // Goes through the route as alice, so path, access and subject are validated as in production
    // use. The subject must already exist: a user or group has to be added before it can be
    // granted anything.
    auto added = routes::add_filesystem_sandbox_grant(
        alice, pb::AddFilesystemSandboxGrantObj{ws, subject_type, subject_id, prefix, access});
    EXPECT_TRUE(added) << added.error().message;
    return added ? added->created_id : "";
  }
  // The parent is the id of a stored folder, not a path. Creation must succeed; tests that expect
  // a refusal call the route themselves.
  std::string folder(const RecordId& who, const std::string& name, std::optional<std::string> parent = {},
                     std::optional<std::string> extension = {}) {
    auto created = routes::create_workspace_folder(who, pb::CreateWorkspaceFolderObj{ws, parent, name, {}, extension});
    EXPECT_TRUE(created) << name << ": " << created.error().message;
    return created ? created->created_id : "";
  }
  // A file entry written directly (uploads need a storage endpoint).
  std::string file(const std::string& path, std::optional<std::string> parent = {}) {
    // The path is stored as given and nothing requires its folders to exist, which is how tests
    // get files whose ancestors are missing or whose parent_id is unset. Such a file has no
    // artifact, so it has no content to download.
    objects::WorkspaceFile f;
    f.workspace_id = ws_id;
    if (parent) f.parent_id = RecordId{"workspace_file", *parent};
    f.path = path;
    // The name must agree with the end of the path. For "/docs/a.txt" the last slash is at index
    // 5, so the name starts at index 6 and is "a.txt".
    f.name = path.substr(path.rfind('/') + 1);
    f.kind = "file";
    f.owner_user_id = alice;
    f.file_size = 3;
    return utils::record_key_string(add(f));
  }
  std::vector<pb::WorkspaceFileObject> list(const RecordId& who, pb::ListWorkspaceFilesObj request = {}) {
    // Replaces whatever workspace the request names, so callers fill in just the filters they want
    // to test.
    request.workspace_id = ws;
    auto listed = routes::list_workspace_files(who, request);
    EXPECT_TRUE(listed) << listed.error().message;
    return listed ? listed->files : std::vector<pb::WorkspaceFileObject>{};
  }
  // Keeps the order of the reply. Tests compare whole vectors, so a change of the listing order
  // fails them as much as a missing path does.
  std::vector<std::string> paths(const RecordId& who, pb::ListWorkspaceFilesObj request = {}) {
    std::vector<std::string> out;
    for (const auto& f : list(who, std::move(request))) out.push_back(f.path);
    return out;
  }
  std::optional<objects::WorkspaceFile> entry(const std::string& key) {
    // The result nests two answers: whether the read worked and whether the record exists. Both a
    // failed read and a missing record come back as nullopt, so tests that dereference the result
    // rely on the entry being there.
    auto found = db->store().get<objects::WorkspaceFile>({"workspace_file", key});
    return found ? *found : std::nullopt;
  }
};

Fixture open_fixture() {
  install_config();
  // Each call sets up a new database in a fresh folder, so tests share no records. The handle is
  // taken after this step, since it must refer to the database just opened.
  EXPECT_TRUE(database::init_local_file_db(testing::fresh_folder(), testing::test_key()));
  Fixture f;
  f.db = *database::database();
  f.alice = f.add_user("alice");
  f.bob = f.add_user("bob");
  f.carol = f.add_user("carol");
  // Alice creates the workspace and in this way gets full access without a grant. Bob is then
  // written into the member list directly, with no role. Carol stays outside on purpose; tests
  // that need her as a member add her themselves.
  auto added = routes::add_workspace(f.alice, pb::AddWorkspaceObj{"Team"});
  EXPECT_TRUE(added);
  f.ws = added->created_id;
  f.ws_id = {"workspace", f.ws};
  EXPECT_TRUE(f.db->store().add_to_list(f.ws_id, "members", f.bob));
  return f;
}

// Looking up a path's ancestors among the grants' prefixes decides as trying
// every grant does, odd stored prefixes included.
TEST(FileAccess, IndexedPrefixesDecideAsEveryGrantDoes) {
  // Some prefixes are not canonical: "/docs/" ends in a slash, "docs" is relative and one is
  // empty. The grant routes refuse such forms, but the index must not decide differently if a
  // store holds them.
  const std::pair<const char*, objects::FilesystemSandboxAccess> grant_sets[][3] = {
      {{"/docs", objects::FilesystemSandboxAccess::ReadWrite}, {"/a/b", objects::FilesystemSandboxAccess::Read},
       {"/docs/", objects::FilesystemSandboxAccess::Read}},
      {{"/", objects::FilesystemSandboxAccess::Read}, {"/x", objects::FilesystemSandboxAccess::ReadWrite},
       {"/x/y/z", objects::FilesystemSandboxAccess::Read}},
      {{"", objects::FilesystemSandboxAccess::Read}, {"docs", objects::FilesystemSandboxAccess::ReadWrite},
       {"/", objects::FilesystemSandboxAccess::ReadWrite}},
  };
  const char* paths[] = {"/", "", "/docs", "/docs/", "/docs/a", "/docs2", "/docs//a", "/a", "/a/b", "/a/b/c",
                         "/a/bc", "/x/y", "/x/y/z/w", "docs", "docs/a", "//"};
  for (const auto& set : grant_sets) {
    routes::WorkspaceFileAccessContext plain;
    for (const auto& [prefix, access] : set) {
      objects::FilesystemSandboxGrant grant;
      grant.path_prefix = prefix;
      grant.access = access;
      plain.grants.push_back(grant);
    }
    // The copy is taken after all grants are in place and indexed afterwards, so both contexts
    // hold the same grants and differ in nothing but the lookup.
    routes::WorkspaceFileAccessContext indexed = plain;
    indexed.index_grants();
    for (const char* path : paths) {
      for (bool write : {false, true}) {
        // No fixed answer is written down; the unindexed context is the reference. Three sets, 16
        // paths and two kinds of access make 96 comparisons, including near misses such as "/a/bc"
        // beside the grant on "/a/b".
        EXPECT_EQ(routes::can_access_path(indexed, path, write), routes::can_access_path(plain, path, write))
            << set[0].first << " " << path << (write ? " write" : " read");
      }
    }
  }
}

// A caller without full access reads only the stretches of path order their
// grants reach: every path they may list (under the request's prefix) must
// lie in one, and each ancestor of it in one or among the single paths.
TEST(FileAccess, ReadableSpansHoldEveryPathTheGrantsCover) {
  // Sets are chosen for trouble in byte order: nested grants ("/docs" and "/docs/sub"), siblings
  // that sort between a folder and its contents ("/docs-x", "/a.b") and the LIKE wildcards '%' and
  // '_' as ordinary letters.
  const std::vector<std::vector<const char*>> grant_sets = {
      {"/docs", "/docs/sub", "/docs-x", "/a/b"},
      {"", "docs"},
      {"/docs/", "/d%", "/d_", "/x/y/z"},
      {"/", "/docs"},
      {"/a", "/a/b/c", "/ab", "/a.b"},
  };
  const std::vector<std::optional<std::string>> prefixes = {std::nullopt, "/", "/docs", "/a/b", "/docs/sub/deeper"};
  const char* paths[] = {"/",      "",         "/docs",     "/docs/a",   "/docs/sub",   "/docs/sub/deeper/f", "/docs-x",
                         "/docs.x", "/docs0",  "/docs2",    "/docs//a",  "/d%",         "/d%/e",              "/dx/e",
                         "/d_/e",  "/d_x",     "/a",        "/a/b",      "/a/b/c/d",    "/a.b/c",             "/ab",
                         "/x/y/z", "/x/y/z/w", "docs",      "docs/a",    "/\xC3\xA9"};
  for (const auto& set : grant_sets) {
    routes::WorkspaceFileAccessContext context;
    for (const char* prefix : set) {
      objects::FilesystemSandboxGrant grant;
      grant.path_prefix = prefix;
      context.grants.push_back(grant);
    }
    context.index_grants();
    for (const auto& prefix : prefixes) {
      const std::string label = std::string(set[0]) + " under " + prefix.value_or("(none)");
      const auto spans = routes::readable_spans(context, prefix, true);
      // A missing result means no limit, and the whole workspace is read. That is right only if a
      // grant covers "/" and the request asks for everything; with the prefix "/docs", spans are
      // still required.
      if (!spans) {
        EXPECT_TRUE(std::find(set.begin(), set.end(), std::string_view("/")) != set.end() && (!prefix || *prefix == "/"))
            << label;
        continue;
      }
      // Spans must come in ascending order without overlap, otherwise an entry could be read twice
      // or out of path order. A span without an end counts as its single path. An end may equal
      // the next start, because the end itself is not included.
      for (std::size_t i = 1; i < spans->size(); ++i) {
        const auto& before = (*spans)[i - 1];
        EXPECT_LE(before.to.value_or(before.from), (*spans)[i].from) << label;
      }
      // A range is half open: from is inside, to is not. A range from "/docs/" to "/docs0" would
      // hold everything below the folder but not "/docs0". std::string compares bytes as unsigned,
      // so "/\xC3\xA9" sorts after the ASCII paths.
      auto in_range = [&](const std::string& path) {
        return std::any_of(spans->begin(), spans->end(),
                           [&](const auto& s) { return s.to && s.from <= path && path < *s.to; });
      };
      // A span without an end stands for exactly one path. It lets an ancestor be fetched without
      // reading its other children.
      auto single = [&](const std::string& path) {
        return std::any_of(spans->begin(), spans->end(), [&](const auto& s) { return !s.to && s.from == path; });
      };
      for (const std::string path : paths) {
        if (prefix && !routes::path_matches_prefix(path, *prefix)) continue;
        // The check runs in one direction: what the caller may read has to lie inside the spans.
        // Spans that hold more than that do not fail here; the next test checks what a listing
        // really shows.
        if (!routes::can_access_path(context, path, false)) continue;
        EXPECT_TRUE(in_range(path)) << label << ": " << path;
        // Ancestors are needed although the caller may have no grant on them, because the listing
        // shows them as read-only folders with their stored ids. One left out of the spans could
        // not be given its own id.
        for (const auto& ancestor : routes::parent_paths_for(path)) {
          EXPECT_TRUE(in_range(ancestor) || single(ancestor)) << label << ": " << path << " above " << ancestor;
        }
      }
    }
  }
}

// The spans are read as byte ranges of the path index: neighbours of a
// granted folder in byte order ('-', '.', '0', LIKE's '%' and '_') stay out.
TEST(FileAccess, MemberListsAndCountsOnlyWhatTheGrantsCover) {
  // In byte order '-' (0x2D) and '.' (0x2E) come before '/' (0x2F) and '0' comes right after it.
  // "/docs-x" and "/docs.x" thus sort between "/docs" and "/docs/x", so the folder and its
  // contents are not one unbroken stretch of the index.
  Fixture f = open_fixture();
  f.folder(f.alice, "docs");
  for (const char* path : {"/docs/x", "/docs/sub/y", "/docs-x", "/docs.x", "/docs0", "/docsx", "/a_b/c",
                           "/aXb/c", "/p%q/r", "/pzq/r", "/p%q0", "/top"}) {
    f.file(path);
  }
  // This folder is stored, in contrast to "/a_b" or "/p%q", which exist only as parts of file
  // paths. The grant is on "/pub/z" alone, so "/pub" reaches bob merely as an ancestor.
  const auto folder = f.folder(f.alice, "pub");
  f.file("/pub/z", folder);
  const std::string bob = utils::record_key_string(f.bob);
  for (const char* prefix : {"/docs", "/docs/sub", "/a_b", "/p%q", "/pub/z"}) f.grant("user", bob, prefix, "read");
  // Entries covered by a grant come first in path order, then the ancestors needed to reach them,
  // again in path order. "/docs/sub" is in the second part although it is granted, since no folder
  // is stored at that path.
  EXPECT_EQ(f.paths(f.bob), (std::vector<std::string>{"/a_b/c", "/docs", "/docs/sub/y", "/docs/x", "/p%q/r",
                                                       "/pub/z", "/a_b", "/docs/sub", "/p%q", "/pub"}));
  // The ancestor entry for a stored folder carries the folder's own id, not a synthetic one.
  EXPECT_EQ(f.list(f.bob).back().id, folder);
  auto count = [&](std::optional<std::string> prefix) {
    auto counted = routes::count_workspace_files(f.bob, pb::ListWorkspaceFilesObj{f.ws, {}, prefix, false, {}, false});
    EXPECT_TRUE(counted) << counted.error().message;
    return counted ? counted->count : 0;
  };
  // Counts take in files and leave out folders: the six granted entries at the front of the
  // listing include the folder "/docs", which leaves five.
  EXPECT_EQ(count(std::nullopt), 5u);
  EXPECT_EQ(count("/docs"), 2u);
  EXPECT_EQ(count("/docs/sub"), 1u);
  // "/p" starts both "/p%q/r" and "/pub/z" as text, but it is no folder above either of them, so
  // nothing is counted.
  EXPECT_EQ(count("/p"), 0u);
  pb::ListWorkspaceFilesObj under;
  under.path_prefix = "/docs/sub";
  // The synthetic "/docs/sub" is not listed here: it equals the prefix, and synthetic entries
  // appear only strictly below it.
  EXPECT_EQ(f.paths(f.bob, under), (std::vector<std::string>{"/docs/sub/y"}));
}

TEST(FileAccess, GrantsDecideWhatAMemberReadsAndWrites) {
  Fixture f = open_fixture();
  const std::string bob_key = utils::record_key_string(f.bob);
  // Two grants overlap on purpose. "/" gives reading everywhere and "/docs" adds writing below it,
  // so "/docs/y" can be written while "/x" and the similarly named "/docs2" can only be read.
  f.grant("user", bob_key, "/", "read");
  f.grant("user", bob_key, "/docs", "read_write");
  // An id with the table name names no account.
  expect_status(routes::add_filesystem_sandbox_grant(f.alice, {f.ws, "user", "user:" + bob_key, "/", "read_write"}),
                StatusCode::NotFound, "User does not exist", "the table name in the id");
  // A context gathers the grants that count for one user in one workspace; the last argument is
  // the extension the request runs as, if any. It is a snapshot: later changes need a new context,
  // which is why the test builds one after each step.
  auto context = routes::access_context_for_user(f.bob, f.ws_id, std::nullopt);
  ASSERT_TRUE(context);
  EXPECT_FALSE(context->full_access);
  EXPECT_TRUE(routes::can_access_path(*context, "/x", false));
  EXPECT_FALSE(routes::can_access_path(*context, "/x", true));
  EXPECT_TRUE(routes::can_access_path(*context, "/docs/y", true));
  EXPECT_FALSE(routes::can_access_path(*context, "/docs2", true));

  auto admin = routes::access_context_for_user(f.alice, f.ws_id, std::nullopt);
  ASSERT_TRUE(admin);
  EXPECT_TRUE(admin->full_access && routes::can_access_path(*admin, "/", true));

  // carol is no member: her user grant counts for nothing, and so does the
  // grant of a group of the workspace that lists her (as a store written
  // before groups took members alone may); as a member both count.
  const std::string carol_key = utils::record_key_string(f.carol);
  // Adding a grant for somebody outside the workspace succeeds, since the account exists.
  // Membership is tested when the context is built, and there the grant is left out.
  f.grant("user", carol_key, "/c", "read_write");
  auto outsider = routes::access_context_for_user(f.carol, f.ws_id, std::nullopt);
  ASSERT_TRUE(outsider);
  EXPECT_TRUE(outsider->grants.empty());
  objects::Group group;
  group.name = "G";
  group.workspace_id = f.ws_id;
  group.members = {f.carol};
  // The group is written to the store directly, as this state, a group listing a non-member, is
  // the one to be tested.
  const auto group_id = f.add(group);
  f.grant("group", utils::record_key_string(group_id), "/g", "read");
  auto in_group = routes::access_context_for_user(f.carol, f.ws_id, std::nullopt);
  ASSERT_TRUE(in_group);
  EXPECT_FALSE(routes::can_access_path(*in_group, "/c/x", false));
  EXPECT_FALSE(routes::can_access_path(*in_group, "/g/x", false));

  // An extension grant counts only with that extension id, for a member, when
  // the workspace holds the extension.
  f.grant("extension", "ext1", "/extensions/ext1", "read_write");
  // Builds a new context on each call, so a change to the workspace's extensions or members
  // between two calls takes effect.
  auto with_ext = [&](const RecordId& who, std::optional<std::string> ext) {
    auto c = routes::access_context_for_user(who, f.ws_id, ext);
    EXPECT_TRUE(c);
    return c && routes::can_access_path(*c, "/extensions/ext1/a", true);
  };
  EXPECT_FALSE(with_ext(f.bob, "ext1"));
  // Three conditions must hold together, and this line completes them for bob: the workspace holds
  // the extension, the request names it, and the user is a member. The two calls after the
  // successful one each take away one condition.
  ASSERT_TRUE(f.db->store().add_to_list(f.ws_id, "extensions", RecordId{"extension", "ext1"}));
  EXPECT_TRUE(with_ext(f.bob, "ext1"));
  EXPECT_FALSE(with_ext(f.bob, std::nullopt));
  EXPECT_FALSE(with_ext(f.carol, "ext1"));

  // Membership alone brings both of carol's earlier grants to life; neither the grants nor the
  // group are touched. The group grant is "read", so writing below "/g" stays refused.
  ASSERT_TRUE(f.db->store().add_to_list(f.ws_id, "members", f.carol));
  auto member = routes::access_context_for_user(f.carol, f.ws_id, std::nullopt);
  ASSERT_TRUE(member);
  EXPECT_TRUE(routes::can_access_path(*member, "/c/x", true));
  EXPECT_TRUE(routes::can_access_path(*member, "/g/x", false));
  EXPECT_FALSE(routes::can_access_path(*member, "/g/x", true));
}

// A full listing reads entries stored in the usual form itself; an entry in
// any other form lists as the store's own decode gives it, or fails as it does.
TEST(ListWorkspaceFiles, EveryStoredFormListsAsTheStoreDecodesIt) {
  Fixture f = open_fixture();
  // Records are written as JSON text rather than through the typed create, because the test needs
  // forms that the type could not express, such as a missing member or a number in place of a
  // name.
  const std::string ws = "\"workspace_id\":\"workspace:" + f.ws + "\"";
  const std::string tail = R"("owner_user_id":"user:u1","permissions":0,"file_size":3,"timestamp_created":1,"timestamp_updated":2)";
  const std::pair<const char*, std::string> cases[] = {
      {"usual", "{" + ws + R"(,"path":"/a","name":"a","kind":"file",)" + tail + "}"},
      {"every optional", "{" + ws + R"(,"parent_id":"workspace_file:p","path":"/a","name":"a","kind":"file",)"
                         R"("owner_user_id":"user:u1","extension_id":"e","permissions":0,"artifact_id":"artifact:x:y",)"
                         R"("content_type":"text/plain","file_size":9223372036854775807,"timestamp_created":1,)"
                         R"("timestamp_updated":2})"},
      {"escaped texts", "{" + ws + R"(,"path":"/a\"\n\u00e9","name":"a\\b","kind":"file",)" + tail + "}"},
      {"a text beyond ASCII", "{" + ws + R"(,"path":"/\u00e9t\u00e9","name":"a","kind":"file",)" + tail + "}"},
      {"a fraction for a number", "{" + ws + R"(,"path":"/a","name":"a","kind":"file","owner_user_id":"user:u1",)"
                                  R"("permissions":0,"file_size":3.0,"timestamp_created":1,"timestamp_updated":2})"},
      {"members in another order", R"({"path":"/a","kind":"file","name":"a",)" + ws + "," + tail + "}"},
      {"an unknown member", "{" + ws + R"(,"path":"/a","name":"a","kind":"file","extra":[1,{}],)" + tail + "}"},
      {"a member missing", "{" + ws + R"(,"path":"/a","name":"a","kind":"file","owner_user_id":"user:u1",)"
                           R"("file_size":3,"timestamp_created":1,"timestamp_updated":2})"},
      {"a null optional", "{" + ws + R"(,"parent_id":null,"path":"/a","name":"a","kind":"file",)" + tail + "}"},
      {"an id without a table", "{" + ws + R"(,"path":"/a","name":"a","kind":"file","owner_user_id":"u1",)"
                                R"("permissions":0,"file_size":3,"timestamp_created":1,"timestamp_updated":2})"},
      {"permissions out of range", "{" + ws + R"(,"path":"/a","name":"a","kind":"file","owner_user_id":"user:u1",)"
                                   R"("permissions":65536,"file_size":3,"timestamp_created":1,"timestamp_updated":2})"},
      {"a size out of range", "{" + ws + R"(,"path":"/a","name":"a","kind":"file","owner_user_id":"user:u1",)"
                              R"("permissions":0,"file_size":9223372036854775808,"timestamp_created":1,)"
                              R"("timestamp_updated":2})"},
      {"a number for a text", "{" + ws + R"(,"path":"/a","name":7,"kind":"file",)" + tail + "}"},
  };
  const auto store = f.db->store();
  auto admin = routes::access_context_for_user(f.alice, f.ws_id, std::nullopt);
  ASSERT_TRUE(admin);
  for (const auto& [label, text] : cases) {
    // The previous case is removed first: the key "k1" is used again, and the test expects exactly
    // one entry per case.
    ASSERT_TRUE(store.remove_where("workspace_file", database::refers_to("workspace_id", f.ws_id))) << label;
    // Works on the table instead of the typed store, so the value is not checked against the
    // WorkspaceFile type on its way in. A malformed record shows itself when it is read.
    ASSERT_TRUE(store.table("workspace_file").create("k1", database::Value::parse(text))) << label;
    // The typed read is the reference for both outcomes. If it fails, the listing must give the
    // same code and message, so a record the listing cannot read itself may be neither skipped nor
    // reported differently.
    auto expected = routes::workspace_files_for_workspace(store, f.ws_id);
    auto listed = routes::list_workspace_files(f.alice, pb::ListWorkspaceFilesObj{f.ws, {}, {}, false, {}, false});
    if (!expected) {
      expect_status(listed, expected.error().code, expected.error().message, label);
      continue;
    }
    ASSERT_TRUE(listed) << label << ": " << listed.error().message;
    ASSERT_EQ(expected->size(), 1u) << label;
    auto object = routes::to_proto(std::move(expected->front()), {}, *admin);
    object.parent_id.reset();  // a top-level path has none, whatever was stored
    ASSERT_EQ(listed->files.size(), 1u) << label;
    // Compares the whole object, so a field that one way of reading drops or converts differently
    // fails here even if nobody thought of testing it.
    EXPECT_EQ(listed->files[0], object) << label;
  }
}

TEST(ListWorkspaceFiles, SyntheticAncestorsLinksAndFilters) {
  Fixture f = open_fixture();
  // No folder is stored above this file, so the listing has to supply both "/extensions" and
  // "/extensions/e" to make the tree complete: one stored entry and two synthetic ones.
  const auto file = f.file("/extensions/e/f");
  auto all = f.list(f.alice);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, file);
  EXPECT_EQ(all[0].parent_id, "synthetic-folder:/extensions/e");
  EXPECT_TRUE(all[0].can_read && all[0].can_write && all[0].can_delete);
  EXPECT_EQ(all[1].id, "synthetic-folder:/extensions");
  EXPECT_EQ(all[1].parent_id, std::nullopt);
  EXPECT_EQ(all[2].id, "synthetic-folder:/extensions/e");
  EXPECT_EQ(all[2].extension_id, "e");
  EXPECT_TRUE(all[2].can_read);
  EXPECT_FALSE(all[2].can_write || all[2].can_delete);
  // A synthetic folder has no record behind it, so its size and creation time are zero.
  EXPECT_EQ(all[2].file_size + all[2].timestamp_created, 0u);

  // bob may read /projects/x only: the /projects folder he cannot read shows
  // as a read-only entry carrying the folder's own id.
  const auto projects = f.folder(f.alice, "projects");
  const auto x = f.folder(f.alice, "x", projects);
  // Stored without a parent id. The listing below still reports x as its parent, because the id is
  // derived from the path and not taken from the record.
  f.file("/projects/x/a");
  f.file("/projects/y", projects);
  f.grant("user", utils::record_key_string(f.bob), "/projects/x", "read");
  auto seen = f.list(f.bob);
  // Bob sees "/projects/x", its file and the folder above them. The sibling "/projects/y" and the
  // extension file stay hidden.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/projects/x");
  EXPECT_EQ(seen[0].parent_id, projects);
  EXPECT_EQ(seen[1].path, "/projects/x/a");
  EXPECT_EQ(seen[1].parent_id, x);
  EXPECT_EQ(seen[2].id, projects);
  EXPECT_TRUE(seen[2].can_read);
  EXPECT_FALSE(seen[2].can_write);
  // Alice owns this folder, but bob gets it just to complete the tree, so the entry does not tell
  // him its owner.
  EXPECT_EQ(seen[2].owner_user_id, "");
  auto count = routes::count_workspace_files(f.bob, pb::ListWorkspaceFilesObj{f.ws, {}, {}, false, {}, false});
  ASSERT_TRUE(count);
  EXPECT_EQ(count->count, 1u);

  // Prefix: the folder itself and below; synthetic entries only strictly below.
  pb::ListWorkspaceFilesObj under;
  under.path_prefix = "/projects";
  EXPECT_EQ(f.paths(f.alice, under), (std::vector<std::string>{"/projects", "/projects/x", "/projects/x/a", "/projects/y"}));
  under.path_prefix = "/extensions/e";
  // "/extensions/e" equals the prefix and "/extensions" lies above it, so neither synthetic folder
  // is listed.
  EXPECT_EQ(f.paths(f.alice, under), (std::vector<std::string>{"/extensions/e/f"}));
  under.path_prefix = "";
  // An empty prefix filters nothing: five stored entries plus the two synthetic extension folders
  // give seven.
  EXPECT_EQ(f.paths(f.alice, under).size(), 7u);
  // Parent: direct children, then the parent and its ancestors.
  pb::ListWorkspaceFilesObj children;
  children.parent_id = projects;
  // "/projects/x/a" is missing since it is a grandchild. The parent follows its children, although
  // it sorts before them.
  EXPECT_EQ(f.paths(f.alice, children), (std::vector<std::string>{"/projects/x", "/projects/y", "/projects"}));
  children.parent_id = "nothing";
  // An unknown parent id gives an empty listing and not an error, whereas an unknown workspace is
  // refused.
  EXPECT_TRUE(f.paths(f.alice, children).empty());

  // Links are listed on their folder; a grant-less outsider sees nothing.
  const auto group = routes::add_group(f.alice, pb::AddGroupObj{f.ws, "G"});
  ASSERT_TRUE(group);
  // Linking the same pair twice must succeed both times and leave one link; the loop below would
  // see the group id doubled otherwise.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(routes::link_workspace_folder_to_group(f.alice, {f.ws, x, group->created_id}));
  }
  // Links do not spread: neither the parent of the linked folder nor the file inside it shows the
  // group.
  for (const auto& o : f.list(f.alice)) {
    EXPECT_EQ(o.linked_group_ids, o.id == x ? std::vector<std::string>{group->created_id} : std::vector<std::string>{});
  }
  EXPECT_TRUE(f.list(f.carol).empty());

  for (auto [path, message] : std::vector<std::pair<std::string, std::string>>{
           {"", "Filesystem paths must be absolute"}, {"/a/", "Filesystem paths must not have a trailing slash"}}) {
    expect_status(routes::list_dir(f.alice, pb::ListDirObj{f.ws, path, false, {}}), StatusCode::InvalidArgument,
                  message, path);
  }
  auto everything = routes::count_files(f.alice, pb::ListDirObj{f.ws, "/", false, {}});
  ASSERT_TRUE(everything);
  // The three files are "/extensions/e/f", "/projects/x/a" and "/projects/y"; folders, stored or
  // synthetic, are not counted.
  EXPECT_EQ(everything->count, 3u);
  expect_status(routes::list_workspace_files(f.alice, pb::ListWorkspaceFilesObj{"nope", {}, {}, false, {}, false}),
                StatusCode::NotFound, "Workspace does not exist", "missing workspace");
}

TEST(CreateWorkspaceFolder, ChecksInOrderAndKeepsOnePathOnce) {
  Fixture f = open_fixture();
  // The name is trimmed before the path is built, so both the path and the name are stored without
  // the spaces.
  const auto docs = f.folder(f.alice, "  docs  ");
  EXPECT_EQ(f.entry(docs)->path, "/docs");
  EXPECT_EQ(f.entry(docs)->name, "docs");
  const auto file = f.file("/docs/a.txt");
  using C = pb::CreateWorkspaceFolderObj;
  struct Case {
    C request;
    StatusCode code;
    std::string message;
  };
  // A synthetic id from a listing cannot serve as a parent, because no record has it. The row with
  // docs and extension "e" yields the path "/docs/x", which lies outside that extension's folder.
  // The last row meets the "/docs" created above.
  const std::vector<Case> cases{
      {C{"nope", {}, "x", {}, {}}, StatusCode::NotFound, "Workspace does not exist"},
      {C{f.ws, file, "x", {}, {}}, StatusCode::FailedPrecondition, "Parent must be a folder"},
      {C{f.ws, "synthetic-folder:/docs", "x", {}, {}}, StatusCode::NotFound, "Workspace file does not exist"},
      {C{f.ws, {}, "a/b", {}, {}}, StatusCode::InvalidArgument, kBadName},
      {C{f.ws, {}, "extension", {}, {}}, StatusCode::InvalidArgument,
       "The /extension root is reserved and cannot be persisted"},
      {C{f.ws, docs, "x", {}, "e"}, StatusCode::InvalidArgument, "Extension files must be stored under /extensions/e/..."},
      {C{f.ws, {}, "docs", {}, {}}, StatusCode::AlreadyExists, "A file or folder already exists at that path"},
  };
  for (const auto& c : cases) {
    expect_status(routes::create_workspace_folder(f.alice, c.request), c.code, c.message, c.message);
  }
  f.folder(f.alice, "Docs");  // case matters
  // Without a parent, an extension's folder goes below "/extensions/e". It is created although no
  // folder is stored at that path; listings fill the gap.
  const auto scoped = f.folder(f.alice, "n", std::nullopt, "e");
  EXPECT_EQ(f.entry(scoped)->path, "/extensions/e/n");
  EXPECT_EQ(f.entry(scoped)->extension_id, "e");

  // bob with read on "/" and read_write on /docs writes only under /docs.
  f.grant("user", utils::record_key_string(f.bob), "/", "read");
  f.grant("user", utils::record_key_string(f.bob), "/docs", "read_write");
  expect_status(routes::create_workspace_folder(f.bob, C{f.ws, {}, "top", {}, {}}), StatusCode::PermissionDenied,
                "Cannot create a folder at this path", "read only");
  // The grant on "/docs" is enough: bob needs write access at the new path, and his read grant on
  // "/" does not take it away.
  f.folder(f.bob, "mine", docs);

  // Concurrent creations of one path: exactly one succeeds.
  std::atomic<int> created{0}, exists{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&] {
      auto r = routes::create_workspace_folder(f.alice, C{f.ws, {}, "race", {}, {}});
      if (r) ++created;
      else if (r.error().code == StatusCode::AlreadyExists) ++exists;
    });
  }
  // The threads refer to locals of this test, so they must all have ended before the counters are
  // read and the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(exists.load(), 19);
}

TEST(CreateFolder, NeedsAnExistingParentFolder) {
  // This route takes a path instead of a parent id and does not create missing ancestors, unlike
  // creation without a parent, which can leave them out. "/b/c" is refused at first and accepted
  // once "/b" is stored.
  Fixture f = open_fixture();
  f.file("/a");
  using C = pb::CreateFolderObj;
  expect_status(routes::create_folder(f.alice, C{f.ws, "/b/c", {}}), StatusCode::NotFound,
                "Workspace file does not exist at path", "no parent");
  expect_status(routes::create_folder(f.alice, C{f.ws, "/a/c", {}}), StatusCode::FailedPrecondition,
                "Parent path must be a folder", "file parent");
  expect_status(routes::create_folder(f.alice, C{f.ws, "/", {}}), StatusCode::InvalidArgument,
                "Filesystem path must include a name", "root");
  expect_status(routes::create_folder(f.alice, C{f.ws, "/extensions/e", "e"}), StatusCode::InvalidArgument,
                "Extension files must be stored under /extensions/e/...", "extension folder itself");
  auto b = routes::create_folder(f.alice, C{f.ws, "/b", {}});
  ASSERT_TRUE(b);
  auto c = routes::create_folder(f.alice, C{f.ws, "/b/c", {}});
  ASSERT_TRUE(c);
  // The parent id was not part of the request; the route found it by looking up the parent path.
  EXPECT_EQ(f.entry(c->created_id)->parent_id, (RecordId{"workspace_file", b->created_id}));
}

TEST(RenameAndMove, FoldersCarryTheirEntries) {
  Fixture f = open_fixture();
  const auto docs = f.folder(f.alice, "docs");
  const auto sub = f.folder(f.alice, "sub", docs);
  const auto deep = f.folder(f.alice, "deep", sub);
  const auto sibling = f.folder(f.alice, "docs2");
  // This file has a path below docs but no parent id. It has to follow every rename and move all
  // the same, which shows that entries are carried along by path and not through parent_id.
  const auto file = f.file("/docs/sub/a.txt");
  // Each path below keeps its rest and changes its start: "/docs/sub/a.txt" becomes
  // "/papers/sub/a.txt". "/docs2" begins with the same letters but is no descendant and must stay.
  ASSERT_TRUE(routes::rename_workspace_file(f.alice, {f.ws, docs, " papers "}));
  EXPECT_EQ(f.entry(docs)->path, "/papers");
  EXPECT_EQ(f.entry(docs)->name, "papers");
  EXPECT_EQ(f.entry(sub)->path, "/papers/sub");
  EXPECT_EQ(f.entry(deep)->path, "/papers/sub/deep");
  EXPECT_EQ(f.entry(file)->path, "/papers/sub/a.txt");
  EXPECT_EQ(f.entry(sibling)->path, "/docs2");

  expect_status(routes::rename_workspace_file(f.alice, {f.ws, docs, "docs2"}), StatusCode::AlreadyExists,
                "A file or folder already exists at that path", "onto sibling");
  expect_status(routes::rename_workspace_file(f.alice, {f.ws, docs, "a/b"}), StatusCode::InvalidArgument, kBadName,
                "bad name");
  // The target path is taken by the entry itself, which must not count as a conflict.
  ASSERT_TRUE(routes::rename_workspace_file(f.alice, {f.ws, docs, "papers"}));  // same name: fine

  using M = pb::MoveWorkspaceFileObj;
  // The folder itself, a child and a grandchild are tried, as each would put the folder below
  // itself and cut the branch off from the root.
  for (const auto& into : {docs, sub, deep}) {
    expect_status(routes::move_workspace_file(f.alice, M{f.ws, docs, into}), StatusCode::FailedPrecondition,
                  "A folder cannot be moved into itself or one of its subfolders", into);
  }
  expect_status(routes::move_workspace_file(f.alice, M{f.ws, docs, file}), StatusCode::FailedPrecondition,
                "Parent must be a folder", "into a file");
  // Moving sub changes its parent id and path, and the path of everything below it: the file goes
  // from "/papers/sub/a.txt" to "/docs2/sub/a.txt".
  ASSERT_TRUE(routes::move_workspace_file(f.alice, M{f.ws, sub, sibling}));
  EXPECT_EQ(f.entry(sub)->path, "/docs2/sub");
  EXPECT_EQ(f.entry(sub)->parent_id, (RecordId{"workspace_file", sibling}));
  EXPECT_EQ(f.entry(file)->path, "/docs2/sub/a.txt");
  // No target folder means the top level. The parent id has to be cleared as well, or the record
  // would still point to docs2.
  ASSERT_TRUE(routes::move_workspace_file(f.alice, M{f.ws, sub, {}}));
  EXPECT_EQ(f.entry(sub)->path, "/sub");
  EXPECT_EQ(f.entry(sub)->parent_id, std::nullopt);
  EXPECT_EQ(f.entry(deep)->path, "/sub/deep");

  // bob may write /sub but not /papers.
  f.grant("user", utils::record_key_string(f.bob), "/sub", "read_write");
  f.grant("user", utils::record_key_string(f.bob), "/papers", "read");
  expect_status(routes::move_workspace_file(f.bob, M{f.ws, deep, docs}), StatusCode::PermissionDenied,
                "Cannot move into this folder", "target");
  expect_status(routes::rename_workspace_file(f.bob, {f.ws, docs, "x"}), StatusCode::PermissionDenied,
                "Cannot rename this workspace file", "source");
  // A refused move must leave the entry where it was, with no part of the change applied.
  EXPECT_EQ(f.entry(deep)->path, "/sub/deep");

  // Ten entries renamed to one name at once: one gets it.
  std::vector<std::string> racers;
  for (int i = 0; i < 10; ++i) racers.push_back(f.folder(f.alice, "r" + std::to_string(i)));
  std::atomic<int> renamed{0};
  std::vector<std::thread> threads;
  for (const auto& id : racers) {
    // The id is copied into the lambda because the thread may still run after the loop has gone
    // on; the fixture and the counter outlive the threads through the joins below.
    threads.emplace_back([&, id] {
      if (routes::rename_workspace_file(f.alice, {f.ws, id, "winner"})) ++renamed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(renamed.load(), 1);
  pb::ListWorkspaceFilesObj winner;
  winner.path_prefix = "/winner";
  // Besides the single success, the store must hold one entry at that path, so no loser may have
  // written its new path before being refused.
  EXPECT_EQ(f.paths(f.alice, winner), std::vector<std::string>{"/winner"});
}

TEST(FolderLinks, FoldersOnlyAndTheRetiredBitmask) {
  Fixture f = open_fixture();
  const auto docs = f.folder(f.alice, "docs");
  const auto file = f.file("/a.txt");
  const auto group = routes::add_group(f.alice, pb::AddGroupObj{f.ws, "G"});
  ASSERT_TRUE(group);
  // The target is checked as well as the right to link: alice may do everything here, yet a file
  // cannot be linked.
  expect_status(routes::link_workspace_folder_to_group(f.alice, {f.ws, file, group->created_id}),
                StatusCode::FailedPrecondition, "Only folders can be linked to groups", "file");
  // Bob is a plain member without a role, so he lacks the group permission this route asks for.
  expect_status(routes::link_workspace_folder_to_group(f.bob, {f.ws, docs, group->created_id}),
                StatusCode::PermissionDenied, "Missing group permission: manage_resources", "bob");
  expect_status(routes::link_workspace_folder_to_group(f.alice, {f.ws, docs, "nope"}), StatusCode::NotFound,
                "Group does not exist", "group");
  ASSERT_TRUE(routes::link_workspace_folder_to_group(f.alice, {f.ws, docs, group->created_id}));
  // Removing a link that does not exist succeeds and changes nothing; the single link on docs is
  // still there afterwards. The repeated unlink of docs below follows the same rule.
  ASSERT_TRUE(routes::unlink_workspace_folder_from_group(f.alice, {f.ws, file, group->created_id}));
  auto links = f.db->store().select<objects::WorkspaceFolderGroupLink>();
  ASSERT_TRUE(links);
  EXPECT_EQ(links->size(), 1u);
  ASSERT_TRUE(routes::unlink_workspace_folder_from_group(f.alice, {f.ws, docs, group->created_id}));
  ASSERT_TRUE(routes::unlink_workspace_folder_from_group(f.alice, {f.ws, docs, group->created_id}));
  EXPECT_TRUE(f.db->store().select<objects::WorkspaceFolderGroupLink>()->empty());
  // An empty request is enough, as the refusal concerns the operation and not its arguments.
  expect_status(routes::update_workspace_file_permissions(f.alice, {}), StatusCode::FailedPrecondition,
                "Workspace file bitmask permissions have been replaced by filesystem sandbox grants", "bitmask");
}

TEST(SandboxGrants, AdministeredWithManageWorkspaceOnly) {
  Fixture f = open_fixture();
  // bob holds every key but manage_workspace.
  objects::Role role;
  role.name = "Almost";
  role.workspace_id = f.ws_id;
  role.members = {f.bob};
  for (const auto& k : {"manage_roles", "invite_users", "manage_users", "manage_groups", "manage_group_members",
                        "manage_models", "manage_agents", "manage_tools", "manage_extensions", "manage_servers",
                        "link_resources", "view_feedback", "delete_feedback"}) {
    role.permissions.push_back(k);
  }
  f.add(role);
  const std::string denied = "Missing permission: manage_workspace";
  expect_status(routes::list_filesystem_sandbox_grants(f.bob, {f.ws, {}, {}}), StatusCode::PermissionDenied, denied, "list");
  // The request is invalid too, with an unknown subject type and empty fields, and the grant "g"
  // used below does not exist. The answer remains PermissionDenied, so the permission is checked
  // before input and lookup, and bob learns nothing about either.
  expect_status(routes::add_filesystem_sandbox_grant(f.bob, {f.ws, "x", "", "", ""}), StatusCode::PermissionDenied,
                denied, "add");
  expect_status(routes::update_filesystem_sandbox_grant(f.bob, {f.ws, "g", {}, {}}), StatusCode::PermissionDenied,
                denied, "update");
  expect_status(routes::delete_filesystem_sandbox_grant(f.bob, {f.ws, "g"}), StatusCode::PermissionDenied, denied,
                "delete");
  expect_status(routes::list_filesystem_sandbox_grants(f.alice, {"nope", {}, {}}), StatusCode::NotFound,
                "Workspace does not exist", "missing workspace");

  using A = pb::AddFilesystemSandboxGrantObj;
  struct Case {
    A request;
    std::string message;
  };
  // The first row has a bad subject type and a bad path and reports the type. No account "u"
  // exists, yet rows three to six report path or access errors, so the form of a request is
  // checked before its subject is looked up.
  for (const auto& c : std::vector<Case>{
           {A{f.ws, "", "u", "/docs/", "read"}, "subject_type must be user, group, or extension"},
           {A{f.ws, "role", "u", "/docs", "read"}, "subject_type must be user, group, or extension"},
           {A{f.ws, "user", "u", "/docs/", "read"}, "Filesystem paths must not have a trailing slash"},
           {A{f.ws, "user", "u", "docs", "read"}, "Filesystem paths must be absolute"},
           {A{f.ws, "user", "u", "/extension", "read"}, "The /extension root is reserved and cannot be persisted"},
           {A{f.ws, "user", "u", "/docs", "write"}, "access must be read or read_write"}}) {
    expect_status(routes::add_filesystem_sandbox_grant(f.alice, c.request), StatusCode::InvalidArgument, c.message,
                  c.message);
  }
  // The subject is looked up as the grant is written: an account, or a group
  // of this workspace.
  auto other = routes::add_workspace(f.alice, pb::AddWorkspaceObj{"Other"});
  ASSERT_TRUE(other);
  // Returns the first group of a workspace. The test adds none itself, so it relies on
  // add_workspace providing one, and the expectation guards that.
  auto group_of = [&](const std::string& ws) {
    auto groups = f.db->store().select<objects::Group>({database::refers_to("workspace_id", {"workspace", ws}), {}, {}});
    EXPECT_TRUE(groups && !groups->empty());
    return groups && !groups->empty() ? utils::record_key_string(*groups->front().id) : std::string();
  };
  const std::string bob_key = utils::record_key_string(f.bob);
  const std::string general = group_of(f.ws);
  // Ids of the wrong kind are covered as well: a group's key does not pass as a user, nor bob's
  // key as a group. A group that exists in another workspace gets a message of its own.
  for (const auto& c : std::vector<Case>{{A{f.ws, "user", "u", "/z", "read"}, "User does not exist"},
                                         {A{f.ws, "user", general, "/z", "read"}, "User does not exist"},
                                         {A{f.ws, "group", "g", "/", "read"}, "Group does not exist"},
                                         {A{f.ws, "group", bob_key, "/", "read"}, "Group does not exist"},
                                         {A{f.ws, "group", group_of(other->created_id), "/", "read"},
                                          "Group does not exist in workspace"}}) {
    expect_status(routes::add_filesystem_sandbox_grant(f.alice, c.request), StatusCode::NotFound, c.message,
                  c.request.subject_id);
  }
  // None of the refused requests may have left a grant behind.
  EXPECT_TRUE(f.db->store().select<objects::FilesystemSandboxGrant>()->empty());
  // Equal grants are not merged: the same subject, prefix and access can be stored twice, and each
  // has its own id to update or delete it by.
  const auto g1 = f.grant("user", bob_key, "/z", "read");
  const auto g2 = f.grant("user", bob_key, "/z", "read");
  const auto g3 = f.grant("group", general, "/", "read_write");
  // The extension is not looked up: this workspace holds none called "e". Such a grant begins to
  // count once the workspace holds the extension.
  const auto g4 = f.grant("extension", "e", "/extensions/e", "read");
  EXPECT_NE(g1, g2);
  EXPECT_EQ(g1.find(':'), std::string::npos);
  auto listed = [&](std::optional<std::string> type, std::optional<std::string> subject) {
    auto r = routes::list_filesystem_sandbox_grants(f.alice, {f.ws, type, subject});
    EXPECT_TRUE(r);
    std::vector<std::string> ids;
    for (const auto& g : r->grants) ids.push_back(g.id);
    return ids;
  };
  // Grants are expected by path prefix, "/" before "/extensions/e" before "/z", and by id where
  // prefixes are equal. Ids are not predictable, hence min and max for the twin grants.
  EXPECT_EQ(listed({}, {}), (std::vector<std::string>{g3, g4, std::min(g1, g2), std::max(g1, g2)}));
  EXPECT_EQ(listed("group", {}), std::vector<std::string>{g3});
  EXPECT_EQ(listed({}, "e"), std::vector<std::string>{g4});
  // An empty subject is a filter that matches nothing, not a missing filter. An empty type, in
  // contrast, is refused as invalid.
  EXPECT_TRUE(listed({}, "").empty());
  expect_status(routes::list_filesystem_sandbox_grants(f.alice, {f.ws, "", {}}), StatusCode::InvalidArgument,
                "subject_type must be user, group, or extension", "empty type");

  ASSERT_TRUE(routes::update_filesystem_sandbox_grant(f.alice, {f.ws, g1, "/y", "read_write"}));
  // The vector is copied out of the reply, which is a temporary and ends with this statement; the
  // iterator below needs the copy to stay alive.
  auto changed = routes::list_filesystem_sandbox_grants(f.alice, {f.ws, {}, {}})->grants;
  auto it = std::find_if(changed.begin(), changed.end(), [&](const auto& g) { return g.id == g1; });
  ASSERT_NE(it, changed.end());
  EXPECT_EQ(it->path_prefix, "/y");
  EXPECT_EQ(it->access, "read_write");
  // An update changes prefix and access; whom the grant is for stays as it was created.
  EXPECT_EQ(it->subject_type, "user");
  expect_status(routes::update_filesystem_sandbox_grant(f.alice, {f.ws, g1, "/y/", {}}), StatusCode::InvalidArgument,
                "Filesystem paths must not have a trailing slash", "bad update");

  // Another workspace's grant is not found here.
  expect_status(routes::delete_filesystem_sandbox_grant(f.alice, {other->created_id, g1}), StatusCode::NotFound,
                "Filesystem sandbox grant does not exist in workspace", "other workspace");
  // The attempt through the other workspace must have left the grant in place, or this deletion
  // would fail. A second deletion is an error here, whereas unlinking a folder twice is not.
  ASSERT_TRUE(routes::delete_filesystem_sandbox_grant(f.alice, {f.ws, g1}));
  expect_status(routes::delete_filesystem_sandbox_grant(f.alice, {f.ws, g1}), StatusCode::NotFound,
                "Filesystem sandbox grant does not exist", "again");
}

// Uploads to the local provider: the workspace's active endpoint is a local
// folder of this test.
struct Uploads : Fixture {
  std::filesystem::path root;

  explicit Uploads(Fixture f) : Fixture(std::move(f)) {
    // The suffix puts the objects in a path beside the fresh folder and not inside it.
    root = testing::fresh_folder().string() + "-artifacts";
    EXPECT_TRUE(artifacts::set_local_artifact_root(root));
    objects::ArtifactEndpoint endpoint;
    endpoint.workspace_id = ws_id;
    endpoint.name = "Local";
    endpoint.config.provider = "local";
    // The whole record is read, changed and written back. It must be read here, after open_fixture
    // has added bob, so that the update keeps him in the member list.
    auto w = *db->store().get<objects::Workspace>(ws_id);
    w->active_artifact_endpoint_id = add(endpoint);
    EXPECT_TRUE(db->store().update(*w));
  }
  // Starts an upload that must be accepted. The size announced here decides when it is complete,
  // so the chunks a test sends have to add up to it.
  pb::InitUploadReply init(const RecordId& who, const std::string& name, std::uint64_t size,
                           std::optional<std::string> parent = {}) {
    pb::InitWorkspaceFileUploadObj request;
    request.workspace_id = ws;
    request.filename = name;
    request.file_size = size;
    request.parent_id = std::move(parent);
    auto r = routes::init_workspace_file_upload(who, request);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : pb::InitUploadReply{};
  }
  // Returns the result unopened, since several tests expect a chunk to be refused. The index
  // counts chunks and the offset counts bytes; the service checks both.
  utils::StatusOr<pb::UploadChunkReply> chunk(const RecordId& who, const std::string& upload, const std::string& data,
                                              std::uint32_t index, std::uint64_t offset) {
    pb::UploadChunkObj request;
    request.upload_id = upload;
    request.chunk_data.assign(data.begin(), data.end());
    request.chunk_index = index;
    request.offset = offset;
    return routes::upload_chunk(who, request);
  }
  // Reads the stored object from disk and not through the service. The marker keeps a missing
  // object apart from an empty one, which would read as "".
  std::string object(const std::string& key) {
    std::ifstream in(root / key, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("<missing>");
  }
};

TEST(UploadChunk, TakesChunksOnlyInOrderAndCompletes) {
  Uploads f(open_fixture());
  // Ten bytes are announced and sent as "hello" and "world"; the upload completes when the second
  // five arrive, without a closing request.
  const auto up = f.init(f.alice, "a b.txt", 10);
  EXPECT_EQ(up.status, "upload initialized");
  struct Step {
    std::string data;
    std::uint32_t index;
    std::uint64_t offset;
    std::string outcome;  // a status text, or the refusal
  };
  // After "hello" the service expects offset 5 and index 1. The repeated first chunk has both
  // wrong and reports the offset, so that is checked first. Refusals do not move the expected
  // place, as "world" still fits after four of them. Once complete, a chunk gets a plain status
  // even with a senseless index and offset.
  const std::vector<Step> steps{
      {"hello", 0, 0, "chunk uploaded"},
      {"hello", 0, 0, "Unexpected chunk offset 0, expected 5"},
      {"xx", 1, 7, "Unexpected chunk offset 7, expected 5"},
      {"world", 0, 5, "Unexpected chunk index 0, expected 1"},
      {"world", 2, 5, "Unexpected chunk index 2, expected 1"},
      {"world", 1, 5, "upload complete"},
      {"late", 7, 99, "upload already complete"},
  };
  for (const auto& step : steps) {
    auto r = f.chunk(f.alice, up.upload_id, step.data, step.index, step.offset);
    if (r) {
      EXPECT_EQ(r->status, step.outcome);
    } else {
      EXPECT_EQ(r.error().code, StatusCode::InvalidArgument);
      EXPECT_EQ(r.error().message, step.outcome);
    }
  }
  // Another user gets the same answer as for an upload that does not exist, even though this one
  // is complete.
  expect_status(f.chunk(f.bob, up.upload_id, "x", 0, 0), StatusCode::NotFound, "Upload not found or not authorized",
                "another user");
  EXPECT_EQ(f.object(up.object_key), "helloworld");
  auto artifact = *f.db->store().get<objects::Artifact>({"artifact", up.artifact_id});
  EXPECT_TRUE(artifact->is_complete);
  EXPECT_EQ(artifact->uploaded_size, 10u);
  // The artifact lists one part for each accepted chunk; the refused ones left none, neither in
  // the list nor in the object's content.
  EXPECT_EQ(artifact->s3_parts.size(), 2u);

  // Chunks sent at once for one upload are taken one at a time: exactly one
  // of those at the same place gets in.
  const auto second = f.init(f.alice, "c.txt", 8);
  // The first chunk taken moves the expected offset from 0 to 4, so the other seven threads are
  // refused. If two were taken, the next chunk at offset 4 would not fit and the content would not
  // be "abcdefgh".
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (f.chunk(f.alice, second.upload_id, "abcd", 0, 0)) ++taken;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken.load(), 1);
  ASSERT_TRUE(f.chunk(f.alice, second.upload_id, "efgh", 1, 4));
  EXPECT_EQ(f.object(second.object_key), "abcdefgh");
}

TEST(UploadChunk, ReplacementChangesOnlyAFileOfItsOwnWorkspace) {
  Uploads f(open_fixture());
  const auto first = f.init(f.alice, "doc.txt", 3);
  ASSERT_TRUE(f.chunk(f.alice, first.upload_id, "old", 0, 0));
  // The file's id is taken from the listing; with a single upload in the workspace there is
  // exactly one entry.
  const auto files = f.list(f.alice);
  ASSERT_EQ(files.size(), 1u);
  const std::string file_id = files[0].id;

  pb::InitWorkspaceFileReplacementObj replace;
  replace.workspace_id = f.ws;
  replace.file_id = file_id;
  replace.filename = "doc v2.txt";
  replace.file_size = 3;
  // Starting a replacement only prepares a new artifact. The entry keeps pointing to the old one
  // until the last chunk arrives, so an abandoned replacement costs no content.
  auto r = routes::init_workspace_file_replacement(f.alice, replace);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(f.entry(file_id)->artifact_id, (RecordId{"artifact", first.artifact_id}));  // not before completion
  auto done = f.chunk(f.alice, r->upload_id, "new", 0, 0);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(f.entry(file_id)->artifact_id, (RecordId{"artifact", r->artifact_id}));
  // The entry keeps its name although the replacement was sent as "doc v2.txt". The old object and
  // its artifact record are gone after the switch, so nothing unused stays behind.
  EXPECT_EQ(f.entry(file_id)->name, "doc.txt");
  EXPECT_EQ(f.object(first.object_key), "<missing>");
  EXPECT_FALSE(*f.db->store().get<objects::Artifact>({"artifact", first.artifact_id}));

  // A replacement artifact of another workspace naming this file changes nothing.
  auto other = routes::add_workspace(f.bob, pb::AddWorkspaceObj{"Bob's"});
  ASSERT_TRUE(other);
  // Copies the finished replacement, including its reference to the file, and then changes it into
  // a fresh upload owned by bob in his own workspace.
  objects::Artifact foreign = *f.db->store().get<objects::Artifact>({"artifact", r->artifact_id}).value();
  // Without an id the store creates a new record instead of meeting the one that was copied.
  foreign.id.reset();
  foreign.upload_id = "foreign-upload";
  foreign.workspace_id = other->created_id;
  foreign.user_id = utils::record_key_literal(f.bob);
  // These fields take the upload back to its start, so a chunk with index 0 and offset 0 fits. The
  // size of three bytes is kept, which makes "bad" the final chunk and leads to the step that
  // would switch the file.
  foreign.is_complete = false;
  foreign.status = "pending";
  foreign.uploaded_size = 0;
  foreign.s3_parts.clear();
  // Runs before object_key is extended, so both use the key with one "-2". In the other order the
  // local upload would be opened for a key ending in "-2-2" and not match the record.
  foreign.s3_multipart_upload_id = *artifacts::create_local_upload(foreign.object_key + "-2");
  foreign.object_key += "-2";
  f.add(foreign);
  expect_status(f.chunk(f.bob, "foreign-upload", "bad", 0, 0), StatusCode::NotFound,
                "Workspace file does not exist in workspace", "foreign replacement");
  EXPECT_EQ(f.entry(file_id)->artifact_id, (RecordId{"artifact", r->artifact_id}));
  // Both the reference and the content must be unchanged: the file still points to alice's
  // artifact, and its object still holds "new".
  EXPECT_EQ(f.object(r->object_key), "new");
}

TEST(DeleteWorkspaceFile, RecursiveDeletionTakesEntriesObjectsAndLinks) {
  Uploads f(open_fixture());
  const auto a = f.folder(f.alice, "a");
  const auto b = f.folder(f.alice, "b", a);
  // A sibling whose name begins with the deleted folder's letters. It must survive, so the
  // deletion has to go by path segments and not by text.
  f.folder(f.alice, "ab");
  const auto up = f.init(f.alice, "c.txt", 1, b);
  ASSERT_TRUE(f.chunk(f.alice, up.upload_id, "c", 0, 0));
  const auto group = routes::add_group(f.alice, pb::AddGroupObj{f.ws, "G"});
  ASSERT_TRUE(group);
  ASSERT_TRUE(routes::link_workspace_folder_to_group(f.alice, {f.ws, b, group->created_id}));

  // Without the recursive flag a folder that still has entries is refused; the sub folder b is
  // enough for that.
  expect_status(routes::delete_workspace_file(f.alice, {f.ws, a, false}), StatusCode::FailedPrecondition,
                "Folder must be empty before deletion", "not recursive");
  expect_status(routes::delete_file(f.alice, {f.ws, {}, {}, {}}), StatusCode::InvalidArgument,
                "file_id or path is required", "nothing named");
  // A read grant makes the folder visible to bob but does not let him delete it, so he is told
  // that he cannot delete it and not that it is missing.
  f.grant("user", utils::record_key_string(f.bob), "/a", "read");
  expect_status(routes::delete_workspace_file(f.bob, {f.ws, a, true}), StatusCode::PermissionDenied,
                "Cannot delete this workspace file", "read only");
  // The deletion takes the folder, its sub folder and the file with everything that hangs on them:
  // the stored object, the artifact record and the group link of b. The checks below look for
  // each, as a leftover would refer to an entry that is gone.
  ASSERT_TRUE(routes::delete_workspace_file(f.alice, {f.ws, a, true}));
  EXPECT_EQ(f.paths(f.alice), std::vector<std::string>{"/ab"});
  EXPECT_EQ(f.object(up.object_key), "<missing>");
  EXPECT_FALSE(*f.db->store().get<objects::Artifact>({"artifact", up.artifact_id}));
  EXPECT_TRUE(f.db->store().select<objects::WorkspaceFolderGroupLink>()->empty());
  // This route names the entry by id or by path; here the path is given and the id left out.
  ASSERT_TRUE(routes::delete_file(f.alice, {f.ws, {}, "/ab", {}}));
  EXPECT_TRUE(f.list(f.alice).empty());
}

TEST(DownloadLinks, OnlyForCompletedContentTheCallerMayRead) {
  Uploads f(open_fixture());
  const auto docs = f.folder(f.alice, "docs");
  const auto up = f.init(f.alice, "r.pdf", 2, docs);
  // The entry exists as soon as the upload starts, before any content has arrived. Children come
  // before the parent in this listing, so the first element is the file and not docs.
  const auto file = f.list(f.alice, pb::ListWorkspaceFilesObj{f.ws, docs, {}, false, {}, false})[0].id;
  using L = pb::CreateWorkspaceFileDownloadLinkObj;
  expect_status(routes::create_workspace_file_download_link(f.alice, L{f.ws, file}), StatusCode::FailedPrecondition,
                "File upload is not complete", "incomplete");
  expect_status(routes::create_workspace_file_download_link(f.alice, L{f.ws, docs}), StatusCode::FailedPrecondition,
                "Folder does not have downloadable content", "folder");
  // Docs is a folder and bob has no grant. He gets the refusal for access and not the one for
  // folders, so visibility is checked before the kind of the entry.
  expect_status(routes::create_workspace_file_download_link(f.bob, L{f.ws, docs}), StatusCode::PermissionDenied,
                "Workspace file is not visible to this user", "no grant");
  // Two bytes were announced, so this one chunk completes the upload and removes the reason for
  // the first refusal.
  ASSERT_TRUE(f.chunk(f.alice, up.upload_id, "ok", 0, 0));
  // No file server runs in this test: the local link cannot be made yet.
  auto link = routes::create_file_download_link(f.alice, pb::CreateFileDownloadLinkObj{f.ws, {}, "/docs/r.pdf", {}});
  ASSERT_FALSE(link);
  // This error shows how far the call got: the path was resolved to the file and its content was
  // accepted as complete, and only the making of the link itself failed.
  EXPECT_EQ(link.error().message, "Local artifact download server is not initialized");
}

}  // namespace
}  // namespace olv::dashboard_server

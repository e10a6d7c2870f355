/*
 * Looks up, lists, creates and moves the entries of a workspace's file tree. An entry stores its
 * full path beside its parent's id, so moving a folder rewrites the path of what lies below it.
 * read_file_tree settles workspace, access and prefix first, then fills one of three results: a
 * count, finished reply objects, or light outlines that files_of can turn into records. A folder
 * without a record is shown under an id made of kSyntheticFolderPrefix and its path. The creating
 * and moving code checks and writes through one transaction's store.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>

#include "platform/json/cursor.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

std::optional<std::string> parent_path(std::string_view path) {
  const auto slash = path.rfind('/');
  // A slash at position 0 means the parent is the root, which is not given as a parent: "/a/b.txt"
  // yields "/a", while "/a" yields none.
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return std::string(path.substr(0, slash));
}

StatusOr<std::string> name_from_path(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Nothing follows the last slash in "/" or "/a/", so neither has a name to offer.
  if (last.empty()) return fail(StatusCode::InvalidArgument, "Filesystem path must include a name");
  return validate_file_name(last);
}

std::vector<std::string> parent_paths_for(std::string_view path) {
  std::vector<std::string> out;
  // The walk goes upward and is then reversed: "/a/b/c.txt" collects "/a/b" and "/a", and the
  // result is "/a", "/a/b". Neither the root nor the path itself is included.
  for (auto p = parent_path(path); p; p = parent_path(*p)) out.push_back(*p);
  std::reverse(out.begin(), out.end());
  return out;
}

std::optional<std::string> path_parent_id(std::string_view path, const PathIds& ids_by_path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string_view parent = path.substr(0, slash);
  // A stored parent gives its real id. Otherwise the id is built exactly as
  // synthetic_folder_to_proto builds it; the two must stay alike, or children would name a parent
  // that no listed folder has.
  if (auto it = ids_by_path.find(parent); it != ids_by_path.end()) return it->second;
  return std::string(kSyntheticFolderPrefix) + std::string(parent);
}

std::string child_path_for_scope(const std::optional<objects::WorkspaceFile>& parent, std::string_view name,
                                 const std::optional<std::string>& extension_id) {
  // Without a parent, an extension's entry goes under its own folder: "f.txt" for the id "abc"
  // becomes "/extensions/abc/f.txt". The root is handled apart in the next line, since joining it
  // the usual way would give "//f.txt".
  if (!parent && extension_id) return "/extensions/" + *extension_id + "/" + std::string(name);
  if (!parent || parent->path == "/") return "/" + std::string(name);
  return parent->path + "/" + std::string(name);
}

StatusOr<objects::WorkspaceFile> file_by_id(const database::Store& store, const RecordId& workspace,
                                            std::string_view file_id) {
  auto found = store.get<objects::WorkspaceFile>(utils::record_id("workspace_file", file_id));
  if (!found) return read_failure("Failed to query workspace file: ", "Failed to take workspace file: ", found.error());
  if (!*found) return fail(StatusCode::NotFound, "Workspace file does not exist");
  // The lookup goes by id alone, so an entry of another workspace can turn up and has to be turned
  // away here.
  if ((*found)->workspace_id != workspace) return fail(StatusCode::NotFound, "Workspace file does not exist in workspace");
  return std::move(**found);
}

namespace {

database::DbResult<std::optional<objects::WorkspaceFile>> at_path(const database::Store& store,
                                                                   const RecordId& workspace, std::string_view path) {
  // The path is compared as given, without validation; callers hand in one that has been checked
  // already.
  return store.select_first<objects::WorkspaceFile>(
      {database::refers_to("workspace_id", workspace) && database::text_is("path", std::string(path)), {}, {}});
}

}  // namespace

StatusOr<objects::WorkspaceFile> file_by_path(const database::Store& store, const RecordId& workspace,
                                              std::string_view path) {
  auto valid = validate_path_prefix(path);
  if (!valid) return std::unexpected(valid.error());
  auto found = at_path(store, workspace, *valid);
  if (!found) {
    return read_failure("Failed to query workspace file path: ", "Failed to take workspace file path: ", found.error());
  }
  if (!*found) return fail(StatusCode::NotFound, "Workspace file does not exist at path");
  return std::move(**found);
}

StatusOr<std::optional<objects::WorkspaceFile>> parent_folder(const database::Store& store, const RecordId& workspace,
                                                              const std::optional<std::string>& parent_id) {
  // No parent id is a success with an empty optional, meaning the top level; an id that finds
  // nothing is an error.
  if (!parent_id) return std::optional<objects::WorkspaceFile>();
  auto parent = file_by_id(store, workspace, *parent_id);
  if (!parent) return std::unexpected(parent.error());
  if (parent->kind != "folder") return fail(StatusCode::FailedPrecondition, "Parent must be a folder");
  return std::optional<objects::WorkspaceFile>(std::move(*parent));
}

// This reserves nothing. The answer holds only when the store is that of the transaction which
// then writes, as in write_relocated.
StatusOr<void> ensure_unique_path(const database::Store& store, const RecordId& workspace, std::string_view path) {
  auto found = at_path(store, workspace, path);
  if (!found) {
    return read_failure("Failed to query workspace file path: ", "Failed to take workspace file path: ", found.error());
  }
  if (*found) return fail(StatusCode::AlreadyExists, "A file or folder already exists at that path");
  return {};
}

StatusOr<objects::WorkspaceFile> file_by_id_or_path(const database::Store& store, const RecordId& workspace,
                                                    const std::optional<std::string>& file_id,
                                                    const std::optional<std::string>& path) {
  // The path wins when both are given, and the id is then not even looked at. An empty string
  // counts as not given.
  if (path && !path->empty()) return file_by_path(store, workspace, *path);
  if (file_id && !file_id->empty()) return file_by_id(store, workspace, *file_id);
  return fail(StatusCode::InvalidArgument, "file_id or path is required");
}

StatusOr<std::vector<objects::WorkspaceFile>> workspace_files_for_workspace(const database::Store& store,
                                                                            const RecordId& workspace) {
  auto files = store.select<objects::WorkspaceFile>(
      {database::refers_to("workspace_id", workspace), {database::ascending("path")}, {}});
  if (!files) return read_failure("Failed to query workspace files: ", "Failed to take workspace files: ", files.error());
  return std::move(*files);
}

olv_dashboard::WorkspaceFileObject to_proto(objects::WorkspaceFile file, std::vector<std::string> linked_group_ids,
                                            const WorkspaceFileAccessContext& context) {
  olv_dashboard::WorkspaceFileObject out;
  // Access has to be worked out before file.path is moved into the reply below; afterwards the
  // path would no longer be there to check.
  out.can_read = can_access_path(context, file.path, false);
  out.can_write = can_access_path(context, file.path, true);
  out.can_delete = out.can_write;
  // The entry is ours: its keys move into the reply.
  if (file.id) out.id = std::move(file.id->key);
  out.workspace_id = std::move(file.workspace_id.key);
  if (file.parent_id) out.parent_id = std::move(file.parent_id->key);
  out.path = std::move(file.path);
  out.name = std::move(file.name);
  out.kind = std::move(file.kind);
  out.owner_user_id = std::move(file.owner_user_id.key);
  out.extension_id = std::move(file.extension_id);
  out.permissions = 0;
  if (file.artifact_id) out.artifact_id = std::move(file.artifact_id->key);
  out.content_type = std::move(file.content_type);
  out.file_size = file.file_size;
  out.timestamp_created = file.timestamp_created;
  out.timestamp_updated = file.timestamp_updated;
  out.linked_group_ids = std::move(linked_group_ids);
  return out;
}

StatusOr<olv_dashboard::WorkspaceFileObject> synthetic_folder_to_proto(const RecordId& workspace,
                                                                       std::string_view path) {
  auto name = name_from_path(path);
  if (!name) return std::unexpected(name.error());
  olv_dashboard::WorkspaceFileObject out;
  out.id = std::string(kSyntheticFolderPrefix) + std::string(path);
  out.workspace_id = utils::record_key_string(workspace);
  if (auto parent = parent_path(path)) out.parent_id = std::string(kSyntheticFolderPrefix) + *parent;
  out.path = std::string(path);
  out.name = std::move(*name);
  out.kind = "folder";
  const auto segments = path_segments(path);
  // "/extensions/abc/x" belongs to the extension "abc"; "/extensions" itself has one segment and
  // gets no extension id.
  if (segments.size() >= 2 && segments[0] == "extensions") out.extension_id = std::string(segments[1]);
  // Only reading is switched on; the write and delete flags keep their defaults.
  out.can_read = true;
  return out;
}

namespace {

// The outline of an entry from its stored text; members of another kind
// than text leave their part empty. None when the text is no JSON object.
std::optional<FileOutline> outline_from_text(std::string_view key, std::string_view text) {
  FileOutline out;
  out.key = std::string(key);
  json::Cursor c(text);
  if (!c.begin_object()) return std::nullopt;
  for (std::string_view name; c.member(name);) {
    std::string* into = name == "path" ? &out.path : name == "kind" ? &out.kind : nullptr;
    if (name == "parent_id") {
      // A parent_id that is not text leaves no parent key. Text that does not parse as a record id
      // leaves an empty key instead, so the entry still counts as having a parent.
      out.parent_key.reset();
      if (c.peek() == json::Cursor::Next::string) {
        std::string_view id;
        c.string(id);
        auto parsed = RecordId::parse(id);
        out.parent_key = parsed ? parsed->key : std::string();
        continue;
      }
    } else if (into != nullptr && c.peek() == json::Cursor::Next::string) {
      std::string_view value;
      c.string(value);
      into->assign(value);
      continue;
    }
    // Each member's value must be consumed exactly once. The text branches have done so and
    // continued; all other values, among them a path that is not text, are passed over here.
    c.skip();
  }
  // Leaving the loop does not prove that the text was a complete object, so finish decides whether
  // the outline counts.
  if (!c.finish()) return std::nullopt;
  return out;
}

// An entry as the store writes it (members in declared order, only the
// optional ones ever absent, each of its own kind) straight into the reply's
// form, as to_proto makes it of the decoded entry.
// False on anything else, which the generic decode then reads, to the same
// entry or to its failure.
bool object_from_text(std::string_view key, std::string_view text, olv_dashboard::WorkspaceFileObject& out) {
  json::Cursor c(text);
  if (!c.begin_object()) return false;
  std::string_view name;
  // The reader works one member ahead: name holds the next unread member and pending tells whether
  // there is one. A member that nobody asks for stays in place, which makes the next required
  // field or the final check fail.
  bool pending = c.member(name);
  auto at = [&](std::string_view wanted) { return pending && name == wanted; };
  // With record_id set, "user:a:b" is stored as "a:b". The look-ahead moves on only after the
  // value was read and accepted.
  auto text_of = [&](std::string& into, bool record_id) {
    std::string_view value;
    if (!c.string(value)) return false;
    if (record_id) {
      // A record id's key: the text after its first ':'.
      const auto colon = value.find(':');
      if (colon == std::string_view::npos) return false;
      value.remove_prefix(colon + 1);
    }
    into.assign(value);
    pending = c.member(name);
    return true;
  };
  auto required = [&](std::string_view wanted, std::string& into, bool record_id) {
    return at(wanted) && text_of(into, record_id);
  };
  auto optional = [&](std::string_view wanted, std::optional<std::string>& into, bool record_id) {
    // An absent member is a success and leaves the field empty. The emplace happens before the
    // value is read, so a failure can leave a half-filled object that the caller has to replace.
    return !at(wanted) || text_of(into.emplace(), record_id);
  };
  auto number = [&](std::string_view wanted, std::uint64_t max, std::uint64_t& into) {
    // A negative, fractional or too large number is not judged here; the false sends the entry to
    // the generic decode.
    if (!at(wanted) || !c.unsigned_integer(into) || into > max) return false;
    pending = c.member(name);
    return true;
  };
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::uint64_t permissions = 0;
  out.id.assign(key);
  // The && chain runs from left to right, so the calls must stand in the order in which the
  // members are stored. A stored member missing from this chain would send its entries down the
  // slower generic path. The permissions value is read to get past it and to check that it fits 16
  // bits; it is not copied into the reply, just as to_proto does not pass it on.
  const bool read = required("workspace_id", out.workspace_id, true) && optional("parent_id", out.parent_id, true) &&
                    required("path", out.path, false) && required("name", out.name, false) &&
                    required("kind", out.kind, false) && required("owner_user_id", out.owner_user_id, true) &&
                    optional("extension_id", out.extension_id, false) &&
                    number("permissions", std::numeric_limits<std::uint16_t>::max(), permissions) &&
                    optional("artifact_id", out.artifact_id, true) && optional("content_type", out.content_type, false) &&
                    number("file_size", kMax, out.file_size) && number("timestamp_created", kMax, out.timestamp_created) &&
                    number("timestamp_updated", kMax, out.timestamp_updated);
  // A member still pending is one this reader does not know, so the entry is left to the generic
  // decode.
  return read && !pending && c.finish();
}

// The entry as the store's own reads decode it.
database::DbResult<objects::WorkspaceFile> decode_file(const database::Store& store, const docstore::Table& table,
                                                       std::string_view key, std::string_view text) {
  const std::string id_text = std::string(objects::WorkspaceFile::kTable) + ":" + std::string(key);
  // The direct decode is tried first and its error is dropped; when it fails, the document is read
  // generically, and that attempt supplies the entry or the error.
  if (auto file = database::from_text<objects::WorkspaceFile>(id_text, text, store.secrets())) return std::move(*file);
  auto doc = table.read_text(key, text);
  if (!doc) return std::unexpected(database::from_store(doc.error()));
  return database::from_value<objects::WorkspaceFile>(*doc, store.secrets());
}

}  // namespace

std::optional<std::vector<PathSpan>> readable_spans(const WorkspaceFileAccessContext& context,
                                                    const std::optional<std::string>& prefix, bool with_ancestors) {
  // The two empty-looking results differ: nullopt means no restriction, so the whole workspace may
  // be read, while an empty list means that no path is within reach.
  const bool narrowed = prefix && *prefix != "/";
  // The deepest path each grant and the request's prefix both cover from.
  std::vector<std::string> tops;
  for (const auto& each : context.grants) {
    const std::string& grant = each.path_prefix;
    // With the prefix "/docs/a", the grants "/" and "/docs" both give "/docs/a", the grant
    // "/docs/a/b" gives itself, and "/img" gives nothing.
    if (grant == "/") {
      if (!narrowed) return std::nullopt;
      tops.push_back(*prefix);
    } else if (!narrowed || path_matches_prefix(grant, *prefix)) {
      tops.push_back(grant);
    } else if (path_matches_prefix(*prefix, grant)) {
      tops.push_back(*prefix);
    }
  }
  // A top and what lies below it: [top, top + "0"), '0' being the byte after '/'.
  std::vector<PathSpan> spans;
  // "/docs" becomes ["/docs", "/docs0"), which holds "/docs/a". It also holds a sibling such as
  // "/docs-old", as '-' sorts before '/'. A span therefore only narrows the read, and
  // can_access_path still has to decide on each path.
  for (const auto& top : tops) spans.push_back({top, top + "0"});
  std::sort(spans.begin(), spans.end(), [](const PathSpan& a, const PathSpan& b) { return a.from < b.from; });
  std::vector<PathSpan> merged;
  for (auto& span : spans) {
    // Spans are sorted by start, so comparing with the last one is enough. "/docs/a" starts before
    // "/docs0" and disappears into the span of "/docs"; unmerged, its entries would be read twice.
    // The end may be dereferenced because spans without one are added only further down.
    if (!merged.empty() && span.from <= *merged.back().to) {
      if (*span.to > *merged.back().to) merged.back().to = std::move(span.to);
    } else {
      merged.push_back(std::move(span));
    }
  }
  if (with_ancestors) {
    auto inside = [&](std::string_view path) {
      // Finds the first span that starts after the path. As the spans do not overlap, the one
      // before it is the only one that could hold the path; if there is none before it, the path
      // lies outside.
      auto after = std::upper_bound(merged.begin(), merged.end(), path,
                                    [](std::string_view p, const PathSpan& s) { return p < s.from; });
      return after != merged.begin() && path < *std::prev(after)->to;
    };
    // For the top "/a/b/c" this adds "/a" and "/a/b" as single paths, without their other
    // contents. The set drops ancestors shared by several tops, and those within a span are left
    // out because they are read anyway.
    std::set<std::string> above;
    for (const auto& top : tops) {
      for (auto& ancestor : parent_paths_for(top)) {
        if (!inside(ancestor)) above.insert(std::move(ancestor));
      }
    }
    for (const auto& path : above) merged.push_back({path, std::nullopt});
    // With separate spans in order of their start, read_file_tree can run one query per span and
    // still collect its outlines in path order.
    std::sort(merged.begin(), merged.end(), [](const PathSpan& a, const PathSpan& b) { return a.from < b.from; });
  }
  return merged;
}

StatusOr<FileTreeRead> read_file_tree(const RecordId& caller, const olv_dashboard::ListWorkspaceFilesObj& request,
                                      TreeUse use) {
  FileTreeRead tree;
  tree.workspace = utils::record_id("workspace", request.workspace_id);
  // Checked before the access context is built, so that a missing workspace is reported as such
  // and not as a caller without grants.
  if (auto found = permissions::workspace_exists(tree.workspace); !found) return std::unexpected(found.error());
  auto context = access_context_for_user(caller, tree.workspace, request.extension_id);
  if (!context) return std::unexpected(context.error());
  tree.context = std::move(*context);
  // An empty prefix is treated as none, and tree.prefix then stays unset.
  if (request.path_prefix && !request.path_prefix->empty()) {
    auto prefix = validate_path_prefix(*request.path_prefix);
    if (!prefix) return std::unexpected(prefix.error());
    tree.prefix = std::move(*prefix);
  }
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const database::Store store = (*db)->store();
  auto where = database::refers_to("workspace_id", tree.workspace);

  // An administrator may see everything, so the database can do the whole count and no entry is
  // loaded.
  if (tree.context.full_access && use == TreeUse::counting) {
    where = where && database::text_is("kind", "file");
    // The count is final, so the parent and prefix filters must be part of the query. The full
    // listing further down puts neither of them in its query.
    if (request.parent_id) where = where && database::refers_to("parent_id", utils::record_id("workspace_file", *request.parent_id));
    if (tree.prefix && *tree.prefix != "/") {
      where = where && (database::text_is("path", *tree.prefix) || database::text_starts_with("path", *tree.prefix + "/"));
    }
    auto count = store.count(objects::WorkspaceFile::kTable, where);
    if (!count) return read_failure("Failed to query workspace files: ", "Failed to take workspace files: ", count.error());
    tree.file_count = static_cast<std::uint64_t>(*count);
    return tree;
  }
  if (tree.context.full_access) {
    // Every entry is shown whole: each goes straight into the reply's form.
    // The count only spares growing the list (moving every entry each time).
    const docstore::Table table = store.table(objects::WorkspaceFile::kTable);
    if (auto expected = store.count(objects::WorkspaceFile::kTable, where); expected && *expected > 0) {
      tree.objects.reserve(static_cast<std::size_t>(*expected));
    }
    // The callback can only stop the read by answering false, so its error leaves through this
    // variable and is looked at after the read's own result.
    std::optional<database::DbError> failed;
    auto read = table.select_text(
        {where, {database::ascending("path")}, {}, {}}, [&](std::string_view key, std::string_view text) {
          auto& object = tree.objects.emplace_back();
          // The fast reader fills the new object in place. If it gives up halfway, the assignment
          // below replaces the whole object, so no half-read field remains.
          if (!object_from_text(key, text, object)) {
            auto file = decode_file(store, table, key, text);
            if (!file) {
              failed = std::move(file.error());
              return false;
            }
            object = to_proto(std::move(*file), {}, tree.context);
          }
          // The fast reader does not set these flags; true is what can_access_path answers for
          // full access, so both ways of reading agree.
          object.can_read = object.can_write = object.can_delete = true;
          return true;
        });
    if (!read) {
      return read_failure("Failed to query workspace files: ", "Failed to take workspace files: ",
                          database::from_store(read.error()));
    }
    if (failed) return read_failure("Failed to query workspace files: ", "Failed to take workspace files: ", *failed);
    return tree;
  }

  // Only what the filters look at, taken from each entry's stored text, and
  // only from the stretches of path order the caller's grants reach. A count
  // takes files only; testing the kind here rather than in the query spares
  // the database parsing every entry once more.
  const docstore::Table table = store.table(objects::WorkspaceFile::kTable);
  std::optional<database::DbError> unreadable;
  auto take = [&](std::string_view key, std::string_view text) {
    auto outline = outline_from_text(key, text);
    if (!outline) {
      auto doc = table.read_text(key, text);
      // If the document can be read but gives no outline, the error is made a decode error, so
      // read_failure picks its "take" words. Otherwise the store's own error is passed on.
      unreadable = doc ? database::DbError{database::DbErrorKind::decode,
                                           "The stored record workspace_file:" + std::string(key) + " cannot be read"}
                       : database::from_store(doc.error());
      return false;
    }
    // Answering true goes on to the next entry, so folders are skipped without ending the read.
    if (use == TreeUse::counting && outline->kind != "file") return true;
    tree.outlines.push_back(std::move(*outline));
    return true;
  };
  const auto spans = readable_spans(tree.context, tree.prefix, use == TreeUse::listing);
  std::vector<database::Filter> reads;
  // No span list means one query over the workspace. An empty list leaves reads empty as well, so
  // a caller without grants gets an empty tree and no query runs.
  if (!spans) {
    reads.push_back(where);
  } else {
    for (const auto& span : *spans) {
      reads.push_back(where && (span.to ? database::Filter::text_between("path", span.from, *span.to)
                                        : database::text_is("path", span.from)));
    }
  }
  for (const auto& filter : reads) {
    auto read = table.select_text({filter, {database::ascending("path")}, {}, {}}, take);
    if (!read) {
      return read_failure("Failed to query workspace files: ", "Failed to take workspace files: ",
                          database::from_store(read.error()));
    }
    // Set when take has ended the read early; without this check a partial list would pass for a
    // complete one.
    if (unreadable) {
      return read_failure("Failed to query workspace files: ", "Failed to take workspace files: ", *unreadable);
    }
  }
  return tree;
}

bool listed(std::string_view path, const std::string* parent_key, const FileTreeRead& tree,
            const std::optional<std::string>& parent_id) {
  // A null parent_key stands for an entry without a parent, which cannot match a requested parent.
  // The match is on the direct parent only; the prefix test below is the one that reaches deeper
  // levels.
  if (parent_id && (!parent_key || *parent_key != *parent_id)) return false;
  if (tree.prefix && !path_matches_prefix(path, *tree.prefix)) return false;
  return can_access_path(tree.context, path, false);
}

StatusOr<std::vector<objects::WorkspaceFile>> files_of(const database::Store& store, const FileTreeRead& tree,
                                                       const std::vector<const FileOutline*>& outlines) {
  // The batch queries ask for no order, so the records are gathered by key and then put out in the
  // order of the outlines.
  std::unordered_map<std::string, objects::WorkspaceFile> by_key;
  constexpr std::size_t kBatch = 500;
  // 1200 outlines are fetched as 500, 500 and 200 ids; min keeps the last batch within the list.
  for (std::size_t i = 0; i < outlines.size(); i += kBatch) {
    std::vector<RecordId> ids;
    for (std::size_t j = i; j < std::min(outlines.size(), i + kBatch); ++j) {
      ids.push_back(utils::record_id(objects::WorkspaceFile::kTable, outlines[j]->key));
    }
    auto found = store.select<objects::WorkspaceFile>({database::id_in(ids), {}, {}});
    if (!found) return read_failure("Failed to query workspace files: ", "Failed to take workspace files: ", found.error());
    for (auto& file : *found) {
      if (file.id) by_key.emplace(file.id->key, std::move(file));
    }
  }
  std::vector<objects::WorkspaceFile> out;
  out.reserve(outlines.size());
  for (const auto* outline : outlines) {
    auto it = by_key.find(outline->key);
    // An entry deleted since its outline was read is left out.
    if (it != by_key.end() && it->second.workspace_id == tree.workspace) out.push_back(std::move(it->second));
  }
  return out;
}

StatusOr<olv_dashboard::ListWorkspaceFilesObj> dir_request(const olv_dashboard::ListDirObj& request) {
  // The directory's path becomes the prefix of an ordinary listing. An empty path is refused here
  // as not absolute, although read_file_tree would take an empty prefix for none.
  auto path = validate_path_prefix(request.path);
  if (!path) return std::unexpected(path.error());
  olv_dashboard::ListWorkspaceFilesObj out;
  out.workspace_id = request.workspace_id;
  out.path_prefix = std::move(*path);
  out.recursive = request.recursive;
  out.extension_id = request.extension_id;
  out.include_extension_scoped = true;
  return out;
}

StatusOr<NewEntryPlace> place_new_entry(const database::Store& store, const RecordId& workspace,
                                        const std::optional<std::string>& parent_id, std::string_view name,
                                        const std::optional<std::string>& extension_id,
                                        const WorkspaceFileAccessContext& context, std::string_view denied) {
  NewEntryPlace place;
  auto parent = parent_folder(store, workspace, parent_id);
  if (!parent) return std::unexpected(parent.error());
  place.parent = std::move(*parent);
  auto valid_name = validate_file_name(name);
  if (!valid_name) return std::unexpected(valid_name.error());
  place.name = std::move(*valid_name);
  // A valid name is not enough, since the joined path has bounds of its own: a name below a folder
  // 64 levels deep would make 65 and is refused. With an extension id, this also refuses a parent
  // outside that extension's folder.
  auto path = validate_canonical_path(child_path_for_scope(place.parent, place.name, extension_id), extension_id);
  if (!path) return std::unexpected(path.error());
  place.path = std::move(*path);
  // The right to write is tested before the path is looked up, so a caller without it is not told
  // whether something already exists there.
  if (!can_access_path(context, place.path, true)) return fail(StatusCode::PermissionDenied, std::string(denied));
  if (auto free = ensure_unique_path(store, workspace, place.path); !free) return std::unexpected(free.error());
  return place;
}

StatusOr<std::string> create_folder_record(const RecordId& caller, const RecordId& workspace,
                                           const std::optional<std::string>& extension_id, const PlaceEntry& place) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  std::string created_id;
  auto done = database::in_transaction(**db, "create workspace folder", [&](const database::Store& tx) -> StatusOr<void> {
    if (auto found = permissions::require_workspace(tx, workspace); !found) return found;
    // Access is read through the transaction, so the decision and the write rest on the same
    // state, not on grants read earlier.
    auto context = access_context_for_user(tx, caller, workspace, extension_id);
    if (!context) return std::unexpected(context.error());
    // The caller's function chooses the position from the transaction's store and this context.
    // The access and uniqueness checks are its part (place_new_entry makes both); none follow here
    // before the record is created.
    auto placed = place(tx, *context);
    if (!placed) return std::unexpected(placed.error());
    objects::WorkspaceFile folder;
    folder.workspace_id = workspace;
    if (placed->parent) folder.parent_id = placed->parent->id;
    folder.path = std::move(placed->path);
    folder.name = std::move(placed->name);
    folder.kind = "folder";
    folder.owner_user_id = caller;
    folder.extension_id = extension_id;
    folder.timestamp_created = folder.timestamp_updated = utils::get_unix_time();
    auto created = tx.create(folder);
    if (!created) return db_failure("Failed to create workspace folder: ", created.error());
    // The id is carried out of the transaction body; it stays empty if the created record comes
    // back without one.
    if (created->id) created_id = utils::record_key_string(*created->id);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return created_id;
}

StatusOr<void> write_relocated(const database::Store& tx, const RecordId& workspace, objects::WorkspaceFile entry,
                               const std::string& old_path, std::string_view write_words) {
  std::vector<objects::WorkspaceFile> below;
  // The entry arrives with its new path already set, and old_path is the one still stored. When
  // they are equal, only the entry itself is written and nothing below it is touched.
  if (entry.path != old_path) {
    if (auto free = ensure_unique_path(tx, workspace, entry.path); !free) return free;
    if (entry.kind == "folder") {
      // Everything below is read and checked before the first write. The added "/" keeps a
      // neighbour such as "/docs2" out when "/docs" moves.
      auto found = tx.select<objects::WorkspaceFile>(
          {database::refers_to("workspace_id", workspace) && database::text_starts_with("path", old_path + "/"),
           {database::ascending("path")},
           {}});
      if (!found) return db_failure(write_words, found.error());
      below = std::move(*found);
      for (auto& file : below) {
        // Only the leading part is exchanged: moving "/a" to "/x/b" turns "/a/c.txt" into "/x/b"
        // plus "/c.txt". The parent ids stay as they are, because the folders keep their records.
        file.path = entry.path + file.path.substr(old_path.size());
        // A move can make paths longer or deeper than allowed. Each file is checked with its own
        // extension id, so a file of an extension cannot be carried out of that extension's
        // folder.
        auto valid = validate_canonical_path(file.path, file.extension_id);
        if (!valid) return std::unexpected(valid.error());
        if (auto free = ensure_unique_path(tx, workspace, file.path); !free) return free;
      }
    }
  }
  // One time is taken for the entry and all that moves with it.
  const std::uint64_t now = utils::get_unix_time();
  entry.timestamp_updated = now;
  if (auto r = tx.update(entry); !r) return db_failure(write_words, r.error());
  for (auto& file : below) {
    file.timestamp_updated = now;
    // A failure here comes after earlier updates, so undoing them is left to the caller's
    // transaction, which must not commit after an error.
    if (auto r = tx.update(file); !r) return db_failure(write_words, r.error());
  }
  return {};
}

}  // namespace olv::dashboard_server::routes

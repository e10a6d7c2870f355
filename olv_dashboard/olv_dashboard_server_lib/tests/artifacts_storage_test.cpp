// Object keys, the local provider on a private folder, the provider dispatch
// and the S3 signer (compared with signatures made by an independent signer).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/tests/test_support.h"

namespace olv::dashboard_server {
namespace {

namespace fs = std::filesystem;
using artifacts::LocalArtifactStore;
using objects::ArtifactStorageConfig;
using utils::StatusCode;

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string, so
// comparing with non-empty text also proves that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The last argument names the table entry in a failure, since a loop runs many cases through the
// same lines.
template <class T>
void expect_status(const utils::StatusOr<T>& r, StatusCode code, const std::string& message,
                   const std::string& what = "") {
  ASSERT_FALSE(r) << what;
  EXPECT_EQ(r.error().code, code) << what;
  EXPECT_EQ(r.error().message, message) << what;
}

TEST(ObjectKey, JoinsPrefixSegmentsAndSanitisedName) {
  struct Case {
    std::string prefix;
    std::optional<std::string> group;
    std::string filename;
    std::string key;
  };
  // Slashes around the prefix are dropped, and a prefix of slashes alone counts as none. No group
  // adds no segment, but an empty group adds an empty one, hence "w1//u7". A slash inside a group
  // stays and makes two segments.
  const Case cases[] = {
      {"/artifacts/", std::nullopt, "My Model.gguf", "artifacts/w1/u7/up1/My_Model.gguf"},
      {"/a/b/", std::nullopt, "f", "a/b/w1/u7/up1/f"},
      {"", std::nullopt, "f", "w1/u7/up1/f"},
      {"///", std::nullopt, "f", "w1/u7/up1/f"},
      {"", std::string(""), "f", "w1//u7/up1/f"},
      {"p", std::string("g/h"), "", "p/w1/g/h/u7/up1/model.gguf"},
  };
  for (const auto& c : cases) {
    ArtifactStorageConfig config;
    config.key_prefix = c.prefix;
    EXPECT_EQ(artifacts::object_key(config, "w1", c.group, "u7", "up1", c.filename), c.key) << c.prefix;
  }
}

TEST(ObjectKey, SanitizeFilenameTable) {
  // Replacement comes first, one "_" per character, then underscores are trimmed from both ends,
  // and an empty result falls back to "model.gguf". So "***" becomes "___", then "", then the
  // fallback, while the space and "(" in the first case give two underscores that stay because
  // they are inside the name.
  const std::pair<std::string, std::string> cases[] = {
      {"report (final).pdf", "report__final_.pdf"},
      {"\u00fcber r\u00e9sum\u00e9.pdf", "ber_r_sum_.pdf"},
      {"__a__", "a"},
      {"", "model.gguf"},
      {"***", "model.gguf"},
      {"\u65e5\u672c", "model.gguf"},
      {"...", "..."},
      {"a/b:c", "a_b_c"},
      {"a\\b\tc", "a_b_c"},
      {"x\U0001F600y", "x_y"},  // a four-byte character is one "_"
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(artifacts::sanitize_filename(in), out) << in;
}

TEST(PublicUrl, LocalIgnoresBaseAndS3JoinsWithOneSlash) {
  ArtifactStorageConfig config;
  // The provider is compared without outer spaces and without regard to case, so this selects the
  // local one and the base URL set below is ignored.
  config.provider = " LOCAL ";
  config.public_base_url = "http://example.com/";
  EXPECT_EQ(artifacts::public_url(config, "w1/f"), "local://w1/f");
  config.provider = "s3";
  EXPECT_EQ(artifacts::public_url(config, "w1/f"), "http://example.com/w1/f");
  config.public_base_url = "http://example.com/base";
  EXPECT_EQ(artifacts::public_url(config, "w1/f"), "http://example.com/base/w1/f");
  // An empty base still gets the joining slash, which gives a path-only link rather than an error.
  config.public_base_url = "";
  EXPECT_EQ(artifacts::public_url(config, "w1/f"), "/w1/f");
}

TEST(LocalStorage, ObjectKeysResolveOrAreRefused) {
  const fs::path root = "/srv/root";
  const std::string unsafe = "Local artifact object key contains an unsafe path component";
  const std::string reserved = "Local artifact object key uses a reserved path";
  // A leading "/" has to be refused because joining an absolute path to the root with
  // std::filesystem would discard the root. Components are judged from the left and the first
  // offence decides the message: "../.uploads" is unsafe, while ".uploads/.." is reserved. The
  // reserved name is refused at any depth, so no object can land among unfinished uploads.
  const std::pair<std::string, std::string> refused[] = {
      {"", "Local artifact object key cannot be empty"},
      {"/", unsafe},
      {"/a", unsafe},
      {"./a", unsafe},
      {"a/../b", unsafe},
      {"../.uploads", unsafe},
      {".uploads", reserved},
      {"a/.uploads/b", reserved},
      {".uploads/..", reserved},
  };
  for (const auto& [key, message] : refused) {
    expect_status(artifacts::resolve_local_object_path(root, key), StatusCode::InvalidArgument, message, key);
  }
  // A "." inside the key and doubled or trailing slashes drop out, though a leading "./" is
  // refused above. Different keys can therefore name the same file.
  EXPECT_EQ(*artifacts::resolve_local_object_path(root, "a/./b"), root / "a" / "b");
  EXPECT_EQ(*artifacts::resolve_local_object_path(root, "a//b/"), root / "a" / "b");
  // A backslash is an ordinary character of a name here, not a separator, and a leading dot alone
  // does not make a name reserved.
  EXPECT_EQ(*artifacts::resolve_local_object_path(root, "a\\b/.x"), root / "a\\b" / ".x");
}

TEST(LocalStorage, UploadIdsStayBelowUploads) {
  const fs::path root = "/srv/root";
  // The id comes back from callers and becomes part of a path, so it goes through checks like
  // those for keys: nothing empty, absolute, or with "." in front or ".." inside.
  for (std::string id : {"", "..", "/x", "./x", "a/../b"}) {
    expect_status(artifacts::local_upload_path(root, id), StatusCode::InvalidArgument,
                  "Local artifact upload id contains an unsafe path component", id);
  }
  // Only the path is checked, not the form of the id: this one is no UUID and still resolves, one
  // level deeper.
  EXPECT_EQ(*artifacts::local_upload_path(root, "x/y"), root / ".uploads" / "x/y");
}

TEST(LocalStorage, UploadAppendCompleteAndReplace) {
  const fs::path root = testing::fresh_folder();
  const LocalArtifactStore store(root, std::nullopt);
  auto id = store.create_upload("w1/u7/up1/f.bin");
  ASSERT_TRUE(id) << id.error().message;
  // The form of a random (version 4) UUID: the third group starts with 4, the fourth with 8, 9, a
  // or b.
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // Bytes collect in a file named by the id, apart from the object, until completion. It exists
  // from the start with size 0, which is what the first part's expected size of 0 refers to.
  const fs::path upload = root / ".uploads" / *id;
  EXPECT_TRUE(fs::exists(upload));
  EXPECT_EQ(fs::file_size(upload), 0u);

  // The last argument is the size the upload should have before this part. The tag is made of the
  // part number and the byte count: part 1 with 5 bytes gives "local-1-5".
  EXPECT_EQ(*store.upload_part("w1/u7/up1/f.bin", *id, 1, "hello", 0), "local-1-5");
  // An empty chunk is accepted and leaves the file at 5 bytes, so the next call can use part
  // number 2 and size 5 again.
  EXPECT_EQ(*store.upload_part("w1/u7/up1/f.bin", *id, 2, "", 5), "local-2-0");
  EXPECT_EQ(read_file(upload), "hello");
  EXPECT_EQ(*store.upload_part("w1/u7/up1/f.bin", *id, 2, " worl", 5), "local-2-5");
  // The answer was lost and the same chunk comes again at the same size: it is
  // stored once, and the next chunk follows it.
  EXPECT_EQ(*store.upload_part("w1/u7/up1/f.bin", *id, 2, " worl", 5), "local-2-5");
  // 5 bytes of "hello" and 5 of " worl" make 10. Had the repeated chunk been stored twice, the
  // file would hold 15 and the text below would differ.
  EXPECT_EQ(*store.upload_part("w1/u7/up1/f.bin", *id, 3, "d", 10), "local-3-1");
  EXPECT_EQ(read_file(upload), "hello world");
  // A size beyond what the file holds means bytes went missing: refused.
  auto gap = store.upload_part("w1/u7/up1/f.bin", *id, 4, "x", 20);
  // The file holds 11 bytes and the caller claims 20. Nothing may be written in that case, as the
  // unchanged content below shows.
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error().code, StatusCode::Internal);
  EXPECT_TRUE(gap.error().message.starts_with("Failed to append local artifact upload " + *id + ": "));
  EXPECT_EQ(read_file(upload), "hello world");

  // Completion turns the collected file into the object at its key and creates the folders on the
  // way; nothing stays under .uploads.
  ASSERT_TRUE(store.complete_upload("w1/u7/up1/f.bin", *id));
  EXPECT_EQ(read_file(root / "w1/u7/up1/f.bin"), "hello world");
  EXPECT_FALSE(fs::exists(upload));

  // A second upload to the same key replaces the object. "new" is shorter than "hello world", so
  // leftover bytes of the old content would show.
  auto again = store.create_upload("w1/u7/up1/f.bin");
  ASSERT_TRUE(again);
  ASSERT_TRUE(store.upload_part("w1/u7/up1/f.bin", *again, 1, "new", 0));
  ASSERT_TRUE(store.complete_upload("w1/u7/up1/f.bin", *again));
  EXPECT_EQ(read_file(root / "w1/u7/up1/f.bin"), "new");
}

TEST(LocalStorage, MissingUploadsAndDeletion) {
  const fs::path root = testing::fresh_folder();
  const LocalArtifactStore store(root, std::nullopt);
  auto id = store.create_upload("k/f");
  ASSERT_TRUE(id);
  const fs::path upload = root / ".uploads" / *id;
  // Removes the file behind the store's back. Appending must not create it anew: size 0 would
  // match a fresh file, and an upload that is gone would silently come back to life.
  fs::remove(upload);
  auto append = store.upload_part("k/f", *id, 1, "x", 0);
  ASSERT_FALSE(append);
  EXPECT_EQ(append.error().code, StatusCode::FailedPrecondition);
  // Failure texts reach callers: they name the upload and the key, never a
  // path of the server.
  EXPECT_EQ(append.error().message, "Failed to open local artifact upload " + *id + ": No such file or directory");
  auto complete = store.complete_upload("k/f", *id);
  ASSERT_FALSE(complete);
  // The same missing file is an Internal error on completion but a FailedPrecondition on append,
  // so callers cannot rely on one code for both.
  EXPECT_EQ(complete.error().code, StatusCode::Internal);
  EXPECT_TRUE(complete.error().message.starts_with("Failed to complete local artifact upload " + *id + " -> k/f: "));
  // The key is checked before any file is touched.
  expect_status(store.create_upload("../x"), StatusCode::InvalidArgument,
                "Local artifact object key contains an unsafe path component");

  // Deleting an object that was never there succeeds, so a deletion can be repeated.
  EXPECT_TRUE(store.delete_object("never/there"));
  // A key that names a folder with content is refused and the folder stays; deletion does not
  // recurse.
  fs::create_directories(root / "dir/sub");
  auto dir = store.delete_object("dir");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().code, StatusCode::Internal);
  EXPECT_TRUE(dir.error().message.starts_with("Failed to delete local artifact object dir: "));
  EXPECT_TRUE(fs::exists(root / "dir/sub"));
}

TEST(LocalStorage, DownloadUrlsEncodeEveryOtherByte) {
  // Both trailing slashes of the base are dropped, so the link has just one before the key.
  const LocalArtifactStore store("/srv/root", std::string("http://127.0.0.1:5555//"));
  EXPECT_EQ(*store.download_url("w1/u7/up1/My Model.gguf"), "http://127.0.0.1:5555/w1/u7/up1/My%20Model.gguf");
  // Slashes of the key stay, while "~" becomes %7E although URLs allow it plain, and the u with
  // umlaut becomes the two UTF-8 bytes C3 BC. The key is checked before a link is made, as the
  // next case shows.
  EXPECT_EQ(*store.download_url("w1/My Model~\u00fc"), "http://127.0.0.1:5555/w1/My%20Model%7E%C3%BC");
  expect_status(store.download_url("a/../b"), StatusCode::InvalidArgument,
                "Local artifact object key contains an unsafe path component");
  // Without a base URL only the links are unavailable; the store itself can still be built.
  const LocalArtifactStore no_server("/srv/root", std::nullopt);
  expect_status(no_server.download_url("w1/f"), StatusCode::FailedPrecondition,
                "Local artifact download server is not initialized");
}

// The host's root is set once per process; each test runs in its own.
TEST(LocalStorageHost, EveryOperationWaitsForTheRoot) {
  ArtifactStorageConfig local;
  local.provider = "local";
  const std::string message = "Local artifact storage is not initialized for this server";
  // The empty key would be refused on its own account, so getting this message shows that the
  // missing root is noticed first.
  expect_status(artifacts::create_multipart_upload(local, "", std::nullopt), StatusCode::FailedPrecondition, message);
  expect_status(artifacts::upload_part(local, "k", "id", 1, "x", 0), StatusCode::FailedPrecondition, message);
  expect_status(artifacts::complete_multipart_upload(local, "k", "id", {}), StatusCode::FailedPrecondition, message);
  expect_status(artifacts::presign_get_object(local, "k", std::chrono::seconds(3600)), StatusCode::FailedPrecondition,
                message);
  expect_status(artifacts::delete_object(local, "k"), StatusCode::FailedPrecondition, message);
}

TEST(LocalStorageHost, RootAndBaseUrlAreSetOnce) {
  const fs::path folder = testing::fresh_folder();
  ASSERT_TRUE(artifacts::set_local_artifact_root(folder / "first"));
  // The first root stays in force. Replacing it would cut off objects and uploads already stored
  // under it.
  expect_status(artifacts::set_local_artifact_root(folder / "second"), StatusCode::AlreadyExists,
                "Local artifact storage root is already initialized");
  EXPECT_TRUE(fs::is_directory(folder / "second"));  // made before the refusal
  EXPECT_EQ(*artifacts::local_artifact_root(), folder / "first");

  ArtifactStorageConfig local;
  local.provider = " LOCAL ";
  // The root alone is not enough for links: the base URL is set separately, and also once only.
  expect_status(artifacts::presign_get_object(local, "w1/f", std::chrono::seconds(1)), StatusCode::FailedPrecondition,
                "Local artifact download server is not initialized");
  ASSERT_TRUE(artifacts::set_local_artifact_base_url("http://127.0.0.1:1234"));
  expect_status(artifacts::set_local_artifact_base_url("http://127.0.0.1:9"), StatusCode::AlreadyExists,
                "Local artifact download server is already initialized");

  // From here the free functions work on the root set above and keep no store object in between;
  // the id and the key are all that links the calls. The content type and the empty part list are
  // accepted for the local provider.
  auto id = artifacts::create_multipart_upload(local, "w1/f", std::string("text/plain"));
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*artifacts::upload_part(local, "w1/f", *id, 1, "abc", 0), "local-1-3");
  ASSERT_TRUE(artifacts::complete_multipart_upload(local, "w1/f", *id, {}));
  EXPECT_EQ(read_file(folder / "first/w1/f"), "abc");
  // Far more than the week that S3 links allow. The local link has no expiry in it, and the
  // duration is not checked.
  EXPECT_EQ(*artifacts::presign_get_object(local, "w1/f", std::chrono::seconds(999999999)),
            "http://127.0.0.1:1234/w1/f");
  ASSERT_TRUE(artifacts::delete_object(local, "w1/f"));
  EXPECT_FALSE(fs::exists(folder / "first/w1/f"));
}

TEST(ProviderDispatch, OnlyLocalLeavesTheS3Path) {
  // An unknown or empty provider is not rejected: whatever is not "local" takes the S3 path.
  for (std::string provider : {"S3", "", "azure"}) {
    ArtifactStorageConfig config;
    config.provider = provider;
    config.region = "us-east-1";
    config.bucket = "bkt";
    config.endpoint = "http://127.0.0.1:9";
    config.path_style = true;
    // No server is started in this test, so the link is computed without asking the store. One
    // week is 7 * 24 * 3600 = 604800 seconds, which is still allowed; one second more is refused
    // below.
    auto url = artifacts::presign_get_object(config, "w1/f", std::chrono::seconds(604800));
    ASSERT_TRUE(url) << provider;
    EXPECT_TRUE(url->starts_with("http://127.0.0.1:9/bkt/w1/f?X-Amz-Algorithm=AWS4-HMAC-SHA256&")) << *url;
    EXPECT_NE(url->find("X-Amz-Expires=604800&"), std::string::npos);
    expect_status(artifacts::presign_get_object(config, "w1/f", std::chrono::seconds(604801)), StatusCode::Internal,
                  "Invalid artifact download expiration: `expires_in` must be no longer than one week");
  }
}

TEST(ProviderDispatch, MissingCredentialUsesThePlaceholderOnlyForIt) {
  ArtifactStorageConfig config;
  config.region = "us-east-1";
  config.bucket = "bkt";
  // Only the id is set. The missing secret is filled in by itself, so the link must still carry
  // this id; %2F is the encoded slash that follows it in the credential scope.
  config.access_key_id = "AKIDONLY";
  auto url = artifacts::presign_get_object(config, "k", std::chrono::seconds(60));
  ASSERT_TRUE(url);
  EXPECT_NE(url->find("X-Amz-Credential=AKIDONLY%2F"), std::string::npos) << *url;
  // With neither endpoint nor path style set, the bucket goes into the regional AWS host name.
  EXPECT_TRUE(url->starts_with("https://bkt.s3.us-east-1.amazonaws.com/k?")) << *url;
  config.access_key_id.reset();
  url = artifacts::presign_get_object(config, "k", std::chrono::seconds(60));
  ASSERT_TRUE(url);
  EXPECT_NE(url->find("X-Amz-Credential=" + std::string(artifacts::kDefaultPlaceholderCredential) + "%2F"),
            std::string::npos);
}

// Header signatures and presigned links equal those of an independent signer
// for awkward keys ("//", "..", "./", spaces, non-ASCII, "~"), path-style and
// virtual-hosted addressing, custom and regional endpoints.
TEST(SigV4, MatchesIndependentSigner) {
  std::ifstream in(std::string(OLV_SOURCE_DIR) + "/olv_dashboard/olv_dashboard_server_lib/tests/data/sigv4_fixtures.json");
  ASSERT_TRUE(in);
  const auto fixtures = nlohmann::json::parse(in);
  // 2024-05-01 09:30 UTC, the moment the expected signatures were made for. The time is part of
  // what is signed, so the real clock could never reproduce them.
  const auto clock = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours(9) +
                     std::chrono::minutes(30);
  // Without a lower bound, a fixture file with an empty list would let the loop pass without
  // checking anything.
  ASSERT_GE(fixtures["cases"].size(), 20u);
  for (const auto& c : fixtures["cases"]) {
    artifacts::S3ClientConfig config;
    config.credentials = {fixtures["access_key_id"], fixtures["secret_access_key"]};
    config.region = c["region"];
    // A null endpoint leaves the field unset, which selects the regional host.
    if (!c["endpoint"].is_null()) config.endpoint = c["endpoint"].get<std::string>();
    config.path_style = c["path_style"];
    const artifacts::S3Client s3(config);
    const std::string key = c["key"];
    const std::string what = c.dump();

    auto presigned = s3.presign_get_object(c["bucket"].get<std::string>(), key, std::chrono::seconds(3600), clock);
    ASSERT_TRUE(presigned) << what;
    EXPECT_EQ(*presigned, c["presigned_url"].get<std::string>()) << what;

    const auto& part = c["upload_part"];
    // The "/" and "=" in the upload id both need percent-encoding, so the case fails if the query
    // that is signed and the one in the URL are encoded differently.
    auto put = s3.signed_request("PUT", c["bucket"].get<std::string>(), key,
                                 {{"partNumber", "7"}, {"uploadId", "up/1="}}, part["body"], {}, clock);
    ASSERT_TRUE(put) << what;
    EXPECT_EQ(put->url, part["url"].get<std::string>()) << what;
    EXPECT_EQ(put->headers.get("Authorization"), part["authorization"].get<std::string>()) << what;
    EXPECT_EQ(put->headers.get("x-amz-content-sha256"), part["sha256"].get<std::string>()) << what;
    EXPECT_EQ(put->headers.get("x-amz-date"), part["x-amz-date"].get<std::string>()) << what;
    // Tells the HTTP layer not to tidy the path. A key with ".." or "./" would otherwise be sent
    // as another path than the signed one, and the store would refuse the signature.
    EXPECT_TRUE(put->path_as_is);

    const auto& create = c["create_upload"];
    // A query parameter without a value is still signed as "uploads=". The content type is passed
    // as an extra header and enters the signature too, so it cannot be changed after signing.
    auto post = s3.signed_request("POST", c["bucket"].get<std::string>(), key, {{"uploads", ""}}, "",
                                  {{"content-type", create["content_type"]}}, clock);
    ASSERT_TRUE(post) << what;
    EXPECT_EQ(post->url, create["url"].get<std::string>()) << what;
    EXPECT_EQ(post->headers.get("Authorization"), create["authorization"].get<std::string>()) << what;
  }
}

}  // namespace
}  // namespace olv::dashboard_server

#include "olv-objects/src/model_binary.h"

#include <string_view>

#include "platform/json/detail/utf8.h"

namespace olv::objects {
namespace {

std::unexpected<BinaryError> fail(BinaryError::Kind kind, std::string message) {
  return std::unexpected(BinaryError{kind, std::move(message)});
}

class Writer {
 public:
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
  }
  void text(std::string_view s) {
    varint(s.size());
    out.insert(out.end(), s.begin(), s.end());
  }
  void boolean(bool b) { out.push_back(b ? 1 : 0); }
  void optional_text(const std::optional<std::string>& s) {
    out.push_back(s ? 1 : 0);
    if (s) text(*s);
  }
  std::vector<std::uint8_t> out;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // max_bytes and the limit of the last byte's value follow the integer's
  // width: 5 bytes (last <= 0x0F) for 32 bits, 10 bytes (last <= 0x01) for 64.
  std::expected<std::uint64_t, BinaryError> varint(int max_bytes, std::uint8_t last_max) {
    std::uint64_t value = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (pos_ >= bytes_.size()) return fail(BinaryError::Kind::unexpected_end, "unexpected end of input");
      std::uint8_t b = bytes_[pos_++];
      if (i == max_bytes - 1 && b > last_max) return fail(BinaryError::Kind::bad_varint, "bad variable-length integer");
      value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) return value;
    }
    return fail(BinaryError::Kind::bad_varint, "bad variable-length integer");
  }
  std::expected<std::string, BinaryError> text() {
    auto length = varint(10, 0x01);
    if (!length) return std::unexpected(length.error());
    // The length is checked against what is left before anything is copied,
    // so a hostile length never allocates.
    if (*length > bytes_.size() - pos_) return fail(BinaryError::Kind::unexpected_end, "unexpected end of input");
    std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), static_cast<std::size_t>(*length));
    pos_ += static_cast<std::size_t>(*length);
    if (!json::detail::is_valid_utf8(s)) return fail(BinaryError::Kind::bad_utf8, "invalid UTF-8 in text");
    return s;
  }
  std::expected<url::Url, BinaryError> url() {
    auto s = text();
    if (!s) return std::unexpected(s.error());
    auto parsed = url::parse(*s);
    if (!parsed) return fail(BinaryError::Kind::general, std::string(parsed.error().message()));
    return std::move(*parsed);
  }
  std::expected<bool, BinaryError> boolean() {
    if (pos_ >= bytes_.size()) return fail(BinaryError::Kind::unexpected_end, "unexpected end of input");
    std::uint8_t b = bytes_[pos_++];
    if (b > 1) return fail(BinaryError::Kind::bad_bool, "invalid boolean byte " + std::to_string(b));
    return b == 1;
  }
  std::expected<std::optional<std::string>, BinaryError> optional_text() {
    if (pos_ >= bytes_.size()) return fail(BinaryError::Kind::unexpected_end, "unexpected end of input");
    std::uint8_t tag = bytes_[pos_++];
    if (tag > 1) return fail(BinaryError::Kind::bad_option_tag, "invalid option tag " + std::to_string(tag));
    if (tag == 0) return std::optional<std::string>();
    auto s = text();
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

#define OLV_TRY(var, expr)                                \
  auto var##_r = (expr);                                  \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

std::expected<ModelDownloadEntry, BinaryError> decode(Reader& r) {
  OLV_TRY(index, r.varint(5, 0x0F));
  switch (index) {
    case 0: {
      OLV_TRY(u, r.url());
      OLV_TRY(output_file, r.text());
      OLV_TRY(auto_download, r.boolean());
      OLV_TRY(mmproj, r.optional_text());
      return ModelDownloadEntry{NormalHttp{std::move(u), std::move(output_file), auto_download, std::move(mmproj)}};
    }
    case 1: {
      OLV_TRY(artifact_id, r.text());
      OLV_TRY(output_file, r.text());
      OLV_TRY(auto_download, r.boolean());
      OLV_TRY(mmproj_artifact, r.optional_text());
      OLV_TRY(mmproj_output, r.optional_text());
      return ModelDownloadEntry{DashboardArtifact{std::move(artifact_id), std::move(output_file), auto_download,
                                                  std::move(mmproj_artifact), std::move(mmproj_output)}};
    }
    case 2: {
      OLV_TRY(path, r.text());
      OLV_TRY(mmproj, r.optional_text());
      return ModelDownloadEntry{LocalFile{std::move(path), std::move(mmproj)}};
    }
    case 3: {
      OLV_TRY(api_key, r.text());
      OLV_TRY(model, r.text());
      OLV_TRY(base_url, r.url());
      return ModelDownloadEntry{OpenAICompatibleAPI{std::move(api_key), std::move(model), std::move(base_url)}};
    }
    default:
      return fail(BinaryError::Kind::general,
                  "invalid value: integer `" + std::to_string(index) + "`, expected variant index 0 <= i < 4");
  }
}

#undef OLV_TRY

}  // namespace

std::expected<std::vector<std::uint8_t>, BinaryError> encode_binary(const ModelDownloadEntry& entry) {
  Writer w;
  w.varint(entry.source.index());
  bool paths_ok = true;
  auto path = [&](const std::string& p) {
    if (!json::detail::is_valid_utf8(p)) paths_ok = false;
    w.text(p);
  };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, NormalHttp>) {
          w.text(v.url.href());
          w.text(v.output_file);
          w.boolean(v.auto_download);
          w.optional_text(v.mmproj_path);
        } else if constexpr (std::is_same_v<T, DashboardArtifact>) {
          w.text(v.artifact_id);
          w.text(v.output_file);
          w.boolean(v.auto_download);
          w.optional_text(v.mmproj_artifact_id);
          w.optional_text(v.mmproj_output_file);
        } else if constexpr (std::is_same_v<T, LocalFile>) {
          path(v.path);
          w.out.push_back(v.mmproj_path ? 1 : 0);
          if (v.mmproj_path) path(*v.mmproj_path);
        } else {
          w.text(v.api_key);
          w.text(v.model);
          w.text(v.base_url.href());
        }
      },
      entry.source);
  if (!paths_ok) return fail(BinaryError::Kind::invalid_path, "path contains invalid UTF-8 characters");
  return std::move(w.out);
}

std::expected<ModelDownloadEntry, BinaryError> decode_binary(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  return decode(r);
}

}  // namespace olv::objects

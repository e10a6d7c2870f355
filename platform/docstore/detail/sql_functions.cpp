/*
 * These callbacks give SQLite text and vector operations for use inside SQL: lower-casing, cosine
 * similarity, a byte search and a prefix test on decoded JSON text. register_functions binds each
 * callback to its SQL name on one connection; SQLite then calls it with the arguments in argv and
 * takes the answer through ctx. Arguments that cannot be used mostly lead to NULL or 0, so one odd
 * record does not end the query. Only sql_cosine keeps data between calls, in per-thread buffers
 * and in SQLite's auxiliary data.
 */
#include "platform/docstore/detail/sql_functions.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/docstore/cosine.h"
#include "platform/docstore/lower.h"

namespace olv::docstore::detail {

namespace {

// NULL stays NULL, so a missing field is not mistaken for empty text. Other values are read as
// text: the number 12 gives "12".
void sql_lower(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  // NULL was handled above, so a null pointer here means that SQLite had no memory for the
  // conversion.
  if (text == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  // The size is asked for after sqlite3_value_text, because that call may convert the value and so
  // change its byte count.
  std::string lowered = to_lower(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
  // SQLITE_TRANSIENT makes SQLite copy the bytes before `lowered` is destroyed on return.
  sqlite3_result_text(ctx, lowered.data(), static_cast<int>(lowered.size()), SQLITE_TRANSIENT);
}

std::optional<std::vector<float>> read_vector(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_BLOB: {
      const int bytes = sqlite3_value_bytes(value);
      // A BLOB must hold whole floats: with four-byte floats, 12 bytes give 3 elements and 10
      // bytes give no vector.
      if (bytes % static_cast<int>(sizeof(float)) != 0) return std::nullopt;
      std::vector<float> out(static_cast<std::size_t>(bytes) / sizeof(float));
      if (bytes > 0) std::memcpy(out.data(), sqlite3_value_blob(value), static_cast<std::size_t>(bytes));
      return out;
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      if (text == nullptr) return std::nullopt;
      return parse_float_array(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))));
    }
    default:
      return std::nullopt;
  }
}

void delete_vector(void* p) { delete static_cast<std::vector<float>*>(p); }

// Each entry of `vectors` borrows from one of three owners: the scratch buffer, SQLite's auxiliary
// data or `decoded`. The result is NULL when an argument cannot be read or cosine_similarity
// returns no value.
void sql_cosine(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // BLOB vectors are copied into per-thread buffers (they may be unaligned);
  // JSON text is parsed once per statement for a constant argument (the
  // query), which SQLite keeps as auxiliary data.
  thread_local std::vector<float> scratch[2];
  // Filled only when an argument was parsed in this call, which is how the last loop knows what is
  // new to cache.
  std::optional<std::vector<float>> decoded[2];
  const std::vector<float>* vectors[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_BLOB) {
      const int bytes = sqlite3_value_bytes(argv[i]);
      if (bytes % static_cast<int>(sizeof(float)) != 0) {
        sqlite3_result_null(ctx);
        return;
      }
      // Resizing keeps the capacity, so rows with vectors of equal length reuse the memory. Each
      // argument has its own buffer, as both are needed at once.
      scratch[i].resize(static_cast<std::size_t>(bytes) / sizeof(float));
      if (bytes > 0) std::memcpy(scratch[i].data(), sqlite3_value_blob(argv[i]), static_cast<std::size_t>(bytes));
      vectors[i] = &scratch[i];
      continue;
    }
    // Null on the first call for this argument, and again whenever SQLite has dropped the data;
    // the text is then parsed anew.
    vectors[i] = static_cast<std::vector<float>*>(sqlite3_get_auxdata(ctx, i));
    if (vectors[i]) continue;
    decoded[i] = read_vector(argv[i]);
    if (!decoded[i]) {
      sqlite3_result_null(ctx);
      return;
    }
    vectors[i] = &*decoded[i];
  }
  if (std::optional<double> similarity = cosine_similarity(*vectors[0], *vectors[1]))
    sqlite3_result_double(ctx, *similarity);
  else
    sqlite3_result_null(ctx);
  // Last step: SQLite may free the data inside set_auxdata.
  for (int i = 0; i < 2; ++i) {
    // The vector moves to the heap and SQLite becomes its owner, freeing it through delete_vector.
    if (decoded[i]) sqlite3_set_auxdata(ctx, i, new std::vector<float>(std::move(*decoded[i])), delete_vector);
  }
}

// 1 when the second text occurs in the first, byte for byte.
void sql_has_text(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* haystack = sqlite3_value_text(argv[0]);
  const auto* needle = sqlite3_value_text(argv[1]);
  if (haystack == nullptr || needle == nullptr) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  const auto hay_size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
  const auto needle_size = static_cast<std::size_t>(sqlite3_value_bytes(argv[1]));
  // Explicit lengths let the search run past U+0000. An empty needle is found in every text.
  sqlite3_result_int(ctx, ::memmem(haystack, hay_size, needle, needle_size) != nullptr);
}

// 1 when the JSON text of a string (as `doc -> path` gives it) decodes to a
// text that begins with the second argument, byte for byte. SQLite's own
// text functions stop at U+0000, so prefixes holding it are compared here.
void sql_json_text_starts_with(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* json_text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto* prefix = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  if (json_text == nullptr || prefix == nullptr) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  // With `false` as the last argument, malformed JSON yields a discarded value instead of an
  // exception, which must not unwind through SQLite's C code. That value is not a string, so the
  // answer is 0.
  const auto decoded = nlohmann::json::parse(
      std::string_view(json_text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))), nullptr, false);
  const std::string_view wanted(prefix, static_cast<std::size_t>(sqlite3_value_bytes(argv[1])));
  sqlite3_result_int(ctx, decoded.is_string() && decoded.get_ref<const std::string&>().starts_with(wanted));
}

}  // namespace

int register_functions(sqlite3* db) {
  // SQLITE_DETERMINISTIC is required for use in expression indexes and holds only while a
  // function's result depends on nothing but its arguments.
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function_v2(db, "olv_lower", 1, flags, nullptr, sql_lower, nullptr, nullptr, nullptr);
  // The first failure ends the registration and returns SQLite's code; functions registered before
  // it stay on the connection.
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_create_function_v2(db, "olv_cosine", 2, flags, nullptr, sql_cosine, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_create_function_v2(db, "olv_has_text", 2, flags, nullptr, sql_has_text, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "olv_json_text_starts_with", 2, flags, nullptr, sql_json_text_starts_with,
                                    nullptr, nullptr, nullptr);
}

}  // namespace olv::docstore::detail

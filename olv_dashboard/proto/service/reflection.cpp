/*
 * Serves gRPC server reflection from serialized descriptor sets, reading and writing the wire
 * format directly. ReflectionService::build splits the sets into files and indexes them by file
 * name and by symbol. ReflectionService::call opens a ReflectionCall for a stream, which cuts the
 * incoming data into messages, passes each one to answer and writes the framed replies. The index
 * is filled before build hands the service out, and answer only reads it, so the streams share one
 * service.
 */
#include "olv_dashboard/proto/service/reflection.h"

#include <cstring>
#include <functional>

#include "olv_dashboard/proto/descriptor_set.h"
#include "olv_dashboard/proto/reply_body.h"
#include "olv_dashboard/transport/message_reader.h"
#include "olv_dashboard/transport/status_headers.h"

namespace olv_dashboard {
namespace {

using wire::WireType;
using Span = std::span<const std::uint8_t>;

// Calls fn(field, payload) for each length-delimited field of a message;
// other fields are skipped. False when the bytes do not decode.
bool for_each_delimited(Span bytes, const std::function<bool(std::uint32_t, Span)>& fn) {
  // The payloads point into `bytes` and are not copies, so they hold only as long as that buffer.
  // A callback that returns false stops the walk and makes the whole result false.
  wire::Reader r(bytes);
  while (r.pos < r.end) {
    std::uint32_t field = 0;
    WireType type{};
    if (!r.read_key(field, type)) return false;
    if (type != WireType::LengthDelimited) {
      if (!r.skip(type, field, wire::kRecursionLimit)) return false;
      continue;
    }
    std::uint64_t n = 0;
    // The length is compared with what is left before the position moves, so a payload cannot
    // reach past the end.
    if (!r.read_varint(n) || n > r.left()) return false;
    const Span payload(r.pos, static_cast<std::size_t>(n));
    r.pos += n;
    if (!fn(field, payload)) return false;
  }
  return true;
}

std::string as_string(Span s) { return {reinterpret_cast<const char*>(s.data()), s.size()}; }

std::string qualify(const std::string& scope, const std::string& name) {
  return scope.empty() ? name : scope + "." + name;
}

// The "name" field (1) of a descriptor message.
std::string name_of(Span proto) {
  // Stays empty when there is no name; if the field occurs more than once the last one counts, as
  // protobuf rules for singular fields.
  std::string name;
  for_each_delimited(proto, [&](std::uint32_t field, Span payload) {
    if (field == 1) name = as_string(payload);
    return true;
  });
  return name;
}

void put_varint(Bytes& out, std::uint64_t v) {
  // A 64-bit value at seven bits per byte takes at most ten bytes.
  std::uint8_t buf[10];
  out.insert(out.end(), buf, wire::put_varint(buf, v));
}

void put_delimited(Bytes& out, std::uint32_t field, Span payload) {
  // The 2 is the length-delimited wire type: field 4 gives (4 << 3) | 2 = 34, the byte 0x22. An
  // empty payload is still written, as the key and a length of 0.
  put_varint(out, (std::uint64_t{field} << 3) | 2);
  put_varint(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
}

void put_delimited(Bytes& out, std::uint32_t field, std::string_view text) {
  put_delimited(out, field, Span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// `kind` tells how `text` is to be read: a file name for 3, a symbol for 4, a type name for 6. It
// stays 0 when no request field was present.
struct ReflectionRequest {
  std::string host;
  std::uint32_t kind = 0;  // the field number of the request that was set
  std::string text;
  std::string containing_type;
};

// Used for error context only. decode_request passes 1, 3, 4, 6 or 7, so the default stands for 7.
std::string_view request_field_name(std::uint32_t field) {
  switch (field) {
    case 1: return "host";
    case 3: return "file_by_filename";
    case 4: return "file_containing_symbol";
    case 6: return "all_extension_numbers_of_type";
    default: return "list_services";
  }
}

// If several request fields are present, `kind` keeps the last, as for a oneof. Unknown fields are
// skipped, not refused.
std::expected<ReflectionRequest, Status> decode_request(Span bytes) {
  constexpr std::string_view kMessage = "ServerReflectionRequest";
  wire::Reader r(bytes);
  ReflectionRequest q;
  while (r.pos < r.end) {
    std::uint32_t field = 0;
    WireType type{};
    if (!r.read_key(field, type)) return std::unexpected(to_status(r.error));
    bool ok = true;
    switch (field) {
      case 1:
        // The right-hand side runs only after a failed read and names the message and field
        // concerned.
        ok = r.read_string(type, q.host) || r.fail_in(kMessage, request_field_name(field));
        break;
      case 3:
      case 4:
      case 6:
      case 7:
        q.kind = field;
        ok = r.read_string(type, q.text) || r.fail_in(kMessage, request_field_name(field));
        break;
      case 5: {
        q.kind = field;
        // Cleared so that nothing is left over from an earlier occurrence of the field.
        q.containing_type.clear();
        const std::uint8_t* limit = nullptr;
        // If the wire type is wrong, enter is not called and `limit` stays null; the failed `ok`
        // then keeps both the loop and leave from using it. The nested message takes up one level
        // of the recursion limit.
        ok = r.expect(type, WireType::LengthDelimited) && r.enter(wire::kRecursionLimit - 1, limit);
        while (ok && r.pos < limit) {
          std::uint32_t inner = 0;
          WireType inner_type{};
          ok = r.read_key(inner, inner_type);
          if (!ok) break;
          if (inner == 1) {
            ok = r.read_string(inner_type, q.containing_type) || r.fail_in("ExtensionRequest", "containing_type");
          } else {
            // Other fields, the extension number among them, are skipped: the answer to this kind
            // is the same whatever it asks for, but malformed bytes still have to be refused.
            ok = r.skip(inner_type, inner, wire::kRecursionLimit - 1);
          }
        }
        ok = (ok && r.leave(limit)) || r.fail_in(kMessage, "file_containing_extension");
        break;
      }
      default: ok = r.skip(type, field, wire::kRecursionLimit); break;
    }
    if (!ok) return std::unexpected(to_status(r.error));
  }
  return q;
}

// The encoded error part of a reply: the code as varint field 1, then the text as field 2. It
// travels inside a normal reply, so the stream stays open for further requests.
Bytes error_response(StatusCode code, std::string_view message) {
  Bytes out;
  put_varint(out, (1 << 3) | 0);
  put_varint(out, static_cast<std::uint64_t>(code));
  put_delimited(out, 2, message);
  return out;
}

// A message already in its encoded form, framed like any other.
struct Encoded {
  // Only a reference, so the bytes must outlive the encode_frame call this object is passed to.
  const Bytes& bytes;
  std::size_t encoded_len() const { return bytes.size(); }
  std::uint8_t* write_fields(std::uint8_t* out) const {
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    return out + bytes.size();
  }
};

// One reflection stream: each request message is answered as it arrives;
// the stream ends with status 0 when the client ends its side.
class ReflectionCall final : public transport::StreamHandler {
 public:
  ReflectionCall(std::shared_ptr<const ReflectionService> service, std::shared_ptr<transport::Responder> responder)
      : service_(std::move(service)),
        responder_(std::move(responder)),
        reader_(transport::kDefaultDecodingLimit, transport::kRequestFlagContext) {}

  // Runs before the handler is returned to the transport. A refusal sets done_, after which
  // on_data drops whatever arrives.
  void start(const transport::HeaderList& headers) {
    if (auto refusal = transport::refuse_compression(headers)) finish(*refusal);
  }

  void on_data(std::span<const std::uint8_t> bytes) override {
    if (done_) return;
    reader_.append(bytes);
    // One chunk may complete several messages or none. An empty result means that the next message
    // is still incomplete, so the loop waits for more data. done_ is tested again because
    // write_message can end the stream.
    while (!done_) {
      auto message = reader_.next();
      if (!message) return finish(message.error());
      if (!*message) return;
      auto response = service_->answer(**message);
      // answer fails only when the request does not decode, and that ends the stream. A name that
      // is not found comes back as an ordinary reply.
      if (!response) return finish(response.error());
      write_message(*response);
    }
  }

  void on_end(std::optional<transport::HeaderList>) override { finish(Status{}); }
  // Nothing is written any more here; setting done_ also turns a later finish into a no-op.
  void on_failure(transport::BodyFailure) override { done_ = true; }
  void on_closed() override { done_ = true; }

 private:
  void write_message(const Bytes& response) {
    transport::ResponseChunk chunk;
    // With no encoding limit, only the 4-byte length field bounds a reply.
    auto frame = encode_frame(Encoded{response}, std::nullopt);
    if (!frame) return finish(frame.error());
    // The response headers go out together with the first reply. Until then finish can still put
    // the status in the headers.
    if (!started_) chunk.head = transport::ResponseChunk::Head{200, transport::reply_headers({})};
    started_ = true;
    chunk.data = std::move(*frame);
    responder_->write(std::move(chunk));
  }

  // done_ ensures that at most one chunk with the end mark is written. After a reply the status
  // goes into trailers; with none sent, it goes into the only header block. The HTTP status is 200
  // either way, since gRPC carries its own status.
  void finish(const Status& status) {
    if (done_) return;
    done_ = true;
    transport::ResponseChunk chunk;
    if (started_) {
      chunk.trailers = transport::status_trailers(status);
    } else {
      chunk.head = transport::ResponseChunk::Head{200, transport::status_response_headers(status)};
    }
    chunk.end = true;
    responder_->write(std::move(chunk));
  }

  std::shared_ptr<const ReflectionService> service_;
  std::shared_ptr<transport::Responder> responder_;
  transport::MessageReader reader_;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace

std::expected<std::shared_ptr<ReflectionService>, std::string> ReflectionService::build(
    const std::vector<std::span<const std::uint8_t>>& descriptor_sets) {
  // call uses shared_from_this, which requires the object to be owned by a shared_ptr.
  auto service = std::shared_ptr<ReflectionService>(new ReflectionService());
  for (Span set : descriptor_sets) {
    std::vector<Bytes> files;
    const bool ok = for_each_delimited(set, [&](std::uint32_t field, Span payload) {
      // Each file is copied out of the set, so the caller's buffers are not needed after build.
      if (field == 1) files.emplace_back(payload.begin(), payload.end());
      return true;
    });
    if (!ok) return std::unexpected(std::string("the file descriptor set does not decode"));
    for (auto& file : files) {
      if (!service->add_file(std::move(file))) {
        return std::unexpected(std::string("a file descriptor of the set does not decode"));
      }
    }
  }
  return service;
}

std::expected<std::shared_ptr<ReflectionService>, std::string> ReflectionService::build_default() {
  return build({file_descriptor_set(), reflection_descriptor_set()});
}

// Collects the parts first and indexes them afterwards, because the package must be known before a
// name can be qualified and the wire format does not guarantee field order. When it returns false,
// symbols may already be indexed for a file that was not added; build then drops the whole
// service.
bool ReflectionService::add_file(Bytes proto) {
  // The place this file will take in files_, which holds because the file is appended only at the
  // end.
  const std::size_t index = files_.size();
  File file;
  std::string package;
  std::vector<Span> messages, enums, services;
  const bool ok = for_each_delimited(proto, [&](std::uint32_t field, Span payload) {
    switch (field) {
      case 1: file.name = as_string(payload); break;
      case 2: package = as_string(payload); break;
      case 3: file.dependencies.push_back(as_string(payload)); break;
      case 4: messages.push_back(payload); break;
      case 5: enums.push_back(payload); break;
      case 6: services.push_back(payload); break;
      default: break;
    }
    return true;
  });
  if (!ok) return false;
  for (Span m : messages) {
    if (!add_message(package, m, index)) return false;
  }
  for (Span e : enums) {
    if (!add_enum(package, e, index)) return false;
  }
  for (Span s : services) {
    if (!add_service(package, s, index)) return false;
  }
  by_name_.emplace(file.name, index);
  // Moved only now, since the collected spans point into `proto` until the last add call is done.
  file.proto = std::move(proto);
  files_.push_back(std::move(file));
  return true;
}

// For scope a.b, a message M with a field x and a nested message N gives the symbols a.b.M,
// a.b.M.x and a.b.M.N. Nested messages recurse with the full name as their scope.
bool ReflectionService::add_message(const std::string& scope, Span proto, std::size_t file) {
  const std::string full = qualify(scope, name_of(proto));
  by_symbol_.emplace(full, file);
  message_types_.insert(full);
  return for_each_delimited(proto, [&](std::uint32_t field, Span payload) {
    switch (field) {
      case 2:  // field
      case 6:  // extension
      case 8:  // oneof
        by_symbol_.emplace(full + "." + name_of(payload), file);
        return true;
      case 3: return add_message(full, payload, file);
      case 4: return add_enum(full, payload, file);
      default: return true;
    }
  });
}

bool ReflectionService::add_enum(const std::string& scope, Span proto, std::size_t file) {
  by_symbol_.emplace(qualify(scope, name_of(proto)), file);
  // Enum values are scoped like their enum, not inside it.
  return for_each_delimited(proto, [&](std::uint32_t field, Span payload) {
    // An enum E in package a with a value V gives the symbols a.E and a.V.
    if (field == 2) by_symbol_.emplace(qualify(scope, name_of(payload)), file);
    return true;
  });
}

bool ReflectionService::add_service(const std::string& scope, Span proto, std::size_t file) {
  const std::string full = qualify(scope, name_of(proto));
  by_symbol_.emplace(full, file);
  services_.push_back(full);
  return for_each_delimited(proto, [&](std::uint32_t field, Span payload) {
    if (field == 2) by_symbol_.emplace(full + "." + name_of(payload), file);
    return true;
  });
}

// Breadth-first over the imports, with `out` as both queue and result. If A imports B and C, and B
// imports C, the result is A, B, C. The search for files already listed prevents duplicates and
// ends import cycles; imports that are not indexed are left out. The pointers stay valid as long
// as files_ does not grow.
std::vector<const ReflectionService::File*> ReflectionService::with_dependencies(const File& file) const {
  std::vector<const File*> out{&file};
  // Goes by index because push_back may reallocate `out` during the loop.
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& dependency : out[i]->dependencies) {
      auto it = by_name_.find(dependency);
      if (it == by_name_.end()) continue;
      const File* found = &files_[it->second];
      if (std::find(out.begin(), out.end(), found) == out.end()) out.push_back(found);
    }
  }
  return out;
}

// Builds the reply in field order: the host if given, the request echoed as its original bytes,
// then one field with the result or an error.
std::expected<Bytes, Status> ReflectionService::answer(Span request) const {
  auto q = decode_request(request);
  if (!q) return std::unexpected(q.error());
  Bytes out;
  if (!q->host.empty()) put_delimited(out, 1, q->host);
  put_delimited(out, 2, request);
  auto files_response = [&](const File& file) {
    Bytes list;
    // The requested file comes first and its imports follow, so a client can resolve the file from
    // this one reply.
    for (const File* f : with_dependencies(file)) put_delimited(list, 1, Span(f->proto));
    put_delimited(out, 4, Span(list));
  };
  switch (q->kind) {
    case 3: {
      auto it = by_name_.find(q->text);
      if (it == by_name_.end()) {
        put_delimited(out, 7, Span(error_response(StatusCode::NotFound, "file not found")));
      } else {
        files_response(files_[it->second]);
      }
      break;
    }
    case 4: {
      auto it = by_symbol_.find(q->text);
      if (it == by_symbol_.end()) {
        put_delimited(out, 7, Span(error_response(StatusCode::NotFound, "symbol not found")));
      } else {
        files_response(files_[it->second]);
      }
      break;
    }
    case 5:
      put_delimited(out, 7, Span(error_response(StatusCode::NotFound, "extension not found")));
      break;
    case 6:
      if (message_types_.contains(q->text)) {
        Bytes numbers;
        put_delimited(numbers, 1, q->text);
        // A known type is answered with its name and no extension numbers, which a client can tell
        // apart from the error for an unknown type.
        put_delimited(out, 5, Span(numbers));
      } else {
        put_delimited(out, 7, Span(error_response(StatusCode::NotFound, "type not found")));
      }
      break;
    // Lists every service in the order it was indexed; the request's text plays no part.
    case 7: {
      Bytes list;
      for (const auto& name : services_) {
        Bytes entry;
        put_delimited(entry, 1, name);
        put_delimited(list, 1, Span(entry));
      }
      put_delimited(out, 6, Span(list));
      break;
    }
    // Reached with kind 0, when the request decoded but held none of the request fields.
    default:
      put_delimited(out, 7, Span(error_response(StatusCode::InvalidArgument, "no request was given")));
      break;
  }
  return out;
}

std::shared_ptr<transport::StreamHandler> ReflectionService::call(transport::RequestHead head,
                                                                  std::shared_ptr<transport::Responder> responder) {
  if (head.path() != "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo") {
    transport::write_unimplemented(*responder);
    return std::make_shared<transport::DiscardingHandler>();
  }
  // The call holds a reference to the service, which therefore lives at least as long as the
  // stream's handler.
  auto call = std::make_shared<ReflectionCall>(shared_from_this(), std::move(responder));
  call->start(head.headers);
  return call;
}

}  // namespace olv_dashboard
